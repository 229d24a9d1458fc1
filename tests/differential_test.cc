// The splitter's shortcuts (the pass over quiet lines, the window searched
// from where the last search left off, lines that cannot begin a break,
// the window read where it lies in the input buffer, the matcher's
// memories and first tests) against the plain way: every line read into
// the window and the whole window searched with the plain interpreter
// after each. On random configurations and inputs of the kinds in
// random_split.h the two batches are the same, byte for byte.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "random_split.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::CHOOSER;
using testing::RANDOM_CASE;
using testing::SameBytes;
using testing::ScratchDir;
using testing::WithCrLf;
using testing::SplitInProcess;
using testing::SplitResult;

std::string Options(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& option : options) text += " " + option;
  return text;
}

// Splits `t` both ways; false when the plain way ran out of calls and the
// comparison says nothing. `extra` options go to both ways.
bool SameBothWays(const ScratchDir& dir, const RANDOM_CASE& t,
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> fast_options = t.options;
  fast_options.push_back("--fixed-time");
  fast_options.insert(fast_options.end(), extra.begin(), extra.end());
  SplitResult fast = SplitInProcess(dir, t.config, t.input, fast_options);
  std::vector<std::string> plain_options = fast_options;
  plain_options.push_back("--plain");
  SplitResult plain = SplitInProcess(dir, t.config, t.input, plain_options);
  if (plain.over_budget) return false;
  EXPECT_EQ(plain.failure.Kind, fast.failure.Kind);
  EXPECT_TRUE(SameBytes(plain.batch, fast.batch));
  return true;
}

TEST(Differential, FastAndPlainCutAlike) {
  ScratchDir dir;
  int compared = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    CHOOSER choices(seed);
    const RANDOM_CASE t = RandomCase(choices);
    SCOPED_TRACE("seed " + std::to_string(seed) + Options(t.options) +
                 (seed % 2 == 1 ? " (small buffer)" : "") +
                 "\nconfiguration:\n" + t.config + "input: " +
                 ::testing::PrintToString(t.input));
    // Every other case through short reads into the smallest buffer.
    const std::vector<std::string> extra =
        seed % 2 == 1 ? std::vector<std::string>{"--small-buffer"}
                      : std::vector<std::string>{};
    if (SameBothWays(dir, t, extra)) ++compared;
    if (HasFailure()) break;
  }
  // Nearly every case compares; a generator that made every case too
  // costly for the plain interpreter would test nothing.
  EXPECT_GT(compared, 2900);
}

// Inputs several times the size of the smallest input buffer, read
// through it: lines, windows and entries that meet its refills.
TEST(Differential, FastAndPlainCutAlikeAcrossRefills) {
  ScratchDir dir;
  int compared = 0;
  for (std::uint64_t seed = 1; seed <= 100; ++seed) {
    CHOOSER choices(1000000 + seed);
    const RANDOM_CASE t = RandomCase(choices, 150 * 1024);
    SCOPED_TRACE("seed " + std::to_string(1000000 + seed) +
                 Options(t.options) + "\nconfiguration:\n" + t.config);
    if (SameBothWays(dir, t, {"--small-buffer"})) ++compared;
    if (HasFailure()) break;
  }
  EXPECT_GT(compared, 90);
}

// The head of a list-manager digest ("Vol 1, Issue 2") up to the rule
// that ends its preamble, for the digests written below.
std::string ListDigestHead() {
  return "From: list-request@example.org\n"
         "Subject: Widgets Digest, Vol 1, Issue 2\n\n"
         "Today's Topics:\n\n" +
         std::string(70, '-') + "\n\n";
}

