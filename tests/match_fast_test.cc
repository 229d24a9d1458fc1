// The matcher skips start positions that the first test of the code rules
// out, runs a repeated single byte test in a loop of its own, counts
// repetitions that end where they began at once, does not retry the rest
// from a position it already failed at, and answers a call it has run
// before in the same search from its table, markers replayed. All of it
// must give exactly what the plain interpreter gives: the result, Start,
// End and Error, markers included. Random patterns, subjects and raw code
// areas are searched both ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "regexp/regexp.h"
#include "regexp/testing/match_reference.h"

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

// Up to eight tokens, at most two of them repetitions: the plain
// interpreter repeats an empty piece 255 times, and nested ones multiply
// that. Most such patterns compile.
std::string RandomPattern(std::mt19937& rng) {
  std::string pattern;
  int tokens = 1 + static_cast<int>(rng() % 8), repetitions = 0;
  for (int t = 0; t < tokens; ++t) {
    std::string token = Tokens[rng() % (sizeof Tokens / sizeof Tokens[0])];
    bool repeats = token.find_first_of("*+?{") != std::string::npos;
    if (repeats && ++repetitions > 2) continue;
    pattern += token;
  }
  return pattern;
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
    std::string pattern = RandomPattern(rng);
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

// ---- Longer subjects and many repetitions ---------------------------------

// The calls of pmatch the plain interpreter may make for one comparison,
// a few milliseconds.
constexpr long PLAIN_CALLS = 30000;

// Searches `subject` both ways, or the longest prefix of it, halving, on
// which the plain interpreter stays within PLAIN_CALLS. Returns the length
// compared, or -1 when not even the empty subject is affordable.
long ExpectSameWithinBudget(const regex_t& r, std::string subject,
                            const std::string& what) {
  for (;;) {
    regex_t plain = r;
    const int found =
        re_match_plain_within(&plain, subject.c_str(), PLAIN_CALLS);
    if (found >= 0) {
      ExpectSame(r, subject, what);
      return static_cast<long>(subject.size());
    }
    if (subject.empty()) return -1;
    subject.resize(subject.size() / 2);
  }
}

// Runs of one byte each, the subjects on which repetitions backtrack most.
std::string RandomRuns(std::mt19937& rng, const char* alphabet,
                       std::size_t length, int longest_run) {
  std::string alpha(alphabet);
  std::string text;
  while (text.size() < length) {
    text.append(1 + rng() % longest_run, alpha[rng() % alpha.size()]);
  }
  text.resize(length);
  return text;
}

// Repetitions in a row and inside each other, markers in and out of
// repetitions and alternations, on subjects of runs a few hundred bytes
// long: the searches in which calls repeat and the table answers them.
const char* const RepeatTokens[] = {
    "a*",      "a+",      "b*",       "a?",       ".*",      "[ab]*",
    "-*",      "a{2,5}",  "(ab)*",    "(a|b)*",   "(a|ab)*", "(a*b)*",
    "(\\sa)*", "(a\\e)*", "(a|\\s)",  "(b*|\\e)", "(a*|b)",  "(b|a*c*)",
    "\\s",     "\\e",     "a",        "b",        "x",       "$",
    "^",       "|",       "(",        ")",        "\\<",     "\\>",
    "()*",     "(a*)*",   "(a*\\e)*", "($)*"};

TEST(MatchFastPath, AgreesOnLongerSubjectsWithManyRepetitions) {
  std::mt19937 rng(4711);
  int compiled = 0, long_subjects = 0, with_markers = 0;
  for (int i = 0; i < 2500; ++i) {
    std::string pattern;
    const int tokens = 2 + static_cast<int>(rng() % 9);
    for (int t = 0; t < tokens; ++t) {
      pattern +=
          RepeatTokens[rng() % (sizeof RepeatTokens / sizeof RepeatTokens[0])];
    }
    regex_t r{};
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    ++compiled;
    const bool markers = pattern.find('\\') != std::string::npos &&
                         (pattern.find("\\s") != std::string::npos ||
                          pattern.find("\\e") != std::string::npos);
    for (int k = 0; k < 3; ++k) {
      const long n = ExpectSameWithinBudget(
          r, RandomRuns(rng, "aab-x\n", 300, 40), pattern);
      if (HasFailure()) return;
      if (n >= 60) {
        ++long_subjects;
        if (markers) ++with_markers;
      }
    }
  }
  // The generator must reach long subjects, with and without markers.
  EXPECT_GT(compiled, 1500);
  EXPECT_GT(long_subjects, 3500);
  EXPECT_GT(with_markers, 2000);
}

// Random code trees in the compiler's layout, with what the compiler never
// writes as well: alternations of no branch or one, bounds whose minimum
// exceeds the maximum, repeated anchors and markers, OP_CHAR_NOCASE with an
// upper-case operand. The matcher analyses all of it as it does compiled
// code.
class LAYOUT_GENERATOR {
 public:
  explicit LAYOUT_GENERATOR(std::mt19937& rng) : Rng(rng) {}

  // A program of at most `room` bytes before its OP_END, written to the
  // start of `r`'s code area.
  void Program(regex_t& r, int room) {
    std::vector<std::uint8_t> code;
    Sequence(code, room, 0, 0);
    code.push_back(OP_END);
    code.push_back(0);
    code.push_back(0);
    std::copy(code.begin(), code.end(), r.Buffer.begin());
  }

 private:
  int Pick(int n) { return static_cast<int>(Rng() % static_cast<unsigned>(n)); }

  // Appends the operators of one sequence, without its terminator, in at
  // most `room` bytes.
  void Sequence(std::vector<std::uint8_t>& code, int room, int alt_depth,
                int nesting) {
    const std::size_t start = code.size();
    const int elements = Pick(6);
    for (int e = 0; e < elements; ++e) {
      const int left = room - static_cast<int>(code.size() - start);
      if (left < 2) break;
      const int kind = Pick(8);
      if (kind < 2 && left >= 6 && nesting < 4) {
        Repetition(code, left, alt_depth, nesting);
      } else if (kind == 2 && left >= 8 && alt_depth < 11 && nesting < 4) {
        Alternation(code, left, alt_depth, nesting);
      } else {
        Atom(code, left);
      }
    }
  }

  // Operator, bound, length, piece, OP_PIECE_END in at most `left` bytes.
  void Repetition(std::vector<std::uint8_t>& code, int left, int alt_depth,
                  int nesting) {
    const std::uint8_t ops[] = {OP_STAR, OP_PLUS, OP_QUESTION, OP_BOUND};
    const std::uint8_t op = ops[Pick(4)];
    code.push_back(op);
    int header = 3;
    if (op == OP_BOUND) {
      const std::uint8_t values[] = {0, 1, 2, 3, 255};
      code.push_back(values[Pick(5)]);  // the minimum may exceed
      code.push_back(values[Pick(5)]);  // the maximum
      header = 5;
    }
    const std::size_t length = code.size();
    code.push_back(0);
    if (left >= header) {
      Sequence(code, (left - header) / 2, alt_depth, nesting + 1);
    }
    code[length] = static_cast<std::uint8_t>(code.size() - length - 1);
    code.push_back(OP_PIECE_END);
  }

  // Operator, count, then per branch its length and code, in at most
  // `left` bytes.
  void Alternation(std::vector<std::uint8_t>& code, int left, int alt_depth,
                   int nesting) {
    const int branches = Pick(4);
    code.push_back(OP_ALT);
    code.push_back(static_cast<std::uint8_t>(branches));
    int free = left - 2 - 2 * branches;  // for the branches' operators
    for (int b = 0; b < branches; ++b) {
      const std::size_t length = code.size();
      code.push_back(0);
      const std::size_t before = code.size();
      Sequence(code, free / (branches - b), alt_depth + 1, nesting + 1);
      free -= static_cast<int>(code.size() - before);
      code.push_back(OP_ALT_END);
      code[length] = static_cast<std::uint8_t>(code.size() - length - 1);
    }
  }

  // One operator that takes no piece, in at most `left` bytes.
  void Atom(std::vector<std::uint8_t>& code, int left) {
    switch (Pick(13)) {
      case 0:
        code.push_back(OP_CHAR);
        code.push_back(static_cast<std::uint8_t>("ab-\n"[Pick(4)]));
        return;
      case 1:
        code.push_back(OP_CHAR_NOCASE);
        code.push_back(static_cast<std::uint8_t>("abA"[Pick(3)]));
        return;
      case 2:
        code.push_back(OP_ANY);
        return;
      case 3:
        if (left >= 33) {
          code.push_back(OP_CLASS);
          std::uint8_t bitmap[32] = {};
          bitmap['a' >> 3] = static_cast<std::uint8_t>(1u << ('a' & 7));
          if (Pick(2)) bitmap['-' >> 3] |= 1u << ('-' & 7);
          code.insert(code.end(), bitmap, bitmap + 32);
          return;
        }
        code.push_back(OP_WORD_CHAR);
        return;
      case 4:
        code.push_back(OP_WORD_CHAR);
        return;
      case 5:
        code.push_back(OP_NON_WORD_CHAR);
        return;
      default: {
        const std::uint8_t ops[] = {OP_BOL,      OP_EOL,       OP_WORD_START,
                                    OP_WORD_END, OP_SET_START, OP_SET_END,
                                    OP_SET_START};
        code.push_back(ops[Pick(7)]);
        return;
      }
    }
  }

  std::mt19937& Rng;
};

TEST(MatchFastPath, AgreesOnRawCodeInTheCompilersLayout) {
  std::mt19937 rng(1234);
  LAYOUT_GENERATOR generator(rng);
  int bounded = 0, long_subjects = 0;
  for (int i = 0; i < 3000; ++i) {
    regex_t r{};
    generator.Program(r, 110);
    if (IsSearchBounded(&r)) ++bounded;
    for (int k = 0; k < 3; ++k) {
      const long n = ExpectSameWithinBudget(
          r, RandomRuns(rng, "ab-A_ \n", 120, 20), CodeText(r));
      if (HasFailure()) return;
      if (n >= 40) ++long_subjects;
    }
  }
  EXPECT_GT(bounded, 2900);  // every call position got its table rows
  EXPECT_GT(long_subjects, 7000);
}

// ---- What the table may and may not answer --------------------------------

// One search as "start,end", "no match" or "error N".
std::string Result(int (*search)(regex_t*, const char*), regex_t& r,
                   const std::string& subject) {
  const int found = search(&r, subject.c_str());
  if (r.Error != 0) return "error " + std::to_string(r.Error);
  if (found == 0) return "no match";
  return std::to_string(r.Start - subject.c_str()) + "," +
         std::to_string(r.End - subject.c_str());
}

struct TableCase {
  std::string pattern;
  std::string subject;
  std::string want;
};

// Each row by re_match and by the plain interpreter, on a record of its
// own.
void ExpectBothGive(const std::vector<TableCase>& cases) {
  for (const TableCase& t : cases) {
    SCOPED_TRACE("pattern " + Printable(t.pattern) + " subject " +
                 Printable(t.subject));
    regex_t r{};
    ASSERT_EQ(nullptr, re_compile_pattern(t.pattern.c_str(), &r));
    EXPECT_TRUE(IsSearchBounded(&r));
    regex_t plain = r;
    EXPECT_EQ(t.want, Result(re_match, r, t.subject));
    EXPECT_EQ(t.want, Result(re_match_plain, plain, t.subject));
  }
}

const std::string A40(40, 'a');

TEST(MatchTable, ReplaysMarkersOfCallsItDoesNotRun) {
  ExpectBothGive({
      // The rest «\eb*c» fails at 2, 1 and 0 from the first start, writing
      // the end marker each time; the later starts reach it again and must
      // write it again, so the last one written is 2, not 0.
      {R"(a*\eb*c|x)", "aax", "2,2"},
      {R"(a*\sb*c|x)", "aax", "2,3"},
      // The marker stands behind the alternation that holds the repetition.
      {R"((a*|b)\eb*c|x)", "aax", "2,2"},
      {R"((a*|b)\sb*c|x)", "aabx", "3,4"},
      // Markers in a piece whose calls succeed and are answered again.
      {R"((a*\e)*c|b)", "aab", "2,2"},
      {R"(x*(a*\sb*|c)*y)", "xaabcaby", "7,8"},
      {R"(((a|b)*\sc|a)*x)", "abcacbx", "6,7"},
      // Only some paths through the rest run the marker.
      {R"(a*(\sb|c*)d|x)", "abcx", "3,4"},
      {R"(a*(b\e|c*)d|x)", A40 + "bcx", "42,41"},
      // Long failed runs whose marker writes must not be skipped in bulk.
      {R"(\e%+\s$|y)", std::string(300, '%') + "y", "300,300"},
      {R"(a*\e(a*b)*c|x)", A40 + "x", "40,40"},
  });
}

TEST(MatchTable, KnownFailuresEndWhereTheNextStartBegins) {
  // Each start position fails at every count of «a*» but the rest is tried
  // once more at the count one beyond the last start's, where it matches at
  // last: that position lies right above the ones known to fail.
  const std::string a300(300, 'a');
  ExpectBothGive({
      {"a*ab", a300 + "b", "44,301"},
      {"a*a*ab", a300 + "b", "0,301"},
      {"a*a*ab", std::string(600, 'a') + "b", "89,601"},
      {"[ab]*bc", a300 + "bc", "45,302"},
      {"a*(b|ab)", a300 + "b", "44,301"},
      {"x*a*b", a300 + "b", "45,301"},
  });
}

TEST(MatchTable, RestBehindARepetitionInAnAlternationInARepetition) {
  // The rest of «a*» is the branch's end, which goes on behind the
  // alternation, inside the enclosing piece: what it returns depends on
  // that continuation, which the code position fixes.
  ExpectBothGive({
      {"((a*|b)c*)*d", "aacbcd", "0,6"},
      {"((a*|b)c*)*d", "aacbca", "no match"},
      {"((a*|b)c*)*d", A40 + "cbcb" + A40 + "d", "0,85"},
      {"((a*b|a)*c|a)*d", "abacaabcd", "0,9"},
      {"((a*b|a)*c|a)*d", "abacaabce", "no match"},
      {R"(((a*\e|b)c*)*d)", "aacbcd", "0,5"},
      {R"(((a*|b)\sc*)*d)", "aacbca", "no match"},
      {"(x(a*|b*)*y|x)*z", "xaybyxz", "5,7"},
      {"(x(a*|b*)*y|x)*z", "xayxbyxz", "0,8"},
  });
}

struct CodeCase {
  const char* name;
  std::string code;  // at the start of a code area of zeros
  std::string subject;
  std::string want;
};

TEST(MatchTable, IllegalCodeReachedLate) {
  // Code the compiler never writes is searched without the table; the
  // illegal byte ends the search wherever it is first reached.
  const CodeCase cases[] = {
      // «a*a*b» then an illegal byte, reached only behind the b.
      {"behind two stars", "FC 02 ED 61 DF FC 02 ED 61 DF ED 62 EE FF 00 00",
       std::string(300, 'a') + "b", "error 2"},
      {"behind two stars, never reached",
       "FC 02 ED 61 DF FC 02 ED 61 DF ED 62 EE FF 00 00", std::string(300, 'a'),
       "no match"},
      // «a*b(c|?)»: the second branch is illegal.
      {"in a branch behind a star",
       "FC 02 ED 61 DF ED 62 E4 02 03 ED 63 E0 02 EE E0 FF 00 00",
       A40 + "c" + A40 + "b", "error 2"},
      // «a*b» then an OP_ALT_END that closes no alternation.
      {"branch end outside an alternation", "FC 02 ED 61 DF ED 62 E0 FF 00 00",
       A40 + "b", "error 2"},
      // A piece whose length says more than its code holds.
      {"piece too long behind a star",
       "FC 02 ED 61 DF ED 62 FC 05 ED 61 DF FF 00 00 00 00", A40 + "ba",
       "error 2"},
      // Behind OP_END nothing runs: the table serves this code.
      {"illegal bytes behind the end",
       "FC 02 ED 61 DF FC 02 ED 61 DF ED 62 FF EE", A40 + "b", "0,41"},
  };
  for (const CodeCase& t : cases) {
    SCOPED_TRACE(t.name);
    regex_t r{};
    const std::vector<std::uint8_t> code = Bytes(t.code);
    std::copy(code.begin(), code.end(), r.Buffer.begin());
    regex_t plain = r;
    EXPECT_EQ(t.want, Result(re_match, r, t.subject));
    EXPECT_EQ(t.want, Result(re_match_plain, plain, t.subject));
  }
}

// One step of a run of searches through the same record: compile `pattern`
// into it first unless it is null, then search.
struct Step {
  const char* pattern;
  std::string subject;
  std::string want;
};

void ExpectSteps(const std::vector<Step>& steps) {
  regex_t r{};
  for (const Step& t : steps) {
    if (t.pattern != nullptr) {
      ASSERT_EQ(nullptr, re_compile_pattern(t.pattern, &r));
    }
    SCOPED_TRACE(std::string("pattern ") + (t.pattern ? t.pattern : "(same)") +
                 " subject " + Printable(t.subject));
    regex_t plain = r;
    EXPECT_EQ(t.want, Result(re_match, r, t.subject));
    EXPECT_EQ(t.want, Result(re_match_plain, plain, t.subject));
  }
}

TEST(MatchTable, NothingCarriesOverToTheNextSearch) {
  // The same record on subjects that differ where the first search learnt
  // something, failures and successes alike, markers included.
  ExpectSteps({
      {"a*a*a*b", A40 + "b", "0,41"},
      {nullptr, A40 + "c", "no match"},
      {nullptr, A40 + "b", "0,41"},
      {nullptr, std::string(300, 'a') + "b", "0,301"},
      {"a*b", std::string(300, 'a') + "b", "45,301"},
      {R"(a*\eb*c|x)", "aax", "2,2"},
      {nullptr, "aacx", "0,2"},
      {nullptr, "x", "0,0"},
      {"((a*|b)c*)*d", "aacbcd", "0,6"},
      {nullptr, "aacbce", "no match"},
  });
}

TEST(MatchTable, FollowsARecompiledRecord) {
  // Another pattern in the same record: positions that were rests before
  // are something else now, with other rows and other first tests.
  ExpectSteps({
      {"a*a*b", A40 + "b", "0,41"},
      {"a*b*a", A40 + "b", "0,40"},
      {"(a|b)*a*c", A40 + "bc", "0,42"},
      {R"((a|b)*\ea*c)", A40 + "bc", "0,41"},
      {"a*a*b", A40 + "b", "0,41"},
      {"^.*x.*y.*z$", "axbyczq\nxyz\n", "8,12"},
  });
}

TEST(MatchTable, SubjectsSearchedInPlace) {
  // The splitter searches one buffer again and again, with other text in
  // it: a table kept by position would answer for the old text.
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern("a*a*a*b", &r));
  std::string buffer = A40 + "c";
  regex_t plain = r;
  EXPECT_EQ("no match", Result(re_match, r, buffer));
  buffer.back() = 'b';
  EXPECT_EQ("0,41", Result(re_match, r, buffer));
  buffer[20] = 'c';
  EXPECT_EQ("21,41", Result(re_match, r, buffer));
  EXPECT_EQ("21,41", Result(re_match_plain, plain, buffer));
}

