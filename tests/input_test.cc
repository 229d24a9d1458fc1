// The input stream, the line reader and the packet framing.

#include "line_reader.h"
#include "source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "regexp/regexp.h"

namespace vortle {
namespace {

// Feeds `bytes` to Input through a real file, with a clean run state. Inside
// a fixture, `Run` alone names the test's own member, hence `vortle::Run`.
class InputTest : public ::testing::Test {
 protected:
  void Load(const std::string& bytes, INPUT_TYPE type = SOUP) {
    vortle::Run = RunState{};
    vortle::Run.InputType = type;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
    std::fflush(file);
    Input.Attach(dup(fileno(file)));
    std::fclose(file);
  }
  void TearDown() override { Input.Close(); }

  std::string LineRead() const { return std::string(vortle::Run.Line.data(), vortle::Run.LineLength); }
};

// Every frame the walk finds, as (MessageStart, MessageSize).
std::vector<std::pair<OFFSET, OFFSET>> Walk() {
  std::vector<std::pair<OFFSET, OFFSET>> frames;
  while (FindMessageStart() && frames.size() < 10) {
    EXPECT_EQ(vortle::Run.MessageStart + vortle::Run.MessageSize, vortle::Run.MessageNext);
    EXPECT_EQ(vortle::Run.MessageStart, Input.Tell());
    frames.emplace_back(vortle::Run.MessageStart, vortle::Run.MessageSize);
  }
  return frames;
}

struct FrameCase {
  const char* name;
  std::string packet;
  INPUT_TYPE type;
  std::vector<std::pair<OFFSET, OFFSET>> frames;
};

TEST_F(InputTest, FramesMessages) {
  using namespace std::string_literals;
  const std::string body258(258, 'x');
  const FrameCase cases[] = {
      {"empty packet", "", SOUP, {}},
      {"one message", "\0\0\0\3abc"s, SOUP, {{4, 3}}},
      {"two messages", "\0\0\0\1a\0\0\0\2bc"s, SOUP, {{4, 1}, {9, 2}}},
      {"one trailing byte", "\0\0\0\1a\0"s, SOUP, {{4, 1}}},
      {"three trailing bytes", "\0\0\0\1a\0\0\0"s, SOUP, {{4, 1}}},
      {"zero-length frame", "\0\0\0\0\0\0\0\1z"s, SOUP, {{4, 0}, {8, 1}}},
      {"zero-length frame at the end", "\0\0\0\0"s, SOUP, {{4, 0}}},
      {"SOUP 00 00 01 02", "\0\0\1\2"s + body258, SOUP, {{4, 258}}},
      {"Yarn 02 01 00 00", "\2\1\0\0"s + body258, YARN, {{4, 258}}},
      {"Yarn reads SOUP bytes the other way", "\0\0\0\1a"s, YARN,
       {{4, 0x01000000}}},
      {"length past the end", "\0\0\1\0short"s, SOUP, {{4, 256}}},
      // Would point back at its own length bytes with 32-bit offsets.
      {"length FFFFFFFC", "\xFF\xFF\xFF\xFCtail"s, SOUP, {{4, 0xFFFFFFFC}}},
      {"length 2^31", "\x80\0\0\0tail"s, SOUP, {{4, 0x80000000}}},
  };
  for (const FrameCase& t : cases) {
    SCOPED_TRACE(t.name);
    Load(t.packet, t.type);
    EXPECT_EQ(t.frames, Walk());
    Input.Close();
  }
}

TEST_F(InputTest, LastLineOfMessageIsOutsideDigest) {
  Load(std::string("\0\0\0\x08one\ntwo\n\0\0\0\0", 16));
  ASSERT_EQ(1, FindMessageStart());
  ASSERT_EQ(1, ReadLine());
  EXPECT_EQ(1, IsInMessage());
  ASSERT_EQ(1, ReadLine());
  EXPECT_EQ("two\n", LineRead());
  EXPECT_EQ(0, IsInMessage());
}

TEST_F(InputTest, LongLineArrivesInPieces) {
  Load(std::string(4999, 'a') + "\n");
  std::vector<std::size_t> pieces;
  while (ReadLine()) pieces.push_back(vortle::Run.LineLength);
  EXPECT_EQ((std::vector<std::size_t>{2049, 2049, 902}), pieces);
  EXPECT_EQ('\n', vortle::Run.Line[901]);
  EXPECT_EQ('\0', vortle::Run.Line[902]);
}

TEST_F(InputTest, EndOfFileOnlyAfterReadingPastIt) {
  // A full piece that ends at the end of the file is still read.
  Load(std::string(2049, 'b'));
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ(2049u, vortle::Run.LineLength);
  EXPECT_EQ(0, IsReadEnd());
  EXPECT_EQ(0, ReadLine());
  EXPECT_EQ(1, IsReadEnd());

  // A line of 2049 bytes and its LF: the LF arrives alone, as a blank line.
  Load(std::string(2049, 'c') + "\nnext\n");
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ("\n", LineRead());
  EXPECT_EQ(1, IsEmptyLine());
}

TEST_F(InputTest, LastLineWithoutLineFeedCountsAsNotRead) {
  Load("first\nlast");
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ(0, ReadLine());
  EXPECT_EQ("last", LineRead());  // stored all the same
  // Nothing more arrives: the line buffer keeps its content.
  EXPECT_EQ(0, ReadLine());
  EXPECT_EQ("last", LineRead());
  // A seek clears the end of file.
  ASSERT_TRUE(Input.Seek(0));
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ("first\n", LineRead());
}

TEST_F(InputTest, NulIsDataInALine) {
  using namespace std::string_literals;
  Load("ab\0cd\r\nnext\n"s);
  EXPECT_EQ(1, ReadLine());
  EXPECT_EQ("ab\0cd\r\n"s, LineRead());
  EXPECT_EQ(7, Input.Tell());
}

// Where the reader finds a line's first NUL and first CR: the first of
// several, up to the line's LF only, in the 16-byte blocks, in the bytes
// behind the last block, in a piece of a long line, and on both sides of a
// refill of the buffer. A place equal to the length means none.
TEST_F(InputTest, FirstNulAndFirstCrOfALine) {
  using namespace std::string_literals;
  struct LineCase {
    const char* name;
    std::string before;  // whole lines read first
    std::string line;
    std::size_t length, nul, cr;
  };
  const std::string block = "0123456789abcdef";
  // The buffer's first fill holds 256 KiB: lines up to 8 bytes before its end.
  const std::size_t refill = 256 * 1024 - 8;
  std::string filler;
  while (filler.size() + 100 <= refill) filler += std::string(99, 'f') + "\n";
  filler += std::string(refill - filler.size() - 1, 'g') + "\n";
  const LineCase cases[] = {
      // shorter than a block
      {"none", "", "abc\n", 4, 4, 4},
      {"CR LF", "", "abc\r\n", 5, 5, 3},
      {"two CRs", "", "x\r---\rz\n", 8, 8, 1},
      {"two NULs", "", "ab\0c\0d\n"s, 7, 2, 7},
      {"NUL and CR behind the LF are the next line's", "", "ab\ncd\r\0\n"s, 3,
       3, 3},
      {"without LF at the end of the data", "", "a\rb\r", 4, 4, 1},
      // blocks and the bytes behind them
      {"two CRs behind a block", "", block + "g\rh\0i\rj\n"s, 24, 19, 17},
      {"a CR in the block and one behind it", "",
       "0123\r56789abcdef"s + "g\rh\n", 20, 20, 4},
      {"a CR in each of two blocks", "", block + "0\r" + block + "\r\n", 36, 36,
       17},
      {"NUL and CR behind the LF in the same block", "",
       "0123456\n89\0b\rdef\n"s, 8, 8, 8},
      // longer than the reader's pieces: the first piece's own
      {"a piece of a long line", "",
       std::string(1000, 'p') + "\r" + std::string(1000, 'p') + "\r" +
           std::string(100, 'p') + "\r\n",
       2049, 2049, 1000},
      // the line begins in one fill of the buffer and ends in the next
      {"across a refill", filler, "ab\rcdef0123456789\r\0xyz\n"s, 23, 18, 2},
      {"across a refill, the CR behind it", filler, "abcdefgh0123\r\0\r\0\n"s,
       17, 13, 12},
  };
  for (const LineCase& t : cases) {
    SCOPED_TRACE(t.name);
    Load(t.before + t.line);
    const char* text = nullptr;
    while (Input.Tell() < static_cast<OFFSET>(t.before.size()))
      ASSERT_GT(Input.ReadLineInPlace(text, LINE_SIZE - 1), 0u);
    ASSERT_EQ(static_cast<OFFSET>(t.before.size()), Input.Tell());
    EXPECT_EQ(t.length, Input.ReadLineInPlace(text, LINE_SIZE - 1));
    EXPECT_EQ(t.line.substr(0, t.length), std::string(text, t.length));
    EXPECT_EQ(t.nul, Input.LastLineNul());
    EXPECT_EQ(t.cr, Input.LastLineCr());
    Input.Close();
  }
}

TEST_F(InputTest, BlankLines) {
  using namespace std::string_literals;
  const std::pair<std::string, int> cases[] = {
      {" \t \r\n", 1}, {"\v\f\n", 1}, {"\n", 1}, {"  ", 1},
      {"\xA0\n", 0},   {" x\n", 0},   {"\x85\n", 0},
      // Classification stops at the first NUL.
      {" \0x\n"s, 1},
  };
  for (const auto& [line, blank] : cases) {
    SCOPED_TRACE(::testing::PrintToString(line));
    Load(line + "\n");
    ReadLine();
    EXPECT_EQ(blank, IsEmptyLine());
  }
}

// Positions stay exact across refills of the buffer and seeks back to them.
TEST_F(InputTest, SeekBackReadsTheSameLines) {
  std::string text;
  std::vector<std::pair<OFFSET, std::string>> lines;
  for (int i = 0; text.size() < 700 * 1024; ++i) {
    std::string line = std::to_string(i) + std::string(i % 3000, '.') + "\n";
    lines.emplace_back(static_cast<OFFSET>(text.size()), line);
    text += line;
  }
  Load(text);
  for (const auto& [start, line] : lines) {
    ASSERT_EQ(start, Input.Tell());
    std::string got;
    while (ReadLine()) {
      got += LineRead();
      if (got.back() == '\n') break;
    }
    ASSERT_EQ(line, got);
  }
  for (std::size_t i = lines.size(); i-- > 0; i -= i / 7 + 1) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(Input.Seek(lines[i].first));
    std::size_t n = Input.CopyLine(vortle::Run.Line.data(), vortle::Run.Line.size() - 1);
    EXPECT_EQ(lines[i].second.substr(0, n), std::string(vortle::Run.Line.data(), n));
    if (i == 0) break;
  }
  EXPECT_FALSE(Input.Seek(-1));
}

// The copy of a standard input or a text file keeps every byte.
TEST_F(InputTest, CopyKeepsEveryByte) {
  using namespace std::string_literals;
  const std::string bytes = "\0\0\0\5a\r\n\0\x1A"
                            "line\r\n\x1A\0tail without LF"s;
  std::FILE* source = std::tmpfile();
  ASSERT_NE(nullptr, source);
  std::fwrite(bytes.data(), 1, bytes.size(), source);
  std::fflush(source);
  std::rewind(source);
  EXPECT_FALSE(CopyToTemp(fileno(source)).Failed());
  std::fclose(source);
  std::string copy(bytes.size() + 10, '?');
  copy.resize(Input.Read(copy.data(), copy.size()));
  EXPECT_EQ(bytes, copy);
  EXPECT_TRUE(Input.Eof());
}

// Skips over quiet lines of `text` (loaded as the input) with `skip`,
// from its start and then behind each line that stopped a skip, each
// against a model that takes the lines one by one: a line is passed when
// it ends in a LF before `limit`, holds at most LINE_SIZE - 1 bytes,
// `begins` (its bytes, its length) says it may begin no match, and no CR
// in it is followed by a byte that `in_set` takes. The model and the skip
// must agree on where it stops, how many lines it passed and the starts
// of the last five; a skip that passed a NUL says it may have, and in a
// text without one it says it has not. `skips` counts the skips that
// passed more than `many` lines.
void ExpectSkipsAsTheModel(
    const std::string& text, OFFSET limit,
    const std::function<bool(const char*, std::size_t)>& begins,
    const std::function<bool(char)>& in_set,
    const std::function<std::size_t(std::array<OFFSET, WINDOW_LINES>&)>& skip,
    std::size_t many, int& skips) {
  auto model = [&](OFFSET from, std::vector<OFFSET>& passed) {
    for (OFFSET pos = from;;) {
      const std::size_t lf = text.find('\n', static_cast<std::size_t>(pos));
      if (lf == std::string::npos) return pos;
      const OFFSET end = static_cast<OFFSET>(lf) + 1;
      const char* line = text.data() + pos;
      const std::size_t length = static_cast<std::size_t>(end - pos);
      if (length > LINE_SIZE - 1 || end >= limit || begins(line, length))
        return pos;
      for (std::size_t k = 0; k + 1 < length; ++k)
        if (line[k] == '\r' && in_set(line[k + 1])) return pos;
      passed.push_back(pos);
      pos = end;
    }
  };
  const bool nul_anywhere = text.find('\0') != std::string::npos;
  for (OFFSET from = 0; from < static_cast<OFFSET>(text.size());) {
    std::vector<OFFSET> expected;
    const OFFSET stop = model(from, expected);
    ASSERT_TRUE(Input.Seek(from));
    std::array<OFFSET, WINDOW_LINES> starts{};
    const std::size_t passed = skip(starts);
    ASSERT_EQ(expected.size(), passed) << "from " << from;
    ASSERT_EQ(stop, Input.Tell()) << "from " << from;
    for (std::size_t k = passed < 5 ? 0 : passed - 5; k < passed; ++k)
      ASSERT_EQ(expected[k], starts[k % starts.size()]) << "line " << k;
    const bool passed_nul =
        std::memchr(text.data() + from, '\0',
                    static_cast<std::size_t>(stop - from)) != nullptr;
    if (passed_nul) {
      ASSERT_TRUE(Input.MayHavePassedNul()) << "from " << from;
    }
    if (!nul_anywhere) {
      ASSERT_FALSE(Input.MayHavePassedNul()) << "from " << from;
    }
    skips += passed > many ? 1 : 0;
    // On behind the line that stopped the skip.
    const std::size_t lf = text.find('\n', static_cast<std::size_t>(stop));
    if (lf == std::string::npos) break;
    from = static_cast<OFFSET>(lf) + 1;
  }
}

// Passing over quiet lines, against a model that takes the lines one by
// one as its contract says: each passed line ends in a LF before the
// limit, holds at most LINE_SIZE - 1 bytes, does not begin with a byte of
// the set, and no CR in it is followed by one. Random texts larger than
// the buffer, with the lines that stop a skip rare, so that skips run over
// many 64-byte blocks, refills and lines of every length.
TEST_F(InputTest, SkipLinesAgreesWithALineByLineModel) {
  std::mt19937 rng(20261222);
  const std::string sets[] = {"-", "-E", "=Cc", "\r-", "abcde", ""};
  for (int round = 0; round < 12; ++round) {
    const std::string members = sets[round % 6];
    std::array<std::uint8_t, 32> set{};
    for (char c : members) {
      const unsigned char b = static_cast<unsigned char>(c);
      set[b >> 3] = static_cast<std::uint8_t>(set[b >> 3] | (1u << (b & 7)));
    }
    auto in_set = [&set](char c) {
      const unsigned char b = static_cast<unsigned char>(c);
      return ((set[b >> 3] >> (b & 7)) & 1u) != 0;
    };
    std::string text;
    while (text.size() < 700 * 1024) {
      const unsigned kind = rng() % 400;
      std::size_t length = kind == 0  ? 2040 + rng() % 20  // about the limit
                           : kind < 4 ? 60 + rng() % 10    // about a block
                                      : rng() % 80;
      std::string line(length, 'x');
      for (char& c : line) c = "abcdexyz -=EC\t"[rng() % 14];
      if (!line.empty() && rng() % 50 != 0 && in_set(line[0])) line[0] = 'q';
      if (rng() % 300 == 0 && !line.empty()) line[rng() % line.size()] = '\r';
      if (rng() % 2000 == 0 && line.size() > 1 && !members.empty()) {
        const std::size_t at = rng() % (line.size() - 1);
        line[at] = '\r';  // a CR followed by a byte of the set
        line[at + 1] = members[0];
      }
      if (rng() % 500 == 0 && !line.empty()) line[rng() % line.size()] = '\0';
      text += line;
      text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    Load(text + "tail without LF");
    const OFFSET size = static_cast<OFFSET>(text.size()) + 15;
    const OFFSET limit = round % 4 == 3 ? size / 2 + 7 : size + 1;
    const auto begins = [&in_set](const char* line, std::size_t) {
      return in_set(line[0]);
    };
    const auto skip = [&](std::array<OFFSET, WINDOW_LINES>& starts) {
      return Input.SkipLines(set.data(), limit, starts);
    };
    SCOPED_TRACE("round " + std::to_string(round));
    int skips = 0;
    ExpectSkipsAsTheModel(text, limit, begins, in_set, skip, 100, skips);
    if (HasFatalFailure()) return;
    if (!members.empty() && members != "abcde") {
      EXPECT_GT(skips, 0) << round;
    }
  }
}

// The same with a pattern's first test: a line that begins with a byte of
// its set goes by too when it begins with none of the pattern's line
// prefixes (re_line_may_begin on the whole line). Texts full of dash-led
// lines that are no breaks (signatures, items, rules one dash short or
// long, armour), and NULs right behind a dash.
TEST_F(InputTest, SkipLinesWithPrefixesAgreesWithALineByLineModel) {
  std::mt19937 rng(20261225);
  const char* patterns[] = {"^-{30}$$*(\\e.|End of .*Digest.*$\\e)",
                            "^-{70}$", "^(--|==)x.*$", "^Message: [0-9]+"};
  const std::string dash30(30, '-');
  const std::string lines[] = {"-- ", "- item", "- - x", dash30,
                               dash30 + "-", dash30.substr(1), "--x y",
                               "==x", "-----BEGIN PGP SIGNATURE-----",
                               std::string("-\0-", 3), std::string("--\0", 3),
                               "Message: 12", "Message: x", "-", "--",
                               "plain words here", "more plain text"};
  for (int round = 0; round < 8; ++round) {
    regex_t pattern;
    ASSERT_EQ(nullptr, regexp::re_compile_pattern(patterns[round % 4], &pattern));
    const regexp::FIRST_TEST test = regexp::re_first_test(&pattern);
    ASSERT_TRUE(test.Known && test.UseSet && test.LineStart);
    ASSERT_GT(test.Prefixes, 0) << patterns[round % 4];
    auto in_set = [&test](char c) {
      const unsigned char b = static_cast<unsigned char>(c);
      return ((test.Set[b >> 3] >> (b & 7)) & 1u) != 0;
    };
    std::string text;
    while (text.size() < 600 * 1024) {
      const unsigned kind = rng() % 100;
      std::string line = kind < 8 ? lines[rng() % std::size(lines)]
                                  : lines[15 + rng() % 2];
      if (kind == 99) line += std::string(2100, 'w');  // longer than a line
      text += line;
      text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    Load(text + "tail without LF");
    const OFFSET size = static_cast<OFFSET>(text.size()) + 15;
    const OFFSET limit = round % 4 == 3 ? size / 2 + 7 : size + 1;
    const auto begins = [&](const char* line, std::size_t length) {
      return in_set(line[0]) && regexp::re_line_may_begin(test, line, length);
    };
    const auto skip = [&](std::array<OFFSET, WINDOW_LINES>& starts) {
      return Input.SkipLines(test.Set.data(), limit, starts, &test);
    };
    SCOPED_TRACE("round " + std::to_string(round));
    int skips = 0;
    ExpectSkipsAsTheModel(text, limit, begins, in_set, skip, 20, skips);
    if (HasFatalFailure()) return;
    EXPECT_GT(skips, 100) << round;
  }
}

// A skip that stops in the first bytes of the buffer: the starts of the
// lines it passed are found from its end back, and a look of 32 bytes
// there would reach in front of the buffer. Each text begins with short
// lines and then a line that stops the skip, behind them enough plain
// lines for the 64-byte pass.
TEST_F(InputTest, SkipLinesStoppedNearTheBufferFront) {
  std::array<std::uint8_t, 32> set{};
  set['-' >> 3] = static_cast<std::uint8_t>(1u << ('-' & 7));
  const auto in_set = [](char c) { return c == '-'; };
  const auto begins = [](const char* line, std::size_t) {
    return line[0] == '-';
  };
  std::string filler;
  while (filler.size() < 300) filler += "plain words in a line\n";
  const std::string fronts[] = {
      "a\n-\n",
      "ab\ncd\n-x\n",
      "\n\n\n-\n",
      "a\nb\nc\nd\ne\nf\ng\n-\n",
      "a\r\nb\r\n-\r\n",
      std::string(29, 'x') + "\n-\n",
      std::string(40, 'y') + "\n-\n",
      "1\n22\n333\n4444\n55555\n666666\n-\n" + std::string(20, 'z') + "\n-\n"};
  for (const std::string& front : fronts) {
    SCOPED_TRACE(front);
    const std::string text = front + filler + "-\n" + filler;
    Load(text + "tail");
    const OFFSET limit = static_cast<OFFSET>(text.size()) + 5;
    const auto skip = [&](std::array<OFFSET, WINDOW_LINES>& starts) {
      return Input.SkipLines(set.data(), limit, starts);
    };
    int skips = 0;
    ExpectSkipsAsTheModel(text, limit, begins, in_set, skip, 0, skips);
    if (HasFatalFailure()) return;
    EXPECT_GT(skips, 0);
  }
}

}  // namespace
}  // namespace vortle
