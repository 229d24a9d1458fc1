// Entries written with -N, fed to a private INN through its own rnews:
// the server takes every one of them, every article read back holds its
// entry's text, and the same digests fed again store nothing twice.

#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "frame.h"
#include "inn_server.h"
#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::InnFeed;
using testing::InnServer;
using testing::ParseRnews;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string Examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";

// The value of the first header line of `entry` named `name` (with case).
std::string Field(const std::string& entry, const std::string& name) {
  for (std::size_t at = 0; at < entry.size() && entry[at] != '\n';) {
    std::size_t end = entry.find('\n', at);
    if (entry.compare(at, name.size() + 2, name + ": ") == 0)
      return entry.substr(at + name.size() + 2, end - at - name.size() - 2);
    at = end + 1;
  }
  return "";
}

// The Message-ID of an entry, whatever the case of the field's name.
std::string IdOf(const std::string& entry) {
  for (const char* name : {"Message-ID", "Message-Id", "message-id",
                           "MESSAGE-ID", "Message-id"}) {
    std::string id = Field(entry, name);
    if (!id.empty()) return id;
  }
  return "";
}

// What the server gives back, without what it adds: its name in front of
// the Path and its Xref line.
std::string Unstored(std::string text) {
  const std::string host = std::string(InnServer::PATH_HOST) + "!";
  if (text.compare(0, 6 + host.size(), "Path: " + host) == 0)
    text.erase(6, host.size());
  std::size_t xref = text.find("\nXref: ");
  if (xref != std::string::npos && xref < text.find("\n\n"))
    text.erase(xref + 1, text.find('\n', xref + 1) - xref);
  return text;
}

class news_feed_test : public testing::InnTest {
 protected:

  // The entries that the program writes with -N for `args`.
  std::vector<std::string> Entries(const std::vector<std::string>& args) {
    std::vector<std::string> with_n = args;
    with_n.push_back("-N");
    RunResult r = RunVortle(dir, with_n);
    EXPECT_EQ(0, r.status) << r.err;
    testing::RnewsBatch batch = ParseRnews(r.out);
    EXPECT_EQ("", batch.failure);
    batch_ = r.out;
    return batch.entries;
  }

  // Feeds the batch written last; rnews must report no refusal, and innd
  // must store `stored` articles.
  void FeedExpecting(std::size_t stored) {
    InnFeed feed = server.Feed(batch_);
    EXPECT_EQ(0, feed.status) << feed.err;
    EXPECT_EQ(std::vector<std::string>{}, feed.refused) << feed.err;
    EXPECT_EQ(stored, feed.Stored().size());
  }

  // Reads every entry's article back by its id, over one connection, and
  // compares it with the entry.
  void ExpectStored(const std::vector<std::string>& entries) {
    std::string error;
    auto reader = server.Reader(&error);
    ASSERT_TRUE(reader) << error;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i + 1));
      const std::string id = IdOf(entries[i]);
      ASSERT_NE("", id);
      std::string text;
      ASSERT_EQ(0u, reader->Command("ARTICLE " + id).rfind("220 ", 0))
          << id;
      ASSERT_TRUE(reader->ReadBlock(&text)) << reader->Error();
      EXPECT_EQ(entries[i], Unstored(text));
    }
  }

  ScratchDir dir;
  std::string batch_;
};

// Every bundled configuration on its own sample and on the packet that
// holds them all: every entry is taken and comes back as it went in.
TEST_F(news_feed_test, TakesEveryBundledSample) {
  struct Sample {
    const char* config;
    const char* text;
  };
  const Sample samples[] = {
      {"classic.cfg", "info-widgets.txt"},
      {"vol-issue.cfg", "gardeners-digest.txt"},
      {"mime.cfg", "birdwatch-digest.txt"},
      {"template.cfg", "harbour-tidings.txt"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.config);
    // A server of its own for each: the configurations cut the digests
    // of lists.soup each their own way.
    ASSERT_TRUE(server.Start());
    const std::string config = Examples + s.config;
    std::vector<std::string> entries =
        Entries({config, Examples + s.text, "-", "-T"});
    ASSERT_FALSE(entries.empty());
    ASSERT_TRUE(server.NewGroup(Field(entries[0], "Newsgroups")));
    FeedExpecting(entries.size());
    ExpectStored(entries);

    // The same digest again, inside the packet with the others: what was
    // taken is not taken twice, and the digest gives the same ids there.
    std::vector<std::string> again =
        Entries({config, Examples + "lists.soup", "-"});
    std::size_t known = 0;
    for (const std::string& e : again) {
      for (const std::string& first : entries) known += IdOf(e) == IdOf(first);
    }
    if (std::string(s.text) != "info-widgets.txt") {
      EXPECT_EQ(entries.size(), known);
    }
    FeedExpecting(again.size() - known);
    ExpectStored(again);
  }
}

