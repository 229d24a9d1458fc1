// The manual page: it formats without a single warning, has the usual
// sections, and shows every message that the program's sources can write,
// every text of the pattern engine's error table and every configuration
// key. The messages are read from the sources themselves, so a new message
// fails here until the page describes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "regexp/regexp.h"

namespace vortle {
namespace {

using testing::RunCommand;
using testing::RunResult;
using testing::ScratchDir;

const std::string SourceDir = VORTLE_SOURCE_DIR;
const std::string Page = SourceDir + "/doc/vortle.1";
const std::string Groff = VORTLE_GROFF;

// ---- Reading C++ sources: just enough to find the string literals that
// are handed to the functions that write messages.

struct TOKEN {
  enum KIND { STRING, WORD, PUNCT } Kind;
  std::string Text;  // a string literal's bytes, escapes decoded
};

bool IsWordByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape behind a backslash at `at`; `at` ends behind it.
char Escape(const std::string& s, std::size_t& at) {
  char c = s[at++];
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case 'f':
      return '\f';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'x': {
      int value = 0;
      while (at < s.size() && HexValue(s[at]) >= 0)
        value = value * 16 + HexValue(s[at++]);
      return static_cast<char>(value);
    }
    default:
      if (c >= '0' && c <= '7') {
        int value = c - '0';
        for (int i = 0; i < 2 && at < s.size() && s[at] >= '0' && s[at] <= '7';
             ++i)
          value = value * 8 + (s[at++] - '0');
        return static_cast<char>(value);
      }
      return c;  // \" \' \\ \?
  }
}

std::vector<TOKEN> Tokenize(const std::string& s) {
  std::vector<TOKEN> tokens;
  std::size_t at = 0;
  bool line_start = true;
  while (at < s.size()) {
    char c = s[at];
    if (c == '\n') {
      line_start = true;
      ++at;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
    } else if (line_start && c == '#') {  // a preprocessor line
      while (at < s.size() && s[at] != '\n') at += s[at] == '\\' ? 2 : 1;
    } else if (s.compare(at, 2, "//") == 0) {
      while (at < s.size() && s[at] != '\n') ++at;
    } else if (s.compare(at, 2, "/*") == 0) {
      std::size_t end = s.find("*/", at + 2);
      at = end == std::string::npos ? s.size() : end + 2;
    } else if (s.compare(at, 2, "R\"") == 0) {  // a raw string literal
      std::size_t open = s.find('(', at);
      const std::string close = ")" + s.substr(at + 2, open - at - 2) + "\"";
      std::size_t end = s.find(close, open);
      tokens.push_back({TOKEN::STRING, s.substr(open + 1, end - open - 1)});
      at = end + close.size();
      line_start = false;
    } else if (c == '"' || c == '\'') {
      std::string text;
      for (++at; at < s.size() && s[at] != c;) {
        if (s[at] == '\\') {
          ++at;
          text += Escape(s, at);
        } else {
          text += s[at++];
        }
      }
      ++at;
      if (c == '"') tokens.push_back({TOKEN::STRING, text});
      line_start = false;
    } else if (IsWordByte(c)) {
      std::size_t from = at;
      // Digit separators, as in 200'000, belong to the number.
      while (at < s.size() &&
             (IsWordByte(s[at]) ||
              (s[at] == '\'' && at + 1 < s.size() && IsWordByte(s[at + 1]) &&
               IsWordByte(s[at - 1]))))
        ++at;
      tokens.push_back({TOKEN::WORD, s.substr(from, at - from)});
      line_start = false;
    } else {
      tokens.push_back({TOKEN::PUNCT, std::string(1, c)});
      ++at;
      line_start = false;
    }
  }
  return tokens;
}

using ARGUMENT = std::vector<TOKEN>;

// The arguments of the call whose name is tokens[at], or none when no
// parenthesis follows.
std::vector<ARGUMENT> Arguments(const std::vector<TOKEN>& tokens,
                                std::size_t at) {
  std::vector<ARGUMENT> args;
  if (at + 1 >= tokens.size() || tokens[at + 1].Text != "(" ||
      tokens[at + 1].Kind != TOKEN::PUNCT)
    return args;
  int depth = 0;
  args.emplace_back();
  for (std::size_t i = at + 1; i < tokens.size(); ++i) {
    const TOKEN& t = tokens[i];
    if (t.Kind == TOKEN::PUNCT &&
        (t.Text == "(" || t.Text == "[" || t.Text == "{")) {
      if (depth++ == 0) continue;
    } else if (t.Kind == TOKEN::PUNCT &&
               (t.Text == ")" || t.Text == "]" || t.Text == "}")) {
      if (--depth == 0) break;
    } else if (depth == 1 && t.Kind == TOKEN::PUNCT && t.Text == ",") {
      args.emplace_back();
      continue;
    }
    args.back().push_back(t);
  }
  return args;
}

// The text of an argument made only of string literals; false otherwise.
bool Literal(const std::vector<ARGUMENT>& args, std::size_t i,
             std::string& text) {
  if (i >= args.size() || args[i].empty()) return false;
  text.clear();
  for (const TOKEN& t : args[i]) {
    if (t.Kind != TOKEN::STRING) return false;
    text += t.Text;
  }
  return true;
}

bool IsWord(const std::vector<ARGUMENT>& args, std::size_t i,
            const char* word) {
  return i < args.size() && args[i].size() == 1 && args[i][0].Text == word;
}

// Every message format that the sources in src/ hand to the functions that
// write to the standard error stream (and the one echo on standard output),
// as it reaches the user: the two reporting helpers append ": " and the
// system's reason.
std::set<std::string> SourceMessages() {
  std::set<std::string> messages;
  for (const auto& file :
       std::filesystem::directory_iterator(SourceDir + "/src")) {
    if (file.path().extension() != ".cc") continue;
    const std::vector<TOKEN> tokens =
        Tokenize(ScratchDir::ReadFile(file.path()));
    for (std::size_t at = 0; at < tokens.size(); ++at) {
      if (tokens[at].Kind != TOKEN::WORD) continue;
      const std::string& name = tokens[at].Text;
      const std::vector<ARGUMENT> args = Arguments(tokens, at);
      std::string text;
      if (name == "fprintf" &&
          (IsWord(args, 0, "stderr") || IsWord(args, 0, "ProgressStream")) &&
          Literal(args, 1, text)) {
        messages.insert(text);
      } else if (name == "fputs" && IsWord(args, 1, "stderr") &&
                 Literal(args, 0, text)) {
        messages.insert(text);
      } else if ((name == "printf" || name == "Fatal") &&
                 Literal(args, 0, text)) {
        messages.insert(text);
      } else if (name == "FatalError" && Literal(args, 1, text)) {
        messages.insert(text + ": %s\n");
      } else if (name == "ReportError" && Literal(args, 0, text)) {
        messages.insert(text + ": %s\n");
      }
    }
  }
  return messages;
}

// The length of the printf conversion at the start of `text`, or 0.
std::size_t ConversionLength(const std::string& text) {
  if (text.empty() || text[0] != '%') return 0;
  std::size_t at = 1;
  auto skip = [&](const char* set) {
    while (at < text.size() && std::strchr(set, text[at]) != nullptr) ++at;
  };
  skip("-+ #0");        // flags
  skip("*0123456789");  // width
  if (at < text.size() && text[at] == '.') {
    ++at;
    skip("*0123456789");  // precision
  }
  skip("hljztL");  // length
  if (at < text.size() && std::strchr("diouxXcsp", text[at]) != nullptr)
    return at + 1;
  return 0;
}

// One line of a printf format, cut at its conversions: the literal pieces,
// each of which a conversion (some text, at least one character) separates
// from the next.
std::vector<std::string> FormatPieces(const std::string& line) {
  std::vector<std::string> pieces(1);
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = ConversionLength(line.substr(at));
    if (line.compare(at, 2, "%%") == 0) {
      pieces.back() += '%';
      at += 2;
    } else if (length > 0) {
      pieces.emplace_back();
      at += length;
    } else {
      pieces.back() += line[at++];
    }
  }
  return pieces;
}

