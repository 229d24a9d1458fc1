#include "digest.h"

#include "batch.h"
#include "headers.h"
#include "window.h"

namespace vortle {
namespace {

const DIGEST_CUTTER& ChooseCutter() { return WindowCutter; }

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