// A digest of the generated packet: `articles` articles of which some
// carry their own id and header block and some do not, optionally with
// CR LF lines, a footer, and no Message-Id of its own.
std::string Digest(int number, int articles, bool crlf, bool own_id) {
  std::string d = "From: list-request@lists.example.org\n"
                  "Subject: Widgets Digest " +
                  std::to_string(number) +
                  "\nDate: Mon, 30 Nov 2026 08:00:00 +0000\n";
  if (own_id)
    d += "Message-Id: <digest." + std::to_string(number) +
         "@lists.example.org>\n";
  d += "\nContents\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    const std::string n = std::to_string(number) + "." + std::to_string(i);
    switch (i % 4) {
      case 0:  // a whole article
        d += "From: a" + n + "@example.net\nSubject: Topic " + n +
             "\nDate: Sun, 29 Nov 2026 10:11:12 +0000\nMessage-ID: <a" + n +
             "@example.net>\n\nText of " + n + "\n.\n..starts with dots\n";
        break;
      case 1:  // no id of its own; gatewayed from news
        d += "Path: news.example.net!not-for-mail\nNewsgroups: comp.misc\n"
             "From: b" + n + "@example.net\nSubject: Re: Topic " + n +
             "\n\nReply " + n + "\n";
        break;
      case 2:  // no header lines at all
        d += "A note without headers, " + n + "\n";
        break;
      case 3:  // an id servers refuse, and an empty Subject
        d += "Subject: \nFrom: c" + n + "@example.net\nMessage-ID: <" + n +
             ">\n\nText\n";
        break;
    }
    d += "\n" + std::string(30, '-') + "\n\n";
  }
  d += "Footer: this line looks like a header\nbut the rest does not\n\n" +
       std::string(30, '-') + "\n\nEnd of Widgets Digest\n*****\n";
  if (!crlf) return d;
  std::string with_cr;
  for (char c : d) {
    if (c == '\n') with_cr += '\r';
    with_cr += c;
  }
  return with_cr;
}

using testing::Frame;

// Thousands of articles of every shape; then the same digests again, in
// another order and beside a new one: only the new one's are stored.
TEST_F(news_feed_test, TakesALargeGeneratedPacket) {
  const std::string config =
      "FindHeader=Subject:\nFindDigest=Digest\nNewsGroup=local.widgets\n"
      "FirstArticleBreak=^-{70}$\n"
      "ArticleBreak=^-{30}$$*(\\e.|End of .*Digest.*$\\e)\n";
  dir.Write("cfg", config);
  ASSERT_TRUE(server.Start());
  std::string packet, again;
  for (int d = 1; d <= 120; ++d) {
    const std::string digest = Frame(Digest(d, 24, d % 3 == 0, d % 5 != 0));
    packet += digest;
    again = digest + again;
  }
  dir.Write("packet", packet);
  ASSERT_TRUE(server.NewGroup("local.widgets"));
  std::vector<std::string> entries = Entries({"cfg", "packet", "-"});
  ASSERT_EQ(120u * 25u, entries.size());
  FeedExpecting(entries.size());
  ExpectStored(entries);
  EXPECT_EQ(entries.size(), server.ListGroup("local.widgets").size());

  dir.Write("again", Frame(Digest(121, 8, true, false)) + again);
  std::vector<std::string> second = Entries({"cfg", "again", "-"});
  ASSERT_EQ(entries.size() + 9, second.size());
  FeedExpecting(9);
  EXPECT_EQ(entries.size() + 9, server.ListGroup("local.widgets").size());
}

// The date of `seconds` as mail writes it.
std::string DateOf(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

// `text` with every CR in front of a LF left out: the header lines as an
// entry holds them.
std::string WithoutCrs(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() &&
        (text[i + 1] == '\n' || text[i + 1] == '\r'))
      continue;
    out += text[i];
  }
  return out;
}

