// The digest splitter: which messages are digests, what every entry
// inherits from its digest, where articles begin and end, and the news batch
// written for them, byte for byte. Most cases run the splitter in this
// process; the input forms, a full device and the bundled example run the
// built program.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "digest.h"
#include "headers.h"
#include "process.h"
#include "rnews.h"
#include "split_run.h"
#include "window.h"

namespace vortle {
namespace {

using testing::ParseRnews;
using testing::Progress;
using testing::RnewsBatch;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::Stdin;

using testing::Banner;
using testing::Entry;
using testing::Packet;
using testing::SameBytes;
using testing::SplitResult;

// A string literal with every byte it holds, NUL bytes included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string Config(const std::string& find_header,
                   const std::string& find_digest,
                   const std::string& first_break,
                   const std::string& article_break) {
  return "FindHeader=" + find_header + "\nFindDigest=" + find_digest +
         "\nNewsGroup=test.digest\nFirstArticleBreak=" + first_break +
         "\nArticleBreak=" + article_break + "\n";
}

const std::string StdConfig = Config("Subject:", "digest", "^=+$", "^-+$");

// The counter as the id line prints it: at least three digits.
std::string Counter(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", n);
  return digits;
}

class split_test : public ::testing::Test {
 protected:
  // Runs the splitter in this process on `config` and `input`.
  SplitResult Split(const std::string& config, const std::string& input,
                    const std::vector<std::string>& options = {}) {
    return SplitInProcess(dir, config, input, options);
  }

  // A complete run that wrote `expected`: no failure, one progress text per
  // entry, and a batch that parses.
  void ExpectBatch(const SplitResult& r, const std::string& expected) {
    RnewsBatch want = ParseRnews(expected);
    ASSERT_EQ("", want.failure) << "in the expected batch";
    EXPECT_EQ(NO_FAILURE, r.failure.Kind);
    EXPECT_FALSE(r.read_error);
    EXPECT_TRUE(SameBytes(Progress(want.entries.size()), r.progress));
    EXPECT_TRUE(SameBytes(expected, r.batch));
    RnewsBatch got = ParseRnews(r.batch);
    EXPECT_EQ("", got.failure);
    EXPECT_EQ(want.entries.size(), got.entries.size());
  }

  // The same for a run of the built program that wrote `expected` as
  // `output`: status 0, and the banner in front of the progress texts.
  void ExpectBatch(const RunResult& r, const std::string& expected,
                   const std::string& output) {
    RnewsBatch want = ParseRnews(expected);
    ASSERT_EQ("", want.failure) << "in the expected batch";
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(SameBytes(Banner + Progress(want.entries.size()), r.err));
    EXPECT_TRUE(SameBytes(expected, output));
    RnewsBatch got = ParseRnews(output);
    EXPECT_EQ("", got.failure);
    EXPECT_EQ(want.entries.size(), got.entries.size());
  }
  void ExpectBatch(const RunResult& r, const std::string& expected) {
    EXPECT_EQ("", r.out);
    ExpectBatch(r, expected, dir.Read("out"));
  }

  ScratchDir dir;
};

// A digest with a preamble, two articles and a trailer line.
const std::string BaseDigest =
    "From: list@x\n"
    "Subject: Test digest 1\n"
    "Date: Tue, 1 Jan 2030\n"
    "Message-Id: <d1@x>\n"
    "\n"
    "Contents\n"
    "====\n"
    "\n"
    "From: a\n"
    "\n"
    "Body A\n"
    "----\n"
    "From: b\n"
    "Body B\n"
    "----\n"
    "\n"
    "End of digest\n";

// Worked out by hand: 63 bytes of X-Digest lines, 24 for the newsgroup
// line, 22 for the id line, then bodies of 16 and 15 bytes.
const std::string BaseBatch =
    "#! rnews 125\n"
    "X-Digest-Subject: Test digest 1\n"
    "X-Digest-Date: Tue, 1 Jan 2030\n"
    "NewsGroups: test.digest\n"
    "Message-Id: <001d1@x>\n"
    "From: a\n"
    "\n"
    "Body A\n"
    "#! rnews 124\n"
    "X-Digest-Subject: Test digest 1\n"
    "X-Digest-Date: Tue, 1 Jan 2030\n"
    "NewsGroups: test.digest\n"
    "Message-Id: <002d1@x>\n"
    "From: b\n"
    "Body B\n";

// Not a digest: its breaks and its id must leave no trace. Longer than 255
// bytes, so that every frame byte order matters.
std::string Lunch() {
  std::string message =
      "Subject: Lunch\nMessage-Id: <lunch@x>\n\n====\nFrom: z\n----\n";
  for (int i = 0; i < 30; ++i) message += "Let's eat.\n";
  return message + "----\nlast\n";
}

struct FormCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  bool from_stdin;
  bool to_stdout;
};

