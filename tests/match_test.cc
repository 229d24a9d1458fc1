// The matcher: a compiled pattern searched in a subject, with the bounds of
// the reported match as indices; and hand-built code areas, legal or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "regexp/regexp.h"

namespace regexp {
namespace {

// The outcome of one search as "start,end" (indices into `subject`) or "no
// match"; any inconsistent record reads differently from both.
std::string Bounds(int result, const regex_t& r, const std::string& subject) {
  const char* s = subject.c_str();
  if (result == 0) {
    if (r.Start == nullptr && r.End == nullptr) return "no match";
    return "0 with bounds set";
  }
  if (result != 1) return "returned " + std::to_string(result);
  if (r.Start == nullptr || r.End == nullptr) return "1 with null bounds";
  return std::to_string(r.Start - s) + "," + std::to_string(r.End - s);
}

// Compiles `pattern`, searches `subject` and reports the bounds.
std::string Search(const std::string& pattern, const std::string& subject) {
  regex_t r{};
  const char* error = re_compile_pattern(pattern.c_str(), &r);
  if (error != nullptr) return std::string("compile error: ") + error;
  const int result = re_match(&r, subject.c_str());
  if (r.Error != 0) return "error " + std::to_string(r.Error);
  return Bounds(result, r, subject);
}

struct MatchCase {
  std::string pattern;
  std::string subject;
  std::string want;  // "start,end" or "no match"
};

void ExpectSearches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& t : cases) {
    SCOPED_TRACE("pattern " + Printable(t.pattern) + " subject " +
                 Printable(t.subject));
    EXPECT_EQ(t.want, Search(t.pattern, t.subject));
  }
}

const std::string A300(300, 'a');

TEST(Match, FindsTheLeftmostMatch) {
  ExpectSearches({
      // literals; letters match either case, other bytes exactly
      {"abc", "xxabcx", "2,5"},
      {"ABC", "xabc", "1,4"},
      {"abc", "ABC", "0,3"},
      {"b", "abc", "1,2"},
      {"x", "abc", "no match"},
      {"x", "", "no match"},
      {"", "abc", "0,0"},
      {"", "", "0,0"},
      {R"(\.)", "a.b", "1,2"},
      {R"(\.)", "ab", "no match"},
      {"\xC4", "x\xC4", "1,2"},
      // 0xC4 and 0xE4 are no letters, so no case folding between them
      {"\xC4", "\xE4", "no match"},
      // operand bytes with operator values are data
      {"\xFF", "a\xFF", "1,2"},
      {"a\340b|c", "a\340b", "0,3"},  // \340 is E0, OP_ALT_END
      {"\xDF*x", "\xDF\xDFx", "0,3"},
      // any byte but the line ends and the end
      {"a.c", "abc", "0,3"},
      {"a.c", "a\tc", "0,3"},
      {"a.c", "a\nc", "no match"},
      {"a.c", "a\rc", "no match"},
      {"a.", "a", "no match"},
      {".*", "ab\ncd", "0,2"},
      // bracket expressions; bytes are unsigned
      {"[0-9]+", "ab123c", "2,5"},
      {"a[^x]", "a", "no match"},
      {"a[^x]", "a\n", "no match"},
      {"a[^x]", "ab", "0,2"},
      {"[^a]", "\xFF", "0,1"},
      {"[\xE9]", "a\xE9", "1,2"},
      {"[\xC4]", "\xE4", "no match"},
      {"[[:upper:]]", "abC", "2,3"},
  });
}

TEST(Match, WordCharactersAndBoundaries) {
  ExpectSearches({
      {R"(\w)", "  _", "2,3"},
      {R"(\w)", "\xE9", "no match"},
      {R"(\W)", "a b", "1,2"},
      {R"(\W)", "\xE9", "0,1"},
      {R"(\W)", "\n", "no match"},
      {R"(a\W)", "a", "no match"},
      {R"(\<b)", "ab b", "3,4"},
      {R"(\<a)", "abc", "0,1"},
      {R"(\<)", " a", "1,1"},
      {R"(\<)", "\351a", "1,1"},  // \351 is E9, no word character
      {R"(\<)", "", "no match"},
      // never at the first position; the end of the subject qualifies
      {R"(\>)", " a", "2,2"},
      {R"(\>)", " ", "no match"},
      {R"(\>)", "", "no match"},
      {R"(a\>)", "a", "0,1"},
      {R"(a\>)", "ab a", "3,4"},
      {R"(\<ab\>)", "cab abc ab", "8,10"},
  });
}

