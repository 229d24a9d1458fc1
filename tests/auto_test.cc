// Split=auto: the layout keys of a configuration, the bundled samples cut
// by digests.cfg as their own configurations cut them, and the rules that
// hold whatever the layout: which mails are cut, which pieces are
// messages, what an entry leaves out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "process.h"
#include "rnews.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::Packet;
using testing::ParseRnews;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;

// The keys that hold in every layout. A mail passes the test when its Subject matches "digest",
// and the configured breaks are lines of twenty or more "=". Neither layout below breaks at such
// lines, so a cut there can only come from these keys.
const std::string Keys =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=test.auto\n"
    "FirstArticleBreak=^={20,}$\nArticleBreak=^={20,}$\\e\n";

// Two layouts: one of dashes, one whose breaks count only for a mail that
// the test accepts and that undoes stuffing.
const std::string Layouts =
    "Layout=dashes\nLayoutFirstBreak=^-{70}$\n"
    "LayoutBreak=^-{30}$$*(\\e.|End of .*Digest.*$\\e)\n"
    "LayoutClosing=^Subject: Footer$\n"
    "Layout=boundaries\nLayoutFirstBreak=^-([^ ].*)?$\n"
    "LayoutBreak=^-([^ ].*)?$\\e\nLayoutStuffed=yes\nLayoutNeedsTest=yes\n";

// Built from the two strings above, which must stay defined ahead of it: namespace-scope strings
// in one source file are initialised in the order of their definitions.
const std::string Auto = Keys + "Split=auto\n" + Layouts;

// One complete error line, compared byte for byte with what the program prints, so the wording
// here must change together with the program's. A layout that lacks both breaks gets two of these
// lines, LayoutFirstBreak first.
std::string NotSetFor(const std::string& key, const std::string& layout) {
  return "  \"" + key + "\" has not be set for the layout \"" + layout +
         "\" in the \"cfg\" file.\n";
}

struct ConfigCase {
  const char* name;
  std::string config;
  int status;
  std::string err;  // behind the banner
};

TEST(auto_test, LayoutKeysAreCheckedUnderAutoOnly) {
  // Seventeen layouts, l0 to l16, one more than the limit of 16. Each has its own name and both
  // breaks, so that the number of layouts is the only thing left to complain about.
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 17; ++i)
      s += "Layout=l" + std::to_string(i) +
           "\nLayoutFirstBreak=^a$\nLayoutBreak=^b$\n";
    return s;
  }();
  // The second case carries an unmatched parenthesis, a value that is neither yes nor no, and a
  // layout without breaks. It still ends with status 0 because Split=auto is absent. The case with
  // two bad patterns expects both errors in one run: the check goes on after the first.
  const ConfigCase cases[] = {
      {"a good configuration", Auto, 0, ""},
      {"other ways of splitting ignore the layout lines",
       Keys + "LayoutBreak=(\nLayout=x\nLayoutStuffed=maybe\n", 0, ""},
      {"a layout key before any layout",
       Keys + "Split=auto\nLayoutBreak=^a$\n" + Layouts, 1,
       "  \"LayoutBreak\" stands before any \"Layout\" line in the \"cfg\" "
       "file.\n"},
      {"breaks missing", Keys + "Split=auto\nLayout=bare\nLayoutClosing=x\n",
       1, NotSetFor("LayoutFirstBreak", "bare") + NotSetFor("LayoutBreak", "bare")},
      {"a yes-or-no value that is neither",
       Keys + "Split=auto\nLayout=y\nLayoutFirstBreak=^a$\nLayoutBreak=^b$\n"
              "LayoutNeedsTest=Yes\n",
       1,
       "  \"LayoutNeedsTest\" is \"Yes\" for the layout \"y\" in the \"cfg\" "
       "file; it must be \"yes\" or \"no\".\n"},
      {"a pattern that does not compile, behind the fixed keys' errors",
       Keys + "Closing=(\nSplit=auto\nLayout=p\nLayoutFirstBreak=^a$\n"
              "LayoutBreak=a**\n",
       1,
       "Error in Closing : Unmatched (\n    \"(\"\n    ^\n"
       "Error in LayoutBreak of p : Illegal occurrance op.\n    \"a**\"\n"
       "     ^\n"},
      {"too many layouts", Keys + "Split=auto\n" + many, 1,
       "  The \"cfg\" file has more than 16 layouts.\n"},
  };
  for (const ConfigCase& t : cases) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    dir.Write("cfg", t.config);
    // An ordinary mail that fails the digest test, so a valid configuration runs to its end with
    // nothing to cut.
    dir.Write("in", "Subject: nothing\n\nhello\n");
    RunResult r = RunVortle(dir, {"cfg", "in", "out", "-T"});
    EXPECT_EQ(t.status, r.status);
    // The whole of standard error is compared, so an unexpected extra message fails the good
    // configurations as well.
    EXPECT_EQ(Banner + t.err, r.err);
  }
}