TEST_F(split_test, EveryInputForm) {
  const std::string soup = Packet({Lunch(), BaseDigest});
  const std::string yarn = Packet({Lunch(), BaseDigest}, true);
  const FormCase cases[] = {
      {"SOUP file", {"cfg", "in", "out"}, soup, false, false},
      {"Yarn file", {"cfg", "in", "out", "-Y"}, yarn, false, false},
      {"SOUP on stdin", {"cfg", "-", "out"}, soup, true, false},
      {"Yarn on stdin to stdout", {"-y", "cfg", "-", "-"}, yarn, true, true},
      {"text file", {"cfg", "in", "out", "-T"}, BaseDigest, false, false},
      {"text on stdin to stdout",
       {"cfg", "-", "-", "-t"},
       BaseDigest,
       true,
       true},
  };
  dir.Write("cfg", StdConfig);
  for (const FormCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove(dir.Path("out"));
    dir.Write("in", t.input);
    RunResult r =
        RunVortle(dir, t.args, t.from_stdin ? Stdin::Bytes(t.input) : Stdin{});
    if (t.to_stdout) {
      ExpectBatch(r, BaseBatch, r.out);
      EXPECT_FALSE(dir.Exists("out"));
    } else {
      ExpectBatch(r, BaseBatch);
    }
  }
}

// Plain text: every byte is kept, NUL bytes and a last line without line
// feed included (it ends where the data ends, and belongs to its article),
// and the digest test is not applied.
TEST_F(split_test, TextInputKeepsEveryByte) {
  const std::string text = Bytes(
      "Subject: plain text\r\n"
      "Message-Id: <t@x>\r\n"
      "\r\n"
      "====\r\n"
      "From: a\r\n"
      "x\0y\r\n"
      "z\r\n"
      "----\r\n"
      "From: b\r\n"
      "B\r\n"
      "last");
  const std::string head =
      "X-Digest-Subject: plain text\r\nNewsGroups: test.digest\n";
  const std::string expected =
      Entry(head + "Message-Id: <001t@x>\n" +
            Bytes("From: a\r\nx\0y\r\nz\r\n")) +
      Entry(head + "Message-Id: <002t@x>\nFrom: b\r\nB\r\nlast");
  ExpectBatch(Split(StdConfig, text, {"-T"}), expected);
  RunResult r = RunVortle(dir, {"cfg", "-", "out", "-T"}, Stdin::Bytes(text));
  ExpectBatch(r, expected);

  // The same message in a packet is no digest: "digest" is not in its Subject.
  ExpectBatch(Split(StdConfig, Packet({text})), "");
}

struct RecognitionCase {
  const char* name;
  std::string message;
  std::string entry;  // empty for a message that is no digest
};

std::string Recognised(const std::string& headers) {
  return headers + "\n====\nText\n----\nlast\n";
}

TEST_F(split_test, RecognisesDigests) {
  const RecognitionCase cases[] = {
      {"no match in the Subject",
       Recognised("Subject: Lunch\nMessage-Id: <r1@x>\n"), ""},
      {"a digest; the id of a non-digest is not taken",
       Recognised("Subject: Weekly digest\n"),
       "X-Digest-Subject: Weekly digest\nNewsGroups: test.digest\n"
       "Message-Id: <001>\nText\n"},
      {"the header name is compared with case",
       Recognised("subject: Weekly digest\nMessage-Id: <r3@x>\n"), ""},
      {"no space: the whole line is tested",
       Recognised("Subject:digest\nMessage-Id: <r4@x>\n"), ""},
      {"a tab is no space", Recognised("Subject:\tdigest\n"), ""},
      {"only the first matching header line is tested",
       Recognised("Subject: none\nSubject: x digest\n"), ""},
      {"a header behind the blank line",
       "From: x\n\nSubject: late digest\n\n====\nText\n----\nlast\n", ""},
      {"a header on the message's last line",
       "Message-Id: <r8@x>\nSubject: last digest\n", ""},
      {"the tested text begins at the first space",
       Recognised("Subject:x digest\nMessage-Id: <r9@x>\n"),
       "X-Digest-Subject:x digest\nNewsGroups: test.digest\n"
       "Message-Id: <002r9@x>\nText\n"},
      {"an empty message", "", ""},
      {"a digest after them all",
       Recognised("Subject: Monthly digest\nMessage-Id: <r11@x>\n"),
       "X-Digest-Subject: Monthly digest\nNewsGroups: test.digest\n"
       "Message-Id: <003r11@x>\nText\n"},
  };
  std::vector<std::string> messages;
  std::string expected;
  for (const RecognitionCase& t : cases) {
    messages.push_back(t.message);
    if (!t.entry.empty()) expected += Entry(t.entry);
  }
  ExpectBatch(Split(Config("Subject:", "^ .*digest", "^=+$", "^-+$"),
                     Packet(messages)),
              expected);
  // Row by row, so that a failure names its row.
  for (const RecognitionCase& t : cases) {
    SCOPED_TRACE(t.name);
    SplitResult r = Split(Config("Subject:", "^ .*digest", "^=+$", "^-+$"),
                          Packet({t.message}));
    EXPECT_FALSE(r.failure.Failed());
    RnewsBatch batch = ParseRnews(r.batch);
    EXPECT_EQ("", batch.failure);
    EXPECT_EQ(t.entry.empty() ? 0u : 1u, batch.entries.size());
  }
}

struct TestedTextCase {
  const char* line;         // the FindHeader line of the digest
  const char* find_digest;  // the pattern searched in its tested text
  bool digest;
};

// The tested text of the header line runs from its first space on; a line
// without a space is tested whole, its header name included.
TEST_F(split_test, TestedTextOfTheHeaderLine) {
  const TestedTextCase cases[] = {
      {"Subject:digest", "^Subject:d", true},
      {"Subject: digest", "^Subject", false},
      {"Subject: digest", "^ digest$", true},
      {"Subject:x digest", "^ digest", true},
      // only a space counts, not a tab
      {"Subject:\tdigest", "^Subject:\t", true},
  };
  for (const TestedTextCase& t : cases) {
    SCOPED_TRACE(std::string(t.line) + " / " + t.find_digest);
    SplitResult r =
        Split(Config("Subject:", t.find_digest, "^=+$", "^-+$"),
              Packet({std::string(t.line) + "\n\n====\nText\n----\nlast\n"}));
    EXPECT_FALSE(r.failure.Failed());
    EXPECT_EQ(t.digest ? 1u : 0u, ParseRnews(r.batch).entries.size());
  }
}

