// A real news server takes the batches: a private INN, fed through its own
// rnews and read back over NNTP. These tests prove the harness on batches
// written by hand, show that the present entry layout is refused and why,
// and pin down the checks INN applies to every article it is offered.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inn_server.h"
#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::InnFeed;
using testing::InnServer;
using testing::NntpArticle;
using testing::ParseRnews;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string Group = "local.test";

// One batch entry: the batch line announces exactly the bytes behind it.
std::string Entry(const std::string& text) {
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// What INN stores for an article it takes through rnews: its own path
// identity in front of the Path, and an Xref line behind the last header
// line. Nothing else changes, byte for byte: no field is reordered,
// renamed, unfolded or added (no Lines, no Injection-Info), and the body
// keeps every CR. `text` must have LF-only header lines.
std::string AsStored(const std::string& text, long number) {
  std::string stored = text;
  const std::string path = "Path: ";
  EXPECT_EQ(0u, stored.find(path)) << "the test article must begin with Path";
  stored.insert(path.size(), std::string(InnServer::PATH_HOST) + "!");
  stored.insert(stored.find("\n\n") + 1,
                "Xref: " + std::string(InnServer::PATH_HOST) + " " + Group +
                    ":" + std::to_string(number) + "\n");
  return stored;
}

class inn_test : public testing::InnTest {
 protected:
  void SetUp() override {
    InnTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.NewGroup(Group));
  }

  // Feeds `batch`; rnews itself must succeed, whatever it refuses.
  InnFeed Feed(const std::string& batch) {
    InnFeed feed = server.Feed(batch);
    EXPECT_EQ(0, feed.status) << feed.err;
    return feed;
  }

};

// Three articles as a digest would hand them over: plain LF lines; a body
// with CR LF line ends, 8-bit bytes and lines that begin with a dot (which
// NNTP stuffs); the header names spelled as the present entries spell them;
// a folded header field and an X- field with an empty value.
const std::vector<std::pair<std::string, std::string>> Articles = {
    {"<a1@example.net>",
     "Path: not-for-mail\n"
     "From: Alice Arbour <alice@example.net>\n"
     "Newsgroups: local.test\n"
     "Subject: Sprocket sizes\n"
     "Date: Sat, 20 Dec 2003 10:11:12 +0000\n"
     "Message-ID: <a1@example.net>\n"
     "\n"
     "Does anyone still make 17-tooth sprockets?\n"
     "\n"
     "Alice\n"},
    {"<b2@example.com>",
     "Path: lists.example.org!not-for-mail\n"
     "From: Bob Bracket <bob@example.com>\n"
     "NewsGroups: local.test\n"
     "Subject: Re: Sprocket sizes\n"
     "Date: Sun, 21 Dec 2003 08:00:00 -0500\n"
     "Message-Id: <b2@example.com>\n"
     "References: <a1@example.net>\n"
     "\n"
     "A body with CR LF line ends.\r\n"
     ".A line that begins with a dot\r\n"
     ".\r\n"
     "..\n"
     "caf\xc3\xa9, \xff\xfe and a bare\rCR\n"},
    {"<c3.x@example.org>",
     "Path: not-for-mail\n"
     "From: Carol Cog <carol@example.org>\n"
     "Newsgroups: local.test\n"
     "Subject: Polishing brass widgets, a subject long enough\n"
     "\tto be folded onto a second line\n"
     "Date: Sun, 21 Dec 2003 18:05:41 +0100\n"
     "Message-ID: <c3.x@example.org>\n"
     "X-Digest-Subject: Info-Widgets Digest V3 #42\n"
     "X-Empty: \n"
     "\n"
     "Lemon juice and salt, then a soft cloth.\n"
     "\n"
     "-- \n"
     "Carol\n"},
};

std::string ArticlesBatch() {
  std::string batch;
  for (const auto& [id, text] : Articles) batch += Entry(text);
  return batch;
}

