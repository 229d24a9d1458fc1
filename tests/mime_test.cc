// Cutting MIME digests by their structure: the Content-Type and its
// boundary, delimiters, nested multiparts, which parts are articles, and
// what a broken digest gives. Every case runs in this process, as plain
// text and inside a packet, and through the built program, and must give
// the same batch, byte for byte, each time.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "rnews.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::Entry;
using testing::ParseRnews;
using testing::Progress;
using testing::WithCrLf;
using testing::RnewsBatch;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;

using testing::Frame;

// The configured breaks cut what MIME cannot: the preamble ends at a line
// of "=" signs, articles at lines of "%" signs, so that a batch cut by them
// is told at once from one cut by MIME structure.
const std::string Breaks =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=test.mime\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^%+$\n";
const std::string MimeConfig = Breaks + "Split=mime\n";

std::string Counter(std::size_t n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03zu", n);
  return digits;
}

// A digest: its Subject and Message-Id, the given header lines (its MIME
// ones), the blank line and the body.
std::string Digest(const std::string& headers, const std::string& body) {
  return "Subject: Test digest\nMessage-Id: <m@x>\n" + headers + "\n" + body;
}

// The batch for `articles` cut from `digest`: the X-Digest line keeps the
// line end of the digest's Subject line.
std::string Batch(const std::string& digest,
                  const std::vector<std::string>& articles) {
  const std::size_t subject = digest.find("Subject:");
  const std::string line =
      digest.substr(subject, digest.find('\n', subject) + 1 - subject);
  std::string batch;
  for (std::size_t i = 0; i < articles.size(); ++i)
    batch += Entry("X-Digest-" + line + "NewsGroups: test.mime\nMessage-Id: <" +
                   Counter(i + 1) + "m@x>\n" + articles[i]);
  return batch;
}

class mime_test : public ::testing::Test {
 protected:
  // The steps of a run from loading the configuration to flushing the
  // batch, in this process, on the files "cfg", "in" and "out"; checks that
  // the run completed with the progress text of `entries` entries, and
  // returns the batch.
  std::string Split(const std::string& config, const std::string& input,
                    bool text, std::size_t entries) {
    SplitResult r = SplitInProcess(dir, config, input,
                                   text ? std::vector<std::string>{"-T"}
                                        : std::vector<std::string>{});
    EXPECT_FALSE(r.read_error);
    EXPECT_EQ(NO_FAILURE, r.failure.Kind);
    EXPECT_EQ(Progress(entries), r.progress);
    return r.batch;
  }

