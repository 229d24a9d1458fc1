// cmake --install into a scratch prefix: the program, its manual page and
// the examples land where they belong, and the installed program, run on
// the installed examples, writes what the built one writes on the sources.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::ParseRnews;
using testing::RunCommand;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string SourceDir = VORTLE_SOURCE_DIR;

// Every regular file below `root`, by its path relative to `root`, with its
// bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), root).string()] =
        ScratchDir::ReadFile(entry.path());
  }
  return files;
}

// One installation for all tests here, removed with its scratch directory.
class install_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<ScratchDir>();
    prefix = dir->Path("prefix");
    install = RunCommand(*dir, VORTLE_CMAKE,
                         {"--install", VORTLE_BUILD_DIR, "--prefix", prefix},
                         dir->Path(""));
  }
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override {
    ASSERT_EQ(0, install.status) << install.out << install.err;
  }

  static std::unique_ptr<ScratchDir> dir;
  static std::string prefix;
  static RunResult install;
};

std::unique_ptr<ScratchDir> install_test::dir;
std::string install_test::prefix;
RunResult install_test::install;

TEST_F(install_test, PutsEachFileInItsPlace) {
  const std::string program = prefix + "/bin/vortle";
  EXPECT_EQ(0, access(program.c_str(), X_OK)) << program;
  EXPECT_EQ(ScratchDir::ReadFile(SourceDir + "/doc/vortle.1"),
            ScratchDir::ReadFile(prefix + "/share/man/man1/vortle.1"));

  // The examples, every one of them and nothing else, byte for byte.
  const auto installed = Files(prefix + "/share/doc/vortle/examples");
  const auto sources = Files(SourceDir + "/examples");
  EXPECT_FALSE(sources.empty());
  EXPECT_EQ(sources.size(), installed.size());
  for (const auto& [name, bytes] : sources) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, installed.count(name));
    EXPECT_TRUE(bytes == installed.at(name));
  }
}

TEST_F(install_test, InstalledProgramRunsOnInstalledExamples) {
  const std::string program = prefix + "/bin/vortle";
  const std::string examples = prefix + "/share/doc/vortle/examples";
  // A configuration, an input and the output, named as in the examples.
  const std::vector<std::vector<std::string>> cases = {
      {"classic.cfg", "packet.soup", "-"},
      {"classic.cfg", "info-widgets.txt", "-", "-T"},
      {"vol-issue.cfg", "lists.soup", "-"},
      {"mime.cfg", "lists.soup", "-"},
      {"template.cfg", "harbour-tidings.txt", "-", "-T"},
  };
  for (const std::vector<std::string>& names : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    RunResult installed = RunCommand(*dir, program, names, examples);
    EXPECT_EQ(0, installed.status) << installed.err;
    EXPECT_EQ("", ParseRnews(installed.out).failure);
    EXPECT_FALSE(ParseRnews(installed.out).entries.empty());

    // The program built in the tree, on the examples in the source tree.
    std::vector<std::string> args = names;
    args[0] = SourceDir + "/examples/" + args[0];
    args[1] = SourceDir + "/examples/" + args[1];
    RunResult built = RunVortle(*dir, args);
    EXPECT_EQ(built.status, installed.status);
    EXPECT_EQ(built.err, installed.err);
    EXPECT_TRUE(built.out == installed.out);
  }
}

}  // namespace
}  // namespace vortle
