#pragma once
// Runs the built program the way a user would, in a scratch directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vortle {
namespace testing {

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/vortle-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(Path(name));
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// The first line every run writes to the standard error stream.
inline const std::string Banner = "Vortle Version 0.06\n";

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit
  std::string out, err;
};

// What a run finds around it: its standard input, and whatever else a
// test sets up (closed standard descriptors, limits, environment).
struct Stdin {
  std::string bytes;  // fed in through a file (or a pipe), unless...
  std::string from;   // ...this path is opened instead
  bool pipe = false;  // `bytes` arrive through a pipe, written by a feeder
  int max_files = 0;  // when set, the limit of open descriptors
  long max_file_size = 0;  // when set, the limit of a file's size in bytes
  bool close_stdin = false, close_stdout = false, close_stderr = false;
  // When set, the standard output is this file, opened for reading and
  // writing without truncating it, as the shell's 1<> does; `out` of the
  // result is then empty.
  std::string out_to;
  std::vector<std::string> env;  // NAME=value, set in the program's process
  // Named pipes in the scratch directory, each written by a feeder process
  // of its own: (name, bytes).
  std::vector<std::pair<std::string, std::string>> fifos;

  static Stdin Bytes(std::string bytes, int max_files = 0) {
    Stdin in;
    in.bytes = std::move(bytes);
    in.max_files = max_files;
    return in;
  }
  static Stdin From(std::string path) {
    Stdin in;
    in.from = std::move(path);
    return in;
  }
  static Stdin Pipe(std::string bytes) {
    Stdin in;
    in.bytes = std::move(bytes);
    in.pipe = true;
    return in;
  }
};

// Writes `bytes` into the descriptor `fd` from a process of its own, so
// that a reader on the other side never waits for the test; returns its id.
inline pid_t Feed(int fd, const std::string& bytes) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  return pid;
}

// Runs `program` (a path, or a name looked up on PATH) with `args` in the
// directory `cwd`, its standard input read from `in_path` (or fed by a
// pipe), in the surroundings that `in` sets up; what it writes is collected
// through files in `dir`.
inline RunResult RunProgram(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& in_path,
                            const Stdin& in = {}) {
  std::string out_path = dir.Path(".stdout"), err_path = dir.Path(".stderr");
  std::vector<pid_t> feeders;
  int pipe_fds[2] = {-1, -1};
  if (in.pipe && pipe(pipe_fds) == 0) {
    feeders.push_back(Feed(pipe_fds[1], in.bytes));
    close(pipe_fds[1]);
  }
  for (const auto& [name, bytes] : in.fifos) {
    const std::string path = dir.Path(name);
    mkfifo(path.c_str(), 0600);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) _exit(1);
      _exit(waitpid(Feed(fd, bytes), nullptr, 0) < 0 ? 1 : 0);
    }
    feeders.push_back(pid);
  }
  // Nothing of an earlier run may pass for what this one wrote.
  std::filesystem::remove(out_path);
  pid_t pid = fork();
  if (pid == 0) {
    // A program that waits for ever (on a pipe nobody will write) is
    // stopped by the signal, and the test goes on to fail.
    alarm(120);
    int fd0 = in.pipe ? pipe_fds[0] : open(in_path.c_str(), O_RDONLY);
    int fd1 = in.out_to.empty()
                  ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                  : open(in.out_to.c_str(), O_RDWR);
    int fd2 = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    close(fd0);
    close(fd1);
    close(fd2);
    // Nothing the test runner holds open may count against the limit below.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (in.max_files > 0) {
      // The leak checker of a sanitizer build needs descriptors of its own
      // at exit; the limit is for the program, not for it.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      rlimit limit{static_cast<rlim_t>(in.max_files),
                   static_cast<rlim_t>(in.max_files)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (in.max_file_size > 0) {
      rlimit limit{static_cast<rlim_t>(in.max_file_size),
                   static_cast<rlim_t>(in.max_file_size)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const std::string& setting : in.env) putenv(strdup(setting.c_str()));
    if (in.close_stdin) close(0);
    if (in.close_stdout) close(1);
    if (in.close_stderr) close(2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  for (pid_t feeder : feeders) {
    // A feeder whose reader went away without reading is stopped.
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
  }
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ScratchDir::ReadFile(out_path);
  result.err = ScratchDir::ReadFile(err_path);
  return result;
}

// Runs the built program with `args` inside `dir` and collects what it
// wrote.
inline RunResult RunVortle(const ScratchDir& dir,
                           const std::vector<std::string>& args,
                           const Stdin& in = {}) {
  std::string in_path =
      in.from.empty() && !in.pipe ? dir.Write(".stdin", in.bytes) : in.from;
  return RunProgram(dir, VORTLE_BINARY, args, dir.Path(""), in_path, in);
}

// Runs any program, not only the built one (the manual page formatter, the
// installer, an installed copy of the program), in `cwd` with an empty
// standard input.
inline RunResult RunCommand(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& cwd) {
  return RunProgram(dir, program, args, cwd, "/dev/null");
}

}  // namespace testing
}  // namespace vortle