TEST(Match, LineAnchors) {
  ExpectSearches({
      {"^b", "a\rb", "2,3"},
      {"^b", "a\nb", "2,3"},
      {"^b", "ab", "no match"},
      {"^", "", "0,0"},
      {"^", "abc", "0,0"},
      // "$" consumes one line end, or one LF CR or CR LF pair
      {"$", "abc\r\ndef", "3,5"},
      {"$", "abc\n\n", "3,4"},
      {"$", "a\n\rb", "1,3"},
      {"$", "a\r\rb", "1,2"},
      {"$", "", "0,0"},
      {"$", "abc", "3,3"},
      {"c$", "abc\r\n", "2,5"},
      {"$$", "\r\n\r\n", "0,4"},
      {"$$", "\n\n", "0,2"},
      {"a$*b", "a\n\r\nb", "0,5"},
      {"a$*", "a", "0,1"},
      // anchors hold anywhere in the pattern
      {"a$^b", "a\nb", "0,3"},
      {"a$^b", "ab", "no match"},
      // "^" anchors only its own branch
      {"^a|b", "xb", "1,2"},
      {"b|^a", "xb", "1,2"},
      {"(^a|b)c", "xbc", "1,3"},
      {"^a|^b", "x\rb", "2,3"},
      {"x*^a", "b\na", "2,3"},
      // article breaks in a window of lines
      {"^-+$", "text\n---\nmore", "5,9"},
      {"^-+$", "a -- b\n", "no match"},
      {"^-{30}$", "xx\n" + std::string(30, '-') + "\r\ny", "3,35"},
      {"^-{30}$", "xx\n" + std::string(29, '-') + "\r\ny", "no match"},
      {"^-{30}$|^End of .*Digest", "xx\nEnd of the Foo Digest\n", "3,24"},
  });
}

TEST(Match, Repetition) {
  const std::string a255(255, 'a');
  ExpectSearches({
      // "*" and "+" stop at 255 repetitions
      {"a*", A300, "0,255"},
      {"a+", A300, "0,255"},
      {"a{2,}", A300, "0,255"},
      {"a*b", A300 + "b", "45,301"},
      {"a*b", a255 + "b", "0,256"},
      // greedy, then given back one at a time
      {"a*a", "aaa", "0,3"},
      {".*x", "axbxc", "0,4"},
      {"a?b", "ab", "0,2"},
      {"a?b", "b", "0,1"},
      {"a?a", "a", "0,1"},
      {"a+", "bbb", "no match"},
      {"x*", "yyy", "0,0"},
      {"a{3}", "aaaa", "0,3"},
      {"a{3}", "aa", "no match"},
      {"a{2,3}", "aaaa", "0,3"},
      {"a{,2}", "aaa", "0,2"},
      {"a{2,4}ab", "aaaaab", "0,6"},
      {"a{2,4}a", "aa", "no match"},
      {"[a-c]{2}d", "abcd", "1,4"},
      {"a{0}", "xyz", "0,0"},
      {"a{0}b", "ab", "1,2"},
      {"(ab)+", "xababa", "1,5"},
      // pieces that match the empty string
      {"()*", "abc", "0,0"},
      {"(a*)*", "aaa", "0,3"},
      {"(a*)*b", "aab", "0,3"},
      // each repetition keeps its longest alternative; giving repetitions
      // back never revisits that choice
      {"(a|ab)*c", "abac", "0,4"},
      {"(a|ab)*b", "ab", "1,2"},
  });
}

TEST(Match, AlternationTakesTheLongest) {
  ExpectSearches({
      {"a|ab", "abc", "0,2"},
      {"ab|a", "abc", "0,2"},
      {"a|b|c", "zzc", "2,3"},
      {"x||y", "z", "0,0"},
      {"x||y", "xz", "0,1"},
      {"(a|ab)c", "abc", "0,3"},
      {"(a|ab)(c|bcd)", "abcd", "0,4"},
      {"(a|b)c|d", "d", "0,1"},
      {"(a|b)c|d", "bc", "0,2"},
      {"(a|a(x|y))(c|d)", "ax", "no match"},
      {"(a|a(x|y))(c|d)", "axc", "0,3"},
      {"(a|b)*", "abba", "0,4"},
      {"a|(b|c)d", "cd", "0,2"},
      {"a|(b|c)d", "c", "no match"},
  });
}

