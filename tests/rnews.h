#pragma once
// Reads an rnews batch the way a news system unpacks it: a batch line
// "#! rnews N" and a line feed, exactly N bytes of article, then the next
// batch line or the end of the text. Knows nothing of how the batch was made.

#include <cstddef>
#include <string>
#include <vector>

namespace vortle {
namespace testing {

struct RnewsBatch {
  std::vector<std::string>
      entries;          // each entry's N bytes, batch line left out
  std::string failure;  // empty when the whole text parsed
};

// Splits `batch` into its entries, or says where and why it is no batch.
inline RnewsBatch ParseRnews(const std::string& batch) {
  static const std::string prefix = "#! rnews ";
  // More digits than this cannot be a real length and would overflow.
  constexpr std::size_t MAX_DIGITS = 15;
  RnewsBatch result;
  std::size_t pos = 0;
  while (pos < batch.size()) {
    const std::string where = "entry " +
                              std::to_string(result.entries.size() + 1) +
                              " at byte " + std::to_string(pos) + ": ";
    if (batch.compare(pos, prefix.size(), prefix) != 0) {
      result.failure = where + "no \"#! rnews \" batch line";
      return result;
    }
    std::size_t p = pos + prefix.size();
    std::size_t size = 0, digits = 0;
    while (p < batch.size() && batch[p] >= '0' && batch[p] <= '9' &&
           digits < MAX_DIGITS) {
      size = size * 10 + static_cast<std::size_t>(batch[p] - '0');
      ++p;
      ++digits;
    }
    if (digits == 0) {
      result.failure = where + "the batch line has no length";
      return result;
    }
    if (p >= batch.size() || batch[p] != '\n') {
      result.failure = where + "the length is not followed by a line feed";
      return result;
    }
    ++p;
    if (batch.size() - p < size) {
      result.failure = where + "announces " + std::to_string(size) +
                       " bytes, but only " + std::to_string(batch.size() - p) +
                       " follow";
      return result;
    }
    result.entries.push_back(batch.substr(p, size));
    pos = p + size;
  }
  return result;
}

}  // namespace testing
}  // namespace vortle
