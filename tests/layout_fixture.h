#pragma once
// What the tests of the news-server and mail layouts split with: one
// configuration, and the header lines of a digest that has its own From,
// Date and id to lend.

#include <string>

namespace vortle {
namespace testing {

inline const std::string LAYOUT_CONFIG =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=local.test\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";

inline const std::string LAYOUT_DIGEST_HEADERS =
    "From: list@example.org\n"
    "Subject: The digest\n"
    "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
    "Message-ID: <d1@lists.example.org>\n";

}  // namespace testing
}  // namespace vortle