struct IdCase {
  std::string message;
  const char* id;  // behind "Message-Id: <" in the entry; null: no entry
};

std::string WithIds(const std::string& headers) {
  return "Subject: D digest\n" + headers + "\n====\nText\n----\nlast\n";
}

// One packet, so that each digest meets the id its predecessors left.
TEST_F(split_test, MessageIdRules) {
  const IdCase cases[] = {
      // the first digest of a run without an id: the counter alone
      {WithIds(""), "001"},
      {WithIds("Message-Id: no brackets\n"), "002"},
      {WithIds("Message-Id: <m1@x>\n"), "003m1@x"},
      // no "<": the previous id stays
      {WithIds("Message-Id: m2@x>\n"), "004m1@x"},
      // the header's name in any case
      {WithIds("Message-ID: <m3@x>\n"), "005m3@x"},
      {WithIds("message-id: <m3a@x>\n"), "006m3a@x"},
      {WithIds("MESSAGE-ID: <m3b@x>\n"), "007m3b@x"},
      {WithIds("Message-Idea: <no@x>\nMessage-Id:<m3c@x>\n"), "008m3c@x"},
      {WithIds("Message-Id: <>\n"), "009"},
      // the characters that end an id; a vertical tab is none of them
      {WithIds("Message-Id: <m4 x>\n"), "010m4"},
      {WithIds("Message-Id: <m5\tx>\n"), "011m5"},
      {WithIds("Message-Id: <m6\r\n"), "012m6"},
      {WithIds("Message-Id: <m7\n"), "013m7"},
      {WithIds("Message-Id: <m8<m9>\n"), "014m8"},
      {WithIds("Message-Id: <m10\fx>\n"), "015m10"},
      {WithIds("Message-Id: <m11\vx>\n"), "016m11\vx"},
      {WithIds("Message-Id:<m12>\n"), "017m12"},
      {WithIds("Message-Id: x <m13> <m14>\n"), "018m13"},
      {WithIds("Message-Id: <m15>\nMessage-Id: <m16>\n"), "019m15"},
      // without a blank line no entry, but the id was taken first
      {"Subject: D digest\nMessage-Id: <m17>\n====\nText\n----\nlast\n",
       nullptr},
      {WithIds(""), "020m17"},
      {"Subject: D digest\n\nMessage-Id: <m18>\n====\nText\n----\nlast\n",
       "021m17"},
      {"Subject: chat\nMessage-Id: <m19>\n\n====\nText\n----\nlast\n", nullptr},
      {WithIds(""), "022m17"},
  };
  std::vector<std::string> messages;
  std::string expected;
  for (const IdCase& t : cases) {
    messages.push_back(t.message);
    if (t.id != nullptr) {
      expected += Entry(
          "X-Digest-Subject: D digest\nNewsGroups: test.digest\nMessage-Id: <" +
          std::string(t.id) + ">\nText\n");
    }
  }
  ExpectBatch(Split(StdConfig, Packet(messages)), expected);
}

struct HeaderCase {
  const char* name;
  std::string message;
  std::string digest_lines;
  std::string body;
};

std::string Listed(const std::string& headers) {
  return "List: a digest\n" + headers + "\n====\nText\n----\nlast\n";
}

TEST_F(split_test, SubjectAndDateLines) {
  const std::string q(2100, 'q'), s(2100, 's'), d(2100, 'd');
  const HeaderCase cases[] = {
      {"both", Listed("Subject: S1\nDate: D1\n"),
       "X-Digest-Subject: S1\nX-Digest-Date: D1\n", "Text\n"},
      {"Subject first whatever the order",
       Listed("Date: D2\nFrom: f\nSubject: S2\n"),
       "X-Digest-Subject: S2\nX-Digest-Date: D2\n", "Text\n"},
      {"Date alone", Listed("Date: D3\n"), "X-Digest-Date: D3\n", "Text\n"},
      {"Subject alone", Listed("Subject: S4\n"), "X-Digest-Subject: S4\n",
       "Text\n"},
      {"neither: the newsgroup line follows the batch line", Listed(""), "",
       "Text\n"},
      {"names compared with case from the line's start",
       Listed("subject: s5\nDATE: d5\n Date: d5\nSubjects: s5\nSubject:S5\n"
              "Date:\n"),
       "X-Digest-Subject:S5\nX-Digest-Date:\n", "Text\n"},
      {"the first line, and only its first physical line",
       Listed("Subject: first\n  folded\nSubject: second\n"),
       "X-Digest-Subject: first\n", "Text\n"},
      {"a line of white space ends the header block",
       Listed(" \t\nSubject: S6\nDate: D6\n"), "", "Text\n"},
      {"CR LF kept",
       "List: a digest\r\nSubject: S7\r\nDate: D7\r\n\r\n====\r\nText\r\n"
       "----\r\nlast\r\n",
       "X-Digest-Subject: S7\r\nX-Digest-Date: D7\r\n", "Text\r\n"},
      // 2049 bytes of the line arrive, without their line end: the line is
      // cut there and ended, so the next line stays a line of its own
      {"a Subject longer than a line", Listed("Subject: " + q + "\nDate: D8\n"),
       "X-Digest-Subject: " + q.substr(0, 2040) + "\nX-Digest-Date: D8\n",
       "Text\n"},
      {"a Date longer than a line", Listed("Date: " + d + "\nSubject: S9\n"),
       "X-Digest-Subject: S9\nX-Digest-Date: " + d.substr(0, 2043) + "\n",
       "Text\n"},
      {"both longer than a line: both kept, each cut and ended",
       Listed("Subject: " + s + "\nDate: " + d + "\n"),
       "X-Digest-Subject: " + s.substr(0, 2040) + "\nX-Digest-Date: " +
           d.substr(0, 2043) + "\n",
       "Text\n"},
      // the LF alone that follows is a blank line: the header block ends
      {"a CR LF line cut between its CR and LF",
       Listed("Subject: " + std::string(2039, 'c') + "\r\nDate: D10\n"),
       "X-Digest-Subject: " + std::string(2039, 'c') + "\r\n", "Text\n"},
  };
  for (const HeaderCase& t : cases) {
    SCOPED_TRACE(t.name);
    ExpectBatch(
        Split(Config("List:", "digest", "^=+$", "^-+$"), Packet({t.message})),
        Entry(t.digest_lines +
              "NewsGroups: test.digest\n"
              "Message-Id: <001>\n" +
              t.body));
  }
}