// The article of each entry: the reader layout's own lines taken off.
std::vector<std::string> Articles(const std::string& batch) {
  std::vector<std::string> articles;
  // The entry is a copy because its front is cut off below. The loop ranges over a data member of
  // the result, which keeps a temporary result alive until the loop ends.
  for (std::string entry : ParseRnews(batch).entries) {
    // Each prefix is tried once, at the front of what the previous step left, so this list must
    // follow the order in which the entry has its lines. A line that is absent, such as the date
    // of a digest without one, is passed over.
    for (const char* line : {"X-Digest-Subject: ", "X-Digest-Date: ",
                             "NewsGroups: ", "Message-Id: <"}) {
      if (entry.rfind(line, 0) == 0) entry.erase(0, entry.find('\n') + 1);
    }
    articles.push_back(entry);
  }
  return articles;
}

// Each sample of the project, cut with digests.cfg, gives the articles
// that its own configuration gives, less what is no message, with RFC 934
// stuffing undone.
TEST(auto_test, SamplesAsTheirOwnConfigurationsCutThem) {
  struct SampleCase {
    const char* sample;
    const char* config;
    std::size_t dropped_last;  // the own configuration's pieces that are no messages
  };
  const SampleCase cases[] = {
      {"info-widgets.txt", "classic.cfg", 0},
      {"gardeners-digest.txt", "vol-issue.cfg", 1},
      {"birdwatch-digest.txt", "mime.cfg", 0},
      {"rfc934-digest.txt", "rfc934.cfg", 0},
      {"harbour-tidings.txt", "template.cfg", 0},
  };
  const std::string examples = VORTLE_SOURCE_DIR "/examples/";
  for (const SampleCase& t : cases) {
    SCOPED_TRACE(t.sample);
    ScratchDir dir;
    const std::string sample = ScratchDir::ReadFile(examples + t.sample);
    const std::string own = ScratchDir::ReadFile(examples + t.config);
    const std::string all = ScratchDir::ReadFile(examples + "digests.cfg");
    std::vector<std::string> want =
        Articles(SplitInProcess(dir, own, sample, {"-T"}).batch);
    // Guards the subtraction below, which is unsigned and would wrap round, and keeps the
    // comparison from passing on next to nothing. For gardeners-digest.txt at least 4 pieces are
    // needed, of which 3 or more remain.
    ASSERT_GE(want.size(), 3u + t.dropped_last);
    want.resize(want.size() - t.dropped_last);
    // Applied to the articles of each sample, not only the RFC 934 one. Erasing from at + 1 keeps
    // the line feed: "\n- --- x" becomes "\n--- x".
    for (std::string& article : want) {
      // Stuffing undone: "- -" at a line start loses its "- ".
      for (std::size_t at = 0; (at = article.find("\n- -", at)) !=
                               std::string::npos;)
        article.erase(at + 1, 2);
    }
    const SplitResult got = SplitInProcess(dir, all, sample, {"-T"});
    EXPECT_FALSE(got.failure.Failed());
    EXPECT_EQ(want, Articles(got.batch));
    // The packet the samples are framed in, as a packet: the same.
    const SplitResult packet =
        SplitInProcess(dir, all, Packet({sample}), {});
    EXPECT_EQ(want, Articles(packet.batch));
  }
}

// The id is given without angle brackets. An empty one leaves the Message-Id line out altogether,
// which gives a digest without an id of its own.
std::string Digest(const std::string& subject, const std::string& id,
                   const std::string& body) {
  return "Subject: " + subject + "\n" +
         (id.empty() ? "" : "Message-Id: <" + id + ">\n") + "\n" + body;
}

// The 70 dashes are what LayoutFirstBreak of the layout "dashes" asks for, and the 30 of Separator
// are what its LayoutBreak asks for. Changing either length means changing the pattern too.
const std::string Masthead = "Topics:\n  1. one\n" + std::string(70, '-') +
                             "\n\n";
const std::string Separator = std::string(30, '-') + "\n\n";

