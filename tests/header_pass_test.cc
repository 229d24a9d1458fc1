// The server and mail layouts' header pass (-N, -M): the one look at a
// header block that the input buffer holds whole against the plain way,
// each piece read through the line reader (PlainHeaderPass), on the
// blocks where the two ways part: lines about as long as a piece, lines
// cut short by the article's end, NULs, CRs, names of the lengths and
// first letters of the fields judged, folded values, and blocks that meet
// a refill of the smallest buffer. And the dates remembered from one
// article to the next, and those of the common shape read at once,
// against the date readers.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "date.h"
#include "news_entry.h"
#include "process.h"
#include "layout_fixture.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;
using testing::WithCrLf;

const std::string& Config = testing::LAYOUT_CONFIG;

const std::string& DigestHeaders = testing::LAYOUT_DIGEST_HEADERS;

const std::string Date = "Date: Sun, 20 Dec 2026 10:00:00 +0000\n";

// A header line of `length` bytes, its LF counted.
std::string LineOf(std::size_t length) {
  return "X-Long: " + std::string(length - 9, 'x') + "\n";
}

struct PassCase {
  const char* name;
  std::string article;  // as the digest holds it, in front of its break
  // What the -N entry of the article holds, or must not hold.
  std::string has, lacks;
  bool closes = false;  // it ends the digest, with no break behind it
};

class header_pass_test : public ::testing::Test {
 protected:
  // The batch (-N) or mbox (-M) of `input`, by the one look at each block
  // or, with `plain`, piece by piece.
  std::string Split(const std::string& input, std::vector<std::string> options,
                    bool plain) {
    options.push_back("--fixed-time");
    PlainHeaderPass = plain;
    const SplitResult r = SplitInProcess(dir, Config, input, options);
    PlainHeaderPass = false;
    EXPECT_FALSE(r.failure.Failed()) << r.failure.Kind;
    return r.batch;
  }
  ScratchDir dir;
};