struct BoundaryCase {
  const char* name;
  const char* first_break;
  const char* article_break;
  std::string body;  // of the digest, behind its header block
  std::vector<std::string> articles;
};

TEST_F(split_test, ArticleBoundaries) {
  const std::string p(11000, 'p'), x(11000, 'x');
  const BoundaryCase cases[] = {
      // plain breaks
      {"dash lines end articles; blank lines between belong to none",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA\n----\n\n\nFrom: b\n\nB\n----\n\n\nlast\n",
       {"From: a\nA\n", "From: b\n\nB\n"}},
      {"the line that completes the preamble match belongs to no article",
       "^===",
       "^-+$",
       "intro\n=== rest of the line\nFrom: a\nA\n----\nlast\n",
       {"From: a\nA\n"}},
      {"an article that begins with a break has an empty body",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA\n----\n----\nFrom: c\nC\n----\nlast\n",
       {"From: a\nA\n", "", "From: c\nC\n"}},
      // the digest's last line
      {"the last line belongs to the article it continues",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA1\nA2\n",
       {"From: a\nA1\nA2\n"}},
      {"an article without a further break, longer than the window",
       "^=+$",
       "^-+$",
       "====\nFrom: a\n1\n2\n3\n4\n5\n6\n7\nlast\n",
       {"From: a\n1\n2\n3\n4\n5\n6\n7\nlast\n"}},
      {"a last line alone behind a break opens no article",
       "^=+$",
       "^-+$$*(\\e.|End of.*$\\e)",
       "====\nFrom: a\nA\n----\n\nEnd of digest\n*****\n",
       {"From: a\nA\n"}},
      {"a break on the last line still ends the article",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA\n----\n",
       {"From: a\nA\n"}},
      {"the rest of a last line behind a break opens no article",
       "^=+$",
       "^%% \\e",
       "====\nFrom: a\nA\n%% tail\n",
       {"From: a\nA\n"}},
      {"a first break on the last line opens nothing",
       "^=+$",
       "^-+$",
       "intro\n====\n",
       {}},
      {"a line of byte 0xA0 is not blank",
       "^=+$",
       "^-+$",
       "====\n\xA0\n----\n \t\n\nlast\n",
       {"\xA0\n"}},
      {"CR LF lines",
       "^=+$",
       "^-+$",
       "====\r\nFrom: a\r\nA\r\n----\r\n\r\nFrom: b\r\nlast\r\n",
       {"From: a\r\nA\r\n", "From: b\r\nlast\r\n"}},
      // breaks over several lines
      {"a break of five lines",
       "^=+$",
       "^A$^B$^C$^D$^E$",
       "====\nFrom: a\nA\nB\nC\nD\nE\nF\nG\nlast\n",
       {"From: a\n", "F\nG\nlast\n"}},
      {"a break of six lines never matches",
       "^=+$",
       "^A$^B$^C$^D$^E$^F$",
       "====\nFrom: a\nA\nB\nC\nD\nE\nF\nG\nlast\n",
       {"From: a\nA\nB\nC\nD\nE\nF\nG\nlast\n"}},
      {"a break over four lines; \\e lets the next article begin at From:",
       "^=+$",
       "^$-{5}$$\\eFrom:",
       "====\nFrom: a\nA\n-----\nA2\n\n-----\n\nFrom: b\nB\nlast\n",
       {"From: a\nA\n-----\nA2\n", "From: b\nB\nlast\n"}},
      {"lines passed over that end where 64 bytes end",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA\n" + std::string(63, 'x') + "\n" +
           std::string(63, 'y') + "\nB\n----\nlast\n",
       {"From: a\nA\n" + std::string(63, 'x') + "\n" + std::string(63, 'y') +
        "\nB\n"}},
      {"a CR inside a line starts a line for a break",
       "^=+$",
       "^-+$",
       "====\nFrom: a\nA\nA\rx\r----\nB\n----\nlast\n",
       {"From: a\nA\n", "B\n"}},
      // markers
      {"\\s behind a closing line keeps that line in the article",
       "^=+$",
       "^Bye\\.$\\s^-+$",
       "====\nFrom: a\nA\nBye.\n----\nFrom: b\n----\nB\nBye.\n----\nlast\n",
       {"From: a\nA\nBye.\n", "From: b\n----\nB\nBye.\n"}},
      {"\\s inside a line: the line that runs past the article's end is left "
       "out",
       "^=+$",
       "^The end\\s%%$",
       "====\nFrom: a\nA\nThe end%%\nFrom: b\nB\nThe end%%\nlast\n",
       {"From: a\nA\n", "From: b\nB\n"}},
      {"a start marker left by a failed attempt still counts",
       "^=+$",
       "^x\\s-+$|^%+$",
       "====\nFrom: a\nx\n%%%%\nFrom: b\nlast\n",
       {"From: a\n", "From: b\nlast\n"}},
      {"\\e inside a line: the rest of the line opens the next article",
       "^=+$",
       "^%% \\e",
       "====\nFrom: a\nA\n%% From: b\nB\n%% \nFrom: c\nlast\n",
       {"From: a\nA\n", "From: b\nB\n", "From: c\nlast\n"}},
      {"\\e inside the break: the text behind it is read again",
       "^=+$",
       "^-+$\\e-+$",
       "====\nFrom: a\n--\n--\nFrom: b\nlast\n",
       {"From: a\n", "--\nFrom: b\nlast\n"}},
      // matches that would not move on
      {"a break that matches empty text",
       "^=+$",
       "x*",
       "====\nA1\nA2\nxx\nB1\n\nB2\nlast\n",
       {"A1\n", "A2\n", "B1\n", "B2\n"}},
      {"a break that ends before the article's first byte",
       "^=+$",
       "\\e-+",
       "====\nA1\nA2\n---\nB1\nB2\n----\nC1\nlast\n",
       {"A1\nA2\n", "---\nB1\nB2\n", "----\nC1\nlast\n"}},
      // lines that arrive in pieces of 2049 bytes
      {"lines longer than the line buffer",
       "^=+$",
       "^-+$",
       p + "\n====\nFrom: a\n" + x + "\ntail\n----\nFrom: b\nlast\n",
       {"From: a\n" + x + "\ntail\n", "From: b\nlast\n"}},
      // The piece behind a piece of a long line begins a line once it is
      // the window's first; the lines behind it (once passed over unread)
      // must not hide that window. Once lost whenever the four lines
      // behind began with letters.
      {"the classic break as the rest of a long line",
       "^=+$",
       "^-{30}$$*(\\e.|End of .*Digest.*$\\e)",
       "====\nFrom: a\nA\n" + std::string(2049, 'x') + std::string(30, '-') +
           "\nAlpha\nBeta\nGamma\nDelta\nlast\n",
       {"From: a\nA\n" + std::string(2049, 'x'),
        "Alpha\nBeta\nGamma\nDelta\nlast\n"}},
      {"an encapsulation boundary as byte 2,050 of a message line",
       "^=+$",
       "^-([^ ].*)?$\\e",
       "====\nFrom: a\n" + std::string(2049, 'm') +
           "-more\none\ntwo\nthree\nfour\nlast\n",
       {"From: a\n" + std::string(2049, 'm'),
        "one\ntwo\nthree\nfour\nlast\n"}},
      {"a preamble break as the last piece of a long line: found once four "
       "lines behind it have come",
       "^-+$",
       "\\s^From:\\e",
       "intro\n" + std::string(4098, 'y') + "-\nq\nr\ns\nt\nu\nFrom: a\nA\n" +
           "From: b\nlast\n",
       {"u\n", " a\nA\n", " b\nlast\n"}},
      // the matcher sees a line up to its NUL; the body keeps every byte
      {"NUL bytes in article lines; a break two lines on",
       "^=+$",
       "^-+$",
       Bytes("====\nFrom: a\nx\0y\nz\n----\nF\0rom: b\nB\n----\nlast\n"),
       {Bytes("From: a\nx\0y\nz\n"), Bytes("F\0rom: b\nB\n")}},
      {"a NUL line right before the break; a break hidden behind a NUL",
       "^=+$",
       "-{4}$",
       Bytes("====\nFrom: a\nx\0y\n----\nFrom: b\nhidden\0----\nB\n----\n"
             "last\n"),
       {Bytes("From: a\nx\0y\n"), Bytes("From: b\nhidden\0----\nB\n")}},
      {"the window slides past a NUL line",
       "^=+$",
       "^-+$",
       Bytes("====\nFrom: a\nn\0ul\n1\n2\n3\n4\n5\n----\nlast\n"),
       {Bytes("From: a\nn\0ul\n1\n2\n3\n4\n5\n")}},
  };
  const std::string head = "Subject: B digest\nMessage-Id: <b@x>\n\n";
  for (const BoundaryCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::string expected;
    for (std::size_t i = 0; i < t.articles.size(); ++i) {
      expected += Entry(
          "X-Digest-Subject: B digest\nNewsGroups: test.digest\nMessage-Id: <" +
          Counter(static_cast<int>(i + 1)) + "b@x>\n" + t.articles[i]);
    }
    const std::string config =
        Config("Subject:", "digest", t.first_break, t.article_break);
    {
      SCOPED_TRACE("SOUP");
      ExpectBatch(Split(config, Packet({head + t.body})), expected);
    }
    {
      SCOPED_TRACE("text");
      ExpectBatch(Split(config, head + t.body, {"-T"}), expected);
    }
  }
}