// Whether `text` holds the pieces in order, with at least one character
// for each conversion between them. Placing every piece as early as it
// can go leaves the most room for the rest.
bool ShowsFormat(const std::string& text,
                 const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) ++at;  // the conversion in front of this piece
    const std::size_t found = text.find(pieces[i], at);
    if (found == std::string::npos) return false;
    at = found + pieces[i].size();
  }
  return at <= text.size();
}

bool HasLetter(const std::string& text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

std::vector<std::string> SplitLines(const std::string& text, const char* ends) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    std::size_t end = text.find_first_of(ends, from);
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) return lines;
    from = end + 1;
  }
}

// White space runs become one space, so that a text may wrap.
std::string Collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool white = c == ' ' || c == '\n' || c == '\t';
    if (!white) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

class doc_test : public ::testing::Test {
 protected:
  RunResult RunGroff(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-man", "-ww"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Page);
    return RunCommand(dir, Groff, args, dir.Path(""));
  }
  // The page as plain text, without bold, underlining or colours.
  std::string Rendered() {
    RunResult r = RunGroff({"-Tascii", "-P-cbou"});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }
  void SetUp() override {
    ASSERT_TRUE(Groff.find("NOTFOUND") == std::string::npos && !Groff.empty())
        << "groff was not found when the build was configured";
  }
  ScratchDir dir;
};

