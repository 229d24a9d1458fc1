// Entries for a news server (-N): the header rules, byte for byte, on the
// shapes of article that digests hand over. The server itself takes them in
// inn_test.cc.

#include "news_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "process.h"
#include "rnews.h"
#include "layout_fixture.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Entry;
using testing::Packet;
using testing::ParseRnews;
using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;
using testing::WithCrLf;

// The group local.test that Head() and the other expected texts name comes from this
// configuration. PathAndSwitch appends a Path= line straight to it, so the text has to end with a
// line feed.
const std::string& Config = testing::LAYOUT_CONFIG;

// A digest with its own From, Date and id, and one article.
std::string Digest(const std::string& article,
                   const std::string& headers =
                       "From: list@example.org\n"
                       "Subject: The digest\n"
                       "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
                       "Message-ID: <d1@lists.example.org>\n") {
  // Both arguments have to end with a line feed. The one added behind `headers` then makes the
  // blank line that ends the digest's header block, and "----" starts a line of its own. The text
  // "last" behind that separator gives no entry: a digest of one article is expected to give
  // exactly one. An article that holds a line "----" itself becomes two, which IdsAreStable makes
  // use of.
  return headers + "\n====\n" + article + "----\nlast\n";
}

// The synthetic lines in front of every article of Digest(): the Path, the
// configured group, then `fields`, then the X-Digest lines.
std::string Head(const std::string& fields, const std::string& added = "") {
  // `added` has to start with a blank, since it goes right behind the colon: " Subject Date" gives
  // "X-Digest-Added: Subject Date". An empty one leaves the line out, as is expected when neither
  // From, Subject nor Date is lent. A lent Message-ID is not listed there, so Head(lent_id) stands
  // without `added`.
  return "Path: not-for-mail\nNewsgroups: local.test\n" + fields +
         "X-Digest-Subject: The digest\n"
         "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n" +
         (added.empty() ? "" : "X-Digest-Added:" + added + "\n");
}

// Four fields that are kept as they stand, so an article that starts with them borrows nothing and
// is expected unchanged behind Head(""). The blank line is left out on purpose: a case can add
// more header lines before it closes the block with "\n". These four lines count towards the limit
// of 200.
const std::string Own =
    "From: a@example.net\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <a1@example.net>\n";

// One article and the entry expected for it. The key cannot be written down here, so the test
// reads it from the result and puts it in for the placeholder before it compares.
struct NewsCase {
  const char* name;
  std::string article;  // as the digest holds it
  std::string entry;    // behind the batch line; "<KEY>" stands for the key
};

// GoogleTest makes a new object of this class for each test, so tests do not share a directory.
// The runs within one test do, one after the other.
class news_entry_test : public ::testing::Test {
 protected:
  // Without `options` a run makes news entries. A test that wants none has to pass {} itself, as
  // PathAndSwitch does. With "-T" the input is the bare text of one digest; without it, the tests
  // wrap their digests with Packet().
  SplitResult Split(const std::string& input,
                    const std::vector<std::string>& options = {"-N"}) {
    return SplitInProcess(dir, Config, input, options);
  }
  ScratchDir dir;
};

// The key that Digest() gives its articles' ids, read from an entry.
std::string KeyOf(const std::string& entry) {
  // Finds only an id for the first article of a digest, because the place is part of the search
  // text. That also serves the second digest of a packet, where the places start again at 1.
  std::size_t at = entry.find("<vortle.1.");
  // The search text is 10 characters long and the key behind it 16. An entry that keeps its own id
  // gives "", which does no harm: its expected text has no placeholder. If a lent id is missing by
  // mistake, the expected text still holds "<vortle.1." and the comparison fails.
  return at == std::string::npos ? "" : entry.substr(at + 10, 16);
}

// `text` is taken by value, so the tables of cases keep their placeholders.
std::string WithKey(std::string text, const std::string& key) {
  // The search starts from the front after each replacement. It ends because a key does not
  // contain the placeholder, whose length is the 5 below.
  for (std::size_t at; (at = text.find("<KEY>")) != std::string::npos;)
    text.replace(at, 5, key);
  return text;
}

