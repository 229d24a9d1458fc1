// The configuration step, driven through the built program: what a
// configuration file may hold, and every message the step writes before it
// ends the run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::ParseRnews;
using testing::RnewsBatch;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::Stdin;

using testing::Banner;

// One good line for each required key.
const std::string FD = "FindDigest=digest\n";
const std::string FH = "FindHeader=Subject:\n";
const std::string NG = "NewsGroup=test.group\n";
const std::string FB = "FirstArticleBreak=^=+$\n";
const std::string AB = "ArticleBreak=^-+$\n";
const std::string All = FD + FH + NG + FB + AB;

std::string NotSet(const std::string& key, const std::string& file = "cfg") {
  return "  \"" + key + "\" has not be set in the \"" + file + "\" file.\n";
}

std::string AllNotSet(const std::string& file = "cfg") {
  return NotSet("FindDigest", file) + NotSet("FindHeader", file) +
         NotSet("NewsGroup", file) + NotSet("FirstArticleBreak", file) +
         NotSet("ArticleBreak", file);
}

const std::string NoEquals =
    "Could not find \"=\" in the following line from the file \"cfg\":\n";

// The three report lines of a pattern that does not compile. The caret is
// right-aligned in a field as wide as the error index, so it stands
// index - 1 blanks after the indent (none for 0 and 1).
std::string BadPattern(const std::string& key, const std::string& text,
                       const std::string& pattern, int index) {
  return "Error in " + key + " : " + text + "\n" + "    \"" + pattern + "\"\n" +
         "    " + std::string(index > 1 ? index - 1 : 0, ' ') + "^\n";
}

// A Split value that names no way of splitting.
std::string BadSplit(const std::string& value) {
  return "  \"Split\" is \"" + value +
         "\" in the \"cfg\" file; it must be \"breaks\" or \"mime\".\n";
}

const std::string Unmatched = "Unmatched (";
const std::string Occurrence = "Illegal occurrance op.";

using testing::Frame;

class config_test : public ::testing::Test {
 protected:
  // The input is left missing and the output is not created: a stop in the
  // configuration step must come before either is looked at.
  RunResult Refused(const std::string& config) {
    dir.Write("cfg", config);
    return RunVortle(dir, {"cfg", "in.soup", "out"});
  }
  ScratchDir dir;
};

struct RefusedCase {
  const char* name;
  std::string config;
  std::string err;  // behind the banner
  std::string out;
};

TEST_F(config_test, ReportsEveryProblemAndStops) {
  const RefusedCase cases[] = {
      // required keys
      {"empty file", "", AllNotSet(), ""},
      {"comments, blank lines and names that are no key",
       "# FindDigest=x\n#\n\n   \t\r\n\r\n=\n=FindDigest\nfinddigest=x\n"
       " FindDigest=x\nFINDHEADER=x\nNewsgroup=x\nFindDigests=x\n"
       "FindDigest\xA0=x\nArticle Break=x\n",
       AllNotSet(), ""},
      {"empty values are not set",
       FH + NG + FB + "FindDigest=\nArticleBreak=\n",
       NotSet("FindDigest") + NotSet("ArticleBreak"), ""},
      {"the last assignment wins, also an empty one", All + "NewsGroup=\n",
       NotSet("NewsGroup"), ""},
      {"a last line without line end is not read",
       FD + FH + NG + FB + "ArticleBreak=^-+$", NotSet("ArticleBreak"), ""},
      // a line without "=": reported with the line on stdout, nothing else
      {"line without '=' stops at once", FD + "no equals sign\n" + FH, NoEquals,
       "no equals sign\n"},
      {"line without '=' comes before every check",
       "FindDigest=(\nClosing=[\nbad line\r\nArticleBreak=*\n", NoEquals,
       "bad line\n"},
      {"'#' after a blank makes no comment", All + " # not a comment\n",
       NoEquals, " # not a comment\n"},
      {"byte 0xA0 is no white space", All + "\xA0\n", NoEquals, "\xA0\n"},
      {"a line ends at its first CR", All + "Closing\r=x\n", NoEquals,
       "Closing\n"},
      {"the second piece of a long line",
       All + "Closing=" + std::string(2041, 'a') + "tail\n", NoEquals,
       "tail\n"},
      // not-set lines first, then the patterns in compile order
      {"every problem at once",
       "Closing=x[[\nArticleBreak=*x\nFirstArticleBreak=a**\nFindDigest=(a\n",
       NotSet("FindHeader") + NotSet("NewsGroup") +
           BadPattern("FindDigest", Unmatched, "(a", 2) +
           BadPattern("FirstArticleBreak", Occurrence, "a**", 2) +
           BadPattern("ArticleBreak", Occurrence, "*x", 0) +
           BadPattern("Closing", "Unterminated class", "x[[", 1),
       ""},
      {"all keys missing and a bad Closing", "Closing=(\n",
       AllNotSet() + BadPattern("Closing", Unmatched, "(", 1), ""},
      // Split: its value compared byte for byte, reported between the two
      {"Split names no way of splitting", All + "Split=window\n",
       BadSplit("window"), ""},
      {"Split is compared with case", All + "Split=MIME\n", BadSplit("MIME"),
       ""},
      {"a blank behind the Split value belongs to it", All + "Split=mime \n",
       BadSplit("mime "), ""},
      {"a bad Split between the missing keys and the bad patterns",
       FH + NG + FB + AB + "Split=Mime\nClosing=(\n",
       NotSet("FindDigest") + BadSplit("Mime") +
           BadPattern("Closing", Unmatched, "(", 1),
       ""},
      // what belongs to a value, seen in the pattern line
      {"the blank after '=' belongs to the value",
       FH + NG + FB + AB + "FindDigest = (\n",
       BadPattern("FindDigest", Unmatched, " (", 2), ""},
      {"trailing blanks belong to the value",
       FD + FH + NG + FB + "ArticleBreak=(a \t\r\n",
       BadPattern("ArticleBreak", Unmatched, "(a \t", 4), ""},
      {"a value may hold '='", All + "FindDigest=a=(\n",
       BadPattern("FindDigest", Unmatched, "a=(", 3), ""},
      {"a value ends at a lone CR", All + "FirstArticleBreak=(b\rc)\n",
       BadPattern("FirstArticleBreak", Unmatched, "(b", 2), ""},
      {"the name loses trailing tab, VT and FF", All + "Closing \t\v\f=(\n",
       BadPattern("Closing", Unmatched, "(", 1), ""},
      {"a good value replaced by a bad one", All + "FindDigest=)\n",
       BadPattern("FindDigest", "Unmatched )", ")", 0), ""},
  };
  for (const RefusedCase& t : cases) {
    SCOPED_TRACE(t.name);
    RunResult r = Refused(t.config);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + t.err, r.err);
    EXPECT_EQ(t.out, r.out);
    EXPECT_FALSE(dir.Exists("out"));
  }
}

