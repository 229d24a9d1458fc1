// The mbox sink (-M): the From line of each message, mboxrd quoting cut
// anywhere by the input buffer, what a named mbox held before kept byte
// for byte, its two locks, the outputs it refuses, and failed writes and
// input that ends inside a message: no half message stays. Python's
// mailbox module reads every mbox back, message by message.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entry.h"
#include "files.h"
#include "line_reader.h"
#include "mail_output.h"
#include "process.h"
#include "sink.h"
#include "sink_gather.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::MaildirMessages;
using testing::MboxRead;
using testing::Packet;
using testing::Progress;
using testing::ReadMbox;
using testing::RunCommand;
using testing::RunResult;
using testing::RunVortle;
using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;
using testing::StartVortle;
using testing::StillRunning;
using testing::Stdin;
using testing::WaitExit;

const std::string SourceDir = VORTLE_SOURCE_DIR;

const std::string Config =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=local.test\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";

// A digest of `articles`, each behind a "----" line, with its own header
// block `headers`.
std::string Digest(const std::vector<std::string>& articles,
                   const std::string& headers =
                       "From: List <list@example.org>\n"
                       "Subject: The digest\n"
                       "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
                       "Message-ID: <d1@lists.example.org>\n") {
  std::string digest = headers + "\n====\n";
  for (const std::string& article : articles) digest += article + "----\n";
  return digest + "last\n";
}

// An article with its own From and Date.
std::string Article(const std::string& from, const std::string& date,
                    const std::string& body = "Body\n") {
  return "From: " + from + "\nSubject: S\nDate: " + date +
         "\nMessage-ID: <a@example.net>\n\n" + body;
}

// A mail that the configuration takes for no digest.
std::string Ordinary(int n) {
  return "From: someone" + std::to_string(n) +
         "@example.net\nSubject: Lunch on day " + std::to_string(n) +
         "\nMessage-Id: <lunch" + std::to_string(n) +
         "@example.net>\n\nShall we meet at noon?\n\nFrom the canteen,\n"
         "Someone\n";
}

// `text` quoted as mboxrd quotes: one more ">" in front of every line that
// is "From " behind nothing but ">"s.
std::string Quoted(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    const std::size_t f = line.find_first_not_of('>');
    if (f != std::string::npos && line.compare(f, 5, "From ") == 0) out += '>';
    out += line;
    at = end;
  }
  return out;
}

class sink_mbox_test : public ::testing::Test {
 protected:
  // The mbox that an in-process run of `input` leaves in "out", which
  // holds `before` when the run begins.
  std::string Mbox(const std::string& input,
                   std::vector<std::string> options = {},
                   const std::string& before = "") {
    std::filesystem::remove(dir.Path("out"));
    if (!before.empty()) dir.Write("out", before);
    options.push_back("-M");
    options.push_back("--fixed-time");
    SplitResult r = SplitInProcess(dir, Config, input, options);
    EXPECT_FALSE(r.failure.Failed()) << r.failure.Kind;
    return r.batch;
  }
  ScratchDir dir;
};