TEST(MatchTable, RowsForEveryPatternWithoutMarkers) {
  // The densest programs: a position needing a row every three code bytes.
  std::string stars, nested, mixed;
  for (int i = 0; i < 41; ++i) stars += "()*";
  for (int i = 0; i < 20; ++i) nested += "(()*)*";
  for (int i = 0; i < 7; ++i) mixed += "(()*()*)*(|)";
  for (const std::string& pattern : {stars, nested, mixed}) {
    SCOPED_TRACE(pattern);
    regex_t r{};
    ASSERT_EQ(nullptr, re_compile_pattern(pattern.c_str(), &r));
    EXPECT_TRUE(IsSearchBounded(&r));
    ExpectSame(r, "ab", pattern);
  }
  // Nineteen rests that may run a marker need three rows each, more than
  // there are: the search falls back to backtracking and still agrees.
  std::string markers;
  for (int i = 0; i < 20; ++i) markers += R"((\ea)?)";
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern(markers.c_str(), &r));
  EXPECT_FALSE(IsSearchBounded(&r));
  ExpectSame(r, "xyz", markers);
  ExpectSame(r, "xaaz", markers);
}

TEST(MatchTable, LiteralRunsReadEightBytesAtATime) {
  // A run of one byte ends at another byte, at the subject's end, or at
  // the repetition's bound, wherever that falls in a word.
  const std::string d8(8, '-'), d16(16, '-'), d30(30, '-');
  ExpectBothGive({
      {"^-{30}$", d30 + "\n", "0,31"},
      {"^-{30}$", d30, "0,30"},
      {"^-{30}$", std::string(29, '-') + "\n", "no match"},
      {"^-{30}$", std::string(31, '-') + "\n", "no match"},
      {"^-{30}$", d16 + "x" + std::string(13, '-') + "\n", "no match"},
      {"^-+$", std::string(7, '-') + "x\n", "no match"},
      {"^-+$", d16 + "x\n", "no match"},
      {"^-{8}$", d8, "0,8"},
      {"^-{8}$", d8 + "-", "no match"},
      {"-+x", d8 + "x", "0,9"},
      {"-+x", d8, "no match"},
      {"-+x", std::string(7, '-') + "x" + d16, "0,8"},
      {"-{8}x", d16 + "x", "8,17"},
      {"^-{3,9}$", d8 + "-", "0,9"},
      {"^-{3,9}$", d8 + "--", "no match"},
      {"x-*y", std::string("x") + std::string(200, '-') + "y", "0,202"},
  });
}

