#include "digest.h"

#include "auto.h"
#include "headers.h"
#include "write.h"
#include "mime.h"
#include "window.h"

namespace vortle {
namespace {

// The one place that decides how a digest is cut: by MIME structure when
// the configuration asks for it and the digest has such a structure with
// an article in it, by the configured breaks otherwise. Leaves the input at
// the digest's body.
const DIGEST_CUTTER& ChooseCutter() {
  UseConfiguredBreaks();
  if (Run.SplitMode == SPLIT_AUTO) return AutoCutter;
  if (Run.SplitMode == SPLIT_MIME && FindMimeArticles()) return MimeCutter;
  return *Run.BreaksCutter;
}

}  // namespace

FAILURE ProcessDigest() {
  // A message that turns out to be no digest must not lend its id to the
  // digests behind it: only a digest's id counts.
  static std::array<char, LINE_SIZE> last_id;
  if (!Run.DigestTested) last_id = Run.MessageId;
  if (!ReadDigestHeaders()) return {};
  const DIGEST_CUTTER& cutter = ChooseCutter();
  ARTICLE& article = Run.Article;
  article = ARTICLE{};
  if (!cutter.Begin(article)) {
    if (!Run.DigestTested) Run.MessageId = last_id;
    return {};
  }
  Run.ArticleInDigest = 0;
  while (cutter.Next(article)) {
    ++Run.ArticleInDigest;
    FAILURE failure = WriteMsg(article);
    if (failure.Failed()) return failure;
  }
  return {};
}

}  // namespace vortle
