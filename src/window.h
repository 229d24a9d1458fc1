#pragma once
// Cutting a digest by its configured breaks: the preamble skip up to
// FirstArticleBreak, then articles between matches of ArticleBreak, each
// searched in a sliding window of up to five consecutive lines.

#include "digest.h"

namespace vortle {

// Reads the article that begins at the first non-blank line from the
// input's position on. Returns 0 when the digest holds no further article;
// otherwise 1 with the article in Run.Article: it ends where the break
// begins, its body (up to MsgBodyEnd) is its whole lines up to there, and
// the next search begins where the break ends (MsgNext). Without a break
// it runs to the digest's last line, that line included.
int FindMsgStart();

// The window cutter: Begin skips the preamble, Next is FindMsgStart for
// the article it is given.
extern const DIGEST_CUTTER WindowCutter;

// The input offset of byte `k` of a window of the `count` lines `lines`,
// laid end to end as far as the matcher sees each (up to its first NUL):
// the start of the line it lies in plus its place in that line; the end of
// the window belongs to the last line. `body_end` becomes the offset behind
// the last whole line that ends at or before that byte.
OFFSET LineOffset(const LINE_INFO* lines, int count, std::size_t k,
                  OFFSET& body_end);

}  // namespace vortle
