// Times whole runs of the tool beside cat of the same file, from one run of
// this program, and reports throughput and peak memory:
//   split_bench <vortle> <cfg> <packet> [runs] [option...]
// The packet may be any input of the tool; a folder counts the bytes of
// its files and has no cat to compare with. BENCH_BASELINE names another
// program than cat to compare with (zcat, for a compressed input), and
// BENCH_OUTPUT another output than /dev/null ("-" for an mbox).
// Each command runs `runs` times (default 3), all in turns; the fastest
// run counts. An option string (such as -N) is passed on to the tool;
// several are several ways of running it, each timed and reported on a
// line of its own ("" for none), so that their ratios come from the same
// moments of a shared machine. The batch goes to /dev/null, the progress
// text too.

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

// The fastest of `runs` runs of each of `count` commands, taken in turns,
// so that all meet the same moments of a shared machine.
void Best(char* const* const commands[], int count, int runs,
          Figures figures[]) {
  for (int i = 0; i < runs; ++i) {
    for (int c = 0; c < count; ++c) {
      const Figures f = RunOnce(commands[c]);
      if (i == 0 || f.seconds < figures[c].seconds) figures[c] = f;
    }
  }
}

// The most ways of running the tool that one run compares.
constexpr int MAX_OPTIONS = 8;

double FolderBytes = 0;

int AddFile(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F) FolderBytes += static_cast<double>(st->st_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 + MAX_OPTIONS) {
    std::fputs(
        "Usage: split_bench <vortle> <cfg> <packet> [runs] [option...]\n",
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
  // The tool's ways: one without an option unless some are given; an
  // empty option string passes none.
  const int ways = argc > 5 ? argc - 5 : 1;
  char* tool_argv[MAX_OPTIONS][6];
  char* const* commands[MAX_OPTIONS + 1] = {cat_argv};
  for (int w = 0; w < ways; ++w) {
    char* option = argc > 5 && argv[5 + w][0] != '\0' ? argv[5 + w] : nullptr;
    char** command = tool_argv[w];
    command[0] = argv[1];
    command[1] = argv[2];
    command[2] = argv[3];
    command[3] = out;
    command[4] = option;
    command[5] = nullptr;
    commands[1 + w] = command;
  }

  Figures figures[MAX_OPTIONS + 1];
  Best(commands, 1 + ways, runs < 1 ? 1 : runs, figures);
  for (int w = 0; w < ways; ++w) {
    if (figures[1 + w].status != 0) {
      std::fprintf(stderr, "the tool ended with status %d\n",
                   figures[1 + w].status);
      return 1;
    }
  }
  const Figures& cat = figures[0];
  std::printf("packet        %.1f MB\n", mb);
  const char* name = std::strrchr(cat_path, '/');
  std::printf("%-13s %.3f s  %8.1f MB/s  peak %ld KB\n",
              name != nullptr ? name + 1 : cat_path, cat.seconds,
              mb / cat.seconds, cat.peak_kb);
  for (int w = 0; w < ways; ++w) {
    const Figures& tool = figures[1 + w];
    // One way keeps the line of old; several name their options.
    char label[32] = "vortle";
    if (ways > 1 && tool_argv[w][4] != nullptr)
      std::snprintf(label, sizeof label, "vortle %s", tool_argv[w][4]);
    std::printf("%-13s %.3f s  %8.1f MB/s  peak %ld KB\n", label, tool.seconds,
                mb / tool.seconds, tool.peak_kb);
  }
  for (int w = 0; w < ways; ++w) {
    const char* option =
        ways > 1 && tool_argv[w][4] != nullptr ? tool_argv[w][4] : "";
    std::printf("ratio %-7s %.1f x cat\n", option,
                figures[1 + w].seconds / cat.seconds);
  }
  return 0;
}
