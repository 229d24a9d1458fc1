#pragma once
// A private notmuch mail index for the tests: its own configuration and
// database in a scratch directory (NOTMUCH_CONFIG names the configuration
// there), so that nothing of the user's mail or settings is read or
// touched. notmuch comes from Debian's notmuch package. Every program run
// is bounded in time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace vortle {
namespace testing {

// The bound of one run of notmuch, in seconds: indexing a few messages
// takes a fraction of one.
constexpr int NOTMUCH_SECONDS = 60;

// Set (to anything but "" or "0") where a missing notmuch must fail the
// tests instead of skipping them: CI sets it.
inline bool NotmuchRequired() {
  const char* value = std::getenv("VORTLE_REQUIRE_NOTMUCH");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The notmuch program on PATH, or "".
inline std::string NotmuchProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string program =
        (end > at ? dirs.substr(at, end - at) : ".") + "/notmuch";
    if (access(program.c_str(), X_OK) == 0) return program;
    at = end + 1;
  }
  return "";
}

// An index of its own: the configuration and the database in `root`, the
// mail below root/mail.
class Notmuch {
 public:
  explicit Notmuch(const ScratchDir& dir)
      : dir_(dir), program_(NotmuchProgram()) {
    std::filesystem::create_directories(dir_.Path("mail"));
    dir_.Write("notmuch-config",
               "[database]\npath=" + dir_.Path("mail") +
                   "\n[user]\nname=Test\nprimary_email=test@example.org\n"
                   "[new]\ntags=inbox;\nignore=\n[search]\nexclude_tags=\n"
                   "[maildir]\nsynchronize_flags=false\n");
  }

  // Where mail goes to be indexed.
  std::string Mail(const std::string& name) const {
    return dir_.Path("mail/" + name);
  }

  // Runs notmuch with `args`, killed when it outlasts the bound; a run that
  // does not end with status 0 fails the test.
  std::string Run(const std::vector<std::string>& args) {
    const std::string out = dir_.Path(".notmuch-out");
    const std::string err = dir_.Path(".notmuch-err");
    const std::string config = dir_.Path("notmuch-config");
    std::vector<const char*> argv{program_.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd0 = open("/dev/null", O_RDONLY);
      const int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd0, 0);
      dup2(fd1, 1);
      dup2(fd2, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      setenv("NOTMUCH_CONFIG", config.c_str(), 1);
      // Nothing of the user's own profile either.
      setenv("HOME", dir_.Path("").c_str(), 1);
      unsetenv("NOTMUCH_PROFILE");
      unsetenv("NOTMUCH_DATABASE");
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(NOTMUCH_SECONDS);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "notmuch " << args[0] << " did not end within "
                      << NOTMUCH_SECONDS << " s";
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << "notmuch " << args[0] << ": status "
                    << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "\n"
                    << ScratchDir::ReadFile(err);
    return ScratchDir::ReadFile(out);
  }

  // The lines that `args` print, one an element.
  std::vector<std::string> Lines(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    const std::string text = Run(args);
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  const ScratchDir& dir_;
  std::string program_;
};

// A test that needs notmuch: it skips with the reason where notmuch is
// missing, and fails instead when VORTLE_REQUIRE_NOTMUCH is set, as CI
// sets it.
class NotmuchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NotmuchProgram().empty()) return;
    const std::string why =
        "notmuch is not installed (no notmuch on PATH): install Debian's "
        "notmuch";
    if (NotmuchRequired()) FAIL() << why << " (VORTLE_REQUIRE_NOTMUCH is set)";
    GTEST_SKIP() << why << "; set VORTLE_REQUIRE_NOTMUCH=1 to fail instead";
  }
};

}  // namespace testing
}  // namespace vortle