TEST_F(inn_test, StoresWellFormedArticlesAsTheyWere) {
  InnFeed feed = Feed(ArticlesBatch());
  EXPECT_EQ(std::vector<std::string>{}, feed.refused) << feed.err;
  EXPECT_EQ((std::vector<std::string>{"<a1@example.net>", "<b2@example.com>",
                                      "<c3.x@example.org>"}),
            feed.Stored());

  EXPECT_EQ((std::vector<long>{1, 2, 3}), server.ListGroup(Group));
  for (std::size_t i = 0; i < Articles.size(); ++i) {
    const auto& [id, text] = Articles[i];
    SCOPED_TRACE(id);
    const long number = static_cast<long>(i + 1);
    const std::string want = AsStored(text, number);
    NntpArticle by_id = server.Article(id);
    ASSERT_TRUE(by_id.Found()) << by_id.status;
    EXPECT_EQ(want, by_id.text);
    NntpArticle by_number = server.Article(std::to_string(number), Group);
    ASSERT_TRUE(by_number.Found()) << by_number.status;
    EXPECT_EQ("220 " + std::to_string(number) + " " + id + " article",
              by_number.status);
    EXPECT_EQ(want, by_number.text);
  }

  // The overview has a line per article, with its id in the fifth field.
  const std::vector<std::string> over = server.Over(Group);
  ASSERT_EQ(Articles.size(), over.size());
  for (std::size_t i = 0; i < over.size(); ++i) {
    SCOPED_TRACE(over[i]);
    EXPECT_EQ(0u, over[i].find(std::to_string(i + 1) + "\t"));
    EXPECT_NE(std::string::npos, over[i].find("\t" + Articles[i].first + "\t"));
  }
  EXPECT_FALSE(server.Article("<none@example.net>").Found());
}

// A second feed of the same batch is refused article by article as
// duplicates, silently: rnews reports nothing, innd logs nothing. So is a
// second copy inside one batch.
TEST_F(inn_test, FeedingTwiceStoresNothingTwice) {
  ASSERT_EQ(3u, Feed(ArticlesBatch()).Stored().size());
  InnFeed again = Feed(ArticlesBatch());
  EXPECT_EQ(std::vector<std::string>{}, again.refused) << again.err;
  EXPECT_TRUE(again.log.empty()) << again.log.front().line;
  EXPECT_EQ((std::vector<long>{1, 2, 3}), server.ListGroup(Group));
  NntpArticle first = server.Article(Articles[0].first);
  EXPECT_EQ(AsStored(Articles[0].second, 1), first.text);

  const std::string twice =
      "Path: not-for-mail\nFrom: a@example.net\nNewsgroups: local.test\n"
      "Subject: twice\nDate: Sat, 20 Dec 2003 10:11:12 +0000\n"
      "Message-ID: <twice@example.net>\n\n";
  InnFeed one = Feed(Entry(twice + "first\n") + Entry(twice + "second\n"));
  EXPECT_EQ(std::vector<std::string>{"<twice@example.net>"}, one.Stored());
  EXPECT_EQ(std::vector<std::string>{}, one.refused) << one.err;
  EXPECT_EQ(AsStored(twice + "first\n", 4),
            server.Article("<twice@example.net>").text);
}