// Ten nested groups, each with an alternation, inside a top-level one: the
// deepest nesting the compiler emits, so every continuation is needed.
const std::string DEEP =
    "((((((((((a|b)1|c)2|d)3|e)4|f)5|g)6|h)7|i)8|j)9|k)0|l";

TEST(Match, ElevenNestedAlternations) {
  ExpectSearches({
      {DEEP, "a1234567890", "0,11"},
      {DEEP, "b1234567890", "0,11"},
      {DEEP, "xc234567890x", "1,11"},
      {DEEP, "j90", "0,3"},
      {DEEP, "k0", "0,2"},
      {DEEP, "l", "0,1"},
      {DEEP, "xxl", "2,3"},
      {DEEP, "b123456789", "no match"},
      {DEEP, "k", "no match"},
  });
}

TEST(Match, MarkersReportTheirOwnBounds) {
  ExpectSearches({
      {R"(ab\sc)", "xabc", "3,4"},
      {R"(ab\ec)", "abc", "0,2"},
      {R"(a\sb\ec)", "xabc", "2,3"},
      {R"(a\Sb\Ec)", "abc", "1,2"},
      {R"(a\s+b)", "ab", "1,2"},
      // the start marker of the failed attempt at 0 is still there at 3
      {R"(a\sb|c)", "ad c", "1,4"},
      // a marker passed on a path that later failed still counts
      {R"(x\ey|xz)", "xz", "0,1"},
      {R"(\ea)", "ba", "1,1"},
      // the last marker executed wins, even in a repetition that failed
      {R"((\sa)*b)", "aab", "2,3"},
  });
}

TEST(Match, MarkersDoNotOutliveTheirSearch) {
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern(R"(a\sb\e|c)", &r));
  const std::string first = "ab";
  EXPECT_EQ("1,2", Bounds(re_match(&r, first.c_str()), r, first));
  const std::string second = "c";
  EXPECT_EQ("0,1", Bounds(re_match(&r, second.c_str()), r, second));
}

TEST(Match, WritesOnlyTheBounds) {
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern("b+", &r));
  r.ErrorLoc = 7;
  const regex_t compiled = r;

  const std::string hit = "abbc";
  EXPECT_EQ("1,3", Bounds(re_match(&r, hit.c_str()), r, hit));
  EXPECT_EQ(0, r.Error);
  EXPECT_EQ(7, r.ErrorLoc);
  EXPECT_EQ(compiled.Buffer, r.Buffer);

  // A failed search clears the bounds of the one before.
  const std::string miss = "xyz";
  EXPECT_EQ("no match", Bounds(re_match(&r, miss.c_str()), r, miss));
  EXPECT_EQ(0, r.Error);
  EXPECT_EQ(compiled.Buffer, r.Buffer);
}

// A record on the heap, so that the sanitizer sees any read behind it, with
// `hex` at the start of the code area and `fill` everywhere else.
std::unique_ptr<regex_t> HandBuilt(const std::string& hex, std::uint8_t fill) {
  auto r = std::make_unique<regex_t>();
  r->Buffer.fill(fill);
  const std::vector<std::uint8_t> code = Bytes(hex);
  EXPECT_LE(code.size(), r->Buffer.size());
  std::copy_n(code.begin(), std::min(code.size(), r->Buffer.size()),
              r->Buffer.begin());
  return r;
}

struct CodeCase {
  const char* name;
  std::string code;
  std::string subject;
  std::string want;  // bounds, "no match" or "error 2"
};

std::string Outcome(regex_t& r, const std::string& subject) {
  const int result = re_match(&r, subject.c_str());
  if (r.Error == 2 && result == 0 && r.Start == nullptr && r.End == nullptr) {
    return "error 2";
  }
  if (r.Error != 0) {
    return "error " + std::to_string(r.Error) + " with " +
           Bounds(result, r, subject);
  }
  return Bounds(result, r, subject);
}