TEST(auto_test, WhichMailsAreCut) {
  const std::string message = "From: a@example.org\nSubject: one\n\ntext\n\n";
  const std::string dashes = Masthead + message + Separator +
                             "End of Test Digest\n*****\n";
  const std::string boundaries =
      "Preamble\n------- Message 1\n\n" + message +
      "------- End of Forwarded Messages\n\ntrailer\n";
  struct WhichCase {
    const char* name;
    std::vector<std::string> mails;
    std::vector<std::string> ids;  // the ids of the entries, in order
  };
  // The expected ids are a three-digit number put before the digest's own id: d1@x gives
  // <001d1@x>. In the case of three mails the last has no id, so it goes on with the id and the
  // count of the first, giving <002d1@x>, and m1@x from the uncut mail between them must not
  // appear.
  const WhichCase cases[] = {
      {"a digest by the test", {Digest("Test digest", "d1@x", dashes)},
       {"<001d1@x>"}},
      {"a layout's skeleton with a message behind it",
       {Digest("weekly news", "w1@x", dashes)}, {"<001w1@x>"}},
      {"a layout that needs the test, without it",
       {Digest("weekly news", "w1@x", boundaries)}, {}},
      {"the same with it", {Digest("weekly digest", "w1@x", boundaries)},
       {"<001w1@x>"}},
      {"a skeleton with no message behind it",
       {Digest("weekly news", "w1@x",
               Masthead + "Thanks, Bob\n" + Separator)},
       {}},
      {"an ordinary mail lends no id to the digest behind it",
       {Digest("Test digest", "d1@x", dashes),
        Digest("hello", "m1@x", "Hi\n\n-- \nBob\n" + Masthead + "Bob\n"),
        Digest("Test digest", "", dashes)},
       {"<001d1@x>", "<002d1@x>"}},
      {"the configured breaks only for a mail the test accepts",
       {Digest("notes", "n1@x", "x\n" + std::string(20, '=') + "\n" + message),
        Digest("notes digest", "n2@x",
               "x\n" + std::string(20, '=') + "\n" + message)},
       {"<001n2@x>"}},
  };
  for (const WhichCase& t : cases) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const SplitResult r = SplitInProcess(dir, Auto, Packet(t.mails), {});
    std::vector<std::string> ids;
    for (const std::string& entry : ParseRnews(r.batch).entries) {
      const std::size_t at = entry.find("Message-Id: ");
      ASSERT_NE(std::string::npos, at);
      // 12 is the length of "Message-Id: ". The first match is the entry's own line, since the
      // messages used here carry no Message-Id.
      ids.push_back(entry.substr(at + 12, entry.find('\n', at) - at - 12));
    }
    EXPECT_EQ(t.ids, ids);
  }
}

TEST(auto_test, OnlyMessagesAreWrittenAndNoLineIsLost) {
  // The digest below has four pieces between its breaks: this message, a topic note, the indented
  // message and the footer. Only the two messages may come out. The note begins like a header
  // field but is none, and the footer matches LayoutClosing.
  const std::string first = "From: a@example.org\nSubject: one\n\ntext\n\n";
  // Indented fields that line up with Subject, and a folded Subject.
  const std::string indented =
      "   Date: Mon, 2 Mar 2026 10:00:00 +0000\n   From: b@example.org\n"
      "Subject: two\n  folded: not a field\n\nbody\n - not stuffed\n\n";
  const std::string footer = "Subject: Footer\n\nlist footer\n\n";
  const std::string topic = "TOPIC: no message\nhttp://example.org/\n\n";
  const std::string digest =
      Digest("Test digest", "d@x",
             Masthead + first + Separator + topic + Separator + indented +
                 Separator + footer + Separator + "End of Test Digest\n***\n");
  ScratchDir dir;
  const SplitResult r = SplitInProcess(dir, Auto, digest, {"-T"});
  // The three spaces before Date and From are gone, while the folded Subject line keeps its two
  // and the body line its one. With the indent, the colons of "   Date:", "   From:" and
  // "Subject:" all stand in the same column.
  const std::vector<std::string> want = {
      first,
      "Date: Mon, 2 Mar 2026 10:00:00 +0000\nFrom: b@example.org\n"
      "Subject: two\n  folded: not a field\n\nbody\n - not stuffed\n\n"};
  EXPECT_EQ(want, Articles(r.batch));
  // Numbered by the messages written.
  EXPECT_NE(std::string::npos, r.batch.find("Message-Id: <002d@x>"));

  // -N sees the indented fields as the article's own.
  const SplitResult n =
      SplitInProcess(dir, Auto, digest, {"-T", "-N", "--fixed-time"});
  const std::vector<std::string> entries = ParseRnews(n.batch).entries;
  // Stops the test here when an entry is missing, since entries[1] is read below.
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(std::string::npos, entries[1].find("X-Digest-Added"));
  // The leading line feed pins Date to the start of a line, so an indent left in place would fail
  // the search.
  EXPECT_NE(std::string::npos,
            entries[1].find("\nDate: Mon, 2 Mar 2026 10:00:00 +0000\n"
                            "From: b@example.org\nSubject: two\n"));
}

