#include "line_reader.h"

namespace vortle {

int ReadLine() {
  std::size_t n = Input.CopyLine(Run.Line.data(), Run.Line.size() - 1);
  if (n > 0) {
    Run.Line[n] = '\0';
    Run.LineLength = n;
  }
  return IsReadEnd() ? 0 : 1;
}

int IsReadEnd() { return Input.Eof() || Input.Failed() ? 1 : 0; }

int IsEmptyLine() { return IsBlankText(Run.Line.data(), Run.Line.size()); }

int IsBlankText(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0') return 1;
    if (!IsWhite(c)) return 0;
  }
  return 1;
}

int IsInMessage() { return Input.Tell() < Run.MessageNext ? 1 : 0; }

namespace {

// Where a line that began at `start` lies, the stream standing behind it.
LINE_PLACE PlaceOf(OFFSET start) {
  OFFSET end = Input.Tell();
  // A frame that runs past the end of the data ends where the data ends.
  if (!IsReadEnd() && end < Run.MessageNext && !Input.AtEnd()) return INSIDE;
  if (end == start || end > Run.MessageNext || Input.Failed()) return OUTSIDE;
  return LAST;
}

}  // namespace

LINE_PLACE ReadDigestLine(OFFSET& start) {
  start = Input.Tell();
  ReadLine();
  return PlaceOf(start);
}

LINE_PLACE ReadDigestLineInPlace(OFFSET& start, const char*& text,
                                 std::size_t& length) {
  start = Input.Tell();
  length = Input.ReadLineInPlace(text, LINE_SIZE - 1);
  return PlaceOf(start);
}

}  // namespace vortle
