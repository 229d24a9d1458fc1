// Times whole runs of the tool beside cat of the same file, from one run of
// this program, and reports throughput and peak memory:
//   split_bench <vortle> <cfg> <packet> [runs] [option...]
// The packet may be any input of the tool; a folder counts the bytes of
// its files, and instead of cat a child reads them all, each opened in its
// folder, read to its end into a buffer as large as the tool's and closed:
// what any reader of a folder pays. BENCH_BASELINE names another
// program than cat to compare with (zcat, for a compressed input), and
// BENCH_OUTPUT another output than /dev/null ("-" for an mbox).
// BENCH_PACKET names a packet of the same digests, for a mail container:
// the tool splits it too, in the same turns, with the same configuration
// and no option, and the container's time per byte is given beside the
// packet's (a compressed one's time beside that of the baseline and the
// packet together).
// BENCH_CONFIG names another configuration, which the tool splits the
// same input with in the same turns, and the time is given beside it
// (Split=auto beside the breaks of one layout).
// Each command runs `runs` times (default 3), all in turns; the fastest
// run counts. An option string (such as -N) is passed on to the tool;
// several are several ways of running it, each timed and reported on a
// line of its own ("" for none), so that their ratios come from the same
// moments of a shared machine. The batch goes to /dev/null, the progress
// text too.
//
// A table of several packets and configurations, all in the same turns:
//   split_bench --table <vortle> <runs> <packet> <cfg> <options> <goal>
//               [<packet> <cfg> <options> <goal>]...
// Each row splits its packet with its configuration and options ("" for
// none, several apart by spaces); cat of each packet runs in the same
// turns, in front of the first row of that packet. Every command runs
// `runs` times and the fastest run counts; a row's time is given as a
// ratio to cat of its own packet, beside its peak memory. A row meets its
// goal ("-" for none) when that ratio is at most the goal and the peak
// under PEAK_GOAL_KB.

#include <dirent.h>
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

// The folder the child of a null command reads.
const char* Folder = nullptr;

// Reads every file of the Maildir or MH folder Folder (those of cur/ and
// new/, or of the folder itself), as the tool reads its messages.
bool ReadFolder() {
  static char buffer[256 * 1024];
  char path[4096];
  std::snprintf(path, sizeof path, "%s/cur", Folder);
  struct stat st {};
  const bool maildir = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  for (const char* sub : {"cur", "new"}) {
    std::snprintf(path, sizeof path, maildir ? "%s/%s" : "%s", Folder, sub);
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || entry->d_type != DT_REG) continue;
      const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY);
      if (fd < 0) return false;
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    }
    closedir(dir);
    if (!maildir) break;
  }
  return true;
}

// Runs `argv`, or with a null one reads Folder, in a child.
Figures RunOnce(char* const argv[]) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0 && argv == nullptr) _exit(ReadFolder() ? 0 : 1);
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
// so that all meet the same moments of a shared machine; a null command
// reads the folder.
void Best(char* const* const commands[], int count, int runs,
          Figures figures[]) {
  for (int i = 0; i < runs; ++i) {
    for (int c = 0; c < count; ++c) {
      const Figures f = RunOnce(commands[c]);
      if (i == 0 || f.seconds < figures[c].seconds) figures[c] = f;
    }
  }
}

// Ways of running the tool that one run times.
constexpr int MAX_OPTIONS = 8;