TEST_F(header_pass_test, AsPieceByPiece) {
  const PassCase cases[] = {
      // lines about as long as a piece (LINE_SIZE - 1 bytes, the LF in it)
      {"a line one byte short of a piece", LineOf(2048) + Date + "\nB\n",
       "\n" + Date, "X-Original-Date"},
      {"a line of a whole piece", LineOf(2049) + Date + "\nB\n", "\n" + Date,
       "X-Original-Date"},
      {"a line of two pieces", LineOf(2050) + Date + "\nB\n", "\n" + Date,
       "X-Original-Date"},
      {"a Date of two pieces, the first of blanks",
       "Date: " + std::string(2100, ' ') +
           "Sun, 20 Dec 2026 10:00:00 +0000\n\nB\n",
       "\nDate:    ", "X-Original-Date"},
      {"a Date that fills a piece",
       "Date: Sun, 20 Dec 2026 10:00:00 +0000 (" + std::string(2008, 'c') +
           ")\n\nB\n",
       "\nDate: Sun", "X-Original-Date"},
      {"an article longer than the smallest buffer holds",
       "From: a@example.net\n" + Date + "\n" + std::string(40000, 'b') + "\n",
       "\n" + Date, "X-Original-Date"},
      // where the article ends
      {"header lines to the article's end", "From: a@example.net\n" + Date,
       "\n" + Date + "\n", ""},
      {"a last line without its LF",
       "From: a@example.net\n" + Date + "Subject: S", "\nSubject: S\n\n",
       "X-Digest-Added", true},
      // NULs and CRs
      {"a NUL ends the block in front of its line",
       "From: a@example.net\nX-N: a" + std::string(1, '\0') + "b\n" + Date +
           "\nB\n",
       "X-Digest-Added: Subject Date", ""},
      {"a NUL in a continuation line",
       Date + " (" + std::string(1, '\0') + ")\n\nB\n", "\n" + Date,
       "X-Original-Date"},
      {"CRs in front of the LF",
       "From: a@example.net\r\r\nDate: Sun, 20 Dec 2026 10:00:00 +0000\r\r\r\n"
       "\r\nB\n",
       "\n" + Date, "X-Original-Date"},
      {"a CR alone in front of the LF is no blank line",
       "From: a@example.net\n\r\r\n" + Date + "\nB\n",
       "X-Digest-Added: Subject Date", ""},
      {"a CR line end of its own", "From: a@example.net\rDate: D\n\nB\n",
       "X-Digest-Added: Subject Date", ""},
      {"CR LF lines", WithCrLf("From: a@example.net\n" + Date + "\nB\n"),
       "\n" + Date, "X-Original-Date"},
      // names
      {"the fields' names in any case",
       "FROM: a@example.net\nsUbJeCt: S\ndate: Sun, 20 Dec 2026 10:00:00 "
       "+0000\nMESSAGE-ID: <m@example.net>\nnewsGroups: x\npath: y\n\nB\n",
       "X-Original-newsGroups: x\nX-Original-path: y\n", "X-Digest-Added"},
      {"names of the same lengths and first letters",
       "Form: a\nDote: D\nPeth: p\nSubjekt: s\nMessage-IX: <m@x>\n"
       "Newsgroupz: n\nMessage_ID: <o@x>\nFrom-: f\n\nB\n",
       "X-Digest-Added: From Subject Date", "X-Original"},
      {"a name with a byte above 126", "Fr\xf6m: a\n" + Date + "\nB\n",
       "X-Digest-Added: From Subject Date", ""},
      {"a line that begins with a form feed", "\fDate: D\n" + Date + "\nB\n",
       "X-Digest-Added: From Subject Date", ""},
      {"no name in front of the colon", ": a\n" + Date + "\nB\n",
       "X-Digest-Added: From Subject Date", ""},
      {"a colon at the line's end", "From:\n" + Date + "\nB\n",
       "X-Digest-Added: From Subject Date", ""},
      // values
      {"a folded Date", "Date: Sun, 20 Dec 2026\n  10:00:00 +0000\n\nB\n",
       "\nDate: Sun, 20 Dec 2026\n  10:00:00", "X-Original-Date"},
      {"a folded Date, its continuation in CR LF",
       "Date: Sun, 20 Dec 2026\r\n\t10:00:00 +0000\r\r\n\nB\n",
       "\nDate: Sun, 20 Dec 2026\n\t10:00:00 +0000\n", "X-Original-Date"},
      {"a Date folded past what a value holds",
       "Date: Sun, 20 Dec 2026 10:00:00 +0000\n (" + std::string(2040, 'c') +
           ")\n\nB\n",
       "X-Original-Date", ""},
      {"a Date folded up to what a value holds",
       "Date: Sun, 20 Dec 2026 10:00:00 +0000\n (" + std::string(2014, 'c') +
           ")\n\nB\n",
       "\nDate: Sun", "X-Original-Date"},
      {"a Date that servers take and mail readers do not",
       "Date: 20 Dec 2026 10:00:00 +0000 x\n\nB\n", "\nDate: 20 Dec", ""},
      {"a Date of blanks", "Date: \t \n\nB\n", "X-Original-Date", ""},
      {"an empty From and a folded one",
       "From: \nFrom: Alice\n <a@example.net>\n" + Date + "\nB\n",
       "X-Original-From: \nFrom: Alice\n <a@example.net>\n", ""},
      {"a folded Message-ID", "Message-ID: <m@example.net>\n (x)\n\nB\n",
       "X-Original-Message-ID", ""},
      {"a continuation of a field not judged",
       "X-A: 1\n\t2\nSubject: S\n \t\nB\n", "\nSubject: S\n\n \t\nB\n", ""},
  };
  for (const PassCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string input = testing::Packet(
        {DigestHeaders + "\n====\n" + t.article +
         (t.closes ? ""
                   : "----\nDate: Tue, 22 Dec 2026 10:00:00 +0000\n\nlast\n")});
    for (const bool small : {false, true}) {
      SCOPED_TRACE(small ? "the smallest buffer" : "the whole input held");
      for (const char* sink : {"-N", "-M"}) {
        std::vector<std::string> options = {sink, "--new-out"};
        if (small) options.push_back("--small-buffer");
        const std::string once = Split(input, options, false);
        const std::string plain = Split(input, options, true);
        EXPECT_TRUE(SameBytes(plain, once)) << sink;
        if (sink[1] != 'N') continue;
        const std::string entry = once.substr(0, once.find("#! rnews", 1));
        EXPECT_NE(std::string::npos, entry.find(t.has)) << entry;
        if (!t.lacks.empty()) {
          EXPECT_EQ(std::string::npos, entry.find(t.lacks)) << entry;
        }
      }
    }
  }
}