// Runs the program lost articles on, or cut elsewhere, while the build
// before the pass over quiet lines cut them right: each folder holds the
// configuration, the input, the command line and the batch it must write.
TEST_F(split_test, CasesOnceCutWrong) {
  const std::string cases = std::string(VORTLE_SOURCE_DIR) +
                            "/tests/data/quiet-lines/";
  const char* const names[] = {
      "break-begins-with-white-space", "break-begins-with-white-space-2",
      "break-over-five-lines", "window-starts-inside-a-long-line"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string folder = cases + name + "/";
    dir.Write("cfg", ScratchDir::ReadFile(folder + "cfg"));
    dir.Write("input", ScratchDir::ReadFile(folder + "input"));
    // "vortle cfg input out [options]"
    std::istringstream command(ScratchDir::ReadFile(folder + "command"));
    std::vector<std::string> args;
    for (std::string word; command >> word;) args.push_back(word);
    ASSERT_GE(args.size(), 4u);
    args.erase(args.begin());
    const std::string expected =
        ScratchDir::ReadFile(folder + "expected.batch");
    ASSERT_FALSE(expected.empty());
    ExpectBatch(RunVortle(dir, args), expected);
  }
}

// The window cutter keeps to the seam's contract: Next overwrites the
// article it is given, not another one, so a caller may keep its own.
TEST_F(split_test, WindowCutterThroughItsSeam) {
  const std::string input = "Subject: B digest\n\n====\nFrom: a\nA\n----\n"
                            "From: b\nB\n----\nFrom: c\nlast\n";
  const std::string in = dir.Write("in", input);
  const std::string cfg = dir.Write("cfg", StdConfig);
  vortle::Run = RunState{};
  vortle::Run.IniFile = cfg.c_str();
  ASSERT_FALSE(LoadConfiguration().Failed());
  Input.Attach(open(in.c_str(), O_RDONLY));
  vortle::Run.MessageStart = 0;
  vortle::Run.MessageNext = static_cast<OFFSET>(input.size());
  ASSERT_TRUE(FindMsgBody());
  ARTICLE mine;
  ASSERT_TRUE(WindowCutter.Begin(mine));
  std::vector<std::string> articles;
  while (articles.size() < 5 && WindowCutter.Next(mine)) {
    articles.push_back(input.substr(
        static_cast<std::size_t>(mine.MsgStart),
        static_cast<std::size_t>(mine.MsgEnd - mine.MsgStart)));
  }
  Input.Close();
  vortle::Run.IniFile = "";
  const std::vector<std::string> want = {"From: a\nA\n", "From: b\nB\n",
                                         "From: c\nlast\n"};
  EXPECT_EQ(want, articles);
  // Run.Article is not the cutter's to write.
  EXPECT_EQ(0, vortle::Run.Article.MsgStart);
  EXPECT_EQ(0, vortle::Run.Article.MsgNext);
}

