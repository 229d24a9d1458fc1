// The gathered writer on an output that takes the batch a little at a time:
// a pipe of one page, read slowly, whose writer is interrupted by a signal
// while it waits for room. A write then comes back short, and the writer
// must go on from the first byte not written: the batch arrives whole.


#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "config.h"
#include "failure.h"
#include "files.h"
#include "line_reader.h"
#include "phases.h"
#include "sink.h"
#include "process.h"
#include "rnews.h"
#include "run.h"
#include "split_run.h"

namespace vortle {
namespace {

// The descriptor whose gathered writes are counted, and how many of them
// took fewer bytes than they were given.
std::atomic<int> WatchedFd{-1};
std::atomic<int> ShortWrites{0};

}  // namespace
}  // namespace vortle

// Every gathered write of this binary passes through here to the system
// call, unchanged: a pipe gives no other sign that a write came back short,
// and without one the test would prove nothing.
extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
  const long n = syscall(SYS_writev, fd, pieces, count);
  if (n > 0 && fd == vortle::WatchedFd.load()) {
    std::size_t given = 0;
    for (int i = 0; i < count; ++i) given += pieces[i].iov_len;
    if (static_cast<std::size_t>(n) < given) ++vortle::ShortWrites;
  }
  return static_cast<ssize_t>(n);
}

namespace vortle {
namespace {

using testing::Entry;
using testing::ParseRnews;
using testing::SameBytes;
using testing::ScratchDir;

void Interrupted(int) {}

// SIGUSR1 with a handler that does nothing and without SA_RESTART: a write
// blocked on a full pipe returns what it has written so far, and one that
// has written nothing fails with EINTR.
class Interruption {
 public:
  Interruption() {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &saved_);
  }
  ~Interruption() { sigaction(SIGUSR1, &saved_, nullptr); }
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

 private:
  struct sigaction saved_ {};
};

struct PipeRun {
  FAILURE failure;
  std::string batch;
  int short_writes = 0;
};

// Splits the text digest `input` by `config` in this process, as the
// program does, into a pipe of one page that a thread reads 1024 bytes at a
// time; after each read the thread lets the writer fill the room and wait
// again, then interrupts it.
PipeRun SplitIntoSlowPipe(const ScratchDir& dir, const std::string& config,
                          const std::string& input) {
  PipeRun result;
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return result;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string cfg = dir.Write("cfg", config);
  const std::string in = dir.Write("in", input);
  Interruption interruption;
  const pthread_t writer = pthread_self();
  std::thread reader([&result, &fds, writer] {
    std::array<char, 1024> chunk;
    for (;;) {
      const ssize_t n = read(fds[0], chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.batch.append(chunk.data(), static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      pthread_kill(writer, SIGUSR1);
    }
  });

  Run = RunState{};
  Run.IniFile = cfg.c_str();
  Run.InFile = in.c_str();
  Run.OutFile = "-";
  Run.InputType = TEXT;
  ProgressStream = std::fopen("/dev/null", "w");
  // The output as the program has it when its standard output is a pipe.
  Output = fdopen(fds[1], "w");
  ShortWrites = 0;
  WatchedFd = fds[1];
  ChooseWays();
  result.failure = LoadConfiguration();
  if (!result.failure.Failed()) result.failure = OpenInput();
  if (!result.failure.Failed()) result.failure = SplitInput();
  Run.Sink->Flush();
  WatchedFd = -1;
  result.short_writes = ShortWrites;
  std::fclose(Output);  // the reader sees the end of the batch
  Output = nullptr;
  reader.join();
  close(fds[0]);
  Input.Close();
  std::fclose(ProgressStream);
  ProgressStream = stderr;
  Run.IniFile = Run.InFile = Run.OutFile = "";
  return result;
}

std::string Counter(std::size_t n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03zu", n);
  return digits;
}

// A batch of about 1.4 MB, from articles of every length up to a few lines,
// so that writes break off inside text pieces and inside pieces of the
// input alike.
TEST(GatheredWriter, ShortWritesToASlowPipeLoseNoByte) {
  const std::string config =
      "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=test.batch\n"
      "FirstArticleBreak=^=+$\nArticleBreak=^%+$\n";
  std::string digest =
      "Subject: Test digest\nMessage-Id: <m@x>\n\nContents\n====\n";
  std::string want;
  constexpr std::size_t ARTICLES = 3000;
  for (std::size_t i = 0; i < ARTICLES; ++i) {
    const std::string article = "From: a" + std::to_string(i) +
                                "@x\nSubject: n\n\n" +
                                std::string(i * 37 % 700, 'x') + "\nend\n";
    if (i > 0) digest += "%%\n";
    digest += article;
    want += Entry(
        "X-Digest-Subject: Test digest\nNewsGroups: test.batch\n"
        "Message-Id: <" +
        Counter(i + 1) + "m@x>\n" + article);
  }
  ASSERT_EQ("", ParseRnews(want).failure);
  ASSERT_EQ(ARTICLES, ParseRnews(want).entries.size());

  // Whether a signal finds the writer waiting is up to the scheduler: a
  // few runs make sure that some writes did come back short.
  ScratchDir dir;
  int short_writes = 0;
  for (int attempt = 0; attempt < 5 && short_writes == 0; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const PipeRun r = SplitIntoSlowPipe(dir, config, digest);
    EXPECT_EQ(NO_FAILURE, r.failure.Kind);
    ASSERT_TRUE(SameBytes(want, r.batch));
    short_writes = r.short_writes;
  }
  EXPECT_GT(short_writes, 0) << "no write came back short";
}

}  // namespace
}  // namespace vortle
