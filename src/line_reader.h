#pragma once
// The one line reader with its position tests that every reader of the
// input relies on: lines of Input into Run.Line, and where a line lies in
// the current message.

#include <cstddef>

#include "input_stream.h"
#include "run.h"

namespace vortle {

// Reads the next line, or a piece of at most LINE_SIZE - 1 bytes of a longer
// one, into Run.Line with a NUL behind it and its length in Run.LineLength.
// Returns 1 unless the stream then reports its end or an error: a last line
// without a LF counts as not read. When no byte arrived, Run.Line is kept.
int ReadLine();
// 1 when the last read came to an end: the end of the data, or a read
// error.
int IsReadEnd();
// 1 when Run.Line holds nothing but white space up to its first NUL.
int IsEmptyLine();
// 1 when the stream stands before Run.MessageNext.
int IsInMessage();

// Where a line read inside a digest lies.
enum LINE_PLACE { INSIDE, LAST, OUTSIDE };

// Reads the next line, noting in `start` where it begins. LAST is the
// digest's last line: it ends exactly at Run.MessageNext, or where the data
// ends before it (with or without a line feed). A line that runs on into the next
// frame is OUTSIDE: its bytes are not this digest's alone.
LINE_PLACE ReadDigestLine(OFFSET& start);
// The same without copying: `text` and `length` give the line where it
// lies in the input buffer, until the next read; Run.Line is left alone.
LINE_PLACE ReadDigestLineInPlace(OFFSET& start, const char*& text,
                                 std::size_t& length);
// 1 when the `length` bytes at `text` are nothing but white space up to
// their first NUL, as IsEmptyLine judges Run.Line.
int IsBlankText(const char* text, std::size_t length);

}  // namespace vortle