  // `digest` cut into exactly `articles` by `config`: as plain text and as
  // the last message of a packet, in this process, and as plain text by
  // the built program.
  void ExpectArticles(const std::string& config, const std::string& digest,
                      const std::vector<std::string>& articles) {
    const std::string want = Batch(digest, articles);
    ASSERT_EQ("", ParseRnews(want).failure);
    EXPECT_EQ(want, Split(config, digest, true, articles.size())) << "text";
    const std::string lunch = "Subject: lunch\n\nAt noon?\n";
    EXPECT_EQ(want, Split(config, Frame(lunch) + Frame(digest), false,
                          articles.size()))
        << "packet";
    dir.Write("in", digest);
    RunResult r = RunVortle(dir, {"cfg", "in", "out", "-T"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner + Progress(articles.size()), r.err);
    EXPECT_EQ(want, dir.Read("out")) << "the built program";
    EXPECT_EQ(articles.size(), ParseRnews(dir.Read("out")).entries.size());
  }

  ScratchDir dir;
};

struct MimeCase {
  const char* name;
  std::string digest;
  std::vector<std::string> articles;
};

// Two messages of a digest, as they stand in its parts.
const std::string One = "From: a@x\nSubject: one\n\nText one.\n";
const std::string Two = "From: b@x\nSubject: two\n\nText two.\n";

// Shapes that list managers and mail programs send.
TEST_F(mime_test, CutsAtTheDeclaredBoundaries) {
  const std::string x(2049, 'x');
  const MimeCase cases[] = {
      {"a bare multipart/digest with an MH boundary; the second part has no "
       "header lines of its own",
       Digest("MIME-Version: 1.0\n"
              "Content-Type: multipart/digest; "
              "boundary=\"------- =_aaaaaaaaaa0\"\n",
              "--------- =_aaaaaaaaaa0\n"
              "Content-Type: message/rfc822\n"
              "\n" +
                  One +
                  "\n"
                  "--------- =_aaaaaaaaaa0\n"
                  "\n" +
                  Two + "--------- =_aaaaaaaaaa0--\n"),
       {One + "\n", Two}},
      {"a list manager's multipart/mixed: masthead, contents, a nested "
       "digest and a footer; preamble and epilogue",
       Digest("Content-Type: multipart/mixed; boundary=\"==_outer_==\"\n",
              "This is a message in MIME format.\n"
              "--==_outer_==\n"
              "Content-Type: text/plain; charset=\"us-ascii\"\n"
              "Content-Description: Masthead\n"
              "\n"
              "Send submissions to list@x\n"
              "--==_outer_==\n"
              "Content-Type: text/plain\n"
              "Content-Description: Today's Topics (2 messages)\n"
              "\n"
              "Today's Topics:\n"
              "   1. one (a)\n"
              "\n"
              "--==_outer_==\n"
              "Content-Type: multipart/digest; boundary=\"==_inner_==\"\n"
              "MIME-Version: 1.0\n"
              "\n"
              "--==_inner_==\n"
              "Content-Type: message/rfc822\n"
              "MIME-Version: 1.0\n"
              "\n" +
                  One +
                  "\n"
                  "--==_inner_==\n"
                  "Content-Type: message/rfc822\n"
                  "MIME-Version: 1.0\n"
                  "\n" +
                  Two +
                  "\n"
                  "--==_inner_==--\n"
                  "\n"
                  "--==_outer_==\n"
                  "Content-Type: text/plain\n"
                  "Content-Description: Digest Footer\n"
                  "\n"
                  "The list's footer\n"
                  "--==_outer_==--\n"
                  "The epilogue\n"),
       {One + "\n", Two + "\n"}},
      {"a quoted boundary with spaces; transport padding behind delimiters",
       Digest("Content-Type: multipart/digest; boundary=\"a  b c\"\n",
              "--a  b c \t\n"
              "\n" +
                  One + "--a  b c\n\n" + Two + "--a  b c-- \n"),
       {One, Two}},
      {"a folded Content-Type: names in any case, a comment, a bare boundary "
       "on the third line, and a later boundary ignored",
       Digest("Content-type: Multipart/Digest (of the list);\n"
              "\tcharset=us-ascii;\n"
              " BOUNDARY=b0==x (the boundary); boundary=other\n"
              "X-After: y\n",
              "--b0==x\n\n" + One + "--b0==x\n\n" + Two + "--b0==x--\n"),
       {One, Two}},
      {"a quoted pair in the boundary, and a quoted string over a fold",
       Digest("Content-Type: multipart/digest; boundary=\"q\\\"r\n s\"\n",
              "--q\"r s\n\n" + One + "--q\"r s\n\n" + Two + "--q\"r s--\n"),
       {One, Two}},
      {"CR LF lines",
       WithCrLf(Digest("Content-Type: multipart/digest;\n boundary=\"b\"\n",
                       "--b\nContent-Type: message/rfc822\n\n" + One +
                           "\n--b\n\n" + Two + "--b--\n")),
       {WithCrLf(One + "\n"), WithCrLf(Two)}},
      {"lines in a message that look like the boundary but are no delimiter",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n"
              "\n"
              "From: a@x\n"
              "\n"
              "--bx\n"
              "--b-\n"
              "--b--x\n"
              "--b x\n"
              " --b\n"
              "--B\n"
              "-b\n" +
                  std::string("--b\0\n", 5) + x +
                  "--b\n"
                  "--b\n"
                  "\n" +
                  Two + "--b--\n"),
       {"From: a@x\n\n--bx\n--b-\n--b--x\n--b x\n --b\n--B\n-b\n" +
            std::string("--b\0\n", 5) + x + "--b\n",
        Two}},
      {"an embedded message's own multipart is copied whole",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n"
              "From: a@x\n"
              "Content-Type: multipart/alternative; boundary=own\n"
              "\n"
              "--own\n"
              "Content-Type: text/plain\n"
              "\n"
              "Plain.\n"
              "--own--\n"
              "--b\n\n" +
                  Two + "--b--\n"),
       {"From: a@x\nContent-Type: multipart/alternative; boundary=own\n\n"
        "--own\nContent-Type: text/plain\n\nPlain.\n--own--\n",
        Two}},
      {"parts that are no messages belong to no article",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n"
              "Content-Type: text/plain\n"
              "\n"
              "Contents\n"
              "--b\n"
              "Content-Type: message/partial; id=\"p1\"; number=1\n"
              "\n"
              "From: partial@x\n"
              "--b\n"
              "Content-Type: application/octet-stream\n"
              "Content-Transfer-Encoding: base64\n"
              "\n"
              "AAAA\n"
              "--b\n"
              "Content-Type: message/rfc822\n"
              "\n"
              "\n"
              "--b\n"
              "\n" +
                  One + "--b--\n"),
       {One}},
      {"a message written right behind the delimiter, without MIME lines",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n" + One + "--b\nMIME-Version: 1.0\n\n" + Two + "--b--\n"),
       {One, Two}},
      {"message/rfc822 parts of a multipart/mixed; its default is text",
       Digest("Content-Type: multipart/mixed; boundary=m\n",
              "--m\n"
              "\n"
              "Forwarded, see below.\n"
              "--m\n"
              "Content-Type: message/rfc822\n"
              "\n" +
                  One + "--m\nContent-Type: MESSAGE/RFC822\n\n" + Two +
                  "--m--\n"),
       {One, Two}},
      {"the close delimiter as the last line, without a line feed",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n" + One + "--b\n\n" + Two + "--b--"),
       {One, Two}},
      {"a boundary of 70 bytes",
       Digest("Content-Type: multipart/digest; boundary=" +
                  std::string(70, 'k') + "\n",
              "--" + std::string(70, 'k') + "\n\n" + One + "--" +
                  std::string(70, 'k') + "--\n"),
       {One}},
      // the close delimiter ends its level: what follows is its epilogue,
      // delimiter lines included
      {"a delimiter line in the epilogue begins no part",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n" + One + "--b--\n--b\n\n" + Two),
       {One}},
      {"behind a nested multipart's close delimiter, its delimiter is text",
       Digest("Content-Type: multipart/mixed; boundary=o\n",
              "--o\n"
              "Content-Type: multipart/digest; boundary=i\n"
              "\n"
              "--i\n\n" +
                  One + "--i--\n--i\n\n" + Two + "--o\n" +
                  "Content-Type: message/rfc822\n\n" + Two + "--o--\n"),
       {One, Two}},
      // a line longer than the reader's pieces, inside a message: the line
      // behind it begins a line, a piece inside it none
      {"a long line that ends in front of the delimiter",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\nFrom: a@x\n\n" + x + "tail\n--b\n\n" + Two +
                  "--b--\n"),
       {"From: a@x\n\n" + x + "tail\n", Two}},
      {"a piece of a long line that looks like a delimiter is none",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\nFrom: a@x\n\n--b" + std::string(2046, ' ') +
                  "more\n--b\n\n" + Two + "--b--\n"),
       {"From: a@x\n\n--b" + std::string(2046, ' ') + "more\n", Two}},
  };
  for (const MimeCase& t : cases) {
    SCOPED_TRACE(t.name);
    ExpectArticles(MimeConfig, t.digest, t.articles);
  }
}