// The most header lines that are looked at, and one more: the one look
// stops where the plain way does.
TEST_F(header_pass_test, AsPieceByPieceAtTheLastLineLookedAt) {
  for (const int count : {199, 200, 201}) {
    SCOPED_TRACE(std::to_string(count) + " lines in front of the Date");
    std::string article;
    for (int i = 0; i < count; ++i)
      article += "X-H-" + std::to_string(i) + ": v\n";
    article += Date + "\nB\n";
    const std::string input =
        testing::Packet({DigestHeaders + "\n====\n" + article + "----\nx\n"});
    for (const char* sink : {"-N", "-M"}) {
      const std::string once = Split(input, {sink, "--new-out"}, false);
      EXPECT_TRUE(SameBytes(Split(input, {sink, "--new-out"}, true), once))
          << sink;
      if (sink[1] == 'N') {
        // The Date is the article's own only while it is looked at.
        EXPECT_EQ(count < 200,
                  once.find("X-Digest-Added: From Subject Date\n") ==
                      std::string::npos);
      }
    }
  }
}

// The dates remembered answer as the readers do, whatever came before:
// texts that share all but their last byte, or their first bytes, that
// are as long or longer than what is remembered, three in turn where two
// are remembered, one that a reader refuses between two it takes.
TEST(DateMemo, AnswersAsTheReader) {
  const std::string along = "Sun, 20 Dec 2026 10:00:00 +0000";
  const std::vector<std::string> texts = {
      along,
      along,
      "Sun, 20 Dec 2026 10:00:01 +0000",
      "Sun, 20 Dec 2026 10:00:00 +0001",
      along + " x",
      along,
      "20 Dec 2026 10:00:00 +0000 (" + std::string(90, 'c') + ")",
      "20 Dec 2026 10:00:00 +0000 (" + std::string(91, 'c') + ")",
      "20 Dec 2026 10:00:00 +0000 (" + std::string(90, 'c') + ")",
      "Mon, 21 Dec 2026 08:00:00 -0500",
      "yesterday",
      along,
      "Mon, 21 Dec 2026 08:00:00 -0500",
      "",
      "yesterday",
      "Sun, 20 Dec 26 10:00 EST",
      "Sun, 20 Dec 26 10:00",
      "Sun, 20 Dec 26 10:00 EST",
      along};
  for (auto* reader : {&ReadDate, &ReadServerDate}) {
    DATE_MEMO memo{reader};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i];
      SCOPED_TRACE(std::to_string(i) + ": " + text);
      DATE_TIME want, got;
      const bool read = reader(text.data(), text.size(), want);
      EXPECT_EQ(read, ReadRemembered(memo, text.data(), text.size(), got));
      if (!read) continue;
      EXPECT_EQ(want.Seconds, got.Seconds);
      EXPECT_EQ(want.Earliest, got.Earliest);
      EXPECT_EQ(want.Latest, got.Latest);
      EXPECT_EQ(want.Year, got.Year);
      EXPECT_EQ(want.Zone, got.Zone);
    }
  }
}