// The first line of each message: "From ", the address of the From that
// the mail carries, and its Date in UTC as asctime writes it.
TEST_F(sink_mbox_test, FromLines) {
  const std::string date = "Sun, 20 Dec 2026 10:00:00 +0000";
  struct FromCase {
    const char* name;
    std::string digest;
    std::string from_line;
  };
  const FromCase cases[] = {
      // the address
      {"a name and the address in brackets",
       Digest({Article("Alice Arbour <alice@example.net>", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"the address and a comment",
       Digest({Article("alice@example.net (Alice Arbour)", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"a quoted name with brackets and a comma in it",
       Digest({Article("\"Arbour, A. <x>\" <alice@example.net>", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"no brackets: the first word with an @",
       Digest({Article("Alice Arbour alice@example.net", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"a comment in front", Digest({Article("(the list) bob@example.org", date)}),
       "From bob@example.org Sun Dec 20 10:00:00 2026"},
      {"no address at all: the first word", Digest({Article("Alice Arbour", date)}),
       "From Alice Sun Dec 20 10:00:00 2026"},
      {"empty brackets", Digest({Article("<>", date)}),
       "From MAILER-DAEMON Sun Dec 20 10:00:00 2026"},
      {"folded onto a continuation line",
       Digest({Article("Alice Arbour\n <alice@example.net>", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"a single word, tabs around it",
       Digest({Article("\talice@example.net\t", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"a single word with a byte no address takes",
       Digest({Article("alice\x01@example.net", date)}),
       "From alice@example.net Sun Dec 20 10:00:00 2026"},
      {"an empty From gives way to the next",
       Digest({Article("\nFrom: bob@example.org", date)}),
       "From bob@example.org Sun Dec 20 10:00:00 2026"},
      // A NUL ends the header block in front of its line: the Date behind
      // it is the body's.
      {"a continuation line with a NUL is no part of the From",
       Digest({Article(
           "Alice\n <alice" + std::string(1, '\0') + "@example.net>", date)}),
       "From Alice Mon Dec 21 08:00:00 2026"},
      {"nor is one whose NUL lies further on than a line is read at once",
       Digest({Article("Alice\n <alice@example.net>" + std::string(2100, ' ') +
                           std::string(1, '\0'),
                       date)}),
       "From Alice Mon Dec 21 08:00:00 2026"},
      {"the From that the digest lends",
       Digest({"Subject: S\nDate: " + date + "\n\nBody\n"}),
       "From list@example.org Sun Dec 20 10:00:00 2026"},
      {"neither has one",
       Digest({"Subject: S\nDate: " + date + "\n\nBody\n"},
              "Subject: The digest\nDate: Mon, 21 Dec 2026 08:00:00 +0000\n"),
       "From unknown@digest.invalid Sun Dec 20 10:00:00 2026"},
      // the date
      {"another zone, and a day of one digit",
       Digest({Article("a@example.net", "Sat, 5 Dec 2026 23:30:00 -0500")}),
       "From a@example.net Sun Dec  6 04:30:00 2026"},
      {"a Date that is not read: the digest's",
       Digest({Article("a@example.net", "yesterday")}),
       "From a@example.net Mon Dec 21 08:00:00 2026"},
      {"a Date that is not read gives way to the next",
       Digest({Article("a@example.net",
                       "yesterday\nDate: Sat, 5 Dec 2026 23:30:00 -0500")}),
       "From a@example.net Sun Dec  6 04:30:00 2026"},
      {"a Date folded onto a continuation line",
       Digest({Article("a@example.net", "Sat, 5 Dec 2026\n 23:30:00 -0500")}),
       "From a@example.net Sun Dec  6 04:30:00 2026"},
      {"no Date anywhere: the time of the run",
       Digest({"From: a@example.net\nSubject: S\n\nBody\n"},
              "Subject: The digest\n"),
       "From a@example.net Fri Dec 25 00:00:00 2026"},
  };
  for (const FromCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string mbox = Mbox(Packet({t.digest}));
    EXPECT_EQ(t.from_line, mbox.substr(0, mbox.find('\n')));
    EXPECT_EQ(1u, ReadMbox(dir, dir.Path("out")).messages.size());
  }
}

// The whole message as the file holds it: the From line, the mail with
// its From lines quoted, the line end it lacks, and the blank line.
TEST_F(sink_mbox_test, Quoting) {
  struct QuoteCase {
    const char* name;
    std::string body;    // the article's body
    std::string stored;  // as the mbox holds it, the blank line left out
  };
  const QuoteCase cases[] = {
      {"a From line", "From here\n", ">From here\n"},
      {"quoted ones get one more", ">From here\n>>From there\n",
       ">>From here\n>>>From there\n"},
      {"only a line start counts", "x From a\n >From b\nx>From c\n",
       "x From a\n >From b\nx>From c\n"},
      {"nor a From without its space", "From\nFrom:\n>Frog\n",
       "From\nFrom:\n>Frog\n"},
      {"a From line behind a CR LF", "a\r\nFrom b\r\n", "a\r\n>From b\r\n"},
      {"a last line without its line end gets one", "last >From x",
       "last >From x\n"},
  };
  const std::string head =
      "From: a@example.net\nSubject: S\nDate: Sun, 20 Dec 2026 10:00:00 "
      "+0000\nMessage-ID: <a@example.net>\n\n";
  const std::string added =
      "X-Digest-Subject: The digest\n"
      "X-Digest-Date: Mon, 21 Dec 2026 08:00:00 +0000\n";
  for (const QuoteCase& t : cases) {
    SCOPED_TRACE(t.name);
    // A text digest: its last article ends where the file does.
    const std::string text = Digest({}).substr(0, Digest({}).find("====\n") + 5) +
                             head + t.body;
    EXPECT_TRUE(SameBytes("From a@example.net Sun Dec 20 10:00:00 2026\n" +
                              added + head + t.stored + "\n",
                          Mbox(text, {"-T"})));
    const MboxRead read = ReadMbox(dir, dir.Path("out"));
    ASSERT_EQ(1u, read.messages.size()) << read.error;
  }
}

// The input buffer cuts the bytes anywhere: at a line start, inside the
// ">"s, inside "From ". Each article begins one byte further on, so that
// a cut falls on every place of the lines in turn.
TEST_F(sink_mbox_test, QuotingCutAnywhere) {
  const std::string lines =
      "From a\n>From b\n>>From c\nFrom\n>>Fro\nFrom:\nFr\n>\n\nFrom d\n"
      ">>>>>>>>>>>>>>>>>>>>From e\n";
  std::vector<std::string> articles;
  std::string body;
  for (int shift = 0; shift < 70; ++shift) {
    articles.push_back("Subject: S" + std::string(static_cast<std::size_t>(shift), 'x') +
                       "\n\n" + lines + lines);
    body += Quoted(lines + lines);
  }
  for (const char* buffer : {"--small-buffer", "--fixed-time"}) {
    SCOPED_TRACE(buffer);
    const std::string mbox = Mbox(Packet({Digest(articles)}), {buffer});
    const MboxRead read = ReadMbox(dir, dir.Path("out"));
    ASSERT_EQ(articles.size(), read.messages.size()) << read.error;
    for (std::size_t i = 0; i < articles.size(); ++i) {
      SCOPED_TRACE(i);
      // The mail read back ends with the article, unquoted.
      const std::string& got = read.messages[i];
      ASSERT_LE(articles[i].size(), got.size());
      EXPECT_TRUE(SameBytes(articles[i],
                            got.substr(got.size() - articles[i].size())));
    }
    // And the file holds it quoted: each message's body, up to the blank
    // line that ends it, is the article's quoted, and no line of it
    // begins a message.
    std::string stored;
    std::size_t at = 0;
    for (std::size_t i = 0; i < articles.size(); ++i) {
      ASSERT_EQ(0u, mbox.compare(at, 5, "From "));
      const std::size_t end = mbox.find("\n\nFrom ", at);
      const std::string message =
          mbox.substr(at, (end == std::string::npos ? mbox.size() - 1 : end + 1) - at);
      stored += message.substr(message.find("\n\n") + 2);
      at = end == std::string::npos ? mbox.size() : end + 2;
    }
    EXPECT_TRUE(SameBytes(body, stored));
  }
}

// The search for lines to quote goes from one "F" to the next; a byte at
// a time, every line start is looked at. Both find the same line starts
// from every place in bytes made of what those lines are made of: "F"s
// that begin a line or not, runs of ">", CR LF, a line of ">"s or an "F"
// at the end, where the next bytes decide.
TEST(FromQuoting, CandidatesAsAByteAtATime) {
  struct CandidateCase {
    const char* name;
    std::string bytes;
    std::size_t from, want;
  };
  const CandidateCase cases[] = {
      {"an F behind a LF", "ab\nFrom x", 1, 3},
      {"behind >s", "ab\n>>>Fx", 1, 3},
      {"an F inside a line is none", "ab\nxF\n>x\n", 1, 9},
      {"nor a > line with no F", "a\n> x\n>>y\n", 1, 10},
      {"the >s reach the end", "a\n>>", 1, 2},
      {"an F as the last byte", "a\nF", 1, 2},
      {"a LF as the last byte: the line is the next bytes'", "a\n", 1, 2},
      {"the line start at `from` counts", "a\nFrom", 2, 2},
      {"one behind it does not", "a\nFrom", 3, 6},
      {"from 0: the caller knows the first line start", "From\nFr", 0, 5},
      {"behind a CR LF", "a\r\n>From", 1, 3},
      {"nothing", "", 0, 0},
  };
  for (const CandidateCase& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.want,
              NextQuoteCandidate(t.bytes.data(), t.from, t.bytes.size()));
    EXPECT_EQ(t.want,
              NextQuoteCandidatePlain(t.bytes.data(), t.from, t.bytes.size()));
  }
  std::mt19937_64 random(25);
  const char alphabet[] = "\n\n>>>FFrom x\r";
  for (int round = 0; round < 4000; ++round) {
    std::string bytes(random() % 200, ' ');
    // Long stretches without an F too, so that the search skips far.
    const bool sparse = random() % 2 == 0;
    for (char& c : bytes) {
      c = sparse && random() % 8 != 0
              ? 'x'
              : alphabet[random() % (sizeof alphabet - 1)];
    }
    for (std::size_t from = 0; from <= bytes.size(); ++from) {
      const std::size_t fast =
          NextQuoteCandidate(bytes.data(), from, bytes.size());
      const std::size_t plain =
          NextQuoteCandidatePlain(bytes.data(), from, bytes.size());
      if (fast != plain) {
        ADD_FAILURE() << ::testing::PrintToString(bytes) << " from " << from
                      << ": " << fast << " and, a byte at a time, " << plain;
        return;
      }
    }
  }
}

// What a gather wrote to a file of its own.
class GatherFile {
 public:
  GatherFile() : file_(std::tmpfile()) { gather_.Start(fileno(file_)); }
  ~GatherFile() { std::fclose(file_); }
  GATHER& gather() { return gather_; }
  std::string Written() {
    gather_.Write();
    std::string bytes(
        static_cast<std::size_t>(lseek(fileno(file_), 0, SEEK_END)), '\0');
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
              pread(fileno(file_), bytes.data(), bytes.size(), 0));
    return bytes;
  }

 private:
  std::FILE* file_;
  static GATHER gather_;  // too large for the stack
};
GATHER GatherFile::gather_;

// A message cut into pieces anywhere, each handed on where it lies or
// copied as text, is quoted as its lines are, with the line end a last
// line lacks: the quoting against Quoted(), with both searches. The cuts
// fall inside "From ", inside runs of ">", between CR and LF and at line
// starts; the lines are short and long.
TEST(FromQuoting, PiecesCutAnywhere) {
  const char* const lines[] = {
      "From a\n",   ">From b\n",  ">>>>From c\n", "From\n",
      "From:\n",    "Fro",        ">\n",          ">",
      "\n",         "From d\r\n", ">>Fr",         "x From e\n",
      " >From f\n", "F",          "From  g\n",    "> reply\n",
  };
  std::mt19937_64 random(1798156800);
  for (int round = 0; round < 3000; ++round) {
    std::string message;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      message += random() % 4 == 0
                     ? std::string(random() % 150, 'x') + "\n"
                     : lines[random() % (sizeof lines / sizeof lines[0])];
    }
    std::vector<std::pair<std::size_t, bool>> cuts;  // length, as text
    for (std::size_t at = 0; at < message.size();) {
      std::size_t length = random() % 4 == 0 ? random() % 90 : random() % 7;
      if (length > message.size() - at) length = message.size() - at;
      cuts.push_back({length, random() % 2 == 0});
      at += length;
    }
    std::string want = Quoted(message);
    if (!message.empty() && message.back() != '\n') want += '\n';
    for (const bool plain : {false, true}) {
      GatherFile file;
      FROM_QUOTING quoting;
      quoting.Plain = plain;
      quoting.Start();
      std::size_t at = 0;
      for (const auto& [length, text] : cuts) {
        quoting.Put(file.gather(), message.data() + at, length, text);
        at += length;
      }
      quoting.End(file.gather());
      const std::string got = file.Written();
      if (got != want) {
        ADD_FAILURE() << (plain ? "a byte at a time" : "from F to F") << ", "
                      << ::testing::PrintToString(message) << " in "
                      << cuts.size() << " pieces: want "
                      << ::testing::PrintToString(want) << ", got "
                      << ::testing::PrintToString(got);
        return;
      }
    }
  }
}

// A classic digest whose articles hold lines that begin with "From ",
// quoted ones, and an article whose lines end in CR LF.
const std::string FromDigest =
    "From: list-request@example.org\n"
    "Subject: Info-Gears Digest V1 #7\n"
    "Date: Tue, 22 Dec 2026 08:00:00 +0000\n"
    "Message-Id: <gears.v1n7@example.org>\n"
    "\n"
    "Today's Topics: two\n" +
    std::string(70, '-') +
    "\n\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "From: Ann <ann@example.net>\n"
    "Subject: Gear ratios\n"
    "\n"
    "From the manual:\n"
    "\n"
    "From now on, three to one.\n"
    ">From a quoted line\n"
    ">>From a line quoted twice\n"
    "\n" +
    std::string(30, '-') +
    "\n\n"
    "Date: Mon, 21 Dec 2026 10:00:00 +0100\r\n"
    "From: bob@example.net (Bob)\r\n"
    "Subject: Re: Gear ratios\r\n"
    "\r\n"
    "From me: agreed.\r\n"
    "\n" +
    std::string(30, '-') +
    "\n\n"
    "End of Info-Gears Digest V1 #7\n"
    "******************************\n";

// Python's mailbox module reads the mbox message by message, and every
// message is byte for byte the file that -D delivers for it.
TEST_F(sink_mbox_test, ReadBackAsTheMaildirHoldsThem) {
  dir.Write("cfg", ScratchDir::ReadFile(SourceDir + "/examples/classic.cfg"));
  dir.Write("in", Packet({Ordinary(1),
                          ScratchDir::ReadFile(SourceDir +
                                               "/examples/info-widgets.txt"),
                          Ordinary(2), FromDigest}));
  RunResult r = RunVortle(dir, {"cfg", "in", "box", "-M"});
  ASSERT_EQ(0, r.status) << r.err;
  r = RunVortle(dir, {"cfg", "in", "md", "-D"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> delivered = MaildirMessages(dir.Path("md"));
  const MboxRead read = ReadMbox(dir, dir.Path("box"));
  ASSERT_EQ(5u, delivered.size());
  EXPECT_EQ(delivered, read.messages) << read.error;
  EXPECT_EQ((std::vector<std::string>{
                "alice@example.net Sun Dec 20 10:11:12 2026",
                "carol@example.com Sun Dec 20 12:30:00 2026",
                "dave@example.org Sun Dec 20 18:05:41 2026",
                "ann@example.net Mon Dec 21 09:00:00 2026",
                "bob@example.net Mon Dec 21 09:00:00 2026"}),
            read.from_lines);
  // The lines that begin with "From " are quoted in the file, and only
  // they.
  const std::string box = dir.Read("box");
  for (const char* line :
       {"\n>From the manual:\n", "\n>From now on,", "\n>>From a quoted",
        "\n>>>From a line quoted twice", "\n>From me: agreed.\r\n"}) {
    EXPECT_NE(std::string::npos, box.find(line)) << line;
  }
  EXPECT_EQ(5u, ReadMbox(dir, dir.Path("box")).from_lines.size());
}

// A named mbox is delivered into: what it held stays byte for byte, and
// its end gets the line ends that make a blank line in front of the first
// From line.
TEST_F(sink_mbox_test, AppendsBehindWhatWasThere) {
  const std::string digest = Digest(
      {Article("a@example.net", "Sun, 20 Dec 2026 10:00:00 +0000",
               "From the top\n")});
  const std::string alone = Mbox(Packet({digest}));
  ASSERT_EQ(0u, alone.rfind("From a@example.net ", 0));
  // An mbox as Python's mailbox module writes it.
  ScratchDir other;
  RunResult w = RunCommand(
      other, "python3",
      {SourceDir + "/tests/mail_writer.py", "mbox", other.Path("py"),
       other.Write("m0", Ordinary(1)), other.Write("m1", Ordinary(2))},
      other.Path(""));
  ASSERT_EQ(0, w.status) << w.err;
  const std::string python = other.Read("py");
  struct AppendCase {
    const char* name;
    std::string before;
    std::string separator;
    std::size_t messages;  // what Python reads in it before
    // The line end that the old last message gains, read back: its bytes
    // stay, and the separator behind them ends its last line.
    std::string gains = "";
  };
  const AppendCase cases[] = {
      {"empty", "", "", 0},
      {"written by Python's mailbox module", python,
       python.size() > 1 && python.compare(python.size() - 2, 2, "\n\n") == 0
           ? ""
           : "\n",
       2},
      {"ending in a blank line", "From x Mon Dec 21 08:00:00 2026\nA\n\n", "", 1},
      {"ending in a line end", "From x Mon Dec 21 08:00:00 2026\nA\n", "\n", 1},
      {"ending in a line without its line end",
       "From x Mon Dec 21 08:00:00 2026\nA", "\n\n", 1, "\n"},
  };
  for (const AppendCase& t : cases) {
    SCOPED_TRACE(t.name);
    const MboxRead old_read =
        t.messages > 0 ? ReadMbox(dir, dir.Write("old", t.before)) : MboxRead{};
    ASSERT_EQ(t.messages, old_read.messages.size()) << old_read.error;
    const std::string got = Mbox(Packet({digest}), {}, t.before);
    EXPECT_TRUE(SameBytes(t.before + t.separator + alone, got));
    const MboxRead read = ReadMbox(dir, dir.Path("out"));
    ASSERT_EQ(t.messages + 1, read.messages.size()) << read.error;
    for (std::size_t i = 0; i < t.messages; ++i) {
      EXPECT_TRUE(SameBytes(
          old_read.messages[i] + (i + 1 == t.messages ? t.gains : ""),
          read.messages[i]));
    }
  }
  // A second run appends again; and the file stays the mail's own.
  Mbox(Packet({digest}), {}, alone);
  EXPECT_TRUE(SameBytes(alone + alone, dir.Read("out")));
  struct stat file;
  ASSERT_EQ(0, stat(dir.Path("out").c_str(), &file));
  std::filesystem::remove(dir.Path("out"));
  Mbox(Packet({digest}));
  ASSERT_EQ(0, stat(dir.Path("out").c_str(), &file));
  EXPECT_EQ(0600u, file.st_mode & 0777);
}

// "-" is the standard output, written as it stands: no lock, nothing of
// its old end looked at.
TEST_F(sink_mbox_test, StandardOutput) {
  const std::string input = Packet({Digest(
      {Article("a@example.net", "Sun, 20 Dec 2026 10:00:00 +0000")})});
  const std::string named = Mbox(input);
  dir.Write("cfg", Config);
  dir.Write("in", input);
  RunResult r = RunVortle(dir, {"cfg", "in", "-", "-M"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner + Progress(1), r.err);
  EXPECT_TRUE(SameBytes(named, r.out));
  EXPECT_FALSE(dir.Exists("-.lock"));
}

// A named output that is no regular file is refused before anything is
// opened or written; so is the input itself, which the mail would feed.
TEST_F(sink_mbox_test, RefusedOutputs) {
  dir.Write("cfg", Config);
  const std::string mbox = "From a Mon Dec 21 08:00:00 2026\n" +
                           Digest({Article("a@b.example", "D")});
  dir.Write("in", Packet({Digest({Article("a@b.example", "D")})}));
  dir.Write("in.mbox", mbox);
  std::filesystem::create_directory(dir.Path("folder"));
  ASSERT_EQ(0, mkfifo(dir.Path("fifo").c_str(), 0600));
  struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const RefusedCase cases[] = {
      {"a folder", {"cfg", "in", "folder", "-M"},
       "The output \"folder\" is no mbox file: it is not a regular file.\n"},
      // Opened, it would wait for a reader that never comes.
      {"a named pipe", {"cfg", "in", "fifo", "-M"},
       "The output \"fifo\" is no mbox file: it is not a regular file.\n"},
      {"a device", {"cfg", "in", "/dev/null", "-M"},
       "The output \"/dev/null\" is no mbox file: it is not a regular "
       "file.\n"},
      {"the input", {"cfg", "in.mbox", "in.mbox", "-M"},
       "The output \"in.mbox\" is the input file; it would be overwritten.\n"},
  };
  for (const RefusedCase& t : cases) {
    SCOPED_TRACE(t.name);
    RunResult r = RunVortle(dir, t.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + t.message, r.err);
    EXPECT_FALSE(dir.Exists(t.args[2] + ".lock"));
  }
  EXPECT_EQ(mbox, dir.Read("in.mbox"));
}

class MboxLocks : public sink_mbox_test {
 protected:
  void SetUp() override {
    dir.Write("cfg", Config);
    dir.Write("in", Packet({Digest({Article(
                        "a@example.net", "Sun, 20 Dec 2026 10:00:00 +0000")})}));
    dir.Write("box", old);
  }
  // Starts a run into "box"; after a while in which a run that did not
  // wait would have ended, checks that it waits and has written nothing.
  pid_t StartWaiting() {
    const pid_t pid = StartVortle(dir, {"cfg", "in", "box", "-M"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = -1;
    EXPECT_TRUE(StillRunning(pid, status)) << "ended with " << status;
    EXPECT_EQ(old, dir.Read("box"));
    return pid;
  }
  // What the box holds once the run has appended its message.
  void ExpectDelivered() {
    const MboxRead read = ReadMbox(dir, dir.Path("box"));
    EXPECT_EQ(2u, read.messages.size()) << read.error;
    EXPECT_EQ(0u, dir.Read("box").rfind(old, 0));
    EXPECT_FALSE(dir.Exists("box.lock"));
  }
  const std::string old = "From x Mon Dec 21 08:00:00 2026\nOld mail\n\n";
};

// A lock file that a running program holds: the run waits until it goes.
TEST_F(MboxLocks, WaitsForTheLockFile) {
  dir.Write("box.lock", std::to_string(getpid()) + "\n");
  const pid_t pid = StartWaiting();
  std::filesystem::remove(dir.Path("box.lock"));
  EXPECT_EQ(0, WaitExit(pid, 30));
  ExpectDelivered();
}

// flock held on the mbox: the same.
TEST_F(MboxLocks, WaitsForFlock) {
  const int fd = open(dir.Path("box").c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  const pid_t pid = StartWaiting();
  close(fd);
  EXPECT_EQ(0, WaitExit(pid, 30));
  ExpectDelivered();
}

// A lock file of a program that is gone, or far older than a delivery
// takes, is taken over at once.
TEST_F(MboxLocks, StaleLockFiles) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  struct StaleCase {
    const char* name;
    std::string text;
    bool old;
  };
  const StaleCase cases[] = {
      {"its process is gone", std::to_string(gone) + "\n", false},
      {"ten minutes old", std::to_string(getpid()) + "\n", true},
      {"empty and old", "", true},
  };
  for (const StaleCase& t : cases) {
    SCOPED_TRACE(t.name);
    dir.Write("box", old);
    dir.Write("box.lock", t.text);
    if (t.old) {
      const timespec times[2] = {{std::time(nullptr) - 600, 0},
                                 {std::time(nullptr) - 600, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, dir.Path("box.lock").c_str(), times, 0));
    }
    RunResult r = RunVortle(dir, {"cfg", "in", "box", "-M"});
    EXPECT_EQ(0, r.status) << r.err;
    ExpectDelivered();
  }
}

// A lock that is not let go: the run gives up after its bound, having
// written nothing, and leaves the other program's lock file alone.
TEST_F(MboxLocks, GivesUpOnALockThatStays) {
  const std::string mine = std::to_string(getpid()) + "\n";
  dir.Write("box.lock", mine);
  RunResult r = RunVortle(dir, {"cfg", "in", "box", "-M"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner +
                "The mbox \"box\" stays locked by another program; nothing "
                "was written.\n",
            r.err);
  EXPECT_EQ(old, dir.Read("box"));
  EXPECT_EQ(mine, dir.Read("box.lock"));
}

// The lock file goes when the run ends, also on an error; where the
// folder takes none (here: its name would be too long), the run goes on
// without it.
TEST_F(MboxLocks, LockFileGoesWithTheRun) {
  RunResult r = RunVortle(dir, {"cfg", "missing", "box", "-M"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Cannot open \"missing\": No such file or directory\n",
            r.err);
  EXPECT_EQ(old, dir.Read("box"));
  EXPECT_FALSE(dir.Exists("box.lock"));

  const std::string name(253, 'b');  // and ".lock" is more than 255 bytes
  dir.Write(name, old);
  r = RunVortle(dir, {"cfg", "in", name, "-M"});
  EXPECT_EQ(0, r.status) << r.err;
  const MboxRead read = ReadMbox(dir, dir.Path(name));
  EXPECT_EQ(2u, read.messages.size()) << read.error;
}

// A write that fails (a file size limit, a full device): status 1, and a
// named mbox holds what it held and the messages written whole, no part
// of the one that failed.
TEST_F(sink_mbox_test, FailedWritesLeaveWholeMessages) {
  std::vector<std::string> articles;
  for (int i = 0; i < 40; ++i)
    articles.push_back(Article("a" + std::to_string(i) + "@example.net",
                               "Sun, 20 Dec 2026 10:00:00 +0000",
                               std::string(3000, 'x') + "\n"));
  const std::string input = Packet({Digest(articles)});
  const std::string old = "From x Mon Dec 21 08:00:00 2026\nOld mail\n\n";
  const std::string whole = Mbox(input, {}, old);
  ASSERT_EQ(41u, ReadMbox(dir, dir.Path("out")).messages.size());
  dir.Write("cfg", Config);
  dir.Write("in", input);

  dir.Write("box", old);
  Stdin limited;
  limited.max_file_size = 60000;
  RunResult r = RunVortle(dir, {"cfg", "in", "box", "-M"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("\nError writing output: File too large\n"))
      << r.err;
  const std::string cut = dir.Read("box");
  // A prefix of the whole mbox that ends behind a message's blank line.
  EXPECT_LT(old.size(), cut.size());
  EXPECT_GE(60000u, cut.size());
  EXPECT_EQ(0u, whole.rfind(cut, 0));
  EXPECT_EQ(0u, whole.compare(cut.size(), 5, "From "));
  const MboxRead read = ReadMbox(dir, dir.Path("box"));
  EXPECT_LT(1u, read.messages.size()) << read.error;
  EXPECT_FALSE(dir.Exists("box.lock"));

  Stdin full = Stdin::From("/dev/null");
  full.out_to = "/dev/full";
  r = RunVortle(dir, {"cfg", "in", "-", "-M"}, full);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("\nError writing output: No space left on device\n"))
      << r.err;
}

// The sink itself, on input that ends inside a message's piece (another
// program truncated the input): the message goes, whether all of it still
// waited or the buffer's refills had written a part of it.
class MboxSinkAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    vortle::Run = RunState{};
    path = dir.Path("box");
    vortle::Run.OutFile = path.c_str();
    vortle::Run.InFile = "";
  }
  void TearDown() override {
    if (Output != nullptr) std::fclose(Output);
    Output = nullptr;
    Input.Close();
    vortle::Run = RunState{};
  }
  // An entry of the text `head` and the input from `from` to `to`.
  static void Compose(ENTRY& entry, const std::string& head, OFFSET from,
                      OFFSET to) {
    entry.TextLength = 0;
    entry.SegmentCount = 0;
    AppendTextBytes(entry, head.data(), head.size());
    AppendPiece(entry, from, to);
  }
  ScratchDir dir;
  std::string path;
};

TEST_F(MboxSinkAlone, InputEndsInsideAMessage) {
  struct EndCase {
    const char* name;
    std::size_t size;  // of the input
    OFFSET from, to;   // the second message's piece
  };
  const EndCase cases[] = {
      // No read is tried, so nothing is written before the failure.
      {"the input cannot be placed at it: all of it waits", 3000, -1, 10},
      // The read that finds the end flushes first.
      {"it ends behind the end of the input", 3000, 100, 4000},
      {"refills wrote a part of it", 1 << 20, 100, 3 << 20},
  };
  static ENTRY entry;
  for (const EndCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove(path);
    const std::string in = dir.Write("in", std::string(t.size, 'y'));
    Input.Attach(open(in.c_str(), O_RDONLY));
    ASSERT_FALSE(MboxSink.OpenNamed().Failed());
    MboxSink.Start();
    vortle::Run.EnvelopeDate = 0;
    std::snprintf(vortle::Run.EnvelopeFrom.data(), vortle::Run.EnvelopeFrom.size(), "a@b");
    Compose(entry, "Subject: one\n\n", 0, 100);
    ASSERT_FALSE(MboxSink.Put(entry).Failed());
    Compose(entry, "Subject: two\n\n", t.from, t.to);
    EXPECT_EQ(INPUT_ENDED, MboxSink.Put(entry).Kind);
    MboxSink.Flush();  // as the program does before it reports
    std::fclose(Output);
    Output = nullptr;
    Input.Close();
    EXPECT_TRUE(SameBytes("From a@b Thu Jan  1 00:00:00 1970\nSubject: one\n\n" +
                              std::string(100, 'y') + "\n\n",
                          dir.Read("box")));
  }
}

}  // namespace
}  // namespace vortle