// The counter and the id run on across digests; digests that yield nothing
// take no number.
TEST_F(split_test, CountersAcrossDigests) {
  const std::vector<std::string> messages = {
      "Subject: One digest\nMessage-Id: <one@x>\n\n====\nA\n----\nB\n----\n"
      "last\n",
      // the preamble runs into the end: breaks behind it do not count
      "Subject: Two digest\nMessage-Id: <two@x>\n\nno first break\n----\nC\n"
      "----\nlast\n",
      // the first break on the last line is never seen
      "Subject: Three digest\n\nintro\nD\n====\n",
      "Subject: chat\nMessage-Id: <chat@x>\n\n====\nE\n----\nlast\n",
      "Subject: Four digest\n\n====\nF\n----\nlast\n",
  };
  const std::string group = "NewsGroups: test.digest\n";
  ExpectBatch(Split(StdConfig, Packet(messages)),
              Entry("X-Digest-Subject: One digest\n" + group +
                    "Message-Id: <001one@x>\nA\n") +
                  Entry("X-Digest-Subject: One digest\n" + group +
                        "Message-Id: <002one@x>\nB\n") +
                  Entry("X-Digest-Subject: Four digest\n" + group +
                        "Message-Id: <003two@x>\nF\n"));

  // A text digest without a first break writes nothing and still succeeds.
  ExpectBatch(
      Split(StdConfig, "Subject: t\n\nno first break\n----\nA\n----\nlast\n",
             {"-T"}),
      "");
}

// A last line that runs on into the next frame is outside its digest; a
// frame length of 2^31 or more is a length, read up to the end of the file,
// after which the walk finds no further frame.
TEST_F(split_test, FrameEdges) {
  const std::string one = "Subject: One digest\n\n====\nA\n----\nB\nlast";
  const std::string two = "Subject: Two digest\n\n====\nC\n----\nlast\n";
  const std::string three = "Subject: Three digest\n\n====\nD\n----\nE\n";
  std::string expected;
  // The last frame runs past the end of the data: its last line, "E", is
  // the digest's last line and opens no article.
  const char* subjects[] = {"One", "One", "Two", "Three"};
  const char* bodies[] = {"A\n", "B\n", "C\n", "D\n"};
  for (int i = 0; i < 4; ++i) {
    expected += Entry("X-Digest-Subject: " + std::string(subjects[i]) +
                      " digest\nNewsGroups: test.digest\nMessage-Id: <" +
                      Counter(i + 1) + ">\n" + bodies[i]);
  }
  ExpectBatch(
      Split(StdConfig, Packet({one, two}) + Bytes("\x80\0\0\0") + three),
      expected);
  ExpectBatch(
      Split(StdConfig,
             Packet({one, two}, true) + Bytes("\xFC\xFF\xFF\xFF") + three,
             {"-Y"}),
      expected);
}

