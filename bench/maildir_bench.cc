// Times whole runs of the tool delivering a packet into a Maildir (-D),
// beside a plain loop that writes and fsyncs as many files of the same
// sizes, one after another, on the same file system; reports messages per
// second for both:
//   maildir_bench <vortle> <cfg> <packet> <folder> [runs]
// <folder> must not exist: each run delivers into it afresh, and it is
// removed after each run (not timed). The fastest of `runs` (default 3)
// runs of each counts, the two taking turns.

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       since)
      .count();
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& folder) {
  nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<long> Sizes;  // of the files the tool delivered

int AddSize(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F) Sizes.push_back(static_cast<long>(st->st_size));
  return 0;
}

// One run of the tool into `folder`; its time, or -1 when it failed.
double RunTool(char* const argv[]) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The plain loop: a new file for each size, written, fsynced and closed.
double RunLoop(const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  std::vector<char> bytes(
      static_cast<std::size_t>(*std::max_element(Sizes.begin(), Sizes.end())),
      'x');
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < Sizes.size(); ++i) {
    const std::string name = folder + "/" + std::to_string(i);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 ||
        write(fd, bytes.data(), static_cast<std::size_t>(Sizes[i])) !=
            Sizes[i] ||
        fsync(fd) != 0 || close(fd) != 0) {
      std::perror(name.c_str());
      return -1;
    }
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("Usage: maildir_bench <vortle> <cfg> <packet> <folder> [runs]\n",
               stderr);
    return 1;
  }
  const std::string folder = argv[4];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  char option[] = "-D";
  char* tool_argv[] = {argv[1], argv[2], argv[3], argv[4], option, nullptr};
  double tool = -1, loop = -1;
  for (int i = 0; i < runs; ++i) {
    RemoveTree(folder);
    const double t = RunTool(tool_argv);
    if (t < 0) {
      std::fprintf(stderr, "the tool failed\n");
      return 1;
    }
    if (tool < 0 || t < tool) tool = t;
    Sizes.clear();
    nftw((folder + "/new").c_str(), AddSize, 16, FTW_PHYS);
    RemoveTree(folder);
    if (Sizes.empty()) {
      std::fprintf(stderr, "the tool delivered nothing\n");
      return 1;
    }
    const double l = RunLoop(folder);
    RemoveTree(folder);
    if (l < 0) return 1;
    if (loop < 0 || l < loop) loop = l;
  }
  double bytes = 0;
  for (long size : Sizes) bytes += static_cast<double>(size);
  const double count = static_cast<double>(Sizes.size());
  std::printf("messages      %.0f, %.1f MB in all\n", count,
              bytes / (1024.0 * 1024.0));
  std::printf("write+fsync   %.3f s  %8.0f files/s\n", loop, count / loop);
  std::printf("vortle -D     %.3f s  %8.0f messages/s\n", tool, count / tool);
  std::printf("ratio         %.2f x the loop\n", tool / loop);
  return 0;
}