struct PatternCase {
  const char* key;
  std::string pattern;
  const char* text;
  int index;
};

TEST_F(config_test, PatternErrorsWithCaret) {
  const PatternCase cases[] = {
      // nothing to repeat
      {"FindDigest", "*a", "Illegal occurrance op.", 0},
      {"FirstArticleBreak", "a**", "Illegal occurrance op.", 2},
      {"ArticleBreak", "(*a)", "Illegal occurrance op.", 1},
      {"Closing", "a|*b", "Illegal occurrance op.", 2},
      {"FindDigest", "\\>\\<", "Illegal occurrance op.", 2},
      // bounds, reported at the '{'
      {"FindDigest", "a{}", "Need a number after a'{'", 1},
      {"FirstArticleBreak", "a{256}", "Number in {} is too large (max 255)", 1},
      {"ArticleBreak", "a{3,2}", "Lower bound greater than upper bound", 1},
      {"Closing", "a{2", "End of bound not found", 1},
      // escapes, reported at the backslash
      {"FindDigest", "ab\\q", "Bad character following a '\\'", 2},
      {"Closing", "ab\\", "Bad character following a '\\'", 2},
      // groups; an open group is reported at the end of the pattern
      {"FirstArticleBreak", "abcdefghij(", "Unmatched (", 11},
      {"ArticleBreak", "a)", "Unmatched )", 1},
      {"FindDigest", "(((((((((((a)))))))))))",
       "() grouped too deeply (max 10)", 10},
      // bracket expressions, reported at the '['
      {"FindDigest", "[[:foo:]]", "Unknown [: :] type", 0},
      {"Closing", "x[[", "Unterminated class", 1},
      // 63 characters need more code than there is room for
      {"ArticleBreak", std::string(63, 'a'), "Pattern too complex", 0},
  };
  for (const PatternCase& t : cases) {
    SCOPED_TRACE(std::string(t.key) + "=" + t.pattern);
    RunResult r = Refused(All + t.key + "=" + t.pattern + "\n");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + BadPattern(t.key, t.text, t.pattern, t.index), r.err);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(dir.Exists("out"));
  }
}

// The caret is not shifted under the pattern: its field width is the bare
// index, so it stands five columns left of the offending character.
TEST_F(config_test, CaretLineLiterally) {
  RunResult r = Refused(All + "ArticleBreak=abcdefghij(\nClosing=x)\n" +
                        "FirstArticleBreak=\\w\\q\n");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner +
                "Error in FirstArticleBreak : Bad character following a '\\'\n"
                "    \"\\w\\q\"\n"
                "     ^\n"
                "Error in ArticleBreak : Unmatched (\n"
                "    \"abcdefghij(\"\n"
                "              ^\n"
                "Error in Closing : Unmatched )\n"
                "    \"x)\"\n"
                "    ^\n",
            r.err);
}

