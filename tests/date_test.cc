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
      EXPECT_EQ(t.seconds, date.Earliest);
      EXPECT_EQ(t.seconds, date.Latest);
      // Servers read every one of them, and to the same second.
      DATE_TIME server;
      EXPECT_TRUE(ReadServerDate(t.text.data(), t.text.size(), server));
      EXPECT_EQ(t.seconds, server.Seconds);
    }
  }
}

// What a news server reads, and the seconds it may take it for: Earliest
// and Latest are Seconds where the zone is certain.
struct ServerDateCase {
  std::string text;
  bool read;
  std::int64_t seconds, earliest, latest;  // when read
};

constexpr std::int64_t HOUR = 3600;

TEST(ReadServerDate, ReadsWhatServersTake) {
  const std::int64_t M = MONDAY;
  // A server reads a date without a zone in its own: any from 14 hours
  // ahead of UTC to 12 behind.
  const std::int64_t E = M - 14 * HOUR, L = M + 12 * HOUR;
  const ServerDateCase cases[] = {
      // the dates of the mail format, in a certain zone
      {"Mon, 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Mon, 21 Dec 2026 09:00:00 +0100 (CET - summer)", true, M, M, M},
      {"Mon, 21 Dec 2026 03:00:00 est", true, M, M, M},
      {"(sent) Mon , (x) 21 (y) Dec 2026 08 : 00 (z) +0000", true, M, M, M},
      // parts of one digit, glued together, years by their value
      {"Mon, 21 Dec 2026 8:00:00 +0000", true, M, M, M},
      {"Mon, 21 Dec 2026 8:0:0 +0000", true, M, M, M},
      {"Mon, 21 Dec 2026 08:00:00+0000", true, M, M, M},
      {"Mon, 21 Dec 202608:00:00 +0000", true, M, M, M},
      {"Mon, 21 Dec 026 08:00:00 +0000", true, M, M, M},
      {"Mon, 21 Dec 0026 08:00:00 +0000", true, M, M, M},
      {"Mon, 21 Dec 0126 08:00:00 +0000", true, M, M, M},
      {"1 Jan 000 00:00:00 +0000", true, 946684800, 946684800, 946684800},
      {"1 Jan 070 00:00:00 +0000", true, 0, 0, 0},
      // any day name, or a dot or comma alone; months in full
      {"Monday, 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Mon. 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Mon 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Mon21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Xyz, 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"Lun\xc3\xa9, 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {", 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"(a\001b) Mon, 21 Dec 2026 08:00:00 +0000", true, M, M, M},
      {"21 December 2026 08:00:00 +0000", true, M, M, M},
      {"21 DECEMBER 2026 08:00:00 +0000", true, M, M, M},
      {"21 Dec. 2026 08:00:00 +0000", true, M, M, M},
      {"21 Dec.2026 08:00:00 +0000", true, M, M, M},
      // zones one after another: the last counts; out of range, or of one
      // to five digits
      {"Mon, 21 Dec 2026 09:00:00 +0000 +0100", true, M, M, M},
      {"Mon, 21 Dec 2026 09:00:00 GMT (x) +0100", true, M, M, M},
      {"Mon, 21 Dec 2026 08:00:00 +0100 GMT", true, M, M, M},
      {"Mon, 21 Dec 2026 03:00:00 +0100 EST", true, M, M, M},
      {"Mon, 21 Dec 2026 08:00:00 +0100 (a\001b) +0000", true, M, M, M},
      {"Mon, 21 Dec 2026 08:00:00 +9999", true, M - 362340, M - 362340,
       M - 362340},
      {"Mon, 21 Dec 2026 08:00:00 -9999", true, M + 362340, M + 362340,
       M + 362340},
      {"Mon, 21 Dec 2026 08:00:00 +2400", true, M - 24 * HOUR, M - 24 * HOUR,
       M - 24 * HOUR},
      {"Mon, 21 Dec 2026 08:00:00 +12345", true, M - 445500, M - 445500,
       M - 445500},
      {"Mon, 21 Dec 2026 08:00:00 +01000", true, M - 10 * HOUR, M - 10 * HOUR,
       M - 10 * HOUR},

      // zones that a server may read in another way: no zone, or only a
      // comment, one that runs to the end; names that are not ours, the
      // military letters among them; text that begins no zone
      {"Mon, 21 Dec 2026 08:00:00", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 (UTC)", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 (open", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 (a \\) b", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 CET", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 UTC", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 Z", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 J", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000 extra", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000 (UTC) extra", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 GMT+0", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 am", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00.5 +0000", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00:13 +0000", true, M, E, L},
      {"Mon, 21 Dec 2026 08:001 +0000", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:001 +0000", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +123456", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000 \xc3\xa9 -", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000 \x01", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000\r", true, M, E, L},
      {"Mon, 21 Dec 2026 08:00:00 +0000 ) -", true, M, E, L},
      // one or two digits are hours, or minutes in front of a comment
      {"Mon, 21 Dec 2026 09:00:00 +1", true, M, E + HOUR, L + HOUR},
      {"Mon, 21 Dec 2026 09:00:00 +01 (x)", true, M, E + HOUR, L + HOUR},
      // the window takes in each zone the text gives
      {"Mon, 21 Dec 2026 08:00:00 +9999 foo", true, M - 362340, M - 362340, L},
      // a name not ours: a server may read on past anything behind it
      {"Mon, 21 Dec 2026 08:00:00 foo -9999", true, M, E, M + 362340},
      {"Mon, 21 Dec 2026 08:00:00 foo 5 . +70000", true, M, M - 700 * HOUR, L},

      // no date for a server
      {"", false, 0, 0, 0},
      {" ", false, 0, 0, 0},
      {"D", false, 0, 0, 0},
      {"Mon Dec 21 08:00:00 2026", false, 0, 0, 0},
      {"2026-12-21 08:00:00", false, 0, 0, 0},
      {"21-Dec-2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 6 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 02026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 021 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Sept 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Decem 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 December. 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec.. 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon,, 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon Tue, 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon,\r21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00: +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 008:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08.00.00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 24:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 23:60:00 +0000", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 23:59:61 +0000", false, 0, 0, 0},
      {"Mon, 31 Nov 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 29 Feb 2027 08:00:00 +0000", false, 0, 0, 0},
      {"Mon, 21 (open Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      // comments nested deeper than the reader follows
      {"Mon, 21 Dec 2026 08:00:00 +0000 " + std::string(20, '('), false, 0, 0,
       0},
      // a sign without a digit where a server looks for a zone: it refuses
      // the date
      {"Mon, 21 Dec 2026 08:00:00 -", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 +", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 + 0100", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 x-y", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 (c)+", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 +0000 -", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 CES -", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 M2 -", false, 0, 0, 0},
      {"Mon, 21 Dec 2026 08:00:00 M (c) +-0000", false, 0, 0, 0},
      // a server stops at "foo" and takes it, but might know it for a zone
      {"Mon, 21 Dec 2026 08:00:00 foo -", false, 0, 0, 0},
      // a digit or comma in a comment in front of the day: servers take it
      // for the date's start (and one in front of the day name is refused
      // to be safe)
      {"Mon (1), 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon (a,b), 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"Mon (a\\,b), 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
      {"(1) Mon, 21 Dec 2026 08:00:00 +0000", false, 0, 0, 0},
  };
  for (const ServerDateCase& t : cases) {
    SCOPED_TRACE(t.text);
    DATE_TIME date;
    EXPECT_EQ(t.read, ReadServerDate(t.text.data(), t.text.size(), date));
    if (t.read) {
      EXPECT_EQ(t.seconds, date.Seconds);
      EXPECT_EQ(t.earliest, date.Earliest);
      EXPECT_EQ(t.latest, date.Latest);
    }
  }
}

// Dates of the mail format that servers refuse: a digit or comma in the
// comment between the day name and its comma.
TEST(ReadServerDate, RefusesSomeMailDates) {
  for (const std::string text : {"Mon (1), 21 Dec 2026 08:00:00 +0000",
                                 "Mon (a\\,b), 21 Dec 2026 08:00:00 +0000"}) {
    SCOPED_TRACE(text);
    DATE_TIME date;
    EXPECT_TRUE(ReadDate(text.data(), text.size(), date));
    EXPECT_FALSE(ReadServerDate(text.data(), text.size(), date));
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

// The parts as a server reads them: years of any value, the last zone.
TEST(ReadServerDate, Parts) {
  const std::string text = "Sat, 5 Mar 088 1:7:9 EST -0730";
  DATE_TIME date;
  ASSERT_TRUE(ReadServerDate(text.data(), text.size(), date));
  EXPECT_EQ(1988, date.Year);
  EXPECT_EQ(3, date.Month);
  EXPECT_EQ(5, date.Day);
  EXPECT_EQ(1, date.Hour);
  EXPECT_EQ(7, date.Minute);
  EXPECT_EQ(9, date.Second);
  EXPECT_EQ(-(7 * 60 + 30), date.Zone);
  EXPECT_EQ(573554229, date.Seconds);  // 1988-03-05 08:37:09 UTC
  const std::string early = "Wed, 31 Dec 069 23:59:59 +0000";
  ASSERT_TRUE(ReadServerDate(early.data(), early.size(), date));
  EXPECT_EQ(1969, date.Year);
  EXPECT_EQ(-1, date.Seconds);
  // Only the bytes given count: cut short, a sign without a digit, and
  // then a zone of two digits, hours that may be minutes.
  EXPECT_FALSE(ReadServerDate(text.data(), text.size() - 4, date));
  ASSERT_TRUE(ReadServerDate(text.data(), text.size() - 2, date));
  EXPECT_EQ(-7 * 60, date.Zone);
  EXPECT_LT(date.Earliest, date.Latest);
}

}  // namespace
}  // namespace vortle