// The table's bounds: rows, options of a row, and the memory a row may
// take at its peak.
constexpr int MAX_ROWS = 24;
constexpr int MAX_ROW_OPTIONS = 4;
constexpr long PEAK_GOAL_KB = 4096;

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The --table mode: argv holds the tool, the runs, then the rows as
// packet, configuration, options and goal.
int Table(int argc, char** argv) {
  const int rows = (argc - 4) / 4;
  if (argc < 8 || (argc - 4) % 4 != 0 || rows > MAX_ROWS) {
    std::fputs(
        "Usage: split_bench --table <vortle> <runs> <packet> <cfg> "
        "<options> <goal> [<packet> <cfg> <options> <goal>]...\n",
        stderr);
    return 1;
  }
  const int runs = std::atoi(argv[3]);
  // The commands in the order of a turn: each packet's cat in front of its
  // first row. at[r] is row r's command, cat_of[r] that of its packet's cat.
  static char* argvs[2 * MAX_ROWS][5 + MAX_ROW_OPTIONS + 1];
  static char option_text[MAX_ROWS][256];
  char* const* commands[2 * MAX_ROWS];
  int at[MAX_ROWS], cat_of[MAX_ROWS];
  int count = 0;
  static char cat_path[] = "/bin/cat";
  static char null_path[] = "/dev/null";
  for (int r = 0; r < rows; ++r) {
    char** row = argv + 4 + 4 * r;
    cat_of[r] = -1;
    for (int q = 0; q < r; ++q) {
      if (std::strcmp(argv[4 + 4 * q], row[0]) == 0) cat_of[r] = cat_of[q];
    }
    if (cat_of[r] < 0) {
      argvs[count][0] = cat_path;
      argvs[count][1] = row[0];
      argvs[count][2] = nullptr;
      commands[count] = argvs[count];
      cat_of[r] = count++;
    }
    char** command = argvs[count];
    command[0] = argv[2];
    command[1] = row[1];
    command[2] = row[0];
    command[3] = null_path;
    std::snprintf(option_text[r], sizeof option_text[r], "%s", row[2]);
    int n = 4;
    for (char* word = std::strtok(option_text[r], " "); word != nullptr;
         word = std::strtok(nullptr, " ")) {
      if (n == 4 + MAX_ROW_OPTIONS) {
        std::fprintf(stderr, "more than %d options: %s\n", MAX_ROW_OPTIONS,
                     row[2]);
        return 1;
      }
      command[n++] = word;
    }
    command[n] = nullptr;
    commands[count] = command;
    at[r] = count++;
  }
  Figures figures[2 * MAX_ROWS];
  Best(commands, count, runs < 1 ? 1 : runs, figures);
  bool failed = false;
  for (int c = 0; c < count; ++c) {
    if (figures[c].status != 0) {
      std::fprintf(stderr, "%s %s ended with status %d\n", commands[c][0],
                   commands[c][1], figures[c].status);
      failed = true;
    }
  }
  if (failed) return 1;
  std::printf("fastest of %d, in turns\n", runs < 1 ? 1 : runs);
  std::printf("%-30s %-13s %-7s %8s %7s %5s %8s\n", "packet", "config",
              "options", "seconds", "x cat", "goal", "peak KB");
  int goals = 0, met = 0;
  for (int r = 0; r < rows; ++r) {
    char** row = argv + 4 + 4 * r;
    const Figures& cat = figures[cat_of[r]];
    if (r == 0 || cat_of[r] != cat_of[r - 1]) {
      std::printf("%-30s %-13s %-7s %8.3f %7.2f %5s %8ld\n", BaseName(row[0]),
                  "cat", "", cat.seconds, 1.0, "", cat.peak_kb);
    }
    const Figures& tool = figures[at[r]];
    const double ratio = tool.seconds / cat.seconds;
    const bool goal = std::strcmp(row[3], "-") != 0;
    const bool ok =
        !goal || (ratio <= std::atof(row[3]) && tool.peak_kb < PEAK_GOAL_KB);
    goals += goal ? 1 : 0;
    met += goal && ok ? 1 : 0;
    std::printf("%-30s %-13s %-7s %8.3f %7.2f %5s %8ld%s\n", BaseName(row[0]),
                BaseName(row[1]), row[2], tool.seconds, ratio,
                goal ? row[3] : "", tool.peak_kb, ok ? "" : "  over");
  }
  std::printf(
      "goals met: %d of %d (time within the goal x cat, peak under "
      "%ld KB)\n",
      met, goals, PEAK_GOAL_KB);
  return 0;
}

