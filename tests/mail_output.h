#pragma once
// What the tests of the mail folders written by -M and -D read them with:
// a Maildir's messages in the order of their delivery, an mbox file read
// back by Python's mailbox module (tests/mail_reader.py), and the program
// started in the background, to be waited for or killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace vortle {
namespace testing {

// One file of a Maildir: its name and its bytes.
struct MaildirFile {
  std::string name;
  std::string bytes;
  long long q = -1;  // the n of "Q<n>" in its name, -1 without one
};

// The number behind "Q" in a Maildir file name of this program, or -1.
inline long long DeliveryNumber(const std::string& name) {
  const std::size_t q = name.find('Q');
  const std::size_t dot = name.find('.', q == std::string::npos ? 0 : q);
  if (q == std::string::npos || dot == std::string::npos || dot == q + 1)
    return -1;
  long long n = 0;
  for (std::size_t i = q + 1; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// The files of `folder` (new/, tmp/ or cur/ of a Maildir), in the order of
// their delivery numbers, then of their names.
inline std::vector<MaildirFile> FolderFiles(const std::string& folder) {
  std::vector<MaildirFile> files;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder, error)) {
    MaildirFile file;
    file.name = entry.path().filename().string();
    file.bytes = ScratchDir::ReadFile(entry.path().string());
    file.q = DeliveryNumber(file.name);
    files.push_back(file);
  }
  std::sort(files.begin(), files.end(),
            [](const MaildirFile& a, const MaildirFile& b) {
              return a.q != b.q ? a.q < b.q : a.name < b.name;
            });
  return files;
}

// The messages of the Maildir `folder`'s new/, in the order delivered.
inline std::vector<std::string> MaildirMessages(const std::string& folder) {
  std::vector<std::string> messages;
  for (const MaildirFile& file : FolderFiles(folder + "/new"))
    messages.push_back(file.bytes);
  return messages;
}

// An mbox file as Python's mailbox module reads it.
struct MboxRead {
  std::vector<std::string> from_lines;  // without "From "
  std::vector<std::string> messages;    // unquoted as mboxrd is
  std::string error;                    // what the reader said, if it failed
};

inline const std::string MailReader =
    std::string(VORTLE_SOURCE_DIR) + "/tests/mail_reader.py";

// Reads the mbox at `path` with tests/mail_reader.py, its messages into
// dir/`out`. Fails without python3: never skipped.
inline MboxRead ReadMbox(const ScratchDir& dir, const std::string& path,
                         const std::string& out = "mbox-read") {
  std::filesystem::remove_all(dir.Path(out));
  RunResult r = RunCommand(dir, "python3", {MailReader, path, dir.Path(out)},
                           dir.Path(""));
  MboxRead read;
  if (r.status != 0) {
    read.error = "mail_reader.py: status " + std::to_string(r.status) + ": " +
                 r.err;
    return read;
  }
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    read.from_lines.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  for (std::size_t i = 0; i < read.from_lines.size(); ++i)
    read.messages.push_back(dir.Read(out + "/" + std::to_string(i)));
  return read;
}

// Starts the built program with `args` in `dir`, its standard streams on
// files there (.bg-stdout, .bg-stderr) and its standard input empty;
// returns its process id.
inline pid_t StartVortle(const ScratchDir& dir,
                         const std::vector<std::string>& args) {
  const std::string out = dir.Path(".bg-stdout"), err = dir.Path(".bg-stderr");
  const std::string cwd = dir.Path("");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(VORTLE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VORTLE_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

// Whether `pid` is still running; its exit status into `status` once it
// has ended (-1 when it did not exit by itself).
inline bool StillRunning(pid_t pid, int& status) {
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) == 0) return true;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return false;
}

// Waits up to `seconds` for `pid` to end; kills it when it does not.
// Returns its exit status, -1 when it was killed.
inline int WaitExit(pid_t pid, int seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = -1;
  while (StillRunning(pid, status)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "the program did not end within " << seconds << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

}  // namespace testing
}  // namespace vortle