// A digest that says it is MIME but is broken loses nothing: what can be
// cut is cut and the rest is written as one article; where MIME finds no
// article at all, the configured breaks cut the digest as any other.
TEST_F(mime_test, BrokenDigestsLoseNothing) {
  // Parts with the boundary `b`: two articles by MIME structure, and two
  // others by the configured breaks.
  auto parts = [](const std::string& b) {
    return "--" + b +
           "\n"
           "Content-Type: message/rfc822\n"
           "\n"
           "From: z@x\n"
           "====\n"
           "From: y@x\n"
           "%%\n"
           "From: w@x\n"
           "--" +
           b + "\n\nFrom: v@x\n--" + b + "--\n";
  };
  auto by_breaks = [](const std::string& b) {
    return std::vector<std::string>{
        "From: y@x\n", "From: w@x\n--" + b + "\n\nFrom: v@x\n--" + b + "--\n"};
  };
  const std::vector<std::string> by_mime = {
      "From: z@x\n====\nFrom: y@x\n%%\nFrom: w@x\n", "From: v@x\n"};
  const std::string b71(71, 'b');
  const std::string b70_nul = std::string(70, 'b') + '\0';
  const MimeCase cases[] = {
      {"the parts cut by MIME",
       Digest("Content-Type: multipart/digest; boundary=b\n", parts("b")),
       by_mime},
      // no usable boundary: the breaks cut
      {"no boundary parameter",
       Digest("Content-Type: multipart/digest\n", parts("b")), by_breaks("b")},
      {"an empty boundary",
       Digest("Content-Type: multipart/digest; boundary=\"\"\n", parts("")),
       by_breaks("")},
      {"a boundary of 71 bytes",
       Digest("Content-Type: multipart/digest; boundary=" + b71 + "\n",
              parts(b71)),
       by_breaks(b71)},
      // a boundary kept as its first 70 bytes and the NUL behind them would
      // match these lines
      {"a boundary of 71 bytes, its delimiters 70 of them and a NUL",
       Digest("Content-Type: multipart/digest; boundary=" + b71 + "\n",
              parts(b70_nul)),
       by_breaks(b70_nul)},
      {"a boundary in pieces, which is not read",
       Digest("Content-Type: multipart/digest; boundary*0=b\n", parts("b")),
       by_breaks("b")},
      {"a boundary that never comes",
       Digest("Content-Type: multipart/digest; boundary=c\n", parts("b")),
       by_breaks("b")},
      {"no message among the parts",
       Digest("Content-Type: multipart/mixed; boundary=b\n",
              "--b\nContent-Type: text/plain\n\n====\nFrom: y@x\n%%\n"
              "From: w@x\n--b--\n"),
       {"From: y@x\n", "From: w@x\n--b--\n"}},
      {"not multipart",
       Digest("Content-Type: text/plain; boundary=b\n", parts("b")),
       by_breaks("b")},
      {"a Content-Type that follows the body is not the digest's",
       Digest("",
              "Content-Type: multipart/digest; boundary=b\n\n" + parts("b")),
       by_breaks("b")},
      // the structure breaks off: cut up to there, the rest one article
      {"no close delimiter: the last message runs to the end",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n" + One + "--b\n\n" + Two),
       {One, Two}},
      {"a message cut off inside its header block, without a line feed",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n" + One + "--b\n\nFrom: b@x\nSubj"),
       {One, "From: b@x\nSubj"}},
      {"a part cut off inside its MIME header lines has no message",
       Digest("Content-Type: multipart/digest; boundary=b\n",
              "--b\n\n" + One + "--b\nContent-Type: message/rfc822\nMIME-V"),
       {One}},
      {"the inner close delimiter missing: the outer delimiter ends it",
       Digest("Content-Type: multipart/mixed; boundary=o\n",
              "--o\n"
              "Content-Type: multipart/digest; boundary=i\n"
              "\n"
              "--i\n\n" +
                  One + "--i\n\n" + Two +
                  "--o\n"
                  "Content-Type: text/plain\n"
                  "\n"
                  "Footer\n"
                  "--o--\n"),
       {One, Two}},
      {"a nested multipart whose boundary never comes is one article",
       Digest("Content-Type: multipart/mixed; boundary=o\n",
              "--o\n"
              "Content-Type: multipart/digest; boundary=i\n"
              "\n"
              "\n" +
                  One + "--j\n\n" + Two + "--o\n\n--o--\n"),
       {One + "--j\n\n" + Two}},
      {"a nested multipart without a boundary is one article",
       Digest("Content-Type: multipart/mixed; boundary=o\n",
              "--o\n"
              "Content-Type: multipart/digest\n"
              "\n"
              "--i\n\n" +
                  One +
                  "--o\n"
                  "Content-Type: message/rfc822\n\n" +
                  Two + "--o--\n"),
       {"--i\n\n" + One, Two}},
      {"nesting deeper than four levels: the fifth is one article",
       Digest("Content-Type: multipart/mixed; boundary=1\n",
              "--1\nContent-Type: multipart/mixed; boundary=2\n\n"
              "--2\nContent-Type: multipart/mixed; boundary=3\n\n"
              "--3\nContent-Type: multipart/digest; boundary=4\n\n"
              "--4\n\n" +
                  One +
                  "--4\nContent-Type: multipart/digest; boundary=5\n\n"
                  "--5\n\n" +
                  Two + "--5--\n--4--\n--3--\n--2--\n--1--\n"),
       {One, "--5\n\n" + Two + "--5--\n"}},
  };
  for (const MimeCase& t : cases) {
    SCOPED_TRACE(t.name);
    ExpectArticles(MimeConfig, t.digest, t.articles);
  }
}