// A date as the program writes the date of the run, for `seconds`.
std::string DateOf(std::time_t seconds) {
  // The time is broken down in UTC, which is what makes the fixed "+0000" in the format true
  // wherever the test runs.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // With a year of four digits this gives 31 characters, such as "Sun, 20 Dec 2026 10:00:00
  // +0000", well within the 64. The day has two digits even below 10, so the length does not vary,
  // and WithNow() relies on that to cut the date out of an entry.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// `want` with each "<NOW>" replaced by what `got` holds in its place, when
// that is the date of a second from `from` to `to`: the date of a run made
// then. Anything else leaves the placeholder, and the comparison fails.
std::string WithNow(std::string want, const std::string& got, std::time_t from,
                    std::time_t to) {
  // An offset in `want` is the same offset in `got` only while all the text in front of it is
  // equal. So "<KEY>" has to be replaced first: it is 5 characters long, the key 16, and a date
  // behind it would be looked for 11 characters too early.
  for (std::size_t at; (at = want.find("<NOW>")) != std::string::npos;) {
    const std::string found = got.substr(at, DateOf(from).size());
    bool run = false;
    // Mostly `from` and `to` are the same second and one comparison is made. When the clock ticks
    // during the run, each second in between is allowed, so that the test does not fail by chance.
    for (std::time_t t = from; t <= to; ++t) run = run || found == DateOf(t);
    // Leaving the loop is needed as well as wanted: the placeholder is still there, and the next
    // search would find it again without end.
    if (!run) break;
    want.replace(at, 5, found);
  }
  return want;
}

// Each case pairs an article with its whole entry, so the order of the lines is tested along with
// their text. A field that is not used stays at its place in the article, under its old name with
// "X-Original-" in front, and what replaces it stands further up, among the lines of Head().
TEST_F(news_entry_test, HeaderRules) {
  const std::string lent_id =
      "Message-ID: <vortle.1.<KEY>@lists.example.org>\n";
  // The digest's own Date, lent when the article has none that servers read. It is a day later
  // than `own_date`, so an entry shows which of the two was taken.
  const std::string lent_date = "Date: Mon, 21 Dec 2026 08:00:00 +0000\n";
  // Lent fields come in the order Message-ID, From, Subject, Date, whatever the order in the
  // article. The Subject is not lent as it is: it gets the article's place in front, as in "Part 1
  // of The digest".
  const std::string lent_all =
      lent_id + "From: list@example.org\nSubject: Part 1 of The digest\n" +
      lent_date;
  const std::string own_date = "Date: Sun, 20 Dec 2026 10:00:00 +0000\n";
  // Header lines from X-H-1 on, `count` of them.
  auto numbered = [](int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i)
      lines += "X-H-" + std::to_string(i) + ": v\n";
    return lines;
  };
  // Three things to watch when adding a case. The header block ends at the first line that is no
  // header line, and when that is not a blank line, a blank line is put in front of it. CRs are
  // dropped from header lines but kept in the body. And a Date that is only "D" is a short way to
  // write one that servers do not read, so such a case expects lent_date and an X-Original-Date
  // line.
  const NewsCase cases[] = {
      {"a whole article keeps its fields and its id", Own + "\nBody\n",
       Head("") + Own + "\nBody\n"},
      {"no id of its own: one from the digest and the place",
       "From: a@example.net\nSubject: S\nDate: D\n\nBody\n",
       Head(lent_id + lent_date, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n\nBody\n"},
      {"the header lines lose their CR, the body keeps it",
       "From: a@example.net\r\nSubject: S\r\nDate: D\r\nMessage-Id: <c@x>\r\n"
       "\r\nBody\r\nline\r\n",
       Head(lent_date, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n"
           "Message-Id: <c@x>\n\nBody\r\nline\r\n"},
      {"its own Path and Newsgroups give way to the entry's",
       "Path: news.example.net!a\nNewsgroups: comp.misc,\n alt.misc\n" + Own +
           "\nBody\n",
       Head("") +
           "X-Original-Path: news.example.net!a\n"
           "X-Original-Newsgroups: comp.misc,\n alt.misc\n" +
           Own + "\nBody\n"},
      {"names in any case",
       "FROM: a@example.net\nsubject: S\nDATE: D\nmessage-id: <l@x>\n"
       "newsgroups: x\n\nBody\n",
       Head(lent_date, " Date") +
           "FROM: a@example.net\nsubject: S\nX-Original-DATE: D\n"
           "message-id: <l@x>\nX-Original-newsgroups: x\n\nBody\n"},
      {"a text without header lines: the digest lends them, and a blank line "
       "makes it the body",
       "Table of contents\n\n1. A\n",
       Head(lent_all, " From Subject Date") + "\nTable of contents\n\n1. A\n"},
      {"header lines that stop without a blank line",
       "Subject: S\nFrom: a@example.net\nThe text begins.\n",
       Head(lent_id + lent_date, " Date") +
           "Subject: S\nFrom: a@example.net\n\nThe text begins.\n"},
      {"header lines and nothing else",
       "Subject: S\nFrom: a@example.net\nDate: D\n",
       Head(lent_id + lent_date, " Date") +
           "Subject: S\nFrom: a@example.net\nX-Original-Date: D\n\n"},
      {"an id that servers refuse is kept under another name",
       "From: a@example.net\nSubject: S\nDate: D\nMessage-ID: <001>\n\nB\n",
       Head(lent_id + lent_date, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n"
           "X-Original-Message-ID: <001>\n\nB\n"},
      {"a field twice, or empty: the first usable one counts",
       "Subject: \nFrom: a@example.net\nSubject: S\nSubject: T\nDate: D\n"
       "Message-ID: <t@x>\nMessage-ID: <u@x>\n\nB\n",
       Head(lent_date, " Date") +
           "X-Original-Subject: \nFrom: a@example.net\nSubject: S\n"
           "X-Original-Subject: T\nX-Original-Date: D\nMessage-ID: <t@x>\n"
           "X-Original-Message-ID: <u@x>\n\nB\n"},
      {"no blank behind the colon: no header line for a server",
       "From: a@example.net\nSubject:S\nDate: D\n\nB\n",
       Head(lent_id + "Subject: Part 1 of The digest\n" + lent_date,
            " Subject Date") +
           "From: a@example.net\n\nSubject:S\nDate: D\n\nB\n"},
      {"a continuation line first is no header",
       " indented\nFrom: a@example.net\n\nB\n",
       Head(lent_all, " From Subject Date") +
           "\n indented\nFrom: a@example.net\n\nB\n"},
      // found by fuzzing
      {"every CR in front of a header line's LF goes",
       "From: a@example.net\r\r\nSubject: S\r\nDate: D\n\nB\n",
       Head(lent_id + lent_date, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n\nB\n"},
      {"a long header line with a NUL further on is body",
       "From: a@example.net\nX-Long: " + std::string(2100, 'x') +
           std::string(1, '\0') + "y\nSubject: S\n\nB\n",
       Head(lent_id +
                "Subject: Part 1 of The digest\n"
                "Date: Mon, 21 Dec 2026 08:00:00 +0000\n",
            " Subject Date") +
           "From: a@example.net\n\nX-Long: " + std::string(2100, 'x') +
           std::string(1, '\0') + "y\nSubject: S\n\nB\n"},
      {"a CR LF blank line ends the header block",
       "From: a@example.net\r\nSubject: S\r\nDate: D\r\n\r\nB\r\n",
       Head(lent_id + lent_date, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n\nB\r\n"},
      {"CRs in front of the LF of a long line, in two pieces: every one goes",
       "From: a@b\nX-Long: " + std::string(2040, 'x') + "\r\r\nSubject: S\n" +
           own_date + "\nB\n",
       Head(lent_id) + "From: a@b\nX-Long: " + std::string(2040, 'x') +
           "\nSubject: S\n" + own_date + "\nB\n"},
      {"a NUL in a header line's first piece ends the header block",
       "From: a@b\nX-Nul: a" + std::string(1, '\0') + "b\nSubject: S\n" +
           own_date + "\nB\n",
       Head(lent_id + "Subject: Part 1 of The digest\n" + lent_date,
            " Subject Date") +
           "From: a@b\n\nX-Nul: a" + std::string(1, '\0') + "b\nSubject: S\n" +
           own_date + "\nB\n"},

      // Fields as the server takes them: folded right behind the colon, a
      // tab behind it, ids in brackets, dates in the older forms.
      {"a field folded right behind its colon has the value of its "
       "continuation lines",
       "From: \n\tA <a@example.net>\nSubject: \n\tRe: S\n  more\n"
       "Date:\t\n Sun, 20 Dec 2026\n 10:00:00 +0000\nMessage-ID: <f@x>\n\nB\n",
       Head("") +
           "From: \n\tA <a@example.net>\nSubject: \n\tRe: S\n  more\n"
           "Date:\t\n Sun, 20 Dec 2026\n 10:00:00 +0000\nMessage-ID: <f@x>\n"
           "\nB\n"},
      {"a folded Message-ID is refused by servers: it gives way",
       "From: a@b\nSubject: S\n" + own_date +
           "Message-ID: \n <f@x>\nMessage-ID: <g@x>\n (a comment)\n\nB\n",
       Head(lent_id) + "From: a@b\nSubject: S\n" + own_date +
           "X-Original-Message-ID: \n <f@x>\n"
           "X-Original-Message-ID: <g@x>\n (a comment)\n\nB\n"},
      {"a folded field with a CR LF line in it: the CRs of each line go",
       "From: a@b\r\nSubject: \r\n\tS\r\n" + WithCrLf(own_date) +
           "Message-ID: <c@x>\r\n\r\nB\r\n",
       Head("") + "From: a@b\nSubject: \n\tS\n" + own_date +
           "Message-ID: <c@x>\n\nB\r\n"},
      {"a tab behind the colon",
       "From:\ta@b\nSubject:\tS\nDate:\tSun, 20 Dec 2026 10:00:00 +0000\n"
       "Message-ID:\t<t@x>\n\nB\n",
       Head("") +
           "From:\ta@b\nSubject:\tS\nDate:\tSun, 20 Dec 2026 10:00:00 +0000\n"
           "Message-ID:\t<t@x>\n\nB\n"},
      {"a tab alone behind the colon is an empty field",
       "From: a@b\nSubject:\t\n" + own_date + "Message-ID: <t@x>\n\nB\n",
       Head("Subject: Part 1 of The digest\n", " Subject") +
           "From: a@b\nX-Original-Subject:\t\n" + own_date +
           "Message-ID: <t@x>\n\nB\n"},
      {"an id with an address in brackets is the article's own",
       "From: a@b\nSubject: S\n" + own_date +
           "Message-ID: <x@[192.0.2.1]>\n\nB\n",
       Head("") + "From: a@b\nSubject: S\n" + own_date +
           "Message-ID: <x@[192.0.2.1]>\n\nB\n"},
      {"dates in the older forms are read",
       "From: a@b\nSubject: S\nDate: (sent) 20 Dec 26 05:00 EST\n"
       "Message-ID: <o@x>\n\nB\n",
       Head("") + "From: a@b\nSubject: S\nDate: (sent) 20 Dec 26 05:00 EST\n"
                  "Message-ID: <o@x>\n\nB\n"},
      {"a date that servers do not read gives way to the digest's",
       "From: a@b\nSubject: S\nDate: Sun Dec 20 10:00:00 2026\n"
       "Message-ID: <o@x>\n\nB\n",
       Head(lent_date, " Date") +
           "From: a@b\nSubject: S\nX-Original-Date: Sun Dec 20 10:00:00 2026\n"
           "Message-ID: <o@x>\n\nB\n"},
      {"nor one before 1970, nor half of one",
       "From: a@b\nSubject: S\nDate: Wed, 31 Dec 1969 23:59:59 +0000\n"
       "Date: Sun, 20 Dec 2026\n\n10:00:00 +0000\n",
       Head(lent_id + lent_date, " Date") +
           "From: a@b\nSubject: S\n"
           "X-Original-Date: Wed, 31 Dec 1969 23:59:59 +0000\n"
           "X-Original-Date: Sun, 20 Dec 2026\n\n10:00:00 +0000\n"},
      {"dates beyond the mail format that servers read are kept",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00\n"
       "Message-ID: <o@x>\n\nB\n",
       Head("") + "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00\n"
                  "Message-ID: <o@x>\n\nB\n"},
      {"a year by its value, parts of one digit, any zone name, text behind",
       "From: a@b\nSubject: S\nDate: 20 Dec 026 1:0 CET (x) extra\n"
       "Message-ID: <o@x>\n\nB\n",
       Head("") + "From: a@b\nSubject: S\nDate: 20 Dec 026 1:0 CET (x) extra\n"
                  "Message-ID: <o@x>\n\nB\n"},
      {"zones glued to the time, out of range",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00+0000 +9999\n"
       "Message-ID: <o@x>\n\nB\n",
       Head("") +
           "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00+0000 +9999\n"
           "Message-ID: <o@x>\n\nB\n"},
      {"a mail date that servers do not read gives way",
       "From: a@b\nSubject: S\nDate: Sun (1), 20 Dec 2026 10:00:00 +0000\n"
       "Message-ID: <o@x>\n\nB\n",
       Head(lent_date, " Date") + "From: a@b\nSubject: S\n"
                                  "X-Original-Date: Sun (1), 20 Dec 2026 "
                                  "10:00:00 +0000\nMessage-ID: <o@x>\n\nB\n"},
      {"nor a sign without a digit, nor the second before 1970",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 -\n"
       "Date: Thu, 01 Jan 1970 00:59:59 +0100\nMessage-ID: <o@x>\n\nB\n",
       Head(lent_date, " Date") +
           "From: a@b\nSubject: S\n"
           "X-Original-Date: Sun, 20 Dec 2026 10:00:00 -\n"
           "X-Original-Date: Thu, 01 Jan 1970 00:59:59 +0100\n"
           "Message-ID: <o@x>\n\nB\n"},
      // A server reads no further than "foo", unless it knows a zone of
      // that name; then it refuses the sign. To be safe, it gives way.
      {"a word behind the time, then a sign without a digit",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 foo -\n"
       "Message-ID: <o@x>\n\nB\n",
       Head(lent_date, " Date") +
           "From: a@b\nSubject: S\n"
           "X-Original-Date: Sun, 20 Dec 2026 10:00:00 foo -\n"
           "Message-ID: <o@x>\n\nB\n"},
      {"of two dates the first that servers read counts",
       "From: a@b\nSubject: S\nDate: D\n" + own_date + own_date +
           "Message-ID: <o@x>\n\nB\n",
       Head("") + "From: a@b\nSubject: S\nX-Original-Date: D\n" + own_date +
           "X-Original-" + own_date + "Message-ID: <o@x>\n\nB\n"},

      // At most 200 header lines; the blank line behind them is none.
      {"200 header lines and the blank line", Own + numbered(196) + "\nB\n",
       Head("") + Own + numbered(196) + "\nB\n"},
      {"201 header lines: the last goes into the body",
       Own + numbered(197) + "\nB\n",
       Head("") + Own + numbered(196) + "\nX-H-197: v\n\nB\n"},
      {"a field folded across the limit is read without what the body takes",
       "From: a@b\nSubject: S\nMessage-ID: <l@x>\n" + numbered(196) +
           "Date: Sun, 20 Dec 2026\n 10:00:00 +0000\n\nB\n",
       Head(lent_date, " Date") + "From: a@b\nSubject: S\nMessage-ID: <l@x>\n" +
           numbered(196) +
           "X-Original-Date: Sun, 20 Dec 2026\n\n 10:00:00 +0000\n\nB\n"},
  };
  // Every case is a run of its own, in a packet of one digest with one article. The trace puts the
  // name of the case into the message of a failure, as the lines below are the same for all.
  for (const NewsCase& t : cases) {
    SCOPED_TRACE(t.name);
    SplitResult r = Split(Packet({Digest(t.article)}));
    EXPECT_FALSE(r.failure.Failed());
    std::vector<std::string> entries = ParseRnews(r.batch).entries;
    // Has to be fatal, as entries[0] is read next. It ends the whole test, so the cases behind a
    // failing one are not run.
    ASSERT_EQ(1u, entries.size());
    // The comparison is with the whole batch and not with entries[0], so the batch line that
    // Entry() puts in front is tested too. The key is taken from the result, so only its place is
    // tested here; what it depends on is left to IdsAreStable.
    EXPECT_TRUE(SameBytes(Entry(WithKey(t.entry, KeyOf(entries[0]))), r.batch));
  }
}

// Found by fuzzing: a last header line without a LF at the end of the
// data, ending in a CR, gets a LF of its own, not behind the CR.
TEST_F(news_entry_test, LastHeaderLineWithoutLineFeed) {
  // Only the digest's header block and the "====" line are kept, the 5 being the length of that
  // line with its LF. The separator and the text that Digest() puts behind an article would end
  // the last header line, and the data has to stop right there.
  std::string digest = Digest("");
  digest = digest.substr(0, digest.find("====\n") + 5) +
           "Subject: S\nFrom: a@example.net\r\r";
  SplitResult r = Split(digest, {"-N", "-T"});
  std::vector<std::string> entries = ParseRnews(r.batch).entries;
  ASSERT_EQ(1u, entries.size());
  const std::string lent =
      "Message-ID: <vortle.1.<KEY>@lists.example.org>\n"
      "Date: Mon, 21 Dec 2026 08:00:00 +0000\n";
  // Both CRs are gone and two LFs follow: one ends the From line, the other is the blank line that
  // closes the header block. A LF put behind the CRs would leave them in the entry as part of the
  // field.
  EXPECT_TRUE(SameBytes(
      WithKey(Head(lent, " Date") + "Subject: S\nFrom: a@example.net\n\n",
              KeyOf(entries[0])),
      entries[0]));
}

// Found by fuzzing: a CR alone at the end of the data is no blank line;
// the blank line that ends the header block comes in front of it.
TEST_F(news_entry_test, CrAloneAtTheEndIsNoBlankLine) {
  // Cut off behind the "====" line as in the test above, so that the CR is the last byte of the
  // data.
  std::string digest = Digest("");
  digest = digest.substr(0, digest.find("====\n") + 5) +
           "From: a@example.net\nSubject: S\nDate: D\n\r";
  std::vector<std::string> entries =
      ParseRnews(Split(digest, {"-N", "-T"}).batch).entries;
  ASSERT_EQ(1u, entries.size());
  // The expected text ends in "D\n\n\r": the Date line, the blank line put in, and the CR as a
  // body of one byte. Were the CR taken for the blank line, it would be missing from the entry.
  EXPECT_TRUE(SameBytes(
      WithKey(Head("Message-ID: <vortle.1.<KEY>@lists.example.org>\n"
                   "Date: Mon, 21 Dec 2026 08:00:00 +0000\n",
                   " Date") +
                  "From: a@example.net\nSubject: S\nX-Original-Date: D\n\n\r",
              KeyOf(entries[0])),
      entries[0]));
}

// The key is the same for the same digest in any packet and at any place
// in it, and differs between digests; the place tells the articles apart.
TEST_F(news_entry_test, IdsAreStable) {
  // The separator inside the text makes two articles of it, neither with an id, so both ids are
  // made from the digest.
  const std::string one = Digest("Text A\n----\nText B\n");
  // One article, and another id in the same domain, so that a difference between the ids of the
  // two digests can only come from the key.
  const std::string two = Digest(
      "Text C\n", "Subject: The digest\nMessage-ID: <d2@lists.example.org>\n");
  // Gives one string for each entry, in the order of the batch: the whole header line without its
  // LF, "Message-ID: " included. The offsets 12 and 22 below count from the start of that line.
  auto ids = [&](const std::string& packet) {
    std::vector<std::string> found;
    for (const std::string& entry : ParseRnews(Split(packet).batch).entries) {
      // The first match is the lent line, since it comes right behind Newsgroups and the articles
      // used here have no such field.
      std::size_t at = entry.find("Message-ID: ");
      found.push_back(entry.substr(at, entry.find('\n', at) - at));
    }
    return found;
  };
  const std::vector<std::string> alone = ids(Packet({one}));
  ASSERT_EQ(2u, alone.size());
  EXPECT_NE(alone[0], alone[1]);
  // The first 22 characters are "Message-ID: " (12) and "<vortle.1." (10). What is left is the key
  // and the domain, so the two ids have to be equal but for the place.
  EXPECT_EQ("Message-ID: <vortle.2." + alone[0].substr(22), alone[1]);
  // With the other digest in front, the articles of `one` move from entries 0 and 1 to 1 and 2.
  // Their ids must not move with them: the place counts within the digest, not within the packet.
  const std::vector<std::string> later = ids(Packet({two, one}));
  ASSERT_EQ(3u, later.size());
  EXPECT_EQ(alone[0], later[1]);
  EXPECT_EQ(alone[1], later[2]);
  EXPECT_NE(later[0].substr(22), alone[0].substr(22));
  for (const std::string& id : later) {
    SCOPED_TRACE(id);
    // Skips the 12 characters of the field name, so that the check gets the id from "<" to ">".
    EXPECT_TRUE(IsValidMessageId(id.data() + 12, id.size() - 12));
  }
}

// A digest without From, Date or id still gives whole articles: a From of
// its own, the date of the run, and an id named by its header block.
TEST_F(news_entry_test, DigestWithoutFields) {
  // Only a Subject is given, so everything else in the entry has to come from a fallback.
  const std::string digest = Digest("Text\n", "Subject: A digest\n");
  SplitResult r = Split(Packet({digest}));
  std::vector<std::string> entries = ParseRnews(r.batch).entries;
  ASSERT_EQ(1u, entries.size());
  const std::string& e = entries[0];
  // A result of 0 means that the entry starts with this text. It also makes sure that the id has
  // the form KeyOf() looks for; without that, the last check could compare two empty keys and
  // pass.
  EXPECT_EQ(0u, e.find("Path: not-for-mail\nNewsgroups: local.test\n"
                       "Message-ID: <vortle.1."));
  // The entry is tested in parts around the key and the date, which differ from the texts known
  // here. The date itself is left open; DigestFieldRules compares it with the time of the run.
  EXPECT_NE(std::string::npos, e.find("@digest.invalid>\nFrom: "
                                      "unknown@digest.invalid\nSubject: "
                                      "Part 1 of A digest\nDate: "));
  // The X-Digest lines follow the date directly and there is no X-Digest-Date: that line repeats a
  // Date of the digest, and this digest has none.
  EXPECT_NE(std::string::npos, e.find(" +0000\nX-Digest-Subject: A digest\n"
                                      "X-Digest-Added: From Subject Date\n"
                                      "\nText\n"));
  // The same header block names the digest alike in every run.
  EXPECT_EQ(KeyOf(e),
            KeyOf(ParseRnews(Split(Packet({digest})).batch).entries[0]));
}

// A configured Path replaces not-for-mail; without -N nothing changes.
TEST_F(news_entry_test, PathAndSwitch) {
  // The article has all its own fields, so both runs get the same input and differ only in the
  // lines put in front.
  const std::string input = Packet({Digest(Own + "\nB\n")});
  SplitResult r = SplitInProcess(
      dir, Config + "Path=news.example.org!not-for-mail\n", input, {"-N"});
  // The Path has to be the first line of the entry, hence the 0.
  EXPECT_EQ(0u, ParseRnews(r.batch).entries[0].find(
                    "Path: news.example.org!not-for-mail\n"));
  // The empty list is needed, as leaving it out would mean "-N". The entry then starts with the
  // X-Digest lines and ends them with the digest's group and an id of another form, and the
  // article follows with its own Message-ID under its old name.
  r = Split(input, {});
  EXPECT_TRUE(SameBytes(
      Entry("X-Digest-Subject: The digest\n"
            "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
            "NewsGroups: local.test\nMessage-Id: <001d1@lists.example.org>\n" +
            Own + "\nB\n"),
      r.batch));
}

// Entries of many small pieces: each renamed line is the text in front of
// its name and the line from the input. The writer gathers more pieces
// than one write takes, and then entries whose long digest Subject makes
// much text; every entry must still come out whole, in order.
TEST_F(news_entry_test, EntriesOfManyPieces) {
  // The value is 1511 characters long and stands in the X-Digest-Subject line of all 20 entries,
  // so even the short entries carry much text that is not a range of the input.
  const std::string subject = "The digest " + std::string(1500, 's');
  const std::string head = "Path: not-for-mail\nNewsgroups: local.test\n";
  const std::string digest_lines =
      "X-Digest-Subject: " + subject +
      "\nX-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n";
  // One line more or less moves the piece at which the gathered pieces run
  // out from a text to an input range.
  for (int more = 0; more < 2; ++more) {
    SCOPED_TRACE(more);
    std::string digest = "From: list@example.org\nSubject: " + subject +
                         "\nDate: Mon, 21 Dec 2026 08:00:00 +0000\n"
                         "Message-ID: <d1@lists.example.org>\n\n====\n";
    std::vector<std::string> expected;
    for (int k = 0; k < 20; ++k) {
      std::string article, renamed;
      // The first 7 articles have 140 to 146 extra lines, 1001 in all, and with `more` set 141 to
      // 147, 1008 in all. With the 4 fields of `own` that is at most 151 header lines, under the
      // limit of 200; beyond it lines would go into the body and `renamed` would no longer be
      // right. The other 13 articles have no extra lines.
      const int lines = k < 7 ? 140 + k + more : 0;
      for (int i = 0; i < lines; ++i) {
        // The name holds the entry and the line, such as g3.17, so a piece that is lost, doubled
        // or out of order shows up in the comparison.
        const std::string group =
            "g" + std::to_string(k) + "." + std::to_string(i);
        article += "Newsgroups: " + group + "\n";
        renamed += "X-Original-Newsgroups: " + group + "\n";
      }
      // All four fields are usable, so nothing is lent and the expected entry has no
      // X-Digest-Added line.
      const std::string own =
          "From: a@example.net\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 "
          "+0000\nMessage-ID: <a" +
          std::to_string(k) + "@example.net>\n\nBody " + std::to_string(k) +
          "\n";
      digest += article + own + "----\n";
      expected.push_back(head + digest_lines + renamed + own);
    }
    SplitResult r = Split(Packet({digest + "last\n"}));
    EXPECT_FALSE(r.failure.Failed());
    const testing::RnewsBatch batch = ParseRnews(r.batch);
    EXPECT_EQ("", batch.failure);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(expected.size(), batch.entries.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      SCOPED_TRACE("entry " + std::to_string(k));
      EXPECT_TRUE(SameBytes(expected[k], batch.entries[k]));
    }
  }
}

// What the digest's own header block lends its articles, on a plain-text
// digest of one article "Text".
TEST_F(news_entry_test, DigestFieldRules) {
  // Here the digest's header block varies and the article stays the same: a line "Text" without
  // fields, which makes every entry borrow all it can.
  struct DigestCase {
    const char* name;
    std::string headers;  // the digest's header block
    std::string entry;    // behind the batch line; <KEY>, <NOW> as above
  };
  const std::string head = "Path: not-for-mail\nNewsgroups: local.test\n";
  const std::string long_subject = std::string(2040, 's') + "From: evil@x";
  // For the two cases of long ids: "<vortle.1." (10), the key (16), "@" and ">" make 28 bytes. A
  // domain of 222 gives 250, which is still allowed, and one of 230 gives 258, so digest.invalid
  // takes its place. In the cases of odd dates, X-Digest-Date shows the digest's value as it came
  // while Date has that of the run: a date is lent only if the mail format and the servers both
  // read it, and alike.
  const DigestCase cases[] = {
      {"a synthetic id longer than 250 bytes: digest.invalid for the domain",
       "Subject: The digest\nMessage-ID: <d@" + std::string(230, 'x') + ">\n",
       head + "Message-ID: <vortle.1.<KEY>@digest.invalid>\n"
              "From: unknown@digest.invalid\nSubject: Part 1 of The digest\n"
              "Date: <NOW>\nX-Digest-Subject: The digest\n"
              "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a synthetic id of 250 bytes keeps the digest's domain",
       "Subject: The digest\nMessage-ID: <d@" + std::string(222, 'y') + ">\n",
       head + "Message-ID: <vortle.1.<KEY>@" + std::string(222, 'y') +
           ">\nFrom: unknown@digest.invalid\nSubject: Part 1 of The digest\n"
           "Date: <NOW>\nX-Digest-Subject: The digest\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"an id with an address in brackets gives the domain",
       "From: l@x\nSubject: S\nDate: Mon, 21 Dec 2026 08:00:00 +0000\n"
       "Message-ID: <d@[192.0.2.1]>\n",
       head + "Message-ID: <vortle.1.<KEY>@[192.0.2.1]>\nFrom: l@x\n"
              "Subject: Part 1 of S\nDate: Mon, 21 Dec 2026 08:00:00 +0000\n"
              "X-Digest-Subject: S\nX-Digest-Date: Mon, 21 Dec 2026 08:00:00 "
              "+0000\n"
              "X-Digest-Added: From Subject Date\n\nText\n"},
      {"no Date: the date of the run",
       "From: l@x\nSubject: S\nMessage-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a Date that servers do not read: the date of the run, the digest's "
       "kept apart",
       "From: l@x\nSubject: S\nDate: Mon Dec 21 08:00:00 2026\n"
       "Message-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Date: Mon Dec 21 08:00:00 2026\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a Date that a server reads but the mail format does not: the date "
       "of the run",
       "From: l@x\nSubject: S\nDate: Mon, 21 Dec 2026 08:00:00\n"
       "Message-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Date: Mon, 21 Dec 2026 08:00:00\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a year that the mail format reads as 1926 and a server as 2026",
       "From: l@x\nSubject: S\nDate: Mon, 21 Dec 026 08:00:00 +0000\n"
       "Message-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Date: Mon, 21 Dec 026 08:00:00 +0000\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a Date of the mail format that servers do not read",
       "From: l@x\nSubject: S\nDate: Mon (1), 21 Dec 2026 08:00:00 +0000\n"
       "Message-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Date: Mon (1), 21 Dec 2026 08:00:00 +0000\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"folded fields are lent unfolded, also folded behind their colon",
       "From: \n\tList <l@x>\nSubject: The\n digest\r\n"
       "Date: Mon, 21 Dec 2026\n 08:00:00 +0000\nMessage-ID: <d1@x>\n",
       head + "Message-ID: <vortle.1.<KEY>@x>\nFrom: List <l@x>\n"
              "Subject: Part 1 of The digest\n"
              "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
              "X-Digest-Subject: The digest\n"
              "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
              "X-Digest-Added: From Subject Date\n\nText\n"},
      {"an empty field lends nothing: the next one counts",
       "From: \nFrom: l@x\nSubject: \nSubject: S\nDate: \nMessage-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: l@x\nSubject: Part 1 of S\n"
           "Date: <NOW>\nX-Digest-Subject: S\n"
           "X-Digest-Added: From Subject Date\n\nText\n"},
      {"a long line in pieces: a later piece is no field of its own",
       "Subject: " + long_subject + "\nMessage-ID: <d1@x>\n",
       head +
           "Message-ID: <vortle.1.<KEY>@x>\nFrom: unknown@digest.invalid\n"
           "Subject: Part 1 of " +
           long_subject.substr(0, 2049) +
           "\nDate: <NOW>\nX-Digest-Subject: " + long_subject.substr(0, 2049) +
           "\nX-Digest-Added: From Subject Date\n\nText\n"},
  };
  for (const DigestCase& t : cases) {
    SCOPED_TRACE(t.name);
    // Taken right before the run and again right after it, so that the date written by the program
    // has to lie between the two.
    const std::time_t from = std::time(nullptr);
    SplitResult r =
        Split(t.headers + "\n====\nText\n----\nlast\n", {"-N", "-T"});
    const std::time_t to = std::time(nullptr);
    EXPECT_FALSE(r.failure.Failed());
    std::vector<std::string> entries = ParseRnews(r.batch).entries;
    ASSERT_EQ(1u, entries.size());
    // The key goes in first, as the date stands behind it in the entry and WithNow() needs equal
    // offsets.
    const std::string want = WithKey(t.entry, KeyOf(entries[0]));
    EXPECT_TRUE(SameBytes(WithNow(want, entries[0], from, to), entries[0]));
  }
}

// Each digest lends its own fields: nothing of the digest before it.
TEST_F(news_entry_test, EachDigestLendsItsOwnFields) {
  // The first digest has every field and the second neither From nor Date. In this order, a value
  // left over from the first would show in the second entry as one@x or as 21 Dec.
  const std::time_t from = std::time(nullptr);
  SplitResult r = Split(Packet(
      {"From: one@x\nSubject: digest one\nDate: Mon, 21 Dec 2026 08:00:00 "
       "+0000\nMessage-ID: <d1@x>\n\n====\nText A\n----\nlast\n",
       "Subject: digest two\nMessage-ID: <d2@x>\n\n====\nText B\n----\n"
       "last\n"}));
  const std::time_t to = std::time(nullptr);
  std::vector<std::string> entries = ParseRnews(r.batch).entries;
  ASSERT_EQ(2u, entries.size());
  const std::string head = "Path: not-for-mail\nNewsgroups: local.test\n";
  EXPECT_TRUE(SameBytes(
      WithKey(head + "Message-ID: <vortle.1.<KEY>@x>\nFrom: one@x\n"
                     "Subject: Part 1 of digest one\n"
                     "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
                     "X-Digest-Subject: digest one\n"
                     "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
                     "X-Digest-Added: From Subject Date\n\nText A\n",
              KeyOf(entries[0])),
      entries[0]));
  // KeyOf() can be used for the second entry too, because its article is the first one of its own
  // digest.
  const std::string two =
      WithKey(head +
                  "Message-ID: <vortle.1.<KEY>@x>\n"
                  "From: unknown@digest.invalid\n"
                  "Subject: Part 1 of digest two\nDate: <NOW>\n"
                  "X-Digest-Subject: digest two\n"
                  "X-Digest-Added: From Subject Date\n\nText B\n",
              KeyOf(entries[1]));
  EXPECT_TRUE(SameBytes(WithNow(two, entries[1], from, to), entries[1]));
}

// A server refuses an article dated more than a day ahead of its clock:
// such a date is neither lent nor kept, one an hour ahead is both. It
// reads a date without a zone in its own, which may be 12 hours behind
// UTC; such a date is never lent.
TEST_F(news_entry_test, DatesAheadOfTheClock) {
  // The dates are made from the clock, as a fixed one would sooner or later be in the past. Each
  // lies an hour or more from the limit it tests, so the time the runs take does not matter.
  const std::time_t now = std::time(nullptr);
  const std::string soon = DateOf(now + 3600), later = DateOf(now + 2 * 86400);
  // Cuts the 6 characters of " +0000".
  auto without_zone = [](const std::string& date) {
    return date.substr(0, date.size() - 6);
  };
  // `lent` decides the whole expected entry: "" stands for an article that keeps its own Date, and
  // anything else is the value of the Date line put in front, "<NOW>" for that of the run.
  struct AheadCase {
    const char* name;
    std::string digest_date, article_date;
    std::string lent;  // the Date lent; "" for none
  };
  // For a date without a zone, up to 12 hours are added before it is held against the limit of 24.
  // 10 hours ahead makes 22 at worst and is kept; 13 makes 25 and gives way. The digest's date in
  // the last case would make only 13, but without a zone it is not lent at all.
  const AheadCase cases[] = {
      {"the digest's Date an hour ahead is lent", soon, "", soon},
      {"two days ahead: the date of the run instead", later, "", "<NOW>"},
      {"the article's own an hour ahead is kept", later, soon, ""},
      {"two days ahead: it gives way to the date of the run", later, later,
       "<NOW>"},
      {"the article's own 10 hours ahead without a zone is kept", later,
       without_zone(DateOf(now + 10 * 3600)), ""},
      {"13 hours ahead without a zone: it gives way", later,
       without_zone(DateOf(now + 13 * 3600)), "<NOW>"},
      {"the digest's Date an hour ahead without a zone is not lent",
       without_zone(soon), "", "<NOW>"},
  };
  for (const AheadCase& t : cases) {
    SCOPED_TRACE(t.name);
    // The article has its own From, Subject and id, so the Date is the one field that can be lent.
    // An empty article_date leaves the line out.
    const std::string article =
        "From: a@b\nSubject: S\n" +
        (t.article_date.empty() ? "" : "Date: " + t.article_date + "\n") +
        "Message-ID: <a@x>\n\nB\n";
    const std::time_t from = std::time(nullptr);
    SplitResult r =
        Split("Subject: The digest\nDate: " + t.digest_date +
                  "\nMessage-ID: <d1@x>\n\n====\n" + article + "----\nlast\n",
              {"-N", "-T"});
    const std::time_t to = std::time(nullptr);
    std::vector<std::string> entries = ParseRnews(r.batch).entries;
    ASSERT_EQ(1u, entries.size());
    std::string own = article;
    // An own Date is renamed only if another takes its place; the article that keeps its Date is
    // expected as it is. The 6 is the length of "Date: ", which occurs once in the article.
    if (!t.article_date.empty() && !t.lent.empty())
      own.replace(own.find("Date: "), 6, "X-Original-Date: ");
    // X-Digest-Date holds the digest's date in every case, also when it is too far ahead to be
    // lent.
    const std::string want =
        "Path: not-for-mail\nNewsgroups: local.test\n" +
        (t.lent.empty() ? "" : "Date: " + t.lent + "\n") +
        "X-Digest-Subject: The digest\nX-Digest-Date: " + t.digest_date + "\n" +
        (t.lent.empty() ? "" : "X-Digest-Added: Date\n") + own;
    EXPECT_TRUE(SameBytes(WithNow(want, entries[0], from, to), entries[0]));
  }
}

struct IdCase {
  const char* id;
  bool valid;
};

// Needs no run of the program and no directory, so it does not use the fixture.
TEST(IsValidMessageId, AsServersJudgeThem) {
  // The left side, and a right side without brackets, are words joined by single dots: a dot at
  // either end or two in a row is refused, and so is a second "@". Within brackets other rules
  // hold: dots and quotes are free and the brackets may be empty, but a blank, a further bracket,
  // a backslash, ">" and bytes beyond ASCII are refused. The brackets have to be the whole right
  // side, so neither "[a].b" nor "a.[b]" will do.
  const IdCase cases[] = {
      {"<a@b>", true},
      {"<a.b.c@example.org>", true},
      {"<local@host>", true},
      {"<!#$%&'*+-/=?^_`{|}~@x>", true},
      {"<001>", false},
      {"<a..b@t>", false},
      {"<.a@t>", false},
      {"<a.@t>", false},
      {"<a@b@t>", false},
      {"<@t>", false},
      {"<a@>", false},
      {"<a b@t>", false},
      {"a@t", false},
      {"<a@t", false},
      {"<a\"b@t>", false},
      // an address in brackets on the right
      {"<a@[1.2.3.4]>", true},
      {"<x@[IPv6:2001:db8::1]>", true},
      {"<x@[]>", true},
      {"<x@[a..b\"c]>", true},
      {"<x@[a b]>", false},
      {"<x@[a[b]>", false},
      {"<x@[a\\b]>", false},
      {"<x@[a]b]>", false},
      {"<x@[a>]>", false},
      {"<x@[\xc3\xa9]>", false},
      {"<x@[a].b>", false},
      {"<x@a.[b]>", false},
      {"<x@[a]@b>", false},
      {"<[x]@t>", false},
  };
  for (const IdCase& t : cases) {
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.valid, IsValidMessageId(t.id, std::strlen(t.id)));
  }
  // The same limit that decides in DigestFieldRules whether a synthetic id may keep the digest's
  // domain.
  const std::string longest = "<" + std::string(246, 'x') + "@t>";  // 250 bytes
  EXPECT_TRUE(IsValidMessageId(longest.data(), longest.size()));
  // One "x" more makes 251 bytes. The form is still right, so only the length can be the reason
  // for the refusal.
  const std::string too_long = "<" + std::string(247, 'x') + "@t>";
  EXPECT_FALSE(IsValidMessageId(too_long.data(), too_long.size()));
}

}  // namespace
}  // namespace vortle