// Every shape of header block that the server takes: the entry keeps the
// article's fields as they are and the server stores it; every shape it
// refuses: the entry gives the field another name, lends one the server
// takes, and the server stores that. Then the shapes of a digest's own
// header block, whose fields are lent.
TEST_F(news_feed_test, TakesEveryHeaderShape) {
  const std::string own =
      "From: a@example.net\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 "
      "+0000\n";
  std::string numbered;
  for (int i = 1; i <= 196; ++i)
    numbered += "X-H-" + std::to_string(i) + ": v\n";
  const std::time_t now = std::time(nullptr);
  struct ShapeCase {
    const char* name;
    std::string header;  // the article's header block, without its id
    bool kept;           // the entry keeps every field of it
  };
  const ShapeCase cases[] = {
      {"folded right behind the colon",
       "From: \n\tA <a@example.net>\nSubject: \n\tRe: folded\n  twice\n"
       "Date:\t\n Sun, 20 Dec 2026\n 10:00:00 +0000\n",
       true},
      {"a tab behind the colon",
       "From:\ta@example.net\nSubject:\tS\n"
       "Date:\tSun, 20 Dec 2026 10:00:00 +0000\n",
       true},
      {"CR LF lines, folded",
       "From: a@b\r\nSubject: \r\n\tS\r\n"
       "Date: Sun, 20 Dec 2026 10:00:00 +0000\r\n",
       true},
      {"exactly 200 header lines", own + numbered, true},
      {"201 header lines: the last, its id, goes into the body",
       own + numbered + "X-H-197: v\n", true},
      // Dates in the older forms, and with comments.
      {"a two-digit year and a zone name",
       "From: a@b\nSubject: S\nDate: 20 Dec 26 05:00 EST\n", true},
      {"a three-digit year and a military zone",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 126 10:00:00 Z\n", true},
      {"blanks and comments everywhere",
       "From: a@b\nSubject: S\nDate: (sent) Sun , 20 (a) Dec 2026 10 : 00 : "
       "00 +0000 ((UTC) \\) caf\xc3\xa9)\n",
       true},
      {"no day name, no seconds, a zone in lower case",
       "From: a@b\nSubject: S\nDate: 20 dec 2026 10:00 gmt\n", true},
      {"a day name that does not fit the date",
       "From: a@b\nSubject: S\nDate: Mon, 20 Dec 2026 10:00:00 +0000\n", true},
      {"a date an hour ahead",
       "From: a@b\nSubject: S\nDate: " + DateOf(now + 3600) + "\n", true},
      {"1970", "From: a@b\nSubject: S\nDate: Thu, 1 Jan 1970 00:00:00 +0000\n",
       true},
      // Dates beyond the mail format that the server reads: kept as they
      // are.
      {"no zone", "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00\n",
       true},
      {"parts of one digit and the zone CET",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 1:2:3 CET\n", true},
      {"UTC, a comment and text behind",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 UTC (Z) extra\n",
       true},
      {"two zones, the first glued to the time",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00+0000 +0100\n",
       true},
      {"a comment that runs to the end",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 +0000 (open\n",
       true},
      {"a fraction of a second",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00.25 +0000\n",
       true},
      {"the year 026, read as 2026",
       "From: a@b\nSubject: S\nDate: 20 Dec 026 10:00:00 +0000\n", true},
      {"the year 000, read as 2000",
       "From: a@b\nSubject: S\nDate: 20 Dec 000 10:00:00 +0000\n", true},
      {"day and month in full, lower case, blanks and tabs",
       "From: a@b\nSubject: S\nDate: sunday,  20\tdecember 2026  10:00 gmt\n",
       true},
      {"a zone out of range",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 +9999\n", true},
      {"a zone of five digits",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 -01000\n", true},
      {"an unknown zone name and day name",
       "From: a@b\nSubject: S\nDate: Xyz, 20 Dec 2026 10:00:00 XYZ\n", true},
      {"1970 east of UTC, 1969 in UTC",
       "From: a@b\nSubject: S\nDate: Thu, 01 Jan 1970 00:00:00 +0100\n", true},
      // Fields that the server refuses: another name, and one lent.
      {"no date", "From: a@b\nSubject: S\nDate: D\n", false},
      {"a date in the form of ctime",
       "From: a@b\nSubject: S\nDate: Sun Dec 20 10:00:00 2026\n", false},
      {"a date without a time",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026\n", false},
      {"a date before 1970",
       "From: a@b\nSubject: S\nDate: Wed, 31 Dec 1969 23:59:59 +0000\n", false},
      {"a date two days ahead",
       "From: a@b\nSubject: S\nDate: " + DateOf(now + 2 * 86400) + "\n", false},
      {"a date two days ahead without a zone",
       "From: a@b\nSubject: S\nDate: " + DateOf(now + 2 * 86400).substr(0, 25) +
           "\n",
       false},
      {"a mail date with a digit in a comment in front of the day",
       "From: a@b\nSubject: S\nDate: Sun (1), 20 Dec 2026 10:00:00 +0000\n",
       false},
      {"a sign without a digit",
       "From: a@b\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 -\n", false},
      {"the second before 1970",
       "From: a@b\nSubject: S\nDate: Thu, 01 Jan 1970 00:59:59 +0100\n", false},
      {"the year 069",
       "From: a@b\nSubject: S\nDate: 20 Dec 069 10:00:00 +0000\n", false},
      {"the year 49, in the future",
       "From: a@b\nSubject: S\nDate: 20 Dec 49 10:00:00 +0000\n", false},
      {"a folded Message-ID", own + "Message-ID: \n <folded@example.net>\n",
       false},
      {"an empty Subject", "From: a@b\nSubject: \nDate: D\n", false},
  };
  // Ids on the right in brackets, and the usual kind, one each.
  const std::string ids[] = {"<s@[192.0.2.1]>", "<s@[IPv6:2001:db8::1]>",
                             "<s@[]>"};
  std::string digest =
      "From: list-request@lists.example.org\nSubject: Shapes Digest\n"
      "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
      "Message-Id: <shapes@lists.example.org>\n\nContents\n" +
      std::string(70, '-') + "\n\n";
  std::size_t n = 0;
  for (const ShapeCase& t : cases) {
    const std::string id = n < std::size(ids)
                               ? ids[n]
                               : "<s" + std::to_string(n) + "@example.net>";
    ++n;
    const bool folded_id = t.header.find("Message-ID:") != std::string::npos;
    digest += t.header + (folded_id ? "" : "Message-ID: " + id + "\n") +
              "\nText of " + t.name + "\n\n" + std::string(30, '-') + "\n\n";
  }
  digest += "End of Shapes Digest\n*****\n";
  dir.Write("cfg",
            "FindHeader=Subject:\nFindDigest=Digest\nNewsGroup=local.shapes\n"
            "FirstArticleBreak=^-{70}$\n"
            "ArticleBreak=^-{30}$$*(\\e.|End of .*Digest.*$\\e)\n");
  dir.Write("shapes", digest);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.NewGroup("local.shapes"));
  std::vector<std::string> entries = Entries({"cfg", "shapes", "-", "-T"});
  ASSERT_EQ(std::size(cases), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ShapeCase& t = cases[i];
    SCOPED_TRACE(t.name);
    const std::string& e = entries[i];
    const std::string header = WithoutCrs(t.header);
    if (t.kept) {
      EXPECT_NE(std::string::npos, e.find(header)) << e;
      EXPECT_EQ(std::string::npos, e.find("X-Original-")) << e;
      EXPECT_EQ(std::string::npos, e.find("X-Digest-Added")) << e;
    } else {
      EXPECT_EQ(std::string::npos, e.find(header)) << e;
      EXPECT_NE(std::string::npos, e.find("X-Original-")) << e;
    }
  }
  FeedExpecting(entries.size());
  ExpectStored(entries);

  // The digest's own fields, lent to an article that has none.
  struct DigestCase {
    const char* name;
    std::string headers;
  };
  const DigestCase digests[] = {
      {"a Date in the form of ctime",
       "Subject: Shapes Digest 2\nDate: Mon Dec 21 08:00:00 2026\n"},
      {"a Date two days ahead",
       "Subject: Shapes Digest 3\nDate: " + DateOf(now + 2 * 86400) + "\n"},
      {"no Date, no From", "Subject: Shapes Digest 4\n"},
      // The digest test sees the first line of a folded Subject only.
      {"folded fields",
       "From: \n\tList <l@example.org>\nSubject: Shapes "
       "Digest\n 5\nDate: Mon, 21 Dec 2026\n 08:00:00 +0000\n"},
      {"an id in brackets",
       "Subject: Shapes Digest 6\nMessage-ID: <d@[192.0.2.1]>\n"},
      {"an id too long for the synthetic ones",
       "Subject: Shapes Digest 7\nMessage-ID: <d@" + std::string(230, 'x') +
           ">\n"},
      // Dates that the server reads but the mail format does not, and one
      // the other way round: none is lent.
      {"a Date without a zone",
       "Subject: Shapes Digest 8\nDate: Mon, 21 Dec 2026 08:00:00\n"},
      {"a Date of the year 026",
       "Subject: Shapes Digest 9\nDate: 21 Dec 026 08:00:00 +0000\n"},
      {"a Date with a digit in a comment in front of the day",
       "Subject: Shapes Digest 10\nDate: Mon (1), 21 Dec 2026 08:00:00 "
       "+0000\n"},
  };
  std::string packet;
  for (const DigestCase& d : digests) {
    packet += Frame(d.headers + "\nContents\n" + std::string(70, '-') +
                    "\n\nA note of " + d.name + "\n\n" + std::string(30, '-') +
                    "\n\nEnd of Shapes Digest\n*****\n");
  }
  dir.Write("digests", packet);
  entries = Entries({"cfg", "digests", "-"});
  ASSERT_EQ(std::size(digests), entries.size());
  FeedExpecting(entries.size());
  ExpectStored(entries);
}

}  // namespace
}  // namespace vortle
