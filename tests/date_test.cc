// The date reader: which texts are dates, and what each one says, in
// seconds since 1970 UTC.

#include "date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vortle {
namespace {

struct DateCase {
  std::string text;
  bool read;
  std::int64_t seconds;  // when read
};

// 2026-12-21 08:00:00 UTC.
constexpr std::int64_t MONDAY = 1797840000;

TEST(ReadDate, ReadsWholeDatesOnly) {
  const DateCase cases[] = {
      // the usual form, and its parts left out or spelled otherwise
      {"Mon, 21 Dec 2026 08:00:00 +0000", true, MONDAY},
      {"21 Dec 2026 08:00:00 +0000", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00 +0000", true, MONDAY},
      {"Mon, 1 Dec 2026 08:00:00 +0000", true, MONDAY - 20 * 86400},
      {"Mon, 01 Dec 2026 08:00:00 +0000", true, MONDAY - 20 * 86400},
      {"mon, 21 DEC 2026 08:00:00 +0000", true, MONDAY},
      {"Mon, 21 Dec 2026 09:30:00 +0130", true, MONDAY},
      {"Mon, 21 Dec 2026 03:00:00 -0500", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 -0000", true, MONDAY},
      {"Mon, 21 Dec 2026 07:59:60 +0000", true, MONDAY},
      // a day name that does not fit the date is not checked
      {"Tue, 21 Dec 2026 08:00:00 +0000", true, MONDAY},
      // blanks and comments between and around the parts
      {"  Mon,\t21  Dec 2026   08:00:00  +0000  ", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 +0000 (UTC)", true, MONDAY},
      {"(sent) Mon , (x) 21 (y) Dec (z) 2026 08 : 00 : 00 (w) +0000", true,
       MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 +0000 ((nested) \\) and \\( quoted)", true,
       MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 +0000 (caf\xc3\xa9)", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00(a)+0000", true, MONDAY},
      {"Mon,21 Dec 2026 08:00:00 +0000", true, MONDAY},
      {"Mon, 21Dec2026 08:00:00 +0000", true, MONDAY},
      // the older forms: short years, zone names, military letters
      {"Mon, 21 Dec 26 08:00:00 +0000", true, MONDAY},
      {"Mon, 21 Dec 126 08:00:00 +0000", true, MONDAY},
      {"21 Dec 70 08:00:00 GMT", true, 30614400},
      {"1 Jan 00 00:00:00 GMT", true, 946684800},
      {"1 Jan 49 00:00:00 UT", true, 2493072000},
      {"Mon, 21 Dec 2026 08:00:00 gmt", true, MONDAY},
      {"Mon, 21 Dec 2026 03:00:00 EST", true, MONDAY},
      {"Mon, 21 Dec 2026 04:00:00 EDT", true, MONDAY},
      {"Mon, 21 Dec 2026 02:00:00 CST", true, MONDAY},
      {"Mon, 21 Dec 2026 03:00:00 CDT", true, MONDAY},
      {"Mon, 21 Dec 2026 01:00:00 MST", true, MONDAY},
      {"Mon, 21 Dec 2026 02:00:00 MDT", true, MONDAY},
      {"Mon, 21 Dec 2026 00:00:00 PST", true, MONDAY},
      {"Mon, 21 Dec 2026 01:00:00 pdt", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 Z", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 a", true, MONDAY},
      {"Mon, 21 Dec 2026 08:00:00 Y", true, MONDAY},
      // days that exist, and the first second
      {"Sun, 29 Feb 2004 00:00:00 +0000", true, 1078012800},
      {"Tue, 29 Feb 2000 00:00:00 +0000", true, 951782400},
      {"Thu, 01 Jan 1970 00:00:00 +0000", true, 0},
      {"Thu, 01 Jan 1970 00:00:00 +0100", true, -3600},

      // no dates
      {"", false, 0},
      {"D", false, 0},
      {"Mon Dec 21 08:00:00 2026", false, 0},
      {"2026-12-21 08:00:00", false, 0},
      {"21-Dec-2026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026", false, 0},
      {"Mon, 21 Dec 2026 08:00:00", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000 extra", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000 (open", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000 )", false, 0},
      {"Mon, 21 Dec 2026 08:00:00+0000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +00000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 CET", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 J", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 UTC", false, 0},
      {"Monday, 21 Dec 2026 08:00:00 +0000", false, 0},
      {"Mon, 21 December 2026 08:00:00 +0000", false, 0},
      {"Mon 21 Dec 2026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 8:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 08:0:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00.5 +0000", false, 0},
      {"Mon, 021 Dec 2026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 6 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 02026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 24:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 23:60:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 23:59:61 +0000", false, 0},
      {"Mon, 0 Dec 2026 08:00:00 +0000", false, 0},
      {"Mon, 32 Dec 2026 08:00:00 +0000", false, 0},
      {"Sat, 29 Feb 2003 08:00:00 +0000", false, 0},
      {"Mon, 29 Feb 2100 08:00:00 +0000", false, 0},
      {"Mon, 31 Apr 2026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000 (\x01)", false, 0},
      {"Mon,\r21 Dec 2026 08:00:00 +0000", false, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000" + std::string(20, '('), false, 0},
      {std::string("Mon, 21 Dec 2026 08:00:00 +0000\0", 32), false, 0},
  };
  for (const DateCase& t : cases) {
    SCOPED_TRACE(t.text);
    DATE_TIME date;
    EXPECT_EQ(t.read, ReadDate(t.text.data(), t.text.size(), date));
    if (t.read) {
      EXPECT_EQ(t.seconds, date.Seconds);
    }
  }
}

// The parts as the date writes them, the zone apart.
TEST(ReadDate, Parts) {
  const std::string text = "Sat, 5 Mar 1988 13:07:09 -0730";
  DATE_TIME date;
  ASSERT_TRUE(ReadDate(text.data(), text.size(), date));
  EXPECT_EQ(1988, date.Year);
  EXPECT_EQ(3, date.Month);
  EXPECT_EQ(5, date.Day);
  EXPECT_EQ(13, date.Hour);
  EXPECT_EQ(7, date.Minute);
  EXPECT_EQ(9, date.Second);
  EXPECT_EQ(-(7 * 60 + 30), date.Zone);
  EXPECT_EQ(573597429, date.Seconds);  // 1988-03-05 20:37:09 UTC
  // Only the bytes given count: the same text cut short is no date.
  EXPECT_FALSE(ReadDate(text.data(), text.size() - 1, date));
}

}  // namespace
}  // namespace vortle