// The bundled example as the program writes it today: rnews refuses every
// entry before offering it, for want of a Path line. With one added by
// hand, innd gets them and refuses each for its second Message-ID.
TEST_F(inn_test, RefusesThePresentLayout) {
  const std::string group = "local.info-widgets";
  ASSERT_TRUE(server.NewGroup(group));
  ScratchDir dir;
  const std::string examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";
  RunResult r =
      RunVortle(dir, {examples + "classic.cfg", examples + "packet.soup", "-"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> entries = ParseRnews(r.out).entries;
  ASSERT_EQ(3u, entries.size());

  InnFeed feed = Feed(r.out);
  EXPECT_EQ(std::vector<std::string>(3, "bad_article missing Path"),
            feed.refused)
      << feed.err;
  EXPECT_TRUE(feed.log.empty());
  EXPECT_EQ(std::vector<long>{}, server.ListGroup(group));

  std::string with_path;
  for (const std::string& entry : entries) {
    with_path += Entry("Path: not-for-mail\n" + entry);
  }
  feed = Feed(with_path);
  const std::string duplicate = "437 Duplicate \"Message-ID\" header field";
  EXPECT_EQ(std::vector<std::string>(3, "rejected " + duplicate), feed.refused)
      << feed.err;
  // innd logs no id for them: it cannot tell which of the two it is.
  EXPECT_EQ(std::vector<std::string>(3, duplicate), feed.Rejections());
  for (const auto& line : feed.log) EXPECT_EQ("(null)", line.id) << line.line;
  EXPECT_EQ(std::vector<long>{}, server.ListGroup(group));
}

// What INN does with one article it is offered. DROPPED: refused without a
// word from rnews or a line in innd's log (a 435 answer to IHAVE, taken
// like a duplicate); REFUSED: refused with the report given.
enum OUTCOME { STORED, DROPPED, REFUSED };

// A well-formed article with message-id `id`: the line of the field named
// `drop` left out, the lines `extra` added behind the header fields, and
// `rest`: the blank line and the body.
std::string Post(const std::string& id, const std::string& extra = "",
                 const std::string& drop = "",
                 const std::string& rest = "\nBody\n") {
  const std::string fields[] = {"Path: not-for-mail\n",
                                "From: A <a@example.net>\n",
                                "Newsgroups: local.test\n",
                                "Subject: test\n",
                                "Date: Sat, 20 Dec 2003 10:11:12 +0000\n",
                                "Message-ID: " + id + "\n"};
  std::string text;
  for (const std::string& field : fields) {
    if (drop.empty() || field.compare(0, drop.size() + 1, drop + ":") != 0) {
      text += field;
    }
  }
  return text + extra + rest;
}

// An article of exactly `size` bytes in wire form, which is what
// maxartsize limits: each line ended by CR LF, and ".\r\n" at the end.
std::string PostOfWireSize(const std::string& id, std::size_t size) {
  std::string text = Post(id, "", "", "\n");
  const std::size_t lines = 7;  // six header lines and the blank one
  std::size_t wire = text.size() + lines + 3;
  // Lines of 98 bytes and CR LF; then one shorter line, or a byte more on
  // the last long one.
  while (size - wire >= 100) {
    text += std::string(98, 'b') + "\n";
    wire += 100;
  }
  const std::size_t rest = size - wire;
  if (rest == 1) text.insert(text.size() - 1, "b");
  if (rest >= 2) text += std::string(rest - 2, 'b') + "\n";
  EXPECT_EQ(size, text.size() +
                      static_cast<std::size_t>(
                          std::count(text.begin(), text.end(), '\n')) +
                      3);
  return text;
}

// How rnews reports a refusal of innd's, before innd's own text.
const std::string Rejected = "rejected ";

struct RefusalCase {
  const char* name;
  std::string id;
  std::string text;
  OUTCOME outcome;
  std::string report;  // rnews's report when REFUSED
};

TEST_F(inn_test, ChecksEveryArticle) {
  const std::string group_missing = "Newsgroups: local.nosuch\n";
  const RefusalCase cases[] = {
      // rnews's own checks, before it offers the article. It names the
      // first field missing in the order Message-ID, Newsgroups, From,
      // Date, Subject, Path; a field with an empty or blank value counts as
      // missing, and so does one without a blank behind its colon.
      {"no Path", "<p@t>", Post("<p@t>", "", "Path"), REFUSED,
       "bad_article missing Path"},
      {"no From", "<f@t>", Post("<f@t>", "", "From"), REFUSED,
       "bad_article missing From"},
      {"no Newsgroups", "<n@t>", Post("<n@t>", "", "Newsgroups"), REFUSED,
       "bad_article missing Newsgroups"},
      {"no Subject", "<s@t>", Post("<s@t>", "", "Subject"), REFUSED,
       "bad_article missing Subject"},
      {"no Date", "<d@t>", Post("<d@t>", "", "Date"), REFUSED,
       "bad_article missing Date"},
      {"no Message-ID", "<m@t>", Post("<m@t>", "", "Message-ID"), REFUSED,
       "bad_article missing Message-ID"},
      {"empty Subject", "<es@t>", Post("<es@t>", "Subject: \n", "Subject"),
       REFUSED, "bad_article missing Subject"},
      {"Subject without a blank", "<ns@t>",
       Post("<ns@t>", "Subject:test\n", "Subject"), REFUSED,
       "bad_article missing Subject"},

      // Six fields may appear only once, whatever the case of their names.
      {"Path twice", "<dp@t>", Post("<dp@t>", "Path: x\n"), REFUSED,
       "rejected 437 Duplicate \"Path\" header field"},
      {"From twice", "<df@t>", Post("<df@t>", "From: b@example.net\n"), REFUSED,
       "rejected 437 Duplicate \"From\" header field"},
      {"Newsgroups and NewsGroups", "<dn@t>",
       Post("<dn@t>", "NewsGroups: local.test\n"), REFUSED,
       "rejected 437 Duplicate \"Newsgroups\" header field"},
      {"Subject twice", "<ds@t>", Post("<ds@t>", "Subject: again\n"), REFUSED,
       "rejected 437 Duplicate \"Subject\" header field"},
      {"Date twice", "<dd@t>",
       Post("<dd@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000\n"), REFUSED,
       "rejected 437 Duplicate \"Date\" header field"},
      {"Message-Id and Message-ID", "<dm@t>",
       Post("<dm@t>", "Message-Id: <other@t>\n"), REFUSED,
       "rejected 437 Duplicate \"Message-ID\" header field"},
      {"any other field twice", "<dr@t>",
       Post("<dr@t>",
            "References: <a@t>\nReferences: <b@t>\nX-A: 1\nX-A: 2\n"
            "Organization: o\nOrganization: p\nLines: 1\nLines: 2\n"),
       STORED, ""},
      {"names in any case", "<CaSe@t>",
       "PATH: x\nfrom: a@t\nNewsGroups: local.test\nSUBJECT: s\n"
       "date: Sat, 20 Dec 2003 10:11:12 +0000\nMessage-Id: <CaSe@t>\n\nb\n",
       STORED, ""},

      // Message-ID syntax: refused by innd's answer to IHAVE, unreported.
      {"id without @", "<001>", Post("<001>"), DROPPED, ""},
      {"id with .. on the left", "<a..b@t>", Post("<a..b@t>"), DROPPED, ""},
      {"id with two @", "<a@b@t>", Post("<a@b@t>"), DROPPED, ""},
      {"id of 251 bytes", "<" + std::string(247, 'x') + "@t>",
       Post("<" + std::string(247, 'x') + "@t>"), DROPPED, ""},
      {"id of 250 bytes", "<" + std::string(245, 'x') + "@t>",
       Post("<" + std::string(245, 'x') + "@t>"), STORED, ""},
      {"id without a dot on the right", "<local@host>", Post("<local@host>"),
       STORED, ""},
      {"id with an address in brackets", "<lit@[192.0.2.1]>",
       Post("<lit@[192.0.2.1]>"), STORED, ""},
      {"id with empty brackets", "<lit@[]>", Post("<lit@[]>"), STORED, ""},
      {"id with a blank in the brackets", "<lit@[a b]>", Post("<lit@[a b]>"),
       DROPPED, ""},
      {"id with brackets on the left", "<[l]@t>", Post("<[l]@t>"), DROPPED, ""},
      {"folded Message-ID", "<fm@t>",
       Post("<fm@t>", "", "Message-ID", "Message-ID: \n <fm@t>\n\nb\n"),
       REFUSED, "rejected 437 Bad \"Message-ID\" header field"},
      {"Message-ID with a folded comment", "<fc@t>",
       Post("<fc@t>", "", "Message-ID", "Message-ID: <fc@t>\n (c)\n\nb\n"),
       REFUSED, "rejected 437 Bad \"Message-ID\" header field"},

      // The header block and the body.
      {"no blank line", "<nb@t>", Post("<nb@t>", "", "", "Body\n"), REFUSED,
       "rejected 437 No body"},
      {"blank line, empty body", "<eb@t>", Post("<eb@t>", "", "", "\n"), STORED,
       ""},
      {"no blank line, but one further down", "<nh@t>",
       Post("<nh@t>", "", "", "Text\n\nmore\n"), REFUSED,
       "rejected 437 No colon-space in \"Text\" header field"},
      {"first line no header", "<fl@t>", "Hello there\n" + Post("<fl@t>"),
       REFUSED, "rejected 437 No colon-space in \"Hello there\" header field"},
      {"X- field without a blank", "<xc@t>", Post("<xc@t>", "X-A:b\n"), REFUSED,
       "rejected 437 No colon-space in \"X-A:b\" header field"},
      {"blank before the colon", "<bc@t>", Post("<bc@t>", "X-A : b\n"), REFUSED,
       "rejected 437 Space before colon in \"X-A\" header field"},
      {"empty X- field", "<ex@t>", Post("<ex@t>", "X-A: \n"), STORED, ""},
      {"folded field", "<ff@t>", Post("<ff@t>", "X-A: a\n b\n\tc\n"), STORED,
       ""},
      // A value may begin on the next line, and a tab may stand for the
      // blank behind the colon; the colon alone is not enough.
      {"folded right behind the colon", "<fr@t>",
       Post("<fr@t>", "Subject: \n\tfolded\n", "Subject"), STORED, ""},
      {"a tab behind the colon", "<tc@t>",
       Post("<tc@t>", "Subject:\ttab\n", "Subject"), STORED, ""},
      {"a tab behind the colon, then folded", "<tf@t>",
       Post("<tf@t>", "Subject:\t\n\tfolded\n", "Subject"), STORED, ""},
      {"folded behind a colon without a blank", "<fn@t>",
       Post("<fn@t>", "Subject:\n\tfolded\n", "Subject"), REFUSED,
       "bad_article missing Subject"},
      {"header line of 5000 bytes", "<ll@t>",
       Post("<ll@t>", "X-A: " + std::string(4995, 'a') + "\n"), STORED, ""},

      // Line ends: rnews turns every LF into CR LF and leaves CR alone, so
      // a CR LF blank line is no blank line, and a CR LF header line keeps
      // a CR in its value. In a body, CR LF comes back as it went in.
      {"CR LF header block", "<cr@t>",
       "Path: x\r\nFrom: a@t\r\nNewsgroups: local.test\r\nSubject: s\r\n"
       "Date: Sat, 20 Dec 2003 10:11:12 +0000\r\nMessage-ID: <cr@t>\r\n"
       "\r\nb\r\n",
       REFUSED, "rejected 437 No body"},
      {"CR LF Message-ID line", "<crm@t>",
       Post("<crm@t>", "", "Message-ID", "Message-ID: <crm@t>\r\n\nb\n"),
       REFUSED, "rejected 437 Bad \"Message-ID\" header field"},
      {"CR LF Newsgroups line", "<crn@t>",
       Post("<crn@t>", "Newsgroups: local.test\r\n", "Newsgroups"), REFUSED,
       "rejected 437 Unwanted newsgroup \"local.test \""},

      // Bytes.
      {"NUL in a header field", "<zh@t>",
       Post("<zh@t>", std::string("X-A: a\0b\n", 9)), REFUSED,
       "rejected 437 Nul character in header"},
      {"NUL in the body", "<zb@t>",
       Post("<zb@t>", "", "", std::string("\nBo\0dy\n", 7)), REFUSED,
       "rejected 437 Nul character in body"},
      {"8-bit bytes in header fields", "<8h@t>",
       Post("<8h@t>", "X-\xf6: caf\xc3\xa9\nOrganization: \xff\n"), STORED, ""},

      // Dates: artcutoff 0 takes any age; a day ahead of the clock is the
      // limit into the future; the time of day is required.
      {"Date of 1971", "<old@t>",
       Post("<old@t>", "Date: Fri, 1 Jan 1971 00:00:00 +0000\n", "Date"),
       STORED, ""},
      {"Date without a time", "<dt@t>",
       Post("<dt@t>", "Date: Tue, 1 Jan 2030\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Tue, 1 Jan 2030\""},
      {"Date of 2999", "<fut@t>",
       Post("<fut@t>", "Date: Tue, 1 Jan 2999 00:00:00 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Article injected or posted in the future -- "
       "\"Tue, 1 Jan 2999 00:00:00 +0000\""},
      {"Date in the older forms", "<obs@t>",
       Post("<obs@t>", "Date: 20 Dec 03 05:11 EST\n", "Date"), STORED, ""},
      {"Date with comments and blanks", "<cm@t>",
       Post("<cm@t>", "Date: (x) Sat , 20 Dec 2003 10 : 11 (y) +0000 ((UTC))\n",
            "Date"),
       STORED, ""},
      {"Date folded", "<dfo@t>",
       Post("<dfo@t>", "Date: \n Sat, 20 Dec 2003\n 10:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date before 1970", "<d69@t>",
       Post("<d69@t>", "Date: Wed, 31 Dec 1969 23:59:59 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Wed, 31 Dec 1969 "
       "23:59:59 +0000\""},
      {"Date in the form of ctime", "<ct@t>",
       Post("<ct@t>", "Date: Sat Dec 20 10:11:12 2003\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat Dec 20 10:11:12 "
       "2003\""},
      {"Date in ISO form", "<iso@t>",
       Post("<iso@t>", "Date: 2003-12-20 10:11:12\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"2003-12-20 10:11:12\""},

      // Dates beyond the mail format that INN takes as well: without a
      // zone, parts of one digit, any zone name, text behind the time,
      // years by their value, zones out of range.
      {"Date without a zone", "<dz@t>",
       Post("<dz@t>", "Date: Sat, 20 Dec 2003 10:11:12\n", "Date"), STORED, ""},
      {"Date without seconds or a zone", "<dsz@t>",
       Post("<dsz@t>", "Date: 20 Dec 2003 10:11\n", "Date"), STORED, ""},
      {"Date with an hour of one digit", "<d1h@t>",
       Post("<d1h@t>", "Date: Sat, 20 Dec 2003 1:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date with parts of one digit", "<d1p@t>",
       Post("<d1p@t>", "Date: Sat, 20 Dec 2003 1:2:3 +0000\n", "Date"), STORED,
       ""},
      {"Date with 60 seconds", "<d60@t>",
       Post("<d60@t>", "Date: Sat, 20 Dec 2003 10:11:60 +0000\n", "Date"),
       STORED, ""},
      {"Date with CET", "<dcet@t>",
       Post("<dcet@t>", "Date: Sat, 20 Dec 2003 10:11:12 CET\n", "Date"),
       STORED, ""},
      {"Date with UTC", "<dutc@t>",
       Post("<dutc@t>", "Date: Sat, 20 Dec 2003 10:11:12 UTC\n", "Date"),
       STORED, ""},
      {"Date with an unknown zone name", "<dxyz@t>",
       Post("<dxyz@t>", "Date: Sat, 20 Dec 2003 10:11:12 XYZ\n", "Date"),
       STORED, ""},
      {"Date with the letter J", "<dj@t>",
       Post("<dj@t>", "Date: Sat, 20 Dec 2003 10:11:12 J\n", "Date"), STORED,
       ""},
      {"Date with text behind", "<dtx@t>",
       Post("<dtx@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000 extra\n", "Date"),
       STORED, ""},
      {"Date with a comment and text behind", "<dct@t>",
       Post("<dct@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000 (UTC) extra\n",
            "Date"),
       STORED, ""},
      {"Date with two zones", "<d2z@t>",
       Post("<d2z@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000 +0100\n", "Date"),
       STORED, ""},
      {"Date with an open comment behind", "<doc@t>",
       Post("<doc@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000 (open\n", "Date"),
       STORED, ""},
      {"Date with control and 8-bit bytes behind", "<dcb@t>",
       Post("<dcb@t>", "Date: Sat, 20 Dec 2003 10:11:12 +0000 \x01 \xc3\xa9\n",
            "Date"),
       STORED, ""},
      {"Date with a control byte in a comment", "<dcc@t>",
       Post("<dcc@t>", "Date: Sat, 20 Dec 2003 10:11:12 (a\001b) +0000\n",
            "Date"),
       STORED, ""},
      {"Date with a fraction of a second", "<dfr@t>",
       Post("<dfr@t>", "Date: Sat, 20 Dec 2003 10:11:12.5 +0000\n", "Date"),
       STORED, ""},
      {"Date with the zone glued to the time", "<dgl@t>",
       Post("<dgl@t>", "Date: Sat, 20 Dec 2003 10:11:12+0000\n", "Date"),
       STORED, ""},
      {"Date of the year 000", "<y000@t>",
       Post("<y000@t>", "Date: 20 Dec 000 10:11:12 +0000\n", "Date"), STORED,
       ""},
      {"Date of the year 0003", "<y0003@t>",
       Post("<y0003@t>", "Date: 20 Dec 0003 10:11:12 +0000\n", "Date"), STORED,
       ""},
      {"Date of the year 103", "<y103@t>",
       Post("<y103@t>", "Date: 20 Dec 103 10:11:12 +0000\n", "Date"), STORED,
       ""},
      {"Date of the year 070", "<y070@t>",
       Post("<y070@t>", "Date: 20 Dec 070 10:11:12 +0000\n", "Date"), STORED,
       ""},
      {"Date of the year 99", "<y99@t>",
       Post("<y99@t>", "Date: 20 Dec 99 10:11:12 +0000\n", "Date"), STORED, ""},
      {"Date without a day name", "<dnd@t>",
       Post("<dnd@t>", "Date: 20 Dec 2003 10:11:12 +0000\n", "Date"), STORED,
       ""},
      {"Date with a day name in full", "<dfd@t>",
       Post("<dfd@t>", "Date: Saturday, 20 Dec 2003 10:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date with a day name without a comma", "<dnc@t>",
       Post("<dnc@t>", "Date: Sat 20 Dec 2003 10:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date with an unknown day name", "<dud@t>",
       Post("<dud@t>", "Date: Xyz, 20 Dec 2003 10:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date in lower case", "<dlc@t>",
       Post("<dlc@t>", "Date: sat, 20 dec 2003 10:11:12 gmt\n", "Date"), STORED,
       ""},
      {"Date with the month in full", "<dfm@t>",
       Post("<dfm@t>", "Date: 20 December 2003 10:11:12 +0000\n", "Date"),
       STORED, ""},
      {"Date with extra blanks and tabs", "<dbt@t>",
       Post("<dbt@t>", "Date: Sat,\t 20  Dec\t2003  10:11:12 \t+0000\n",
            "Date"),
       STORED, ""},
      {"Date with +9999", "<dp9@t>",
       Post("<dp9@t>", "Date: Sat, 20 Dec 2003 10:11:12 +9999\n", "Date"),
       STORED, ""},
      {"Date with -9999", "<dm9@t>",
       Post("<dm9@t>", "Date: Sat, 20 Dec 2003 10:11:12 -9999\n", "Date"),
       STORED, ""},
      {"Date with +2400", "<d24@t>",
       Post("<d24@t>", "Date: Sat, 20 Dec 2003 10:11:12 +2400\n", "Date"),
       STORED, ""},
      {"Date with a zone of five digits", "<dz5@t>",
       Post("<dz5@t>", "Date: Sat, 20 Dec 2003 10:11:12 +12345\n", "Date"),
       STORED, ""},
      {"Date with a zone of one digit", "<dz1@t>",
       Post("<dz1@t>", "Date: Sat, 20 Dec 2003 10:11:12 +1\n", "Date"), STORED,
       ""},
      {"Date of 1970 that is 1969 in UTC", "<d70@t>",
       Post("<d70@t>", "Date: Thu, 01 Jan 1970 00:00:00 +0100\n", "Date"),
       STORED, ""},

      // Dates that INN refuses. A year is read by its value, below 50 as
      // 2000 plus it, and must be 1970 or later.
      {"Date of the year 69", "<y69@t>",
       Post("<y69@t>", "Date: 20 Dec 69 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"20 Dec 69 10:11:12 "
       "+0000\""},
      {"Date of the year 069", "<y069@t>",
       Post("<y069@t>", "Date: 20 Dec 069 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"20 Dec 069 10:11:12 "
       "+0000\""},
      {"Date of the year 49", "<y49@t>",
       Post("<y49@t>", "Date: 20 Dec 49 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Article injected or posted in the future -- \"20 Dec 49 "
       "10:11:12 +0000\""},
      {"Date of a year of one digit", "<y3@t>",
       Post("<y3@t>", "Date: 20 Dec 3 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"20 Dec 3 10:11:12 "
       "+0000\""},
      {"Date of a year of five digits", "<y5@t>",
       Post("<y5@t>", "Date: 20 Dec 02003 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"20 Dec 02003 10:11:12 "
       "+0000\""},
      {"Date without a zone in the future", "<dzf@t>",
       Post("<dzf@t>", "Date: 20 Dec 2999 10:11:12\n", "Date"), REFUSED,
       "rejected 437 Article injected or posted in the future -- \"20 Dec "
       "2999 10:11:12\""},
      // The second before 1970 stands for a date INN cannot read.
      {"Date of the second before 1970", "<d1s@t>",
       Post("<d1s@t>", "Date: Thu, 01 Jan 1970 00:59:59 +0100\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Thu, 01 Jan 1970 "
       "00:59:59 +0100\""},
      {"Date with Sept", "<dse@t>",
       Post("<dse@t>", "Date: 20 Sept 2003 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"20 Sept 2003 10:11:12 "
       "+0000\""},
      {"Date with two commas", "<d2c@t>",
       Post("<d2c@t>", "Date: Sat,, 20 Dec 2003 10:11:12 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat,, 20 Dec 2003 "
       "10:11:12 +0000\""},
      // A mail date that INN does not read: a digit or comma in a comment
      // in front of the day.
      {"Date with a digit in a comment in front of the day", "<dcd@t>",
       Post("<dcd@t>", "Date: Sat (1), 20 Dec 2003 10:11:12 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat (1), 20 Dec 2003 "
       "10:11:12 +0000\""},
      {"Date with a comma in a comment in front of the day", "<dcm@t>",
       Post("<dcm@t>", "Date: Sat (a,b), 20 Dec 2003 10:11:12 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat (a,b), 20 Dec 2003 "
       "10:11:12 +0000\""},
      {"Date with a colon and no seconds", "<dcs@t>",
       Post("<dcs@t>", "Date: Sat, 20 Dec 2003 10:11: +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 10:11: "
       "+0000\""},
      {"Date at 24:00", "<d2400@t>",
       Post("<d2400@t>", "Date: Sat, 20 Dec 2003 24:00:00 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "24:00:00 +0000\""},
      {"Date with 61 seconds", "<d61@t>",
       Post("<d61@t>", "Date: Sat, 20 Dec 2003 10:11:61 +0000\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "10:11:61 +0000\""},
      {"Date of 31 November", "<d31n@t>",
       Post("<d31n@t>", "Date: 31 Nov 2003 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"31 Nov 2003 10:11:12 "
       "+0000\""},
      {"Date of 29 February 2003", "<d29f@t>",
       Post("<d29f@t>", "Date: 29 Feb 2003 10:11:12 +0000\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"29 Feb 2003 10:11:12 "
       "+0000\""},
      // A sign without a digit where INN looks for a zone.
      {"Date with a sign alone behind", "<dsa@t>",
       Post("<dsa@t>", "Date: Sat, 20 Dec 2003 10:11:12 -\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "10:11:12 -\""},
      {"Date with a zone name and a sign alone", "<dzs@t>",
       Post("<dzs@t>", "Date: Sat, 20 Dec 2003 10:11:12 CES -\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "10:11:12 CES -\""},
      {"Date with a letter and a sign", "<dls@t>",
       Post("<dls@t>", "Date: Sat, 20 Dec 2003 10:11:12 x-y\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "10:11:12 x-y\""},
      // Behind some letters INN reads on past anything.
      {"Date with a letter, a digit and a sign alone", "<dld@t>",
       Post("<dld@t>", "Date: Sat, 20 Dec 2003 10:11:12 M2 -\n", "Date"),
       REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"Sat, 20 Dec 2003 "
       "10:11:12 M2 -\""},
      // An unknown word stops the reading: what follows does not count.
      {"Date with a word and a sign alone", "<dws@t>",
       Post("<dws@t>", "Date: Sat, 20 Dec 2003 10:11:12 foo -\n", "Date"),
       STORED, ""},
      // No dates at all.
      {"Date of one letter", "<d1l@t>", Post("<d1l@t>", "Date: D\n", "Date"),
       REFUSED, "rejected 437 Bad \"Date\" header field -- \"D\""},
      {"Date of words", "<dw@t>", Post("<dw@t>", "Date: foo bar\n", "Date"),
       REFUSED, "rejected 437 Bad \"Date\" header field -- \"foo bar\""},
      {"Date in numbers", "<dnum@t>",
       Post("<dnum@t>", "Date: 12/20/2003\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"12/20/2003\""},
      {"Date in seconds", "<dsec@t>",
       Post("<dsec@t>", "Date: 1071915072\n", "Date"), REFUSED,
       "rejected 437 Bad \"Date\" header field -- \"1071915072\""},
      {"empty Date", "<de@t>", Post("<de@t>", "Date: \n", "Date"), REFUSED,
       "bad_article missing Date"},
      {"blank Date", "<db@t>", Post("<db@t>", "Date: \t \n", "Date"), REFUSED,
       "bad_article missing Date"},

      // Groups: one that exists among the named ones is enough.
      {"unknown group", "<ug@t>", Post("<ug@t>", group_missing, "Newsgroups"),
       REFUSED, "rejected 437 Unwanted newsgroup \"local.nosuch\""},
      {"unknown group beside a known one", "<ug2@t>",
       Post("<ug2@t>", "Newsgroups: local.nosuch,local.test\n", "Newsgroups"),
       STORED, ""},

      // Size: maxartsize, 1000000 bytes by default, of the wire form.
      {"1000000 bytes", "<big1@t>", PostOfWireSize("<big1@t>", 1000000), STORED,
       ""},
      {"1000001 bytes", "<big2@t>", PostOfWireSize("<big2@t>", 1000001),
       REFUSED,
       "rejected 437 Article of 1000001 bytes exceeds local limit of 1000000 "
       "bytes"},
  };
  for (const RefusalCase& t : cases) {
    SCOPED_TRACE(t.name);
    InnFeed feed = Feed(Entry(t.text));
    NntpArticle stored = server.Article(t.id);
    switch (t.outcome) {
      case STORED:
        EXPECT_EQ(std::vector<std::string>{}, feed.refused);
        EXPECT_TRUE(stored.Found()) << stored.status;
        break;
      case DROPPED:
        EXPECT_EQ(std::vector<std::string>{}, feed.refused);
        EXPECT_TRUE(feed.log.empty()) << feed.log.front().line;
        EXPECT_FALSE(stored.Found()) << stored.status;
        break;
      case REFUSED:
        EXPECT_EQ(std::vector<std::string>{t.report}, feed.refused);
        EXPECT_FALSE(stored.Found()) << stored.status;
        // What innd refused it logs with the same reason; what rnews
        // refused never reached it.
        if (t.report.rfind(Rejected, 0) == 0) {
          EXPECT_EQ(std::vector<std::string>{t.report.substr(Rejected.size())},
                    feed.Rejections());
        } else {
          EXPECT_TRUE(feed.log.empty()) << feed.log.front().line;
        }
        break;
    }
  }
}

}  // namespace
}  // namespace vortle