TEST(MatchTable, SubjectsLongerThanAWindow) {
  // Positions beyond the longest window are not remembered, and calls that
  // end beyond it are not either; the results stay the same.
  const std::string x(11000, 'x');
  ExpectBothGive({
      {"a*a*a*b", x + A40 + "b", "11000,11041"},
      {"a*a*a*b", std::string(10230, 'x') + A40 + "b", "10230,10271"},
      {"(a|b)*y", std::string(10240, 'a') + "bbbbby", "9990,10246"},
      {R"(a*\eb*c|x)", std::string(10240, 'a') + "x", "10240,10240"},
  });
}

}  // namespace
}  // namespace regexp

namespace regexp {
namespace {

// The window's way of searching: lines are appended, the oldest whole line
// is dropped, and each search starts where the last one's first test let
// a position through. Every search must agree with a full re_match.
TEST(MatchFrom, AgreesWithAFullSearchWhileLinesComeAndGo) {
  std::mt19937 rng(20261223);
  int searched = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string pattern = RandomPattern(rng);
    regex_t r{};
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    std::vector<std::string> lines;
    std::size_t from = 0;  // in the window's text
    for (int step = 0; step < 12; ++step) {
      std::string line = RandomText(rng, "ab-x_ ", 6);
      line += rng() % 3 == 0 ? "\r\n" : "\n";
      lines.push_back(line);
      if (lines.size() > 5) {
        // A whole line leaves the front: positions move, verdicts stay.
        const std::size_t dropped = lines.front().size();
        lines.erase(lines.begin());
        from = from > dropped ? from - dropped : 0;
      }
      std::string window;
      for (const std::string& l : lines) window += l;
      const Outcome full = Search(re_match, r, window);
      regex_t part = r;
      const char* tried = nullptr;
      Outcome o;
      // Every other search is told where the window ends.
      const char* text = window.c_str();
      o.found = step % 2 == 0
                    ? re_match_from(&part, text, text + from, &tried)
                    : re_match_from(&part, text, text + from,
                                    text + window.size(), &tried);
      o.error = part.Error;
      if (part.Start != nullptr) o.start = part.Start - window.c_str();
      if (part.End != nullptr) o.end = part.End - window.c_str();
      ++searched;
      ASSERT_EQ(full, o) << pattern << " on \"" << window << "\" from "
                         << from;
      if (o.found) {
        lines.clear();  // an article ends; the next window starts afresh
        from = 0;
        continue;
      }
      ASSERT_NE(nullptr, tried);
      ASSERT_LE(window.c_str() + from, tried);
      ASSERT_LE(tried, window.c_str() + window.size());
      from = static_cast<std::size_t>(tried - window.c_str());
    }
  }
  EXPECT_GT(searched, 10000);
}

// A search that failed is remembered by the text from its first start
// position on and the kind of byte in front. One record searched in turn:
// the same text behind a byte of another kind, or under other code, must
// be searched again.
TEST(MatchFrom, RemembersAFailureOnlyForTheSameTextBehindTheSameKindOfByte) {
  struct Case {
    const char* pattern;  // compiled into the record first, unless null
    std::string subject;
    std::size_t from;
    std::string want;  // "start,end" or "no match tried N"
  };
  const std::string a256(256, 'a');
  const std::vector<Case> cases = {
      // A line start: the subject's start and a line end count alike.
      {"^ab", " ab\n", 1, "no match tried 4"},
      {nullptr, "\nab\n", 1, "1,3"},
      {nullptr, "ab\n", 0, "0,2"},
      {nullptr, "x ab\n", 2, "no match tried 5"},
      {nullptr, "x\rab\n", 2, "2,4"},
      // A word byte in front, and another byte.
      {"\\<ab", "xab", 1, "no match tried 1"},
      {nullptr, "xab", 1, "no match tried 1"},
      {nullptr, " ab", 1, "1,3"},
      {nullptr, "-ab", 1, "1,3"},
      {nullptr, "_ab", 1, "no match tried 1"},
      {"b\\>", "-b", 1, "1,2"},
      {nullptr, "-bc", 1, "no match tried 1"},
      // The failure reported where the first test let the first position
      // through, from memory as from the search.
      {"^-{3}$$*(\\e.|End)", "x\n---\n", 2, "no match tried 2"},
      {nullptr, "yy\n---\n", 3, "no match tried 3"},
      {nullptr, "yy\n---\n\nDate", 3, "3,8"},
      // Other code in the same record: nothing remembered carries over.
      {"a", "b", 0, "no match tried 1"},
      {"b", "b", 0, "0,1"},
      // A text of up to 256 bytes is remembered whole; a longer text that
      // begins with it is another, and its failure says nothing of it.
      {"b", a256, 0, "no match tried 256"},
      {nullptr, a256 + "b", 0, "256,257"},
      {nullptr, a256, 0, "no match tried 256"},
      {nullptr, a256 + std::string(300, 'a') + "b", 0, "556,557"},
      {"a$", a256 + "x", 0, "no match tried 0"},
      {nullptr, a256, 0, "255,256"},
  };
  regex_t r{};
  for (const Case& t : cases) {
    if (t.pattern != nullptr) {
      ASSERT_EQ(nullptr, re_compile_pattern(t.pattern, &r)) << t.pattern;
    }
    SCOPED_TRACE("subject " + Printable(t.subject) + " from " +
                 std::to_string(t.from));
    const char* s = t.subject.c_str();
    const char* tried = nullptr;
    std::string got;
    if (re_match_from(&r, s, s + t.from, &tried) == 1) {
      got = std::to_string(r.Start - s) + "," + std::to_string(r.End - s);
    } else {
      got = "no match tried " + std::to_string(tried - s);
    }
    EXPECT_EQ(t.want, got);
  }
}

}  // namespace
}  // namespace regexp
