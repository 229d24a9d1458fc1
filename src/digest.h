#pragma once
// One digest, from its header block to its last entry, and the seam where
// the way of cutting it into articles is chosen.

#include "failure.h"
#include "run.h"

namespace vortle {

// A way of cutting a digest into articles. ProcessDigest chooses one per
// digest, after the header phase; nothing below it asks again.
struct DIGEST_CUTTER {
  // Called with the input at the digest's body. False when the digest
  // yields no article; otherwise sets article.MsgNext to where the search
  // for the first one begins.
  bool (*Begin)(ARTICLE& article);
  // Finds the article behind article.MsgNext and overwrites `article` with
  // it. False when the digest holds no further article.
  bool (*Next)(ARTICLE& article);
};

// Writes every article of the digest between Run.MessageStart and
// Run.MessageNext to the output. Stops at the first failed write.
FAILURE ProcessDigest();

}  // namespace vortle