// Without Split=mime, or with Split=breaks, a MIME digest is cut by the
// configured breaks, as every digest was before the key existed.
TEST_F(mime_test, BreaksUnlessAskedForMime) {
  const std::string digest = Digest(
      "Content-Type: multipart/digest; boundary=b\n",
      "--b\n\nFrom: z@x\n====\nFrom: y@x\n%%\n--b\n\nFrom: v@x\n--b--\n");
  const std::vector<std::string> by_breaks = {"From: y@x\n",
                                              "--b\n\nFrom: v@x\n--b--\n"};
  for (const std::string& config :
       {Breaks, Breaks + "Split=breaks\n", Breaks + "Split=\n",
        Breaks + "Split=mime\nSplit=breaks\n"}) {
    SCOPED_TRACE(config);
    ExpectArticles(config, digest, by_breaks);
  }
  ExpectArticles(MimeConfig, digest,
                 {"From: z@x\n====\nFrom: y@x\n%%\n", "From: v@x\n"});
}

// One configuration serves a list that sends both kinds: in one packet, a
// MIME digest is cut by its structure, a plain one by the breaks, and the
// counter and the ids run on across them.
TEST_F(mime_test, MimeAndPlainDigestsInOnePacket) {
  const std::string mime =
      "Subject: Mime digest\nMessage-Id: <mime@x>\n"
      "Content-Type: multipart/digest; boundary=b\n\n"
      "--b\n\n" +
      One + "--b\n\n" + Two + "--b--\n";
  const std::string plain =
      "Subject: Plain digest\nMessage-Id: <plain@x>\n\n"
      "Contents\n====\nFrom: p@x\n%%\nFrom: q@x\nlast\n";
  const std::string group = "NewsGroups: test.mime\n";
  const std::string want =
      Entry("X-Digest-Subject: Mime digest\n" + group +
            "Message-Id: <001mime@x>\n" + One) +
      Entry("X-Digest-Subject: Mime digest\n" + group +
            "Message-Id: <002mime@x>\n" + Two) +
      Entry("X-Digest-Subject: Plain digest\n" + group +
            "Message-Id: <003plain@x>\nFrom: p@x\n") +
      Entry("X-Digest-Subject: Plain digest\n" + group +
            "Message-Id: <004plain@x>\nFrom: q@x\nlast\n") +
      Entry("X-Digest-Subject: Mime digest\n" + group +
            "Message-Id: <005mime@x>\n" + One) +
      Entry("X-Digest-Subject: Mime digest\n" + group +
            "Message-Id: <006mime@x>\n" + Two);
  EXPECT_EQ(want, Split(MimeConfig, Frame(mime) + Frame(plain) + Frame(mime),
                        false, 6));
}