double FolderBytes = 0;

int AddFile(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F) FolderBytes += static_cast<double>(st->st_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--table") == 0)
    return Table(argc, argv);
  if (argc < 4 || argc > 5 + MAX_OPTIONS) {
    std::fputs(
        "Usage: split_bench <vortle> <cfg> <packet> [runs] [option...]\n"
        "       split_bench --table <vortle> <runs> <packet> <cfg> <options> "
        "<goal> [<packet> <cfg> <options> <goal>]...\n",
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
  char* cat_path = const_cast<char*>(folder ? "/read files"
                                     : baseline != nullptr ? baseline
                                                           : "/bin/cat");
  char* cat_argv[] = {cat_path, argv[3], nullptr};
  Folder = argv[3];
  // BENCH_OUTPUT names another output than /dev/null: "-" for the mbox,
  // which takes no device by name (the standard output is /dev/null too).
  const char* output = std::getenv("BENCH_OUTPUT");
  char* out = const_cast<char*>(output != nullptr ? output : "/dev/null");
  // The tool's ways: one without an option unless some are given; an
  // empty option string passes none.
  const int ways = argc > 5 ? argc - 5 : 1;
  char* tool_argv[MAX_OPTIONS][6];
  char* const* commands[MAX_OPTIONS + 2] = {folder ? nullptr : cat_argv};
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
  // The packet of the same digests, split in the same turns.
  const char* packet = std::getenv("BENCH_PACKET");
  struct stat packet_st {};
  if (packet != nullptr && stat(packet, &packet_st) != 0) {
    std::perror(packet);
    return 1;
  }
  char* packet_argv[] = {argv[1], argv[2], const_cast<char*>(packet), out,
                         nullptr};
  const char* other = std::getenv("BENCH_CONFIG");
  // With the first way's option, as that way is weighed against it.
  char* other_argv[] = {argv[1], const_cast<char*>(other), argv[3], out,
                        tool_argv[0][4], nullptr};
  int count = 1 + ways;
  if (packet != nullptr) commands[count++] = packet_argv;
  const int other_at = count;
  if (other != nullptr) commands[count++] = other_argv;

  Figures figures[MAX_OPTIONS + 2];
  Best(commands, count, runs < 1 ? 1 : runs, figures);
  for (int c = 1; c < count; ++c) {
    if (figures[c].status != 0) {
      std::fprintf(stderr, "the tool ended with status %d\n",
                   figures[c].status);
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
    std::printf("ratio %-7s %.1f x %s\n", option,
                figures[1 + w].seconds / cat.seconds,
                folder ? "reading the files" : "cat");
  }
  if (other != nullptr) {
    const Figures& beside = figures[other_at];
    const char* base = std::strrchr(other, '/');
    base = base != nullptr ? base + 1 : other;
    std::printf("%-13s %.3f s  %8.1f MB/s  peak %ld KB\n", base,
                beside.seconds, mb / beside.seconds, beside.peak_kb);
    std::printf("beside        %.2f x %s\n", figures[1].seconds / beside.seconds,
                base);
  }
  if (packet != nullptr) {
    const Figures& tool = figures[1];
    const Figures& beside = figures[other_at - 1];
    const double packet_mb =
        static_cast<double>(packet_st.st_size) / (1024.0 * 1024.0);
    std::printf("the packet    %.3f s  %8.1f MB/s  peak %ld KB\n",
                beside.seconds, packet_mb / beside.seconds, beside.peak_kb);
    // A compressed input is weighed against its decompression and the
    // packet together.
    if (baseline != nullptr) {
      std::printf("beside        %.2f x %s and the packet\n",
                  tool.seconds / (cat.seconds + beside.seconds),
                  name != nullptr ? name + 1 : cat_path);
    } else {
      std::printf("per byte      %.2f x the packet's time\n",
                  (tool.seconds / mb) / (beside.seconds / packet_mb));
    }
  }
  return 0;
}
