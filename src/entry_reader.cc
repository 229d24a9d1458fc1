// The entries that offline readers import.

#include <array>
#include <cstring>

#include "entry.h"
#include "run.h"

namespace vortle {
namespace {

// The digest's X-Digest lines, "NewsGroups: " and "Message-Id: <", the
// counter with at least three digits and the digest's id directly behind
// it, each line ended by LF, then the article unchanged. The lines always
// fit (ENTRY_TEXT_SIZE).
void ComposeReaderEntry(const ARTICLE& article, ENTRY& entry) {
  // Written straight into the empty entry's text, once per entry: the
  // lines always fit, so no piece needs a check of its own.
  char* const text = entry.Text.data();
  std::size_t n = 0;
  auto put = [text, &n](const char* bytes, std::size_t count) {
    std::memcpy(text + n, bytes, count);
    n += count;
  };
  put(Run.DigestLine.data(), Run.DigestLineLength);
  put("NewsGroups: ", 12);
  put(Run.NewsGroup.data(), std::strlen(Run.NewsGroup.data()));
  put("\nMessage-Id: <", 14);
  std::array<char, 24> digits;
  const std::size_t count = Decimal(
      digits.data() + digits.size(), static_cast<long long>(Run.MsgCounter), 3);
  put(digits.data() + digits.size() - count, count);
  put(Run.MessageId.data(), std::strlen(Run.MessageId.data()));
  put(">\n", 2);
  entry.TextLength = n;
  AddText(entry, 0, n);
  AppendArticle(entry, article.MsgStart, article.MsgEnd);
}

}  // namespace

const ENTRY_LAYOUT ReaderLayout = {ComposeReaderEntry, false};

}  // namespace vortle
