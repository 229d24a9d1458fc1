#pragma once
// Cutting a digest by its configured breaks: the preamble skip up to
// FirstArticleBreak, then articles between matches of ArticleBreak, each
// searched in a sliding window of up to five consecutive lines.

#include "digest.h"

namespace vortle {

// The window cutter: Begin skips the preamble up to FirstArticleBreak;
// Next finds the article behind the one it is given, up to the next
// ArticleBreak, and overwrites it.
extern const DIGEST_CUTTER WindowCutter;

// The input offset of byte `k` of a window of the `count` lines `lines`,
// laid end to end as far as the matcher sees each (up to its first NUL):
// the start of the line it lies in plus its place in that line; the end of
// the window belongs to the last line. `body_end` becomes the offset behind
// the last whole line that ends at or before that byte.
OFFSET LineOffset(const LINE_INFO* lines, int count, std::size_t k,
                  OFFSET& body_end);

}  // namespace vortle