// A last line that runs on into the next frame is not the digest's: it
// neither ends a part nor belongs to an article.
TEST_F(mime_test, LastLineRunningIntoTheNextFrame) {
  const std::string cut =
      "Subject: Cut digest\nContent-Type: multipart/digest; boundary=b\n\n"
      "--b\n\n" +
      One + "--b--";
  const std::string next = "Subject: lunch\n\nAt noon?\n";
  const std::string head =
      "X-Digest-Subject: Cut digest\nNewsGroups: test.mime\nMessage-Id: "
      "<001>\n";
  EXPECT_EQ(Entry(head + One),
            Split(MimeConfig, Frame(cut) + Frame(next), false, 1));
}

// The bundled configuration on a digest as MH sends it: a boundary of
// another shape than a list manager's, and parts without MIME header
// lines. The breaks alone, as the configuration had them before it asked
// for MIME, wrote one article for the two.
TEST_F(mime_test, BundledConfigurationTakesAnyBoundary) {
  const std::string examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";
  const std::string digest =
      "Subject: Ringers Digest, Vol 2, Issue 7\n"
      "Message-ID: <mh.7@x>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/digest; boundary=\"------- =_aaaaaaaaaa0\"\n"
      "\n"
      "--------- =_aaaaaaaaaa0\n"
      "\n" +
      One +
      "\n"
      "--------- =_aaaaaaaaaa0\n"
      "Content-Type: message/rfc822\n"
      "\n" +
      Two + "\n--------- =_aaaaaaaaaa0--\n";
  dir.Write("digest", digest);
  RunResult r = RunVortle(dir, {examples + "mime.cfg", "digest", "-", "-T"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner + Progress(2), r.err);
  const std::string head =
      "X-Digest-Subject: Ringers Digest, Vol 2, Issue 7\n"
      "NewsGroups: local.birdwatch\nMessage-Id: <00";
  EXPECT_EQ(Entry(head + "1mh.7@x>\n" + One + "\n") +
                Entry(head + "2mh.7@x>\n" + Two + "\n"),
            r.out);
}

}  // namespace
}  // namespace vortle
