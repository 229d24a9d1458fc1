// The splitter's shortcuts (the pass over quiet lines, the window searched
// from where the last search left off, lines that cannot begin a break,
// the window read where it lies in the input buffer, the matcher's
// memories and first tests) against the plain way: every line read into
// the window and the whole window searched with the plain interpreter
// after each. On random configurations and inputs of the kinds in
// random_split.h the two batches are the same, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_split.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::CHOOSER;
using testing::RANDOM_CASE;
using testing::SameBytes;
using testing::ScratchDir;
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

}  // namespace
}  // namespace vortle