// A digest's last line without a line feed belongs to its article where
// the data ends there; where the reader runs on into the next frame, its
// bytes are not this message's alone and it stays out.
// Where the data ends inside a frame, its last line is the digest's last
// line, as at the end of a frame: a trailer line there opens no article.
TEST_F(split_test, LastLineAtTheEndOfTheData) {
  const std::string digest =
      "Subject: One digest\n\n====\nA\n----\nB\n----\n*****\n";
  const std::string whole =
      Entry("X-Digest-Subject: One digest\nNewsGroups: test.digest\n"
            "Message-Id: <001>\nA\n") +
      Entry("X-Digest-Subject: One digest\nNewsGroups: test.digest\n"
            "Message-Id: <002>\nB\n");
  {
    SCOPED_TRACE("the frame ends where the data ends");
    ExpectBatch(Split(StdConfig, Packet({digest})), whole);
  }
  for (int past : {1, 100, 70000}) {
    SCOPED_TRACE("the frame's length " + std::to_string(past) +
                 " bytes past the end of the data");
    std::string packet = Packet({digest});
    const std::uint32_t n = static_cast<std::uint32_t>(digest.size() + past);
    for (int i = 0; i < 4; ++i)
      packet[static_cast<std::size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
    ExpectBatch(Split(StdConfig, packet), whole);
  }
  {
    SCOPED_TRACE("plain text");
    ExpectBatch(Split(StdConfig, digest, {"-T"}), whole);
  }
}

TEST_F(split_test, LastLineWithoutLineFeed) {
  const std::string digest = "Subject: One digest\n\n====\nA\n----\nB\nlast";
  const std::string next = "Subject: Two digest\n\n====\nC\nlast\n";
  auto entry = [](const char* subject, int n, const std::string& body) {
    return Entry("X-Digest-Subject: " + std::string(subject) +
                 " digest\nNewsGroups: test.digest\nMessage-Id: <" +
                 Counter(n) + ">\n" + body);
  };
  const std::string whole = entry("One", 1, "A\n") + entry("One", 2, "B\nlast");
  {
    SCOPED_TRACE("the last frame, ending at its length");
    ExpectBatch(Split(StdConfig, Packet({digest})), whole);
  }
  {
    SCOPED_TRACE("the last frame, its length past the end of the file");
    std::string packet = Packet({digest});
    packet[3] = static_cast<char>(packet[3] + 100);
    ExpectBatch(Split(StdConfig, packet), whole);
  }
  {
    SCOPED_TRACE("plain text");
    ExpectBatch(Split(StdConfig, digest, {"-T"}), whole);
  }
  {
    SCOPED_TRACE("a frame follows");
    ExpectBatch(Split(StdConfig, Packet({digest, next})),
                entry("One", 1, "A\n") + entry("One", 2, "B\n") +
                    entry("Two", 3, "C\nlast\n"));
  }
}

TEST_F(split_test, BytesBehindTheLastFrameAreIgnored) {
  ExpectBatch(Split(StdConfig,
                     Packet({"Subject: Two digest\n\n====\nC\n----\nlast\n"}) +
                         Bytes("\0\0\0")),
              Entry("X-Digest-Subject: Two digest\nNewsGroups: test.digest\n"
                    "Message-Id: <001>\nC\n"));
}

// The checker itself must tell a broken batch from a good one.
TEST_F(split_test, RnewsCheckerRejectsBrokenBatches) {
  struct CheckerCase {
    std::string batch;
    std::size_t entries;  // when it parses
    bool parses;
  };
  const CheckerCase cases[] = {
      {"", 0, true},
      {"#! rnews 3\nabc#! rnews 0\n", 2, true},
      {"#! rnews 4\nabc", 0, false},    // too short
      {"#! rnews 2\nabc", 0, false},    // a byte left that is no batch line
      {"#! rnews x\nabc", 0, false},    // no length
      {"#! rnews 3 \nabc", 0, false},   // no line feed behind the length
      {"#!rnews 3\nabc", 0, false},     // not the batch line
      {"\n#! rnews 3\nabc", 0, false},  // text before the first batch line
  };
  for (const CheckerCase& t : cases) {
    SCOPED_TRACE(::testing::PrintToString(t.batch));
    RnewsBatch batch = ParseRnews(t.batch);
    EXPECT_EQ(t.parses, batch.failure.empty()) << batch.failure;
    if (t.parses) {
      EXPECT_EQ(t.entries, batch.entries.size());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"abc", ""}),
            ParseRnews("#! rnews 3\nabc#! rnews 0\n").entries);
}

