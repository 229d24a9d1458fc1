// Articles as mails of their own, for -M and -D: the header rules of -N
// (the same fields kept, lent and renamed, the same ids) without Path and
// Newsgroups, and every line ending as the article's own lines do. Read
// here from the Maildir of an in-process run, one file a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mail_output.h"
#include "news_entry.h"
#include "process.h"
#include "rnews.h"
#include "layout_fixture.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::MaildirMessages;
using testing::Packet;
using testing::ParseRnews;
using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;
using testing::WithCrLf;

const std::string& Config = testing::LAYOUT_CONFIG;

const std::string& DigestHeaders = testing::LAYOUT_DIGEST_HEADERS;

// A digest with its own From, Date and id, and one article.
std::string Digest(const std::string& article,
                   const std::string& headers = DigestHeaders) {
  return headers + "\n====\n" + article + "----\nlast\n";
}

// The lines in front of an article of Digest() that the digest adds:
// `fields` lent, then the X-Digest lines.
std::string Head(const std::string& fields, const std::string& added = "") {
  return fields +
         "X-Digest-Subject: The digest\n"
         "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n" +
         (added.empty() ? "" : "X-Digest-Added:" + added + "\n");
}

const std::string Own =
    "From: a@example.net\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 +0000\n"
    "Message-ID: <a1@example.net>\n";
const std::string LentId = "Message-ID: <vortle.1.<KEY>@lists.example.org>\n";
const std::string LentDate = "Date: Mon, 21 Dec 2026 08:00:00 +0000\n";
const std::string LentAll = LentId +
                            "From: list@example.org\n"
                            "Subject: Part 1 of The digest\n" +
                            LentDate;

// The key of the digest's synthetic ids, read from a message that has one.
std::string KeyOf(const std::string& message) {
  std::size_t at = message.find("<vortle.1.");
  return at == std::string::npos ? "" : message.substr(at + 10, 16);
}

std::string WithKey(std::string text, const std::string& key) {
  for (std::size_t at; (at = text.find("<KEY>")) != std::string::npos;)
    text.replace(at, 5, key);
  return text;
}

// `entry` without the lines that begin with `names`.
std::string Without(const std::string& entry,
                    const std::vector<std::string>& names) {
  std::string out;
  std::size_t at = 0;
  while (at < entry.size()) {
    std::size_t end = entry.find('\n', at);
    end = end == std::string::npos ? entry.size() : end + 1;
    const std::string line = entry.substr(at, end - at);
    bool drop = false;
    for (const std::string& name : names) drop = drop || line.rfind(name, 0) == 0;
    if (!drop) out += line;
    at = end;
  }
  return out;
}

struct MailCase {
  const char* name;
  std::string article;  // as the digest holds it
  std::string message;  // the mail; "<KEY>" stands for the digest's key
  // The article's lines end in a LF alone: the mail is the -N entry less
  // its Path and Newsgroups lines.
  bool as_server;
};

class mail_entry_test : public ::testing::Test {
 protected:
  // The messages that a run with `options` delivers into a new Maildir.
  std::vector<std::string> Mail(const std::string& input,
                                std::vector<std::string> options = {"-D"}) {
    std::filesystem::remove_all(dir.Path("out"));
    options.push_back("--fixed-time");
    SplitResult r = SplitInProcess(dir, Config, input, options);
    EXPECT_FALSE(r.failure.Failed()) << r.failure.Kind;
    return MaildirMessages(dir.Path("out"));
  }
  ScratchDir dir;
};