// Lines that begin with a break's first byte but are no break (a
// signature, list items, rules of other lengths, armour, a rule with text
// behind it), next to real breaks, in LF and CR LF digests, and as pieces
// of a long line: with the bundled configurations the pass over quiet
// lines lets the former go by as quiet and must still cut where the plain
// way cuts.
TEST(Differential, DashLedLinesCutAsThePlainWay) {
  ScratchDir dir;
  const std::string examples = VORTLE_SOURCE_DIR "/examples/";
  const std::string dashes(30, '-');
  const std::vector<std::string> odd = {
      "-- ",
      "- item one",
      std::string(29, '-'),
      std::string(31, '-'),
      std::string(70, '-'),
      "-----BEGIN PGP SIGNATURE-----",
      dashes + "x",
      dashes + " ",
      "-------- Original Message --------",
      std::string(10, '-') + std::string(1, '\0') + std::string(19, '-'),
      std::string(3000, '-'),
      "x" + std::string(2100, 'y') + "\n" + dashes,
  };
  std::string body = ListDigestHead();
  for (std::size_t i = 0; i < odd.size(); ++i) {
    body += "Message: " + std::to_string(i + 1) +
            "\nFrom: a@example.net\nSubject: topic " + std::to_string(i) +
            "\n\ntext of the article\n" + odd[i] + "\nmore text\n" +
            odd[(i + 5) % odd.size()] + "\n\n" + dashes + "\n\n";
  }
  body += "End of Widgets Digest, Vol 1, Issue 2\n";
  // The same digest ending in a rule without its line end.
  const std::string unended = body + "\nlast words\n\n" + dashes;
  // And a break of the rule alone, which the rule at the very end ends.
  std::string bare = ScratchDir::ReadFile(examples + "classic.cfg");
  const std::size_t at = bare.find("\nArticleBreak=");
  ASSERT_NE(at, std::string::npos);
  bare.replace(at + 1, bare.find('\n', at + 1) - at - 1,
               "ArticleBreak=^-{30}$");
  for (const char* config :
       {"classic.cfg", "vol-issue.cfg", "digests.cfg", "bare"}) {
    for (const int shape : {0, 1, 2}) {
      SCOPED_TRACE(std::string(config) + " shape " + std::to_string(shape));
      RANDOM_CASE t;
      t.config = std::string(config) == "bare"
                     ? bare
                     : ScratchDir::ReadFile(examples + config);
      t.input = shape == 0 ? body : shape == 1 ? WithCrLf(body) : unended;
      t.options = {"-T"};
      EXPECT_TRUE(SameBothWays(dir, t));
      EXPECT_TRUE(SameBothWays(dir, t, {"--small-buffer"}));
    }
  }
}

