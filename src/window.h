#pragma once
// Cutting a digest by its breaks (Run.Breaks: the configured ones, or a
// layout's): the preamble skip up to the first break, then articles
// between matches of the other, each searched in a sliding window of up to
// five consecutive lines.

#include "digest.h"

namespace vortle {

// The window cutter: Begin skips the preamble up to Run.Breaks->First;
// Next finds the article behind the one it is given, up to the next match
// of Run.Breaks->Next, and overwrites it.
extern const DIGEST_CUTTER WindowCutter;

// Reads on to the first line that is not blank, where the window cutter
// begins an article, and gives it where it lies; false when the digest
// ends first.
bool ReadArticleStart(OFFSET& start, const char*& text, std::size_t& length);

// The preamble skips of `count` breaks (at most MAX_LAYOUTS) over one
// reading of the digest from the input's position on, giving what each
// would give alone: the first break, in their order, whose preamble skip
// ends with `accept` true, asked where the first article search would
// begin. Returns its index, or -1. `accept` may move the input and use
// the window; where the input is left does not matter.
int SkipPreambles(const BREAKS* const* breaks, int count,
                  bool (*accept)(int which, OFFSET next));

// The input offset of byte `k` of a window of the `count` lines `lines`,
// laid end to end as far as the matcher sees each (up to its first NUL):
// the start of the line it lies in plus its place in that line; the end of
// the window belongs to the last line. `body_end` becomes the offset behind
// the last whole line that ends at or before that byte.
OFFSET LineOffset(const LINE_INFO* lines, int count, std::size_t k,
                  OFFSET& body_end);

}  // namespace vortle
