// The pattern compiler and its bracket expressions: pattern text in, byte
// code out, or an error code with the position it was found at.

#include <gtest/gtest.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hex.h"
#include "regexp/regexp.h"

namespace regexp {
namespace {

// Fills the code area first, so that a byte written at or beyond CODE_SIZE
// shows up as a changed byte.
constexpr std::uint8_t UNTOUCHED = 0xA5;

// Compiles `pattern` into `r` and fails the test if the compiler wrote
// anything behind the 128-byte code limit.
const char* Compile(const std::string& pattern, regex_t& r) {
  r.Buffer.fill(UNTOUCHED);
  const char* text = re_compile_pattern(pattern.c_str(), &r);
  for (std::size_t i = CODE_SIZE; i < r.Buffer.size(); ++i) {
    if (r.Buffer[i] != UNTOUCHED) {
      ADD_FAILURE() << "compiler wrote Buffer[" << i << "]";
      break;
    }
  }
  return text;
}

const std::string A46(46, 'a');
const std::string A47(47, 'a');
const std::string A48(48, 'a');
const std::string A62(62, 'a');
const std::string A63(63, 'a');
const std::string A64(64, 'a');
const std::string A65(65, 'a');

// The bitmap of «[a]»: 'A' (0x41) is bit 1 of byte 8, 'a' (0x61) bit 1 of
// byte 12.
const std::string BITMAP_A =
    Repeat("00 ", 8) + "02 00 00 00 02 " + Repeat("00 ", 19);

struct CompileCase {
  std::string pattern;
  std::string code;
};

TEST(Compile, EmitsExactBytes) {
  const CompileCase cases[] = {
      // empty pattern: only the closing bytes
      {"", "FF 00 00"},
      // characters: letters fold to lower case, everything else is literal
      {"Ab.", "EC 61 EC 62 F9 FF 00 00"},
      {"A", "EC 61 FF 00 00"},
      {"a", "EC 61 FF 00 00"},
      {"Zz", "EC 7A EC 7A FF 00 00"},
      {"@`_1", "ED 40 ED 60 ED 5F ED 31 FF 00 00"},
      {"]}-", "ED 5D ED 7D ED 2D FF 00 00"},
      {"\xC0\xE9\xFF", "ED C0 ED E9 ED FF FF 00 00"},
      // escapes
      {R"(\.\w)", "ED 2E E6 FF 00 00"},
      {R"re(\$\(\)\*\+\.\?\[\\\^\{\|)re",
       "ED 24 ED 28 ED 29 ED 2A ED 2B ED 2E ED 3F ED 5B ED 5C ED 5E ED 7B "
       "ED 7C FF 00 00"},
      {R"(\e\E\s\S\w\W\<\>)", "E1 E1 E2 E2 E6 E5 E9 E8 FF 00 00"},
      // anchors stand anywhere
      {"^a$", "FE EC 61 FD FF 00 00"},
      {"a^$b", "EC 61 FE FD EC 62 FF 00 00"},
      // repetition
      {"a*", "FC 02 EC 61 DF FF 00 00"},
      {"a+b?", "FB 02 EC 61 DF FA 02 EC 62 DF FF 00 00"},
      {".?", "FA 01 F9 DF FF 00 00"},
      {"$*", "FC 01 FD DF FF 00 00"},
      {R"(\s+)", "FB 01 E2 DF FF 00 00"},
      {"[a]*", "FC 21 EB " + BITMAP_A + "DF FF 00 00"},
      // bounds
      {"a{3}", "E7 03 03 02 EC 61 DF FF 00 00"},
      {"a{2,}", "E7 02 FF 02 EC 61 DF FF 00 00"},
      {"a{,4}", "E7 00 04 02 EC 61 DF FF 00 00"},
      {"a{,}", "E7 00 FF 02 EC 61 DF FF 00 00"},
      {"a{0}", "E7 00 00 02 EC 61 DF FF 00 00"},
      {"a{007,255}", "E7 07 FF 02 EC 61 DF FF 00 00"},
      {R"(\w{,3})", "E7 00 03 01 E6 DF FF 00 00"},
      // groups append nothing of their own
      {"(ab)", "EC 61 EC 62 FF 00 00"},
      {"()", "FF 00 00"},
      {"((((((((((a))))))))))", "EC 61 FF 00 00"},
      {"((((((((((a)(b))))))))))", "EC 61 EC 62 FF 00 00"},
      {"(ab)+c", "FB 04 EC 61 EC 62 DF EC 63 FF 00 00"},
      {"(ab){2}", "E7 02 02 04 EC 61 EC 62 DF FF 00 00"},
      {"()*", "FC 00 DF FF 00 00"},
      {"(a*)*", "FC 05 FC 02 EC 61 DF DF FF 00 00"},
      // alternation
      {"ab|c", "E4 02 05 EC 61 EC 62 E0 03 EC 63 E0 FF 00 00"},
      {"a|b|c", "E4 03 03 EC 61 E0 03 EC 62 E0 03 EC 63 E0 FF 00 00"},
      {"x||y", "E4 03 03 EC 78 E0 01 E0 03 EC 79 E0 FF 00 00"},
      {"|a", "E4 02 01 E0 03 EC 61 E0 FF 00 00"},
      {"a|", "E4 02 03 EC 61 E0 01 E0 FF 00 00"},
      {"a|b*", "E4 02 03 EC 61 E0 06 FC 02 EC 62 DF E0 FF 00 00"},
      // the header goes to the start of the group, not of the pattern
      {"x(a|b)", "EC 78 E4 02 03 EC 61 E0 03 EC 62 E0 FF 00 00"},
      // repeated groups holding an alternation
      {"(a|b)*x{2,3}",
       "FC 0A E4 02 03 EC 61 E0 03 EC 62 E0 DF E7 02 03 02 EC 78 DF FF 00 00"},
      {"(a|bc)*", "FC 0C E4 02 03 EC 61 E0 05 EC 62 EC 63 E0 DF FF 00 00"},
      {"(a|b){2}", "E7 02 02 0A E4 02 03 EC 61 E0 03 EC 62 E0 DF FF 00 00"},
      // nested alternations: the outer header comes first
      {"(a|b)c|d",
       "E4 02 0D E4 02 03 EC 61 E0 03 EC 62 E0 EC 63 E0 03 EC 64 E0 FF 00 00"},
      {"((a|b)|c)",
       "E4 02 0B E4 02 03 EC 61 E0 03 EC 62 E0 E0 03 EC 63 E0 FF 00 00"},
      // the enclosing alternative is closed after the inner group
      {"a|(b|c)d",
       "E4 02 03 EC 61 E0 0D E4 02 03 EC 62 E0 03 EC 63 E0 EC 64 E0 FF 00 00"},
      // word start behind something other than the word-end operator
      {R"(\>|\<)", "E4 02 02 E8 E0 02 E9 E0 FF 00 00"},
      {"\xE8\\<", "ED E8 E9 FF 00 00"},
      // the class's last bitmap byte is E8 (bits of FB, FD, FE, FF)
      {"[\xFB\xFD\xFE\xFF]\\<", "EB " + Repeat("00 ", 31) + "E8 E9 FF 00 00"},
      // at the code limit: 126 bytes up to OP_END, 128 in all
      {A62, Repeat("EC 61 ", 62) + "FF 00 00"},
      {A62 + ".", Repeat("EC 61 ", 62) + "F9 FF 00 00"},
      {A46 + "[a]", Repeat("EC 61 ", 46) + "EB " + BITMAP_A + "FF 00 00"},
      // three bracket expressions fit
      {"[a][a][a]", Repeat("EB " + BITMAP_A, 3) + "FF 00 00"},
  };
  for (const CompileCase& t : cases) {
    SCOPED_TRACE(Printable(t.pattern));
    regex_t r{};
    EXPECT_EQ(nullptr, Compile(t.pattern, r));
    EXPECT_EQ(0, r.Error);
    EXPECT_EQ(t.code, Hex(r.Buffer.data(), ByteCount(t.code)));
  }
}

struct ErrorCase {
  std::string pattern;
  int code;
  int loc;
};

TEST(Compile, ReportsErrorsWhereTheyAreFound) {
  const ErrorCase cases[] = {
      // code too long; the position is never set
      {A63, 1, 0},
      {A62 + "..", 1, 0},
      {A63 + "*", 1, 0},
      {A63 + "{2}", 1, 0},
      {A63 + "|b", 1, 0},
      {A62 + "|b", 1, 0},
      {A65 + ")", 1, 0},
      {"[a][b][c][d]", 1, 0},
      {A47 + "[a]", 1, 0},
      {A48 + "[a]", 1, 0},
      // no room even for OP_CLASS: the bracket expression is never read
      {A64 + "[", 1, 0},
      // the overflow of the closing bytes does not replace an earlier error
      {A64 + ")", 16, 64},
      {A64 + "\\q", 14, 64},
      // nothing to repeat
      {"*a", 3, 0},
      {"+", 3, 0},
      {"?", 3, 0},
      {"{1}", 3, 0},
      {"a**", 3, 2},
      {"a+?", 3, 2},
      {"a*{2}", 3, 2},
      {"a{2}*", 3, 4},
      {"(*a)", 3, 1},
      {"^*", 3, 1},
      {"a|*b", 3, 2},
      {R"(\<*)", 3, 2},
      {R"(\>+)", 3, 2},
      // word start right behind word end, parentheses in between or not
      {R"(\>\<)", 3, 2},
      {R"(a\>\<b)", 3, 3},
      {R"((\>)\<)", 3, 4},
      {R"(\>(\<))", 3, 3},
      {R"(\>()\<)", 3, 4},
      // bounds, all at the '{'
      {"a{}", 10, 1},
      {"a{x}", 10, 1},
      {"a{ 2}", 10, 1},
      {"a{+2}", 10, 1},
      {"a{", 10, 1},
      {"a{256}", 11, 1},
      {"a{2,256}", 11, 1},
      {"a{256,}", 11, 1},
      {"a{300,2}", 11, 1},
      // too large for 32 bits: saturates, must not wrap round to 0
      {"a{4294967296}", 11, 1},
      {"a{1,4294967296}", 11, 1},
      {"a{3,2}", 12, 1},
      {"xa{3,2}", 12, 2},
      {"a{2", 13, 1},
      {"a{2,x}", 13, 1},
      {"a{2 }", 13, 1},
      {"a{,+1}", 13, 1},
      {"a{1,2,3}", 13, 1},
      {"a{,", 13, 1},
      // escapes
      {R"(\q)", 14, 0},
      {R"(\])", 14, 0},
      {R"(\})", 14, 0},
      {R"(\-)", 14, 0},
      {R"(\1)", 14, 0},
      {R"(\n)", 14, 0},
      {R"(ab\d)", 14, 2},
      {"a\\", 14, 1},
      {"\\", 14, 0},
      // groups
      {"(a", 15, 2},
      {"(", 15, 1},
      {"((a)", 15, 4},
      {"(a|b", 15, 4},
      {"a)", 16, 1},
      {")", 16, 0},
      {"(a))", 16, 3},
      {")(", 16, 0},
      {"(((((((((((a)))))))))))", 20, 10},
      {"a(b(c(d(e(f(g(h(i(j(k(l", 20, 21},
      // bracket expressions, all at the '['
      {"[[:foo:]]", 4, 0},
      {"x[[:foo:]]", 4, 1},
      {"[[:]]", 4, 0},
      {"[[:al", 4, 0},
      {"[", 7, 0},
      {"[]", 7, 0},
      {"[^]", 7, 0},
      {"[^", 7, 0},
      {"[a-", 7, 0},
      {"x[[", 7, 1},
      {"[[:alpha:]", 7, 0},
      {"[[:alpha", 7, 0},
  };
  for (const ErrorCase& t : cases) {
    SCOPED_TRACE(Printable(t.pattern));
    regex_t r{};
    const char* text = Compile(t.pattern, r);
    EXPECT_EQ(t.code, r.Error);
    EXPECT_EQ(t.loc, r.ErrorLoc);
    if (r.Error < 0 || r.Error >= static_cast<int>(RegexpErrorText.size())) {
      ADD_FAILURE() << "error code out of range: " << r.Error;
      continue;
    }
    // The text is the table's own entry, not a copy.
    EXPECT_EQ(RegexpErrorText[t.code], text);
    EXPECT_EQ(nullptr, r.Start);
    EXPECT_EQ(nullptr, r.End);
    // Clearing hands the text out once and keeps the position.
    EXPECT_EQ(RegexpErrorText[t.code], StrRegexpError(&r));
    EXPECT_EQ(0, r.Error);
    EXPECT_EQ(0, r.Buffer[0]);
    EXPECT_EQ(t.loc, r.ErrorLoc);
    EXPECT_EQ(nullptr, StrRegexpError(&r));
    EXPECT_EQ(t.loc, r.ErrorLoc);
  }
}

TEST(Compile, StartsAfreshOnEveryCall) {
  regex_t r{};
  ASSERT_EQ(RegexpErrorText[12], re_compile_pattern("ab{3,2}", &r));
  ASSERT_EQ(2, r.ErrorLoc);

  // The first error wins only within one compilation.
  EXPECT_EQ(RegexpErrorText[15], re_compile_pattern("((a", &r));
  EXPECT_EQ(15, r.Error);
  EXPECT_EQ(3, r.ErrorLoc);

  // A failed record compiles again without a trace of the old error.
  const char subject[] = "xyz";
  r.Start = subject;
  r.End = subject + 1;
  EXPECT_EQ(nullptr, re_compile_pattern("b", &r));
  EXPECT_EQ(0, r.Error);
  EXPECT_EQ(0, r.ErrorLoc);
  EXPECT_EQ(nullptr, r.Start);
  EXPECT_EQ(nullptr, r.End);
  EXPECT_EQ("EC 62 FF 00 00", Hex(r.Buffer.data(), 5));

  // A pattern that fails before its first byte leaves no old code behind
  // that could still be run.
  EXPECT_EQ(RegexpErrorText[16], re_compile_pattern(")", &r));
  EXPECT_EQ(0, r.ErrorLoc);
  EXPECT_EQ(0, r.Buffer[0]);
}

TEST(StrRegexpError, LeavesARecordWithoutErrorAlone) {
  regex_t r{};
  ASSERT_EQ(nullptr, re_compile_pattern("b", &r));
  const char subject[] = "abc";
  ASSERT_EQ(1, re_match(&r, subject));
  const regex_t before = r;

  EXPECT_EQ(nullptr, StrRegexpError(&r));
  EXPECT_EQ(0, r.Error);
  EXPECT_EQ(subject + 1, r.Start);
  EXPECT_EQ(subject + 2, r.End);
  EXPECT_EQ(before.Buffer, r.Buffer);
}

// The members of a 32-byte bitmap, as ranges of byte values: "0A 30-39".
std::string Members(const std::uint8_t* bitmap) {
  std::bitset<256> in;
  for (int v = 0; v < 256; ++v) in[v] = (bitmap[v >> 3] >> (v & 7)) & 1;
  std::string text;
  for (int v = 0; v < 256; ++v) {
    if (!in[v]) continue;
    int last = v;
    while (last + 1 < 256 && in[last + 1]) ++last;
    const auto low = static_cast<std::uint8_t>(v);
    const auto high = static_cast<std::uint8_t>(last);
    if (!text.empty()) text += ' ';
    text += Hex(&low, 1);
    if (last > v) {
      text += '-';
      text += Hex(&high, 1);
    }
    v = last;
  }
  return text;
}

struct ClassCase {
  std::string pattern;
  std::string members;  // as Members() writes them
  std::string rest;     // the code behind the bitmap
};

TEST(BracketExpression, SetsExactlyItsMembers) {
  const ClassCase cases[] = {
      // single characters, in both cases
      {"[abc]", "41-43 61-63", "FF 00 00"},
      {"[\t\n]", "09-0A", "FF 00 00"},
      {"[\x80\xE9]", "80 E9", "FF 00 00"},
      // negated: all but line feed and carriage return, then cleared
      {"[^abc]", "00-09 0B-0C 0E-40 44-60 64-FF", "FF 00 00"},
      {"[^-]", "00-09 0B-0C 0E-2C 2E-FF", "FF 00 00"},
      // ']' and '-' right behind the '[' or "[^"
      {"[]a]", "41 5D 61", "FF 00 00"},
      {"[^]a]", "00-09 0B-0C 0E-40 42-5C 5E-60 62-FF", "FF 00 00"},
      {"[-a]", "2D 41 61", "FF 00 00"},
      {"[a-]", "2D 41 61", "FF 00 00"},
      {"[]-]", "2D 5D", "FF 00 00"},
      // ranges; letters in a range count in both cases
      {"[a-e]", "41-45 61-65", "FF 00 00"},
      {"[a-a]", "41 61", "FF 00 00"},
      {"[z-a]", "41 5A 61 7A", "FF 00 00"},
      {"[a-c-e]", "41-45 61-65", "FF 00 00"},
      {"[X-c]", "41-43 58-63 78-7A", "FF 00 00"},
      {"[%--]", "25-2D", "FF 00 00"},
      {"[]-a]", "41 5D-61", "FF 00 00"},
      {"[a-\xE9]", "41-5A 61-E9", "FF 00 00"},
      // named classes, exactly their members
      {"[[:alnum:]]", "30-39 41-5A 61-7A", "FF 00 00"},
      {"[[:digit:]]", "30-39", "FF 00 00"},
      {"[[:punct:]]", "21-2F 3A-40 5B-60 7B-7E", "FF 00 00"},
      {"[[:alpha:]]", "41-5A 61-7A", "FF 00 00"},
      {"[[:graph:]]", "21-7E", "FF 00 00"},
      {"[[:space:]]", "09-0D 20", "FF 00 00"},
      {"[[:blank:]]", "09 20", "FF 00 00"},
      {"[[:lower:]]", "61-7A", "FF 00 00"},
      {"[[:upper:]]", "41-5A", "FF 00 00"},
      {"[[:cntrl:]]", "01-1F 7F", "FF 00 00"},
      {"[[:print:]]", "09-0D 20-7E", "FF 00 00"},
      {"[[:xdigit:]]", "30-39 41-46 61-66", "FF 00 00"},
      {"[[:word:]]", "30-39 41-5A 5F 61-7A", "FF 00 00"},
      {"[[:ALPHA:]]", "41-5A 61-7A", "FF 00 00"},
      {"[[:DiGiT:]]", "30-39", "FF 00 00"},
      {"[[:digit:][:upper:]x]", "30-39 41-5A 78", "FF 00 00"},
      {"[^[:digit:]]", "00-09 0B-0C 0E-2F 3A-FF", "FF 00 00"},
      // the ']' closing a name is the low end of a range behind it
      {"[[:digit:]-z]", "30-39 41-5A 5D-7A", "FF 00 00"},
      // a name not closed by ":]" is read as ordinary members
      {"[[:alphanum:]]", "3A 41 48 4C-4E 50 55 5B 61 68 6C-6E 70 75",
       "ED 5D FF 00 00"},
      // no escapes and no collating elements inside brackets
      {"[[]", "5B", "FF 00 00"},
      {R"([\]])", "5C", "ED 5D FF 00 00"},
      {"[[.a.]]", "2E 41 5B 61", "ED 5D FF 00 00"},
      {"[[=a=]]", "3D 41 5B 61", "ED 5D FF 00 00"},
  };
  for (const ClassCase& t : cases) {
    SCOPED_TRACE(Printable(t.pattern));
    regex_t r{};
    EXPECT_EQ(nullptr, Compile(t.pattern, r));
    EXPECT_EQ(0, r.Error);
    EXPECT_EQ(OP_CLASS, r.Buffer[0]);
    EXPECT_EQ(t.members, Members(&r.Buffer[1]));
    EXPECT_EQ(t.rest, Hex(&r.Buffer[33], ByteCount(t.rest)));
  }
}

}  // namespace
}  // namespace regexp
