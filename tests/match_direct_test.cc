// Direct steps: the break and closing shapes of the bundled configurations
// are searched without the interpreter, and every search of them gives
// what the interpreter and the plain interpreter give: result, Start, End
// (markers written on failed tries included) and, from a position, the
// first position tried. Shapes that need a choice stay the interpreter's.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "regexp/regexp.h"
#include "regexp/testing/match_reference.h"

namespace regexp {
namespace {

struct Outcome {
  int found = 0;
  long start = -1, end = -1, tried = -1;  // offsets, -1 for null
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  return std::to_string(o.found) + " [" + std::to_string(o.start) + ", " +
         std::to_string(o.end) + ") tried " + std::to_string(o.tried);
}

using FROM_SEARCH = int (*)(regex_t*, const char*, const char*, const char**);

Outcome SearchFrom(FROM_SEARCH search, regex_t& r, const std::string& subject,
                   std::size_t from) {
  const char* s = subject.c_str();
  const char* tried = nullptr;
  Outcome o;
  o.found = search(&r, s, s + from, &tried);
  if (r.Start != nullptr) o.start = r.Start - s;
  if (r.End != nullptr) o.end = r.End - s;
  if (o.found == 0 && tried != nullptr) o.tried = tried - s;
  return o;
}

Outcome Plain(regex_t& r, const std::string& subject) {
  Outcome o;
  o.found = re_match_plain(&r, subject.c_str());
  if (r.Start != nullptr) o.start = r.Start - subject.c_str();
  if (r.End != nullptr) o.end = r.End - subject.c_str();
  return o;
}

// Searches `subject` with direct steps, with the interpreter and with the
// plain interpreter, whole and from each line start, and expects the same.
void ExpectSameSearches(regex_t& r, const std::string& subject) {
  SCOPED_TRACE("subject " + ::testing::PrintToString(subject));
  Outcome direct = SearchFrom(re_match_from, r, subject, 0);
  Outcome interpreted = SearchFrom(re_match_from_interpreted, r, subject, 0);
  ASSERT_EQ(direct, interpreted) << Describe(direct) << " against "
                                 << Describe(interpreted);
  Outcome plain = Plain(r, subject);
  direct.tried = -1;
  ASSERT_EQ(direct, plain) << Describe(direct) << " against "
                           << Describe(plain);
  for (std::size_t from = 1; from < subject.size(); ++from) {
    if (subject[from - 1] != '\n' && subject[from - 1] != '\r') continue;
    SCOPED_TRACE("from " + std::to_string(from));
    direct = SearchFrom(re_match_from, r, subject, from);
    interpreted = SearchFrom(re_match_from_interpreted, r, subject, from);
    ASSERT_EQ(direct, interpreted) << Describe(direct) << " against "
                                   << Describe(interpreted);
  }
}

// Lines of the kinds a digest's windows hold around its breaks.
const std::vector<std::string> Pieces = {
    std::string(30, '-'), std::string(29, '-'), std::string(31, '-'),
    std::string(70, '-'), std::string(20, '='), std::string(72, '_'),
    std::string(72, '-'), std::string(300, '-'), "-- ", "- item", "--",
    "-x", "", "End of Widgets Digest V9 #3", "End of the list",
    "end OF something digest here",
    "End of " + std::string(260, 'x') + "Digest",
    "End of Digest" + std::string(260, 'y'), "Message: 12", "Message: x",
    "message: 7 ", "Subject: Digest Footer", "== 1 of 3 ==",
    "---------- 1 of 2 ----------", "You received this message",
    "Date: Mon, 21 Dec 2026 10:11:12 +0000", "> quoted -- text", "digest",
    "a forwarded message", "Gardeners Digest, Vol 12, Issue 4"};
const std::vector<std::string> Ends = {"\n", "\r\n", "\r", "\n\r", "\n\n"};

std::string RandomWindow(std::mt19937& random) {
  std::string s;
  const int lines = 1 + static_cast<int>(random() % 6);
  for (int i = 0; i < lines; ++i) {
    s += Pieces[random() % Pieces.size()];
    // The window's last line may stop without its line end.
    if (i + 1 < lines || random() % 3 != 0) s += Ends[random() % Ends.size()];
  }
  return s;
}

// The breaks and closings of the bundled configurations that take direct
// steps, and the shapes the splitter's users write most.
const char* const DirectShapes[] = {
    "^-{70}$",
    "^-{30}$$*(\\e.|End of .*Digest.*$\\e)",
    "^-{70}$$*Message: [0-9]+$",
    "^-{30}$$*(\\e.|End of .*Digest.*$\\e|Message: [0-9]+$\\e)",
    "^(-{20,}|={20,}|_{20,})$",
    "^(-{20,}|={20,}|_{20,})$\\e",
    "^End of ",
    "^(End of .*Digest|Message: [0-9]+$)",
    "^(_{20,}|Subject: Digest Footer)$",
    "^_{72}$_{72}$$*Message: [0-9]+$",
    "^_{72}$_{72}$$*(\\e.|Message: [0-9]+$\\e)",
    "^-{72}$",
    "^(-{10}|==) 1 of [0-9]+ (-{10}|==)$",
    "^You received this message",
    "^$",
    "^-{30}$",
    "^Message: [0-9]+$",
    "^(-{30}|={30})$$*\\s.",
    "Digest",
    "Digest, Vol [0-9]+, Issue [0-9]+",
    "digest|forwarded message",
    "^(-|--)-$",
    "^(={20,}$.*$.*$={20,}$\\e|x)",
    "^[^a]$",
    "^$*-",
};

TEST(DirectSteps, CommonShapesTakeThemAndSearchAsTheInterpreter) {
  std::mt19937 random(7);
  for (const char* pattern : DirectShapes) {
    SCOPED_TRACE(pattern);
    regex_t r;
    ASSERT_EQ(re_compile_pattern(pattern, &r), nullptr);
    EXPECT_TRUE(HasDirectSteps(&r));
    for (int i = 0; i < 400 && !HasFatalFailure(); ++i)
      ExpectSameSearches(r, RandomWindow(random));
  }
}

// Shapes where a repetition may have to give a byte back, or that hold an
// operator the steps do not cover: the interpreter searches them, and
// still as the plain one does.
TEST(DirectSteps, ShapesThatNeedAChoiceKeepTheInterpreter) {
  const char* const shapes[] = {
      "^-+-$",      "^-*-{3}$",     "^.*x$",       "^.+ of .+$",
      "^-([^ ].*)?$", "\\<Digest",  "x^",          "^-{5}(-|=)$",
      "^-*(\\e-|x)", "^$*(\\s\n|x)",
  };
  std::mt19937 random(11);
  for (const char* pattern : shapes) {
    SCOPED_TRACE(pattern);
    regex_t r;
    ASSERT_EQ(re_compile_pattern(pattern, &r), nullptr);
    EXPECT_FALSE(HasDirectSteps(&r));
    for (int i = 0; i < 50 && !HasFatalFailure(); ++i)
      ExpectSameSearches(r, RandomWindow(random));
  }
}

// Random patterns of the pieces direct steps are made of (runs of one byte
// with bounds, line ends and runs of them, markers, alternations, the two
// ".*" searches), on random subjects of the same bytes: whenever a pattern
// takes direct steps, they search as the interpreters do.
std::string RandomPiece(std::mt19937& random, int depth);

std::string RandomSequence(std::mt19937& random, int depth) {
  std::string s;
  const int count = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i) s += RandomPiece(random, depth);
  return s;
}

std::string RandomPiece(std::mt19937& random, int depth) {
  static const char* const atoms[] = {"-", "=", "x", "[0-9]", ".", "a", "$"};
  static const char* const counts[] = {"",   "*",    "+",     "?",
                                       "{3}", "{2,}", "{1,4}", "{0,2}"};
  switch (random() % 9) {
    case 0:
      return random() % 2 == 0 ? "\\e" : "\\s";
    case 1:
      if (depth < 2) {
        std::string alt = "(";
        alt += RandomSequence(random, depth + 1);
        const int more = 1 + static_cast<int>(random() % 2);
        for (int i = 0; i < more; ++i) {
          alt += '|';
          alt += RandomSequence(random, depth + 1);
        }
        alt += ')';
        return alt;
      }
      return "a";
    case 2:
      return random() % 2 == 0 ? ".*ab.*$" : ".*a";
    default:
      return std::string(atoms[random() % 7]) + counts[random() % 8];
  }
}

std::string RandomSubject(std::mt19937& random) {
  static const char bytes[] = "-=xa5ab\n\r";
  std::string s;
  const int length = static_cast<int>(random() % 24);
  for (int i = 0; i < length; ++i) s += bytes[random() % (sizeof bytes - 1)];
  return s;
}

TEST(DirectSteps, RandomShapesSearchAsTheInterpreters) {
  std::mt19937 random(2026);
  int direct = 0;
  for (int n = 0; n < 20000 && !HasFatalFailure(); ++n) {
    std::string pattern = random() % 2 == 0 ? "^" : "";
    pattern += RandomSequence(random, 0);
    regex_t r;
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    if (!HasDirectSteps(&r)) continue;
    ++direct;
    SCOPED_TRACE("pattern " + pattern);
    for (int i = 0; i < 20 && !HasFatalFailure(); ++i)
      ExpectSameSearches(r, RandomSubject(random));
  }
  // The generator must keep making shapes that take direct steps.
  EXPECT_GT(direct, 2000);
}

// The bundled shapes and 3,000 random sequences, all anchored at a line
// start: patterns with line prefixes among them.
std::vector<std::string> LineStartPatterns(std::mt19937& random) {
  std::vector<std::string> patterns(std::begin(DirectShapes),
                                    std::end(DirectShapes));
  for (int n = 0; n < 3000; ++n) {
    std::string pattern = "^";
    pattern += RandomSequence(random, 0);
    patterns.push_back(pattern);
  }
  return patterns;
}

// A line the prefix test rules out begins no match, whatever follows it.
// Patterns without \\s report where a match begins as Start.
TEST(LinePrefix, ALineItRulesOutBeginsNoMatch) {
  std::mt19937 random(5);
  const std::vector<std::string> patterns = LineStartPatterns(random);
  int ruled_out = 0, with_prefix = 0;
  for (const std::string& pattern : patterns) {
    if (pattern.find("\\s") != std::string::npos) continue;
    regex_t r;
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    const FIRST_TEST test = re_first_test(&r);
    if (test.Prefixes == 0) continue;
    ++with_prefix;
    SCOPED_TRACE("pattern " + pattern);
    for (int i = 0; i < 60; ++i) {
      std::string line = i % 2 == 0 ? Pieces[random() % Pieces.size()]
                                    : RandomSubject(random);
      // A whole line, or a piece of one without its end.
      if (random() % 4 != 0) line += Ends[random() % Ends.size()];
      if (re_line_may_begin(test, line.data(), line.size())) continue;
      ++ruled_out;
      const std::string subject = line + RandomWindow(random);
      SCOPED_TRACE("subject " + ::testing::PrintToString(subject));
      const int found = re_match_plain(&r, subject.c_str());
      ASSERT_FALSE(found == 1 && r.Start == subject.c_str());
    }
  }
  EXPECT_GT(with_prefix, 300);
  EXPECT_GT(ruled_out, 5000);
}

// The bytes Follow lets through second and third in a line are those of
// every whole line that a match may begin, whatever line comes behind it:
// the quiet-line pass passes a line by them alone.
TEST(LinePrefix, FollowSetsKeepEveryLineThatMayBegin) {
  std::mt19937 random(11);
  const std::vector<std::string> patterns = LineStartPatterns(random);
  int ruled_out = 0;
  for (const std::string& pattern : patterns) {
    regex_t r;
    if (re_compile_pattern(pattern.c_str(), &r) != nullptr) continue;
    const FIRST_TEST test = re_first_test(&r);
    if (test.Prefixes == 0) continue;
    SCOPED_TRACE("pattern " + pattern);
    for (int i = 0; i < 60; ++i) {
      std::string line = i % 2 == 0 ? Pieces[random() % Pieces.size()]
                                    : RandomSubject(random);
      line = line.substr(0, line.find('\n'));
      if (i % 7 == 0 && line.size() > 1) line[1] = '\0';
      line += random() % 2 == 0 ? "\n" : "\r\n";
      const std::string bytes = line + RandomSubject(random) + "xx";
      const unsigned char second = static_cast<unsigned char>(bytes[1]);
      const unsigned char third = static_cast<unsigned char>(bytes[2]);
      auto in = [](const std::array<std::uint8_t, 32>& set, unsigned char c) {
        return ((set[c >> 3] >> (c & 7)) & 1u) != 0;
      };
      const bool kept = in(test.Follow[0], second) &&
                        (second == '\0' || in(test.Follow[1], third));
      if (kept) continue;
      ++ruled_out;
      SCOPED_TRACE("line " + ::testing::PrintToString(line));
      ASSERT_FALSE(re_line_may_begin(test, line.data(), line.size()));
    }
  }
  EXPECT_GT(ruled_out, 5000);
}

// What the prefixes of the classic break let through, line by line.
TEST(LinePrefix, ClassicBreakLines) {
  regex_t r;
  ASSERT_EQ(re_compile_pattern("^-{30}$$*(\\e.|End of .*Digest.*$\\e)", &r),
            nullptr);
  const FIRST_TEST test = re_first_test(&r);
  ASSERT_EQ(test.Prefixes, 1);
  const struct {
    std::string line;
    bool may;
  } rows[] = {
      {std::string(30, '-') + "\n", true},
      {std::string(30, '-') + "\r\n", true},
      {std::string(30, '-'), true},  // its end not yet read
      {std::string(20, '-'), true},  // a piece: more dashes may follow
      {std::string(31, '-') + "\n", false},
      {std::string(29, '-') + "\n", false},
      {"-- \n", false},
      {"- item\n", false},
      {"-----BEGIN PGP SIGNED MESSAGE-----\n", false},
      {std::string(30, '-') + "x\n", false},
      {std::string(10, '-') + std::string(1, '\0') + "\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.line));
    EXPECT_EQ(re_line_may_begin(test, row.line.data(), row.line.size()),
              row.may);
  }
}

}  // namespace
}  // namespace regexp
