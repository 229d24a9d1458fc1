#pragma once
// Runs any program, not only the built one: the manual page formatter, the
// installer, an installed copy of the program.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"

namespace vortle {
namespace testing {

// Runs `program` (a path, or a name looked up on PATH) with `args` in the
// directory `cwd`, with an empty standard input; its output is collected
// through files in `dir`.
inline RunResult RunCommand(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& cwd) {
  const std::string out_path = dir.Path(".command-stdout");
  const std::string err_path = dir.Path(".command-stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int fd0 = open("/dev/null", O_RDONLY);
    int fd1 = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd2 = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    close(fd0);
    close(fd1);
    close(fd2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ScratchDir::ReadFile(out_path);
  result.err = ScratchDir::ReadFile(err_path);
  return result;
}

}  // namespace testing
}  // namespace vortle