TEST_F(doc_test, FormatsWithoutWarnings) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-z"}, {"-Tascii"}, {"-Tutf8"}}) {
    SCOPED_TRACE(options[0]);
    RunResult r = RunGroff(options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
  }
}

TEST_F(doc_test, HasTheUsualSectionsInOrder) {
  const std::vector<std::string> sections = {
      "NAME",          "SYNOPSIS",    "DESCRIPTION",   "OPTIONS",
      "CONFIGURATION", "PATTERNS",    "INPUT FORMATS", "OUTPUT",
      "EXIT STATUS",   "DIAGNOSTICS", "EXAMPLES",      "FILES"};
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(Rendered(), "\n")) {
    for (const std::string& section : sections) {
      if (line == section) found.push_back(line);
    }
  }
  EXPECT_EQ(sections, found);
}

TEST_F(doc_test, ShowsEveryMessageOfTheSources) {
  const std::set<std::string> messages = SourceMessages();
  // The reading of the sources works: messages of each kind of call are
  // among those found.
  for (const char* known :
       {"Vortle Version 0.%02d\n", "Usage: vortle <cfg> <in> <out> [-YTBRCFNMD]\n",
        "Error reading input: %s\n",
        "The output \"%s\" is the input file; it would be overwritten.\n",
        "  \"%s\" has not be set in the \"%s\" file.\n"}) {
    EXPECT_EQ(1u, messages.count(known)) << ::testing::PrintToString(known);
  }
  const std::vector<std::string> page = SplitLines(Rendered(), "\n");
  for (const std::string& message : messages) {
    for (const std::string& line : SplitLines(message, "\r\n")) {
      const std::vector<std::string> pieces = FormatPieces(line);
      std::string fixed;
      for (const std::string& piece : pieces) fixed += piece;
      if (!HasLetter(fixed)) continue;  // a caret, a quoted pattern, a reason
      SCOPED_TRACE(::testing::PrintToString(line));
      bool shown = false;
      for (const std::string& text : page)
        shown = shown || ShowsFormat(text, pieces);
      EXPECT_TRUE(shown);
    }
  }
}

// The progress text is built without printf, so it is looked for by hand:
// the page shows it in DIAGNOSTICS.
TEST_F(doc_test, ShowsTheProgressText) {
  const std::string page = Rendered();
  const std::size_t diagnostics = page.find("\nDIAGNOSTICS\n");
  ASSERT_NE(std::string::npos, diagnostics);
  EXPECT_NE(std::string::npos, page.find("Writing n messages.", diagnostics));
}

TEST_F(doc_test, ShowsEveryPatternErrorText) {
  const std::string page = Collapse(Rendered());
  for (std::size_t code = 1; code < regexp::RegexpErrorText.size(); ++code) {
    SCOPED_TRACE(regexp::RegexpErrorText[code]);
    EXPECT_NE(std::string::npos, page.find(regexp::RegexpErrorText[code]));
  }
}

// The keys are the names that the configuration step compares with.
TEST_F(doc_test, DescribesEveryConfigurationKey) {
  const std::vector<TOKEN> tokens =
      Tokenize(ScratchDir::ReadFile(SourceDir + "/src/config.cc"));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    if (tokens[i].Kind == TOKEN::STRING && tokens[i + 1].Text == "," &&
        tokens[i + 2].Text == "&" && tokens[i + 3].Text == "RunState")
      keys.push_back(tokens[i].Text);
  }
  // The reading of the sources works: the six keys of old are among them.
  EXPECT_LE(6u, keys.size());
  const std::string page = Rendered();
  const std::string configuration =
      page.substr(page.find("\nCONFIGURATION\n"),
                  page.find("\nPATTERNS\n") - page.find("\nCONFIGURATION\n"));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // Each key heads a paragraph of its own: a line that holds it alone.
    bool heads = false;
    for (const std::string& line : SplitLines(configuration, "\n")) {
      heads = heads || line.substr(std::min(line.find_first_not_of(' '),
                                            line.size())) == key;
    }
    EXPECT_TRUE(heads);
  }
}

}  // namespace
}  // namespace vortle