TEST_F(config_test, FileThatCannotBeRead) {
  RunResult r = RunVortle(dir, {"missing.cfg", "in.soup", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Cannot open \"missing.cfg\": No such file or directory\n",
            r.err);
  EXPECT_FALSE(dir.Exists("out"));

  // "-" names a file; the standard input is never read as configuration.
  r = RunVortle(dir, {"-", "in.soup", "out"}, Stdin::Bytes(All));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Cannot open \"-\": No such file or directory\n", r.err);

  // A directory opens but cannot be read: the read error is the problem,
  // not keys that seem to be missing.
  std::filesystem::create_directory(dir.Path("cfgdir"));
  r = RunVortle(dir, {"cfgdir", "in.soup", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Error reading \"cfgdir\": Is a directory\n", r.err);
  EXPECT_EQ("", r.out);
  EXPECT_FALSE(dir.Exists("out"));
}

struct AcceptedCase {
  const char* name;
  std::string config;
  std::string newsgroup;  // as it must reach the output
};

// A configuration that passes lets the run go on; the newsgroup line of the
// one entry shows the value byte for byte.
TEST_F(config_test, AcceptedValuesReachTheRun) {
  const AcceptedCase cases[] = {
      {"plain", All, "test.group"},
      {"comments, blank lines, ignored names and an empty Closing",
       "# comment\n\n" + FD + " \t\n" + FH + "=\nnewsgroup=other\n" + NG +
           "#NewsGroup=commented\nClosing=\n" + FB + AB + "Unknown=x\n",
       "test.group"},
      {"the value keeps its blanks and '='",
       FD + FH + FB + AB + "NewsGroup= a=b \t\r\n", " a=b \t"},
      {"the name loses its trailing white space",
       FD + FH + FB + AB + "NewsGroup\t \v=x\n", "x"},
      {"blanks around '=' in a pattern key",
       "FindDigest = A digest\n" + FH + NG + FB + AB, "test.group"},
      {"the last assignment wins over a bad pattern",
       "FindDigest=(\n" + All + "NewsGroup=second\n", "second"},
      {"an unterminated last line without '='", All + "no equals here",
       "test.group"},
      {"an unterminated last assignment", All + "NewsGroup=unused",
       "test.group"},
      {"CR LF line ends",
       "FindDigest=digest\r\nFindHeader=Subject:\r\nNewsGroup=crlf.group\r\n"
       "FirstArticleBreak=^=+$\r\nArticleBreak=^-+$\r\n",
       "crlf.group"},
      // 2049 bytes, then the line feed alone as a blank piece
      {"a line of exactly 2049 bytes",
       FD + FH + FB + AB + "NewsGroup=" + std::string(2039, 'g') + "\n",
       std::string(2039, 'g')},
      {"each piece of a long line is a line of its own",
       FD + FH + FB + AB + "NewsGroup=" + std::string(2039, 'g') +
           "NewsGroup=tail\n",
       "tail"},
      {"62 characters compile", All + "Closing=" + std::string(62, 'a') + "\n",
       "test.group"},
      // a digest that is no MIME is cut by the breaks whatever Split says
      {"Split=breaks", All + "Split=breaks\n", "test.group"},
      {"Split=mime", All + "Split=mime\n", "test.group"},
      {"an empty Split", All + "Split=\n", "test.group"},
      {"the last Split wins", All + "Split=bad\nSplit=mime\n", "test.group"},
  };
  dir.Write("in.soup",
            Frame("Subject: A digest\nMessage-Id: <a@x>\n\n====\nText\n----\n"
                  "last\n"));
  for (const AcceptedCase& t : cases) {
    SCOPED_TRACE(t.name);
    dir.Write("cfg", t.config);
    RunResult r = RunVortle(dir, {"cfg", "in.soup", "out"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner + "\rWriting 1 messages.", r.err);
    EXPECT_EQ("", r.out);
    const std::string entry =
        "X-Digest-Subject: A digest\nNewsGroups: " + t.newsgroup +
        "\nMessage-Id: <001a@x>\nText\n";
    const std::string out = dir.Read("out");
    EXPECT_EQ("#! rnews " + std::to_string(entry.size()) + "\n" + entry, out);
    RnewsBatch batch = ParseRnews(out);
    EXPECT_EQ("", batch.failure);
    EXPECT_EQ(1u, batch.entries.size());
  }
}

TEST_F(config_test, FileNamedDash) {
  dir.Write("-", All);
  dir.Write("in.soup", Frame("Subject: A digest\n\n====\nText\n----\nlast\n"));
  RunResult r = RunVortle(dir, {"-", "in.soup", "-"}, Stdin::Bytes("=\n"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner + "\rWriting 1 messages.", r.err);
  const std::string entry =
      "X-Digest-Subject: A digest\nNewsGroups: test.group\nMessage-Id: <001>\n"
      "Text\n";
  EXPECT_EQ("#! rnews 73\n" + entry, r.out);
  EXPECT_EQ("", ParseRnews(r.out).failure);
}

}  // namespace
}  // namespace vortle
