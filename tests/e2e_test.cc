// Drives the built program from the outside: command line, streams, exit
// status and every message, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "process.h"

namespace vortle {
namespace {

using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::Stdin;

using testing::Banner;
const std::string Usage = "Usage: vortle <cfg> <in> <out> [-YTBRCFNMD]\n";

// A configuration that recognises nothing in the packets below.
const std::string QuietConfig =
    "FindDigest=^ nothing-matches-this$\n"
    "FindHeader=Subject:\n"
    "NewsGroup=test.digest\n"
    "FirstArticleBreak=^-+$\n"
    "ArticleBreak=^-+$\n";

using testing::Frame;

class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("cfg", QuietConfig);
    dir.Write("in.soup", Frame("Subject: hello\n\nbody\n"));
  }
  RunResult Vortle(const std::vector<std::string>& args, const Stdin& in = {}) {
    return RunVortle(dir, args, in);
  }
  ScratchDir dir;
};

// Runs that end in the usage line: the banner always comes first.
TEST_F(E2E, UsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"cfg", "in.soup"},
      {"-h", "cfg", "in.soup", "out"},
      {"cfg", "in.soup", "out", "-?"},
      {"cfg", "-xH", "in.soup", "out"},
      {"-T", "-Y", "cfg"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = Vortle(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + Usage, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(dir.Exists("out"));  // nothing was opened
  }
}

TEST_F(E2E, CompleteWalkIsQuiet) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"cfg", "in.soup", "out"},
           {"cfg", "in.soup", "out", "-Y"},
           {"-x", "cfg", "--", "in.soup", "-q", "out"},
           {"cfg", "in.soup", "out", "-TY"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = Vortle(args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner, r.err);
    EXPECT_EQ("", dir.Read("out"));
  }
}

TEST_F(E2E, FourthFileNameIsReportedAndIgnored) {
  RunResult r = Vortle({"cfg", "in.soup", "out", "extra", "-", "-Y"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner + "Too many files specified.  \"extra\" ignored.\n" +
                "Too many files specified.  \"-\" ignored.\n",
            r.err);
  EXPECT_TRUE(dir.Exists("out"));
  EXPECT_FALSE(dir.Exists("extra"));
}

TEST_F(E2E, StandardInputAndOutput) {
  for (const char* option : {"-S", "-T"}) {
    SCOPED_TRACE(option);
    RunResult r = Vortle({"cfg", "-", "-", option},
                         Stdin::Bytes(dir.Read("in.soup")));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner, r.err);
    EXPECT_EQ("", r.out);
  }
}

TEST_F(E2E, EmptyPacket) {
  dir.Write("empty", "");
  RunResult r = Vortle({"cfg", "empty", "out"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner, r.err);
  r = Vortle({"cfg", "-", "out"}, Stdin::Bytes(""));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner, r.err);
}

TEST_F(E2E, OutputCannotBeOpened) {
  RunResult r = Vortle({"cfg", "missing", "no-such-dir/out"});
  EXPECT_EQ(1, r.status);
  // The input is never looked at.
  EXPECT_EQ(Banner + "Cannot open \"no-such-dir/out\": No such file or directory\n",
            r.err);
}

TEST_F(E2E, InputCannotBeOpenedLeavesEmptyOutput) {
  for (const char* option : {"-S", "-T"}) {
    SCOPED_TRACE(option);
    dir.Write("out", "old contents");
    RunResult r = Vortle({"cfg", "missing", "out", option});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + "Cannot open \"missing\": No such file or directory\n",
              r.err);
    EXPECT_EQ("", dir.Read("out"));
  }
}

// A read error is reported, never taken for the end of the input.
TEST_F(E2E, ReadErrorIsNotSuccess) {
  const std::string expected = Banner + "Error reading input: Is a directory\n";
  for (const char* option : {"-S", "-Y", "-T"}) {
    SCOPED_TRACE(option);
    RunResult r = Vortle({"cfg", dir.Path(""), "out", option});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(expected, r.err);
    r = Vortle({"cfg", "-", "out", option}, Stdin::From(dir.Path("")));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(expected, r.err);
  }
}

TEST_F(E2E, TemporaryFileCannotBeCreated) {
  // Descriptors 0 to 2 and the output leave no room for the copy.
  RunResult r = Vortle({"cfg", "-", "out"}, Stdin::Bytes("x", 4));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Cannot open a temporary file: Too many open files\n", r.err);
}

// Truncating the output would destroy the packet before it is read, and
// writing to it would overwrite the packet while it is read: refused
// before anything is written, whichever way the output names the file.
TEST_F(E2E, OutputThatIsTheInputIsRefused) {
  const std::string packet = dir.Read("in.soup");
  struct SameFileCase {
    std::vector<std::string> args;
    bool stdin_is_input, stdout_is_input;
    const char* output;  // as the message names it
  };
  const SameFileCase cases[] = {
      {{"cfg", "in.soup", "in.soup"}, false, false, "in.soup"},
      {{"cfg", "-", "in.soup"}, true, false, "in.soup"},
      {{"cfg", "./in.soup", "in.soup", "-T"}, false, false, "in.soup"},
      // The standard output is the input file.
      {{"cfg", "in.soup", "-"}, false, true, "-"},
      {{"cfg", "in.soup", "-", "-T"}, false, true, "-"},
      {{"cfg", "-", "-"}, true, true, "-"},
  };
  for (const SameFileCase& t : cases) {
    SCOPED_TRACE(::testing::PrintToString(t.args));
    Stdin in;
    if (t.stdin_is_input) in.from = dir.Path("in.soup");
    if (t.stdout_is_input) in.out_to = dir.Path("in.soup");
    RunResult r = Vortle(t.args, in);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + "The output \"" + t.output +
                  "\" is the input file; it would be overwritten.\n",
              r.err);
    EXPECT_EQ(packet, dir.Read("in.soup"));
  }
  // The standard output in another file is no input file.
  Stdin in;
  in.out_to = dir.Write("other", "");
  RunResult r = Vortle({"cfg", "in.soup", "-"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner, r.err);
}

}  // namespace
}  // namespace vortle
