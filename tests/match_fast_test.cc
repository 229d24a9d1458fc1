// The matcher skips start positions that the first test of the code rules
// out, runs a repeated single byte test in a loop of its own, counts
// repetitions that end where they began at once and does not retry the rest
// from a position it already failed at. All of it must give exactly what the
// plain interpreter gives: the result, Start, End and Error, markers
// included. Random patterns, subjects and raw code areas are searched both
// ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "regexp/match_internal.h"
#include "regexp/regexp.h"

namespace regexp {
namespace {

struct Outcome {
  int found = 0;
  std::int16_t error = 0;
  long start = -1, end = -1;  // indices in the subject, -1 for null
  bool operator==(const Outcome&) const = default;
};

Outcome Search(int (*search)(regex_t*, const char*), regex_t r,
               const std::string& subject) {
  Outcome o;
  o.found = search(&r, subject.c_str());
  o.error = r.Error;
  if (r.Start != nullptr) o.start = r.Start - subject.c_str();
  if (r.End != nullptr) o.end = r.End - subject.c_str();
  return o;
}

void ExpectSame(const regex_t& r, const std::string& subject,
                const std::string& what) {
  Outcome fast = Search(re_match, r, subject);
  Outcome every = Search(re_match_plain, r, subject);
  EXPECT_EQ(every, fast) << what << " on \"" << subject << "\": plain "
                         << every.found << " " << every.start << " "
                         << every.end << " error " << every.error
                         << ", fast " << fast.found << " " << fast.start << " "
                         << fast.end << " error " << fast.error;
}

// Pieces that exercise every start filter: anchors, literals of both kinds,
// classes, word tests, markers, groups, alternation and every repetition.
const char* const Tokens[] = {
    "a",  "b",  "-",   "x",    ".",     "^",     "$",   "\\s", "\\e",
    "\\w", "\\W", "\\<", "\\>", "[ab]", "[^a]", "(",   ")",   "|",
    "*",  "+",  "?",   "{2}",  "{1,3}", "{,2}", "()*", "($)*", "(a|)"};

std::string RandomText(std::mt19937& rng, const char* alphabet, int max_length) {
  std::string alpha(alphabet);
  std::string text(rng() % (max_length + 1), ' ');
  for (char& c : text) c = alpha[rng() % alpha.size()];
  return text;
}

// The code area in hex, for a failing raw record.
std::string CodeText(const regex_t& r) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < CODE_SIZE; ++i) {
    std::snprintf(digits, sizeof digits, "%02X ", r.Buffer[i]);
    text += digits;
  }
  return text;
}

TEST(MatchFastPath, AgreesWithTryingEveryPositionOnCompiledPatterns) {
  std::mt19937 rng(20261222);
  int compiled = 0;
  for (int i = 0; i < 20000; ++i) {
    // At most two repetitions: the plain interpreter repeats an empty
    // piece 255 times, and nested ones multiply that.
    std::string pattern;
    int tokens = 1 + static_cast<int>(rng() % 8), repetitions = 0;
    for (int t = 0; t < tokens; ++t) {
      std::string token = Tokens[rng() % (sizeof Tokens / sizeof Tokens[0])];
      bool repeats = token.find_first_of("*+?{") != std::string::npos;
      if (repeats && ++repetitions > 2) continue;
      pattern += token;
    }
    regex_t r{};
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    ++compiled;
    for (int k = 0; k < 6; ++k) {
      ExpectSame(r, RandomText(rng, "ab-xA_ \n\r", 24), pattern);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(compiled, 2000);  // the generator must not only make bad patterns
}

// Code areas of random bytes, biased towards operator values and small
// lengths, including records the compiler could never write.
TEST(MatchFastPath, AgreesWithTryingEveryPositionOnRawCode) {
  std::mt19937 rng(7);
  const std::uint8_t ops[] = {OP_END,  OP_BOL,       OP_EOL,    OP_STAR,
                              OP_PLUS, OP_QUESTION,  OP_ANY,    OP_CHAR,
                              OP_CHAR_NOCASE, OP_CLASS, OP_WORD_START,
                              OP_WORD_END, OP_BOUND, OP_WORD_CHAR,
                              OP_NON_WORD_CHAR, OP_ALT, OP_SET_START,
                              OP_SET_END, OP_ALT_END, OP_PIECE_END};
  for (int i = 0; i < 20000; ++i) {
    regex_t r{};
    for (std::size_t b = 0; b < CODE_SIZE; ++b) {
      switch (rng() % 4) {
        case 0:
        case 1:
          r.Buffer[b] = ops[rng() % (sizeof ops)];
          break;
        case 2:
          r.Buffer[b] = static_cast<std::uint8_t>(rng() % 6);
          break;
        default:
          r.Buffer[b] = static_cast<std::uint8_t>("ab-\n"[rng() % 4]);
          break;
      }
    }
    for (int k = 0; k < 3; ++k) {
      ExpectSame(r, RandomText(rng, "ab-A_ \n\r", 16), CodeText(r));
      if (HasFailure()) return;
    }
  }
}

// Filters kept between calls must follow a record whose code changes,
// whether it is compiled again or rewritten by hand.
TEST(MatchFastPath, FollowsCodeChangedBetweenSearches) {
  const std::string subject = "x\n-y";
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern("^-", &r));
  ASSERT_EQ(1, re_match(&r, subject.c_str()));
  EXPECT_EQ(2, r.Start - subject.c_str());

  ASSERT_EQ(nullptr, re_compile_pattern("y", &r));
  ASSERT_EQ(1, re_match(&r, subject.c_str()));
  EXPECT_EQ(3, r.Start - subject.c_str());

  r.Buffer[1] = 'x';  // OP_CHAR_NOCASE 'x' OP_END
  ASSERT_EQ(1, re_match(&r, subject.c_str()));
  EXPECT_EQ(0, r.Start - subject.c_str());
}

}  // namespace
}  // namespace regexp
