// The one reader of a header block: the pieces the scanner reads and where
// it stops, the rules its readers share, and what each of them takes from
// one read of a digest's block: the digest test, the reader layout's lines
// and id, the server layout's lent fields and the MIME cutter's type.

#include "header_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "headers.h"
#include "line_reader.h"
#include "phases.h"
#include "run.h"

namespace vortle {
namespace {

using namespace std::string_literals;

// Bytes as the tables write them: LF, CR, tab and NUL escaped, a run of
// more than eight of one byte as the byte and its count ("a{2040}").
std::string Shown(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    const char c = bytes[i];
    std::string one = c == '\n'   ? "\\n"
                      : c == '\r' ? "\\r"
                      : c == '\t' ? "\\t"
                      : c == '\0' ? "\\0"
                                  : std::string(1, c);
    if (run > 8) {
      text += one + "{" + std::to_string(run) + "}";
    } else {
      for (std::size_t k = 0; k < run; ++k) text += one;
    }
    i += run;
  }
  return text;
}

// The bytes before every message: its block never begins at offset 0.
const std::string Before = "0123";

// A message of a packet, in a real file, framed from Before on; its frame
// is `size` bytes, the whole message unless given. Inside a fixture, `Run`
// alone names the test's own member, hence `vortle::Run`.
class header_block_test : public ::testing::Test {
 protected:
  void Load(const std::string& message, OFFSET size = -1) {
    const std::string bytes = Before + message;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
    std::fflush(file);
    Input.Attach(dup(fileno(file)));
    std::fclose(file);
    Frame(size < 0 ? static_cast<OFFSET>(message.size()) : size);
  }
  void Frame(OFFSET size) {
    vortle::Run.MessageStart = static_cast<OFFSET>(Before.size());
    vortle::Run.MessageSize = size;
    vortle::Run.MessageNext = vortle::Run.MessageStart + size;
    Input.Seek(vortle::Run.MessageStart);
  }
  void TearDown() override { Input.Close(); }
};

// ---- The scanner

struct ScanCase {
  const char* name;
  std::string message;
  OFFSET size;         // of its frame; -1: the whole message
  std::string pieces;  // "+" a piece that begins a line, "~" the rest of one
  OFFSET body;         // where the body begins in the message; -1: none
};

// The pieces of the current message's block (20 at most), each behind "+"
// or "~" and "(blank)" behind the blank one, " | " between them; with
// `jostle`, the input is moved elsewhere between two pieces. `body` is
// where the input stood behind a blank piece, from the message's start.
std::string Scan(bool jostle, OFFSET& body) {
  HEADER_SCAN scan;
  std::string pieces;
  body = -1;
  if (!StartHeaderScan(scan, Run.MessageStart)) return "(no scan)";
  // A scan that lost its place could read on for ever.
  for (int count = 0; count < 20 && NextHeaderPiece(scan); ++count) {
    if (!pieces.empty()) pieces += " | ";
    // Appended one by one: g++ 12 warns (-Wrestrict) of nothing on the
    // sum of a literal and a temporary string.
    pieces += scan.Begins ? "+" : "~";
    pieces += Shown(std::string(Run.Line.data(), Run.LineLength));
    if (scan.Blank) {
      pieces += " (blank)";
      body = Input.Tell() - Run.MessageStart;
    }
    if (jostle) Input.Seek(0);
  }
  // Nothing follows the end, however often it is asked for.
  EXPECT_FALSE(NextHeaderPiece(scan));
  return pieces;
}

TEST_F(header_block_test, ScannerPieces) {
  const std::string a(2100, 'a');
  const ScanCase cases[] = {
      // blocks and their blank lines
      {"a block, its blank line and its body", "From: a\nSubject: b\n\nbody\n",
       -1, "+From: a\\n | +Subject: b\\n | +\\n (blank)", 20},
      {"a block that is its blank line alone", "\nbody\n", -1, "+\\n (blank)",
       1},
      {"a folded line begins a line like any other", "S: a\n b\n\tc\n\nx", -1,
       "+S: a\\n | + b\\n | +\\tc\\n | +\\n (blank)", 12},
      {"white space with CR LF is blank", "A: 1\r\n \t\r\nB: 2\n\n", -1,
       "+A: 1\\r\\n | + \\t\\r\\n (blank)", 10},
      {"a NUL in front of every other byte is blank", "A: 1\n\0B: 2\n\nx"s, -1,
       "+A: 1\\n | +\\0B: 2\\n (blank)", 11},
      {"a NUL behind another byte is not", "A:\0 1\n\nx"s, -1,
       "+A:\\0 1\\n | +\\n (blank)", 7},
      // long lines
      {"a long line comes in pieces of 2049 bytes", "X: " + a + "\n\nbody", -1,
       "+X: a{2046} | ~a{54}\\n | +\\n (blank)", 2105},
      {"the rest of a long line that is all blanks is blank too",
       "X:" + std::string(2047, 'a') + std::string(2049, ' ') + "tail\n\n", -1,
       "+X:a{2047} | ~ {2049} (blank)", 4098},
      // blocks that end without a body
      {"no blank line: the message's last line is not the block's",
       "A: 1\nB: 2\n", -1, "+A: 1\\n", -1},
      {"a blank line that ends the message begins no body", "A: 1\n\n", -1,
       "+A: 1\\n", -1},
      {"a line that runs on past the frame is not the message's",
       "A: 1\nB: 2\n\nbody\n", 8, "+A: 1\\n", -1},
      {"data that ends without a line feed", "A: 1\nB: 2", 50, "+A: 1\\n", -1},
      {"an empty message", "", -1, "", -1},
  };
  for (const ScanCase& t : cases) {
    SCOPED_TRACE(t.name);
    vortle::Run = RunState{};
    Load(t.message, t.size);
    OFFSET body = -2;
    EXPECT_EQ(t.pieces, Scan(false, body));
    EXPECT_EQ(t.body, body);
    // The scan goes on where it ended, whoever moved the input meanwhile.
    Frame(t.size < 0 ? static_cast<OFFSET>(t.message.size()) : t.size);
    EXPECT_EQ(t.pieces, Scan(true, body)) << "with the input moved";
    EXPECT_EQ(t.body, body) << "with the input moved";
    // FindMsgBody finds the same body, and leaves the input there.
    Frame(t.size < 0 ? static_cast<OFFSET>(t.message.size()) : t.size);
    EXPECT_EQ(t.body >= 0 ? 1 : 0, FindMsgBody());
    if (t.body >= 0) {
      EXPECT_EQ(vortle::Run.MessageStart + t.body, Input.Tell());
    }
    Input.Close();
  }
}

// ---- The shared rules

struct CompareCase {
  std::string a, b;
  bool same;
};

TEST(SameNoCase, AsciiLettersAlone) {
  const CompareCase cases[] = {
      {"Message-ID", "message-id", true},
      {"CONTENT-TYPE:", "content-type:", true},
      {"Subject", "Subjext", false},
      // the bytes next to the letters are no letters: '@' is not '`', nor
      // '[' '{', as a compare by bit 0x20 would have it
      {"@[\\]^_", "`{|}~\x7f", false},
      {"A@", "a`", false},
      // beyond ASCII nothing is a letter: no case of a Latin-1 byte
      {"\xC4", "\xE4", false},
      // a NUL is a byte like any other, and compared as one
      {"a\0b"s, "A\0B"s, true},
      {"a\0"s, "a\1"s, false},
  };
  for (const CompareCase& t : cases) {
    SCOPED_TRACE(Shown(t.a) + " / " + Shown(t.b));
    ASSERT_EQ(t.a.size(), t.b.size());
    EXPECT_EQ(t.same, SameNoCase(t.a.data(), t.b.data(), t.a.size()));
  }
}

struct LineRuleCase {
  std::string text;
  std::size_t length;  // of `text` that counts
  bool begins;
  bool continues;  // ContinuesField
  bool has_name;   // HasFieldName(..., "Content-Type:")
};

TEST(HeaderRules, FoldingAndNames) {
  const LineRuleCase cases[] = {
      {"Content-Type: text/plain\n", 25, true, false, true},
      {"content-TYPE:x\n", 15, true, false, true},
      // the name must stand whole in the bytes that count
      {"Content-Type:", 12, true, false, false},
      {"Content-Type", 12, true, false, false},
      {"Content-Types: x\n", 17, true, false, false},
      // folded lines, and the rest of a long line
      {" boundary=b\n", 12, true, true, false},
      {"\tboundary=b\n", 12, true, true, false},
      {"Content-Type: x", 15, false, true, true},
      {"x", 1, false, true, false},
      // white space that is no blank folds nothing
      {"\vboundary=b\n", 12, true, false, false},
      {"\n", 1, true, false, false},
      {"", 0, true, false, false},
  };
  for (const LineRuleCase& t : cases) {
    SCOPED_TRACE(Shown(t.text.substr(0, t.length)) +
                 (t.begins ? " (begins)" : " (rest)"));
    EXPECT_EQ(t.continues, ContinuesField(t.begins, t.text.data(), t.length));
    EXPECT_EQ(t.has_name,
              HasFieldName(t.text.data(), t.length, "Content-Type:"));
  }
}

struct IdCase {
  std::string value;   // behind "Message-Id: "
  const char* reader;  // what the reader layout takes; null: none
  bool server;         // a whole value that servers take
};

// The same values, judged by the two rules side by side.
TEST(MessageIds, TwoRules) {
  const IdCase cases[] = {
      {"<a@b.example>", "a@b.example", true},
      {"<a.b@[192.0.2.1]>", "a.b@[192.0.2.1]", true},
      // the reader takes a piece of what servers refuse
      {"<a b@c>", "a", false},
      {"<a@b", "a@b", false},
      {"x <a@b> <c@d>", "a@b", false},
      {"<>", "", false},
      {"<a@b\fc>", "a@b", false},
      {"<a@b\vc>", "a@b\vc", false},
      {"<a<b@c>", "a", false},
      {"a@b", nullptr, false},
      // a NUL ends the line for the reader; servers take no NUL
      {"<a\0b@c>"s, "a", false},
      {"\0<a@b>"s, nullptr, false},
  };
  for (const IdCase& t : cases) {
    SCOPED_TRACE(Shown(t.value));
    const std::string line = "Message-Id: " + t.value + "\n";
    const char* id = nullptr;
    std::size_t length = 99;
    const bool found = FindReaderId(line.c_str(), id, length);
    EXPECT_EQ(t.reader != nullptr, found);
    if (found && t.reader != nullptr) {
      EXPECT_EQ(t.reader, std::string(id, length));
    }
    EXPECT_EQ(t.server, IsValidMessageId(t.value.data(), t.value.size()));
  }
}

// ---- What each reader takes from one read

const char* const Previous = "previous@id";
const char* const PreviousLines = "X-Digest-Subject: previous\n";

struct FieldsCase {
  const char* name;
  std::string block;  // a body, "body\n", follows it
  bool digest;        // Subject: holds "digest"
  // The reader layout's X-Digest lines and id (Previous when it keeps the
  // previous digest's).
  std::string lines;
  std::string id;
  // The server layout's lent fields; "*" behind the date when a server
  // reads it; the domain of the synthetic ids.
  std::string from, subject, date, domain;
  // The MIME cutter's: "multipart/digest" or "multipart" and the boundary,
  // or "" for none it can cut.
  std::string type;
  bool body;
  std::string after = "body\n";  // what follows the block
};

// What the current digest's record holds, one line a field.
std::string Record(bool lent, bool typed) {
  const DIGEST_FIELDS& d = Run.DigestFields;
  std::string text =
      "lines " +
      Shown(std::string(Run.DigestLine.data(), Run.DigestLineLength)) +
      "\nid " + Shown(Run.MessageId.data()) + "\n";
  if (lent) {
    text += "from " + Shown(d.From.data()) + "\nsubject " +
            Shown(d.Subject.data()) + "\ndate " + Shown(d.Date.data()) +
            (d.DateUsable ? "*" : "") + "\ndomain " + Shown(d.Domain.data()) +
            "\n";
  }
  if (typed) {
    text += "type ";
    if (d.Multipart) {
      text +=
          std::string(d.MultipartDigest ? "multipart/digest " : "multipart ") +
          Shown(std::string(d.Boundary.data(), d.BoundaryLength));
    }
    text += "\n";
  }
  return text;
}

std::string Want(const FieldsCase& t, bool lent, bool typed) {
  std::string text = "lines " + Shown(t.lines) + "\nid " + Shown(t.id) + "\n";
  if (lent) {
    text += "from " + Shown(t.from) + "\nsubject " + Shown(t.subject) +
            "\ndate " + Shown(t.date) + "\ndomain " + Shown(t.domain) + "\n";
  }
  if (typed) text += "type " + Shown(t.type) + "\n";
  return text;
}

const std::string Date = "Mon, 21 Dec 2026 08:00:00 +0000";

// A clean run whose digests have "digest" in their Subject line, as the
// configuration step leaves it; false when the pattern does not compile.
bool Configure() {
  Run = RunState{};
  std::snprintf(Run.FindHeader.data(), Run.FindHeader.size(), "Subject:");
  return regexp::re_compile_pattern("digest", &Run.FindDigestBuffer) == nullptr;
}

TEST_F(header_block_test, WhatEachReaderTakes) {
  const std::string x(2041, 'x');
  const FieldsCase cases[] = {
      // the fields, and their names
      {"a digest's fields",
       "From: list@example.org\nSubject: Widgets digest 4\nDate: " + Date +
           "\nMessage-ID: <d4@lists.example.org>\n\n",
       true,
       "X-Digest-Subject: Widgets digest 4\nX-Digest-Date: " + Date + "\n",
       "d4@lists.example.org", "list@example.org", "Widgets digest 4",
       Date + "*", "lists.example.org", "", true},
      {"the reader compares names with case, the server without",
       "subject: a digest\nFROM: x@y\nDATE: " + Date +
           "\nSubject: the digest\n\n",
       true, "X-Digest-Subject: the digest\n", Previous, "x@y", "a digest",
       Date + "*", "digest.invalid", "", true},
      {"Message-Id in any case: the reader's first line, the server's first "
       "valid id",
       "Subject: digest\nmessage-id: <not valid>\nMessage-ID: "
       "<v@x.example>\n\n",
       true, "X-Digest-Subject: digest\n", "not", "", "digest", "", "x.example",
       "", true},
      {"a first Message-Id line without \"<\" leaves the reader the previous "
       "id",
       "Subject: digest\nMessage-Id: v@x\nMessage-Id: <w@x>\n\n", true,
       "X-Digest-Subject: digest\n", Previous, "", "digest", "", "x", "", true},
      {"no blank behind the colon: the server sees no field",
       "Subject: digest\nMessage-Idea: <i@x>\nMessage-Id:<j@x>\n\n", true,
       "X-Digest-Subject: digest\n", "j@x", "", "digest", "", "digest.invalid",
       "", true},
      {"a date that no server reads is not lent",
       "Subject: digest\nDate: yesterday\n\n", true,
       "X-Digest-Subject: digest\nX-Digest-Date: yesterday\n", Previous, "",
       "digest", "yesterday", "digest.invalid", "", true},
      // folded lines, long lines
      {"the server unfolds, the reader takes the first physical line",
       "Subject: digest\n  folded\nFrom: A\n <a@x>\nDate: Mon, 21 Dec 2026\n"
       " 08:00:00 +0000\n\n",
       true, "X-Digest-Subject: digest\nX-Digest-Date: Mon, 21 Dec 2026\n",
       Previous, "A <a@x>", "digest  folded", Date + "*", "digest.invalid", "",
       true},
      {"each piece of a long line is a line to the reader, not to the server",
       "Subject: digest\nX-Long: " + x + "Date: piece\nDate: " + Date + "\n\n",
       true, "X-Digest-Subject: digest\nX-Digest-Date: piece\n", Previous, "",
       "digest", Date + "*", "digest.invalid", "", true},
      {"a folded Content-Type, quoted boundary, any case",
       "Subject: digest\nContent-type: Multipart/Digest;\n\tBoundary=\"b 1\"\n"
       "\n",
       true, "X-Digest-Subject: digest\n", Previous, "", "digest", "",
       "digest.invalid", "multipart/digest b 1", true},
      {"a value left open goes on into the blank line",
       "Subject: digest\nContent-Type: multipart/mixed; boundary=\"open\n \n",
       true, "X-Digest-Subject: digest\n", Previous, "", "digest", "",
       "digest.invalid", "multipart open ", true},
      {"only the first Content-Type counts",
       "Subject: digest\nContent-Type: text/plain\nContent-Type: "
       "multipart/mixed; boundary=b\n\n",
       true, "X-Digest-Subject: digest\n", Previous, "", "digest", "",
       "digest.invalid", "", true},
      {"a multipart without a boundary cannot be cut",
       "Subject: digest\nContent-Type: multipart/digest\n\n", true,
       "X-Digest-Subject: digest\n", Previous, "", "digest", "",
       "digest.invalid", "", true},
      // line ends and NULs
      {"CR LF: the reader keeps it, the server's values lose it",
       "Subject: digest\r\nDate: " + Date +
           "\r\nMessage-Id: <c@r.example>\r\n\r\n",
       true, "X-Digest-Subject: digest\r\nX-Digest-Date: " + Date + "\r\n",
       "c@r.example", "", "digest", Date + "*", "r.example", "", true},
      {"a NUL: the reader's id ends there, the server takes no such line",
       "Subject: digest\nFrom: a\0b\nMessage-Id: <n\0ul@x>\n\n"s, true,
       "X-Digest-Subject: digest\n", "n", "", "digest", "", "digest.invalid",
       "", true},
      // what the block does not hold
      {"not a digest", "Subject: chat\nMessage-Id: <m@x>\n\n", false,
       "X-Digest-Subject: chat\n", "m@x", "", "chat", "", "x", "", true},
      {"not a digest, its id read before the test line",
       "Message-Id: <early@x>\nSubject: chat\n\n", false,
       "X-Digest-Subject: chat\n", "early@x", "", "chat", "", "x", "", true},
      {"no Subject line: no digest, and no line to inherit",
       "From: a@x\nMessage-Id: <m@x>\n\n", false, "", "m@x", "a@x", "", "", "x",
       "", true},
      {"no blank line: the fields are taken, there is no body",
       "Subject: digest\nMessage-Id: <nb@x>\nX-Last: the message's last line\n",
       true, "X-Digest-Subject: digest\n", "nb@x", "", "digest", "", "x", "",
       false, ""},
      {"a line of white space ends the block: what follows is the body",
       "X-First: 1\n \t\n", false, "", Previous, "", "", "", "digest.invalid",
       "", true, "Subject: digest\nMessage-Id: <late@x>\n\nbody\n"},
  };
  for (const FieldsCase& t : cases) {
    SCOPED_TRACE(t.name);
    const std::string message = t.block + t.after;
    // The reader's fields alone, then with the other readers' taking
    // their pieces from the same read.
    for (const bool all : {false, true}) {
      SCOPED_TRACE(all ? "-N and Split=mime" : "the reader layout alone");
      // The digest test reads the block up to its Subject line; for a
      // digest, ReadDigestHeaders goes on from there. A message read whole
      // from its start gives the same record.
      for (const bool tested : {true, false}) {
        SCOPED_TRACE(tested ? "tested first" : "read whole");
        ASSERT_TRUE(Configure());
        if (all) {
          vortle::Run.Entries = SERVER_ENTRIES;
          vortle::Run.SplitMode = SPLIT_MIME;
          vortle::Run.FixedNow = 1798156800;  // 2026-12-25
        }
        ChooseWays();
        std::snprintf(vortle::Run.MessageId.data(),
                      vortle::Run.MessageId.size(), "%s", Previous);
        std::snprintf(vortle::Run.DigestLine.data(),
                      vortle::Run.DigestLine.size(), "%s", PreviousLines);
        vortle::Run.DigestLineLength = std::strlen(PreviousLines);
        Load(message);
        if (tested) {
          EXPECT_EQ(t.digest, IsDigest() != 0);
          // The test alone takes nothing for the entries.
          EXPECT_STREQ(Previous, vortle::Run.MessageId.data());
          EXPECT_EQ(PreviousLines, std::string(vortle::Run.DigestLine.data(),
                                               vortle::Run.DigestLineLength));
        }
        EXPECT_EQ(t.body, ReadDigestHeaders());
        EXPECT_EQ(Want(t, all, all), Record(all, all));
        if (t.body) {
          EXPECT_EQ(
              vortle::Run.MessageStart + static_cast<OFFSET>(t.block.size()),
              Input.Tell());
        }
        Input.Close();
      }
    }
  }
}

// The digest test stops at its line; what it read is for that message
// alone. A digest read next, framed elsewhere, is read from its own start.
TEST_F(header_block_test, NoReadCarriedToAnotherMessage) {
  const std::string first = "Subject: digest one\nMessage-Id: <one@x>\n\n";
  const std::string second =
      "Date: " + Date + "\nMessage-Id: <two@x>\nSubject: two digest\n\nbody\n";
  ASSERT_TRUE(Configure());
  Load(first + second);
  Frame(static_cast<OFFSET>(first.size()));
  ASSERT_NE(0, IsDigest());
  vortle::Run.MessageStart += static_cast<OFFSET>(first.size());
  vortle::Run.MessageNext =
      vortle::Run.MessageStart + static_cast<OFFSET>(second.size());
  ASSERT_TRUE(Input.Seek(vortle::Run.MessageStart));
  EXPECT_TRUE(ReadDigestHeaders());
  EXPECT_STREQ("two@x", vortle::Run.MessageId.data());
  EXPECT_EQ(
      "X-Digest-Subject: two digest\nX-Digest-Date: " + Date + "\n",
      std::string(vortle::Run.DigestLine.data(), vortle::Run.DigestLineLength));
}

}  // namespace
}  // namespace vortle