// The date of the shape that mailers nearly always write, read at once,
// against both readers: each text it reads, they read alike. Dates of
// that shape and near it are drawn part by part (names in any case, days,
// years, times and zones at and beyond their bounds, comments, blanks),
// and then one byte of each changed or dropped.
TEST(CommonDate, AsBothReaders) {
  static const char* const Days[] = {"",      "Mon, ",    "sun, ",
                                     "THU, ", "Fri,",     "Xyz, ",
                                     "Mon ,", "Monday, ", "Tue,  "};
  static const char* const Dates[] = {"1",  "9",  "01", "10", "28", "29",
                                      "30", "31", "0",  "32", "001"};
  static const char* const Months[] = {"Jan", "feb", "MAR", "Apr", "May",
                                       "Jun", "Jul", "Aug", "Sep", "Oct",
                                       "Nov", "Dec", "Dek", "June"};
  static const char* const Years[] = {"2026", "2024", "1900", "2000", "1970",
                                      "1969", "1000", "0999", "0049", "9999",
                                      "26",   "026",  "20266"};
  static const char* const Times[] = {
      "10:11:12", "00:00:00", "23:59:59", "23:59:60", "24:00:00",
      "10:60:00", "10:11",    "1:11:12",  "10:11:1",  "10:11:123"};
  static const char* const Zones[] = {"+0000", "-0500", "+1400",  "+0099",
                                      "-9999", "+000",  "+00000", "GMT",
                                      "0000",  "EST"};
  static const char* const Ends[] = {"",   " (UTC)",  "(UTC)", " ()",  " (U T)",
                                     "  ", " (UTC) ", " x",    " (UTC"};
  std::mt19937_64 random(1798156800);
  // Mostly one of the first `usual` of a menu, the parts of the shape.
  auto pick = [&random](const auto& menu, std::size_t usual) {
    const std::size_t n = random() % 4 != 0 ? usual : std::size(menu);
    return std::string(menu[random() % n]);
  };
  int common = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string text = (random() % 8 == 0 ? " \t" : "") + pick(Days, 4) +
                       pick(Dates, 8) + " " + pick(Months, 12) + " " +
                       pick(Years, 7) + " " + pick(Times, 7) + " " +
                       pick(Zones, 4) + pick(Ends, 3);
    if (round % 2 == 1) {
      const std::size_t at = random() % text.size();
      if (random() % 3 == 0) {
        text.erase(at, 1);
      } else {
        text[at] = "0 9:,+-(az"[random() % 10];
      }
    }
    DATE_TIME once;
    if (!ReadCommonDate(text.data(), text.size(), once)) continue;
    ++common;
    SCOPED_TRACE(text);
    for (auto* reader : {&ReadDate, &ReadServerDate}) {
      DATE_TIME full;
      ASSERT_TRUE(reader(text.data(), text.size(), full));
      EXPECT_EQ(full.Year, once.Year);
      EXPECT_EQ(full.Month, once.Month);
      EXPECT_EQ(full.Day, once.Day);
      EXPECT_EQ(full.Hour, once.Hour);
      EXPECT_EQ(full.Minute, once.Minute);
      EXPECT_EQ(full.Second, once.Second);
      EXPECT_EQ(full.Zone, once.Zone);
      EXPECT_EQ(full.Seconds, once.Seconds);
      EXPECT_EQ(full.Earliest, once.Earliest);
      EXPECT_EQ(full.Latest, once.Latest);
    }
    if (HasFailure()) return;
  }
  // The shape comes often enough among the drawn texts to be compared.
  EXPECT_LT(2000, common);
  // And the dates that mailers write are of it.
  for (const char* text :
       {"Mon, 21 Dec 2026 10:11:12 +0000", "21 Dec 2026 10:11 -0500",
        " Sat, 5 Dec 2026 23:30:00 -0500 (EST)",
        "Thu, 29 Feb 2024 00:00:00 +0100"}) {
    SCOPED_TRACE(text);
    DATE_TIME date;
    EXPECT_TRUE(ReadCommonDate(text, std::strlen(text), date));
  }
}

}  // namespace
}  // namespace vortle
