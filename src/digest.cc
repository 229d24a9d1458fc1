#include "digest.h"

#include "write.h"
#include "headers.h"
#include "mime.h"
#include "window.h"

namespace vortle {
namespace {

// The one place that decides how a digest is cut: by MIME structure when
// the configuration asks for it and the digest has such a structure with
// an article in it, by the configured breaks otherwise. Leaves the input at
// the digest's body.
const DIGEST_CUTTER& ChooseCutter() {
  if (Run.SplitMode == SPLIT_MIME && FindMimeArticles()) return MimeCutter;
  return *Run.BreaksCutter;
}

}  // namespace

FAILURE ProcessDigest() {
  if (!ReadDigestHeaders()) return {};
  const DIGEST_CUTTER& cutter = ChooseCutter();
  ARTICLE& article = Run.Article;
  article = ARTICLE{};
  if (!cutter.Begin(article)) return {};
  Run.ArticleInDigest = 0;
  while (cutter.Next(article)) {
    ++Run.ArticleInDigest;
    FAILURE failure = WriteMsg(article);
    if (failure.Failed()) return failure;
  }
  return {};
}

}  // namespace vortle