TEST(auto_test, StuffingUndoneUpToWhatAnEntryHolds) {
  struct StuffCase {
    int stuffed;
    bool undone;
  };
  // 512 stuffed lines are the most an entry can have undone. With 513 the whole article is
  // expected as it came, not with the first 512 lines undone.
  for (const StuffCase& t : {StuffCase{3, true}, StuffCase{512, true},
                             StuffCase{513, false}}) {
    SCOPED_TRACE(t.stuffed);
    std::string body = "From: a@example.org\n\n";
    std::string undone = body;
    // Each turn adds one stuffed line and one that only looks like it: "- not stuffed" has no
    // second dash behind the "- " and must stay whole. Neither is a break of the layout
    // "boundaries", whose pattern wants no space behind the first dash.
    for (int i = 0; i < t.stuffed; ++i) {
      body += "- -- line\n- not stuffed\n";
      undone += "-- line\n- not stuffed\n";
    }
    const std::string digest = Digest(
        "Forwarded digest", "f@x",
        "------- Message 1\n" + body + "------- End\n");
    ScratchDir dir;
    const SplitResult r = SplitInProcess(dir, Auto, digest, {"-T"});
    const std::vector<std::string> want = {t.undone ? undone : body};
    EXPECT_EQ(want, Articles(r.batch));
    // The server layout leaves out the same bytes.
    const SplitResult n =
        SplitInProcess(dir, Auto, digest, {"-T", "-N", "--fixed-time"});
    const std::vector<std::string> entries = ParseRnews(n.batch).entries;
    ASSERT_EQ(1u, entries.size());
    // "\n- --" can only come from a stuffed line, so finding none means that all were undone.
    EXPECT_EQ(t.undone, entries[0].find("\n- --") == std::string::npos);
  }
}

// The headers must end in a line feed or be empty, as the blank line is added behind them. The
// body must end in one too, so that the next boundary starts a line. The closing "--D--" is left
// to the caller.
std::string Part(const std::string& boundary, const std::string& headers,
                 const std::string& body) {
  return "--" + boundary + "\n" + headers + "\n" + body;
}

TEST(auto_test, MimeWrappersAndDigestsWithoutTheTest) {
  const std::string m1 = "From: a@example.org\nSubject: one\n\nfirst\n";
  const std::string m2 = "From: b@example.org\nSubject: two\n\nsecond\n";
  // The parts have no Content-Type: inside multipart/digest the default type of a part is
  // message/rfc822.
  const std::string digest_parts =
      Part("D", "", m1) + Part("D", "", m2) + "--D--\n";
  const std::string mixed_of_messages =
      Part("M", "Content-Type: text/plain\n", "note\n") +
      Part("M", "Content-Type: message/rfc822\n", m1) + "--M--\n";
  // A complete mail whose own Subject passes the test. The cases that wrap it have "fwd" as their
  // outer Subject, so the digest must be found inside the wrapper.
  const std::string inner =
      "Subject: List digest, Vol 1, Issue 2\n"
      "Content-Type: multipart/digest; boundary=\"D\"\n\n" + digest_parts;
  struct MimeCase {
    const char* name;
    std::string mail;
    std::vector<std::string> articles;
  };
  // The second and third cases differ only in the Subject. With the test passed, the message part
  // becomes an article and the text/plain note does not. The last case nests signed, mixed,
  // message and digest, with the boundaries S, M and D kept distinct so that each level ends at
  // its own closing line.
  const MimeCase cases[] = {
      {"a multipart/digest without the test",
       "Subject: weekly\nContent-Type: multipart/digest; boundary=D\n\n" +
           digest_parts,
       {m1, m2}},
      {"message parts of a mixed mail without the test: an ordinary mail",
       "Subject: have a look\nContent-Type: multipart/mixed; boundary=M\n\n" +
           mixed_of_messages,
       {}},
      {"the same with the test", 
       "Subject: a digest\nContent-Type: multipart/mixed; boundary=M\n\n" +
           mixed_of_messages,
       {m1}},
      {"a mail of type message/rfc822 that wraps a digest",
       "Subject: fwd\nContent-Type: message/rfc822\n\n" + inner, {m1, m2}},
      {"a digest forwarded as a part, inside multipart/signed",
       "Subject: fwd\nContent-Type: multipart/signed; boundary=S\n\n" +
           Part("S", "Content-Type: multipart/mixed; boundary=M\n",
                Part("M", "Content-Type: text/plain\n", "see below\n") +
                    Part("M", "Content-Type: message/rfc822\n", inner) +
                    "--M--\n") +
           Part("S", "Content-Type: application/pgp-signature\n", "sig\n") +
           "--S--\n",
       {m1, m2}},
  };
  for (const MimeCase& t : cases) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const SplitResult r = SplitInProcess(dir, Auto, Packet({t.mail}), {});
    EXPECT_EQ(t.articles, Articles(r.batch));
  }
}

}  // namespace
}  // namespace vortle