TEST_F(mail_entry_test, HeaderRules) {
  const MailCase cases[] = {
      // What -N keeps, lends and renames
      {"a whole article keeps its fields and its id", Own + "\nBody\n",
       Head("") + Own + "\nBody\n", true},
      {"no id of its own: the digest's name and the place, as -N gives it",
       "From: a@example.net\nSubject: S\nDate: D\n\nBody\n",
       Head(LentId + LentDate, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n\nBody\n",
       true},
      {"a text without header lines: the digest lends them, and a blank line "
       "makes it the body",
       "Table of contents\n\n1. A\n",
       Head(LentAll, " From Subject Date") + "\nTable of contents\n\n1. A\n",
       true},
      {"header lines that stop without a blank line",
       "Subject: S\nFrom: a@example.net\nThe text begins.\n",
       Head(LentId + LentDate, " Date") +
           "Subject: S\nFrom: a@example.net\n\nThe text begins.\n",
       true},
      {"an id that servers refuse is kept under another name",
       "From: a@example.net\nSubject: S\nDate: D\nMessage-ID: <001>\n\nB\n",
       Head(LentId + LentDate, " Date") +
           "From: a@example.net\nSubject: S\nX-Original-Date: D\n"
           "X-Original-Message-ID: <001>\n\nB\n",
       true},
      // What a mail reader threads by
      {"In-Reply-To and References are kept, folded as they are",
       "From: b@example.net\nSubject: Re: S\n"
       "Date: Sun, 20 Dec 2026 11:00:00 +0000\nMessage-ID: <b1@example.net>\n"
       "In-Reply-To: <a1@example.net>\n"
       "References: <a0@example.net>\n <a1@example.net>\n\nBody\n",
       Head("") +
           "From: b@example.net\nSubject: Re: S\n"
           "Date: Sun, 20 Dec 2026 11:00:00 +0000\n"
           "Message-ID: <b1@example.net>\nIn-Reply-To: <a1@example.net>\n"
           "References: <a0@example.net>\n <a1@example.net>\n\nBody\n",
       true},
      // No Path or Newsgroups of the entry's own; the article's give way
      // as they do for -N, so that a mail reader offers a reply, not a
      // follow-up to a group.
      {"the article's own Path and Newsgroups keep their X-Original- names",
       "Path: news.example.net!a\nNewsgroups: comp.misc,\n alt.misc\n" + Own +
           "\nBody\n",
       Head("") +
           "X-Original-Path: news.example.net!a\n"
           "X-Original-Newsgroups: comp.misc,\n alt.misc\n" +
           Own + "\nBody\n",
       true},
      // Line ends: those of the article, header lines included
      {"CR LF header lines keep their CRs; the lines added end so too",
       "From: a@example.net\r\nSubject: S\r\nDate: D\r\nMessage-Id: <c@x>\r\n"
       "\r\nBody\r\nline\r\n",
       WithCrLf(Head(LentDate, " Date")) +
           "From: a@example.net\r\nSubject: S\r\nX-Original-Date: D\r\n"
           "Message-Id: <c@x>\r\n\r\nBody\r\nline\r\n",
       false},
      {"a CR LF text without header lines gets a CR LF blank line",
       "Table of contents\r\n\r\n1. A\r\n",
       WithCrLf(Head(LentAll, " From Subject Date")) +
           "\r\nTable of contents\r\n\r\n1. A\r\n",
       false},
      {"the first line decides; every byte of the article's lines stays",
       "From: a@example.net\r\r\nSubject: S\r\nDate: D\n\nB\n",
       WithCrLf(Head(LentId + LentDate, " Date")) +
           "From: a@example.net\r\r\nSubject: S\r\nX-Original-Date: D\n\nB\n",
       false},
      {"a LF first line: LF lines added, though later lines end in CR LF",
       "From: a@example.net\nSubject: S\r\nDate: D\r\n\r\nB\r\n",
       Head(LentId + LentDate, " Date") +
           "From: a@example.net\nSubject: S\r\nX-Original-Date: D\r\n\r\nB\r\n",
       false},
  };
  for (const MailCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string input = Packet({Digest(t.article)});
    const std::vector<std::string> messages = Mail(input);
    ASSERT_LE(1u, messages.size());
    const std::string want = WithKey(t.message, KeyOf(messages[0]));
    EXPECT_TRUE(SameBytes(want, messages[0]));
    // -N changes nothing for a mail folder.
    const std::vector<std::string> with_n = Mail(input, {"-D", "-N"});
    EXPECT_EQ(messages, with_n);
    if (!t.as_server) continue;
    std::filesystem::remove_all(dir.Path("out"));
    const SplitResult server =
        SplitInProcess(dir, Config, input, {"-N", "--fixed-time"});
    const std::vector<std::string> entries = ParseRnews(server.batch).entries;
    ASSERT_LE(1u, entries.size());
    EXPECT_TRUE(SameBytes(Without(entries[0], {"Path: ", "Newsgroups: "}),
                          messages[0]));
  }
}

// The header block ends without a line end at the end of a text: the mail
// gets the line end and the blank line, in the article's line end.
TEST_F(mail_entry_test, LastHeaderLineWithoutLineEnd) {
  struct EndCase {
    const char* name;
    std::string text;  // behind the digest's "====" line
    std::string message;
  };
  const EndCase cases[] = {
      {"LF lines", "Subject: S\nFrom: a@example.net",
       Head(LentId + LentDate, " Date") + "Subject: S\nFrom: a@example.net\n\n"},
      {"CR LF lines", "Subject: S\r\nFrom: a@example.net",
       WithCrLf(Head(LentId + LentDate, " Date")) +
           "Subject: S\r\nFrom: a@example.net\r\n\r\n"},
  };
  for (const EndCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string head = Digest("");
    const std::vector<std::string> messages =
        Mail(head.substr(0, head.find("====\n") + 5) + t.text, {"-D", "-T"});
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(
        SameBytes(WithKey(t.message, KeyOf(messages[0])), messages[0]));
  }
}

// The same digest gives the same ids in whatever packet it comes again,
// so that a mail indexer takes a second delivery for the same messages.
TEST_F(mail_entry_test, StableIds) {
  const std::string digest =
      Digest("Subject: S\n\nFirst\n----\nSubject: T\n\nSecond\n");
  const std::vector<std::string> once = Mail(Packet({digest}));
  const std::vector<std::string> again = Mail(Packet(
      {"Subject: lunch\nMessage-ID: <l@x>\n\nSee you.\n", digest, digest}));
  ASSERT_EQ(2u, once.size());
  ASSERT_EQ(4u, again.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(std::string::npos, once[i].find("Message-ID: <vortle." +
                                              std::to_string(i + 1) + "."));
    EXPECT_EQ(once[i], again[i]);
    EXPECT_EQ(once[i], again[i + 2]);
  }
}

// The envelope of the mbox's From lines, the address of the From kept and
// the time of the Date kept, as the scan of the header block gathers them,
// against the plain way (PlainEnvelope): those lines read again once the
// block is scanned, and the address found by the whole rule. Random header
// blocks of what Froms and Dates hold: names, comments, quotes, brackets,
// commas, several words, bytes no address takes, folded lines, a NUL in a
// continuation line, values longer than a line, blanks that push a Date
// past what a value holds, fields that give way to later ones, a block of
// more lines than are looked at, and CR LF lines; read whole and through
// the smallest buffer.
TEST_F(mail_entry_test, EnvelopeAsReadAgain) {
  std::vector<std::string> froms = {"a@example.net",
                                    "Alice <alice@example.net>",
                                    "alice@example.net (Alice)",
                                    "\"Arbour, A. <x>\" <alice@example.net>",
                                    "Alice Arbour alice@example.net",
                                    "(the list) bob@example.org",
                                    "Alice Arbour",
                                    "<>",
                                    "",
                                    "   ",
                                    "a@b, c@d",
                                    "x\\y@z",
                                    "w@x)",
                                    "w>@x",
                                    "caf\xc3\xa9@example.org",
                                    "a\x01b@x",
                                    "\"q\"@x",
                                    "bob@example.org   ",
                                    "\tbob@example.org",
                                    "a@b\t(c)",
                                    "Bob\n <bob@example.org>",
                                    "first\n second@example.org",
                                    "a@b\x7f",
                                    "<a@b> c",
                                    "a,b",
                                    "Bob\n\t<bob@example.org>\n (Bob)"};
  froms.push_back(std::string(2100, 'a') + "@x.org");
  froms.push_back(std::string(30, ' ') + "z@x.org");
  froms.push_back("x\n cont" + std::string(1, '\0') + "inued <c@d>");
  froms.push_back("x\n <c@d>" + std::string(2100, ' ') + std::string(1, '\0'));
  std::vector<std::string> dates = {"Sun, 20 Dec 2026 10:00:00 +0000",
                                    "Sat, 5 Dec 2026 23:30:00 -0500",
                                    "yesterday",
                                    "",
                                    "20 Dec 2026 10:00 GMT",
                                    "Sun, 20 Dec 2026\n 10:00:00 +0000",
                                    "Mon, 21 Dec 2099 10:00:00 +0000",
                                    "Thu, 1 Jan 1970 00:00:00 +0000"};
  dates.push_back(std::string(2040, ' ') + "Sun, 20 Dec 2026 10:00:00 +0000");
  dates.push_back("Sun, 20 Dec 2026 10:00:00 +0000 (" + std::string(2030, 'c') +
                  ")");
  dates.push_back("Sun, 20 Dec 2026 10:00:00\n" + std::string(1, '\0') +
                  " +0000");
  dates.push_back("Sun, 20 Dec 2026\n 10:00:00 +0000" + std::string(2100, ' ') +
                  std::string(1, '\0'));
  // Names of the fields that count, in any case, and of others.
  const std::vector<std::string> names = {"From: ",    "From: ",   "FROM:\t",
                                          "Date: ",    "Date: ",   "date:  ",
                                          "Subject: ", "X-Other: "};
  std::mt19937_64 random(1798156800);
  auto pick = [&random](const std::vector<std::string>& menu) {
    return menu[random() % menu.size()];
  };
  auto article = [&]() {
    std::string text;
    for (int n = static_cast<int>(random() % 7); n > 0; --n) {
      const std::string name = pick(names);
      const bool date = name[0] == 'D' || name[0] == 'd';
      text += name + (date ? pick(dates) : pick(froms)) + "\n";
    }
    if (random() % 10 == 0) {
      for (int i = 0; i < 200; ++i)
        text += "X-Filler: " + std::to_string(i) + "\n";
      text += "From: late@example.org\n";
    }
    text += "\nFrom here\n";
    return random() % 5 == 0 ? WithCrLf(text) : text;
  };
  int from_lines = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> digests;
    for (int d = 0; d < 3; ++d) {
      std::string digest = DigestHeaders + "\n====\n";
      for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
        digest += article() + "----\n";
      digests.push_back(digest + "last\n");
    }
    const std::string input = Packet(digests);
    for (const bool small : {false, true}) {
      std::vector<std::string> options = {"-M", "--fixed-time"};
      if (small) options.push_back("--small-buffer");
      std::string mbox[2];
      for (const bool plain : {false, true}) {
        std::filesystem::remove(dir.Path("out"));
        PlainEnvelope = plain;
        const SplitResult r = SplitInProcess(dir, Config, input, options);
        PlainEnvelope = false;
        EXPECT_FALSE(r.failure.Failed()) << r.failure.Kind;
        mbox[plain] = r.batch;
      }
      if (mbox[0] != mbox[1]) {
        ADD_FAILURE() << "round " << round
                      << (small ? ", the smallest buffer" : "") << ":\n"
                      << SameBytes(mbox[1], mbox[0]).message();
        return;
      }
      for (std::size_t at = 0;
           (at = mbox[0].find("\n\nFrom ", at)) != std::string::npos; ++at)
        ++from_lines;
    }
  }
  // The runs delivered the articles: the comparison compared mails.
  EXPECT_LT(1000, from_lines);
}

}  // namespace
}  // namespace vortle
