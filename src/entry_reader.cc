// The entries that offline readers import.

#include "entry.h"
#include "run.h"

namespace vortle {
namespace {

// The digest's X-Digest lines, "NewsGroups: " and "Message-Id: <", the
// counter with at least three digits and the digest's id directly behind
// it, each line ended by LF, then the article unchanged. The lines always
// fit (ENTRY_TEXT_SIZE).
void ComposeReaderEntry(const ARTICLE& article, ENTRY& entry) {
  AppendTextBytes(entry, Run.DigestLine.data(), Run.DigestLineLength);
  AppendString(entry, "NewsGroups: ");
  AppendString(entry, Run.NewsGroup.data());
  AppendString(entry, "\nMessage-Id: <");
  AppendNumber(entry, static_cast<long long>(Run.MsgCounter), 3);
  AppendString(entry, Run.MessageId.data());
  AppendString(entry, ">\n");
  AppendArticle(entry, article.MsgStart, article.MsgEnd);
}

}  // namespace

const ENTRY_LAYOUT ReaderLayout = {ComposeReaderEntry, false};

}  // namespace vortle
