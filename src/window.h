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

// The window cutter: Begin skips the preamble, Next is FindMsgStart.
extern const DIGEST_CUTTER WindowCutter;

}  // namespace vortle