TEST(Match, RunsHandBuiltCode) {
  const CodeCase cases[] = {
      // operands that hold operator values
      {"char FF", "ED FF FF 00 00", "a\xFF", "1,2"},
      {"char E0 in a branch", "E4 02 03 ED E0 E0 03 ED 62 E0 FF 00 00", "\xE0",
       "0,1"},
      {"char DF in a bound", "E7 02 02 02 ED DF DF FF 00 00", "x\xDF\xDF",
       "1,3"},
      // a full bitmap admits even a line feed
      {"full class", "EB " + Repeat("FF ", 32) + "FF 00 00", "\n", "0,1"},
      // every byte that is no operator, wherever an operator is due
      {"00", "00", "a", "error 2"},
      {"DE", "DE FF", "a", "error 2"},
      {"E3", "E3 FF", "a", "error 2"},
      {"EA", "EA FF", "a", "error 2"},
      {"EE", "EE FF", "a", "error 2"},
      {"F8", "F8 FF", "a", "error 2"},
      {"after a partial match", "ED 61 EE FF", "xa", "error 2"},
      {"never reached", "ED 61 EE FF", "xyz", "no match"},
      {"in a piece", "FC 01 E3 DF FF 00 00", "a", "error 2"},
      {"behind a repetition", "FC 02 ED 61 DF EA FF", "aaa", "error 2"},
      {"behind an alternation", "E4 02 03 ED 61 E0 03 ED 62 E0 F1 FF", "b",
       "error 2"},
      // the error ends the search even though another branch matched
      {"first branch", "E4 02 02 E3 E0 03 ED 61 E0 FF 00 00", "a", "error 2"},
      {"second branch", "E4 02 03 ED 61 E0 02 F0 E0 FF 00 00", "a", "error 2"},
  };
  for (const CodeCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::unique_ptr<regex_t> r = HandBuilt(t.code, 0x00);
    EXPECT_EQ(t.want, Outcome(*r, t.subject));
  }
}

// Alternations nested `depth` deep, each of «inner|», around «a».
std::string NestedAlternations(int depth) {
  std::string code = "ED 61 ";
  int size = 2;
  for (int i = 0; i < depth; ++i) {
    const auto length = static_cast<std::uint8_t>(size + 1);
    code = "E4 02 " + Hex(&length, 1) + " " + code + "E0 01 E0 ";
    size += 6;
  }
  return code + "FF 00 00";
}

struct GarbageCase {
  const char* name;
  std::string code;
  std::uint8_t fill;
  std::string subject;
};

// Code the compiler never writes: any outcome is fine as long as the
// matcher stays inside the record, leaves the code alone and reports
// 0 or 1, or error 2.
TEST(Match, SurvivesGarbage) {
  const std::string code_limit = Repeat("F9 ", 250) + "EB";
  const GarbageCase cases[] = {
      {"no OP_END, OP_ANY throughout", "", 0xF9, A300},
      {"no OP_END, OP_CHAR throughout", Repeat("ED 61 ", 128) + "ED", 0x61,
       A300},
      {"bitmap behind the code area", code_limit, 0xFF, A300},
      {"first branch too long", "E4 02 FF", 0x00, "a"},
      {"second branch too long", "E4 02 03 ED 61 E0 FF", 0x00, "a"},
      {"255 branches of 255 bytes", "E4 FF", 0xFF, "a"},
      {"all E4", "", 0xE4, "a"},
      {"no branches", "E4 00 FF 00 00", 0x00, "a"},
      {"piece too long", "FC FF", 0xF9, A300},
      {"bound piece too long", "E7 01 01 FF", 0xF9, A300},
      {"bound minimum above maximum", "E7 05 02 02 ED 61 DF FF 00 00", 0x00,
       "aaaaaa"},
      {"OP_ALT_END outside an alternation", "E0 FF 00 00", 0x00, "a"},
      {"all E0", "", 0xE0, "a"},
      {"continuation is another OP_ALT_END", "E4 02 01 E0 01 E0 E0 FF", 0x00,
       "a"},
      {"alternations 20 deep", NestedAlternations(20), 0x00, "a"},
  };
  for (const GarbageCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::unique_ptr<regex_t> r = HandBuilt(t.code, t.fill);
    r->ErrorLoc = 9;
    const auto code = r->Buffer;
    const char* s = t.subject.c_str();
    const int result = re_match(r.get(), s);
    EXPECT_TRUE(result == 0 || result == 1) << result;
    EXPECT_TRUE(r->Error == 0 || r->Error == 2) << r->Error;
    if (result == 1) {
      EXPECT_EQ(0, r->Error);
      const char* end = s + t.subject.size();
      EXPECT_TRUE(r->Start >= s && r->Start <= end);
      EXPECT_TRUE(r->End >= s && r->End <= end);
    } else {
      EXPECT_EQ(nullptr, r->Start);
      EXPECT_EQ(nullptr, r->End);
    }
    EXPECT_EQ(9, r->ErrorLoc);
    EXPECT_TRUE(code == r->Buffer) << "the matcher changed the code";
    // The matcher's own state is sound again for the next search.
    EXPECT_EQ("1,2", Search("(x|b)|c", "abc"));
  }
}

}  // namespace
}  // namespace regexp