// The counter is wide: no wrap after 32767, one digit more at 1000 and
// 10000, and the batch line's length grows with it.
TEST_F(split_test, MoreThan32767Entries) {
  constexpr int COUNT = 33000;
  std::string text = "Subject: Big digest\n\n====\n";
  std::string expected;
  for (int i = 1; i <= COUNT; ++i) {
    text += "a\n-\n";
    expected += Entry(
        "X-Digest-Subject: Big digest\nNewsGroups: test.digest\n"
        "Message-Id: <" +
        Counter(i) + ">\na\n");
  }
  text += "last\n";
  SplitResult r = Split(StdConfig, text, {"-T"});
  ExpectBatch(r, expected);

  RnewsBatch batch = ParseRnews(r.batch);
  ASSERT_EQ(static_cast<std::size_t>(COUNT), batch.entries.size());
  const std::string head =
      "X-Digest-Subject: Big digest\nNewsGroups: test.digest\n";
  EXPECT_EQ(head + "Message-Id: <001>\na\n", batch.entries[0]);
  EXPECT_EQ(73u, batch.entries[0].size());
  EXPECT_EQ(head + "Message-Id: <999>\na\n", batch.entries[998]);
  EXPECT_EQ(head + "Message-Id: <1000>\na\n", batch.entries[999]);
  EXPECT_EQ(74u, batch.entries[999].size());
  EXPECT_EQ(head + "Message-Id: <10000>\na\n", batch.entries[9999]);
  EXPECT_EQ(head + "Message-Id: <32767>\na\n", batch.entries[32766]);
  EXPECT_EQ(head + "Message-Id: <32768>\na\n", batch.entries[32767]);
  EXPECT_EQ(75u, batch.entries[32767].size());
  EXPECT_EQ(head + "Message-Id: <33000>\na\n", batch.entries.back());
  EXPECT_NE(std::string::npos, r.progress.find("\rWriting 32768 messages."));
}

// A full device: the error is reported once, after the progress texts of
// the entries written so far, and the run fails.
TEST_F(split_test, WriteErrorIsReported) {
  std::string many = "Subject: Big digest\n\n====\n";
  for (int i = 0; i < 3000; ++i) many += "a\n-\n";
  many += "last\n";
  struct FullCase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    std::size_t entries;
    bool stops_early;  // at the first entry whose write failed
  };
  const FullCase cases[] = {
      {"a small batch, failing when flushed", Packet({BaseDigest}), {}, 2,
       false},
      {"a batch larger than any buffer", many, {"-T"}, 3000, true},
  };
  const std::string error = "Error writing output: No space left on device\n";
  dir.Write("cfg", StdConfig);
  for (const FullCase& t : cases) {
    SCOPED_TRACE(t.name);
    dir.Write("in", t.input);
    std::vector<std::string> args = {"cfg", "in", "/dev/full"};
    args.insert(args.end(), t.options.begin(), t.options.end());
    RunResult r = RunVortle(dir, args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    // Banner, then progress for 1 to all entries, then the error once.
    const std::size_t k =
        static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\r'));
    EXPECT_LE(1u, k);
    EXPECT_GE(t.entries, k);
    // A run that wrote on after the device was full would only notice at
    // the end, having announced every entry.
    if (t.stops_early) {
      EXPECT_GT(t.entries, k);
    }
    // The error starts a line of its own behind the progress text.
    EXPECT_TRUE(SameBytes(Banner + Progress(k) + "\n" + error, r.err));
  }

  // Nothing to write: nothing fails.
  dir.Write("in", Packet({Lunch()}));
  RunResult r = RunVortle(dir, {"cfg", "in", "/dev/full"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner, r.err);
}

// The bundled configuration on the bundled packet: the lunch and the sale
// are no digests; the digest yields three articles, and its trailer none.
TEST_F(split_test, BundledExample) {
  const std::string head =
      "X-Digest-Subject: Info-Widgets Digest V3 #42\n"
      "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
      "NewsGroups: local.info-widgets\n";
  const std::string expected =
      Entry(head +
            "Message-Id: <001digest.v3n42@lists.example.org>\n"
            "Date: Sun, 20 Dec 2026 10:11:12 +0000\n"
            "From: Alice Arbour <alice@example.net>\n"
            "Subject: Re: Sprocket sizes\n"
            "Message-ID: <a1@example.net>\n"
            "\n"
            "Bob wrote:\n"
            "> Does anyone still make 17-tooth sprockets?\n"
            "\n"
            "The shop on Mill Street had a box of them last spring.\n"
            "\n"
            "Alice\n"
            "\n") +
      Entry(head +
            "Message-Id: <002digest.v3n42@lists.example.org>\n"
            "Date: Sun, 20 Dec 2026 12:30:00 +0000\n"
            "From: Carol Cog <carol@example.com>\n"
            "Subject: Re: Sprocket sizes\n"
            "Message-ID: <c7@example.com>\n"
            "\n"
            "Seconded.  Ask for the old catalogue, they are not on the "
            "shelf.\n"
            "\n") +
      Entry(head +
            "Message-Id: <003digest.v3n42@lists.example.org>\n"
            "Date: Sun, 20 Dec 2026 18:05:41 +0000\n"
            "From: Dave Dowel <dave@example.org>\n"
            "Subject: Polishing brass widgets\n"
            "Message-ID: <d3@example.org>\n"
            "\n"
            "Lemon juice and salt, then a soft cloth.  Never steel wool.\n"
            "\n"
            "-- \n"
            "Dave\n"
            "\n");
  const std::string examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";
  RunResult r =
      RunVortle(dir, {examples + "classic.cfg", examples + "packet.soup", "-"});
  ExpectBatch(r, expected, r.out);
  EXPECT_EQ(3u, ParseRnews(r.out).entries.size());

  // The digest alone, as plain text, gives the same batch.
  r = RunVortle(dir, {examples + "classic.cfg", examples + "info-widgets.txt",
                      "-", "-T"});
  ExpectBatch(r, expected, r.out);
}

}  // namespace
}  // namespace vortle