// A break is searched for where its lines lie once the pass over quiet
// lines stops at its rule, as the window would search it line by line.
// Around rules: a NUL in one of the five lines in front (which has the
// window searched whole: a second rule behind the first is then found
// first) or in one behind, more blank lines behind a rule than the window
// holds, a rule that ends nothing in the window's five lines with another
// behind it that does, long lines, a rule in the digest's last lines;
// each must cut where the plain way cuts.
TEST(Differential, BreaksAheadOfTheWindowCutAsThePlainWay) {
  ScratchDir dir;
  const std::string examples = VORTLE_SOURCE_DIR "/examples/";
  const std::string dashes(30, '-');
  const std::string nul(1, '\0');
  // What stands in front of a rule, and behind it before the next
  // article's first line.
  const std::vector<std::pair<std::string, std::string>> around = {
      {"text" + nul + "\n", "\n"},
      // A second rule while the NUL is still in the window.
      {"text" + nul + "\n", "\n" + dashes + "\n\n"},
      {"a" + nul + "b\nline 2\nline 3\n", "\n" + dashes + "\n\n"},
      // A rule that ends no article in the window's five lines, another
      // behind it that does once the next line comes.
      {"text\n", "x\nx\n" + dashes + "\n\n"},
      {"a" + nul + "b\nline 2\nline 3\nline 4\n", "\n"},
      {"a" + nul + "b\nline 2\nline 3\nline 4\nline 5\n", "\n"},
      {"text\n", "\n" + nul + "\n"},
      {"text\n", nul + "\n"},
      {"text\n", "\n\n\n\n\n\n"},
      {"text\n", "\n\n\n"},
      {std::string(2100, 'y') + "\n", "\n"},
      {"text\n", "\n" + std::string(2100, ' ') + "\n"},
      {"text\n", ""},
  };
  std::string body = ListDigestHead();
  for (std::size_t i = 0; i < around.size(); ++i) {
    body += "Message: " + std::to_string(i + 1) +
            "\nFrom: a@example.net\nSubject: topic " + std::to_string(i) +
            "\n\nfirst words\n" + around[i].first + dashes + "\n" +
            around[i].second;
  }
  // The last article's rule in the digest's last lines.
  const std::string ends[] = {body + "\n",
                              body + "End of Widgets Digest\n" + dashes + "\n",
                              body + "End of Widgets Digest\n\n" + dashes + "\n\n"};
  std::string bare = ScratchDir::ReadFile(examples + "classic.cfg");
  const std::size_t at = bare.find("\nArticleBreak=");
  ASSERT_NE(at, std::string::npos);
  bare.replace(at + 1, bare.find('\n', at + 1) - at - 1,
               "ArticleBreak=^-{30}$");
  // A break of three lines: the rule, a blank line, the next "Message:".
  std::string longer = bare;
  longer.replace(longer.find("^-{30}$"), 7, "^-{30}$$Message: ");
  for (const char* config :
       {"classic.cfg", "vol-issue.cfg", "digests.cfg", "bare", "longer"}) {
    for (std::size_t shape = 0; shape < 2 * std::size(ends); ++shape) {
      SCOPED_TRACE(std::string(config) + " shape " + std::to_string(shape));
      RANDOM_CASE t;
      const std::string name = config;
      t.config = name == "bare"     ? bare
                 : name == "longer" ? longer
                                    : ScratchDir::ReadFile(examples + config);
      const std::string& text = ends[shape / 2];
      t.input = shape % 2 == 0 ? text : WithCrLf(text);
      t.options = {"-T"};
      EXPECT_TRUE(SameBothWays(dir, t));
      EXPECT_TRUE(SameBothWays(dir, t, {"--small-buffer"}));
    }
  }
}

// Split=auto looks for a layout's closing in the first line of a piece
// only where the line's bytes may begin one: at its start, or behind a CR
// in it, which starts a line for the matcher too. Pieces whose first lines
// hold a closing behind a CR, begin with the closing's first byte but none
// of its words, or end in CR LF are cut as the plain way, which searches
// every such line, cuts them.
TEST(Differential, ClosingsInAPiecesFirstLineAsThePlainWay) {
  ScratchDir dir;
  const std::string examples = VORTLE_SOURCE_DIR "/examples/";
  const std::string dashes(30, '-');
  const std::vector<std::string> firsts = {
      "junk\rEnd of Widgets Digest, Vol 1, Issue 2",
      "x\rMessage: 7",
      "Message-ID: <m1@example.net>",
      "Mail-Followup-To: a@example.net",
      "End of nothing at all",
      "Evening: x\r",
      "From: a@example.net\r",
  };
  std::string body = ListDigestHead();
  // Each odd line begins a piece twice: as the first line of a message,
  // and of a piece of no message behind one, which joins the message
  // unless it begins with a closing.
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    const std::string one = std::to_string(2 * i + 1);
    const std::string two = std::to_string(2 * i + 2);
    body += "Message: " + one + "\n" + firsts[i] +
            "\nFrom: a@example.net\nSubject: topic " + one +
            "\n\ntext of the article\n\n" + dashes + "\n\n";
    body += "Message: " + two + "\nFrom: b@example.net\nSubject: topic " +
            two + "\n\ntext\n\n" + dashes + "\n\n" + firsts[i] +
            "\nwords of no message\n\n" + dashes + "\n\n";
  }
  body += "End of Widgets Digest, Vol 1, Issue 2\n";
  for (const int shape : {0, 1}) {
    SCOPED_TRACE("shape " + std::to_string(shape));
    RANDOM_CASE t;
    t.config = ScratchDir::ReadFile(examples + "digests.cfg");
    t.input = shape == 0 ? body : WithCrLf(body);
    t.options = {"-T"};
    EXPECT_TRUE(SameBothWays(dir, t));
  }
}

}  // namespace
}  // namespace vortle
