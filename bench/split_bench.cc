// Times whole runs of the tool beside cat of the same file, from one run of
// this program, and reports throughput and peak memory:
//   split_bench <vortle> <cfg> <packet> [runs] [option]
// The packet may be any input of the tool; a folder counts the bytes of
// its files and has no cat to compare with. BENCH_BASELINE names another
// program than cat to compare with (zcat, for a compressed input), and
// BENCH_OUTPUT another output than /dev/null ("-" for an mbox).
// Each command runs `runs` times (default 3), the two in turns; the fastest
// run counts. An option string (such as -N) is passed on to the tool. The
// batch goes to /dev/null, the progress text too.

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Figures {
  double seconds = 0;
  long peak_kb = 0;  // the child's maximum resident set size
  int status = -1;
};

Figures RunOnce(char* const argv[]) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                            start).count();
  f.peak_kb = usage.ru_maxrss;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// The fastest of `runs` runs of each command, taken in turns, so that both
// meet the same moments of a shared machine.
void Best(char* const first[], char* const second[], int runs, Figures& a,
          Figures& b) {
  for (int i = 0; i < runs; ++i) {
    Figures f = RunOnce(first);
    if (i == 0 || f.seconds < a.seconds) a = f;
    f = RunOnce(second);
    if (i == 0 || f.seconds < b.seconds) b = f;
  }
}

double FolderBytes = 0;

int AddFile(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F) FolderBytes += static_cast<double>(st->st_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("Usage: split_bench <vortle> <cfg> <packet> [runs] [option]\n",
               stderr);
    return 1;
  }
  int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  struct stat st{};
  if (stat(argv[3], &st) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  const bool folder = S_ISDIR(st.st_mode);
  if (folder) nftw(argv[3], AddFile, 16, FTW_PHYS);
  double mb = (folder ? FolderBytes : static_cast<double>(st.st_size)) /
              (1024.0 * 1024.0);

  const char* baseline = std::getenv("BENCH_BASELINE");
  char* cat_path = const_cast<char*>(folder ? "/bin/true"
                                     : baseline != nullptr ? baseline
                                                           : "/bin/cat");
  char* cat_argv[] = {cat_path, argv[3], nullptr};
  // BENCH_OUTPUT names another output than /dev/null: "-" for the mbox,
  // which takes no device by name (the standard output is /dev/null too).
  const char* output = std::getenv("BENCH_OUTPUT");
  char* out = const_cast<char*>(output != nullptr ? output : "/dev/null");
  char* tool_argv[] = {argv[1], argv[2], argv[3], out,
                       argc > 5 ? argv[5] : nullptr, nullptr};

  Figures cat, tool;
  Best(cat_argv, tool_argv, runs < 1 ? 1 : runs, cat, tool);
  if (tool.status != 0) {
    std::fprintf(stderr, "the tool ended with status %d\n", tool.status);
    return 1;
  }
  std::printf("packet        %.1f MB\n", mb);
  const char* name = std::strrchr(cat_path, '/');
  std::printf("%-13s %.3f s  %8.1f MB/s  peak %ld KB\n",
              name != nullptr ? name + 1 : cat_path, cat.seconds,
              mb / cat.seconds, cat.peak_kb);
  std::printf("vortle        %.3f s  %8.1f MB/s  peak %ld KB\n", tool.seconds,
              mb / tool.seconds, tool.peak_kb);
  std::printf("ratio         %.1f x cat\n", tool.seconds / cat.seconds);
  return 0;
}
