// The built program in the surroundings that scripts, cron jobs and
// careless users give it: closed standard descriptors, an input truncated
// while it is read, pipes given by name, long header lines, a temporary
// folder of its own, a file size limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::ParseRnews;
using testing::RnewsBatch;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::Stdin;

const std::string Config =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=test.digest\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";

using testing::Frame;

// A digest of `count` articles, each `size` bytes of text.
std::string Digest(int count, std::size_t size = 20) {
  std::string digest = "Subject: A digest\nMessage-Id: <h@x>\n\n====\n";
  for (int i = 0; i < count; ++i) {
    digest += "From: " + std::to_string(i) + "\n";
    for (std::size_t done = 0; done < size; done += 64)
      digest += std::string(63, 'a' + i % 26) + "\n";
    digest += "----\n";
  }
  return digest + "last\n";
}

// Starts the program with `args` in `dir`: its standard input from
// `in_path`, its standard output on the descriptor `out` (the null device
// when -1), its standard error into `err_path`, and the settings `env`
// (NAME=value) in its environment. Returns its process id, or -1.
pid_t Start(const ScratchDir& dir, const std::vector<std::string>& args,
            int out, const std::string& err_path,
            const std::vector<std::string>& env = {},
            const std::string& in_path = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    dup2(in, 0);
    close(in);
    if (out < 0) out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    close(out);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    if (chdir(dir.Path("").c_str()) != 0) _exit(126);
    for (const std::string& setting : env) putenv(strdup(setting.c_str()));
    std::vector<char*> argv{const_cast<char*>(VORTLE_BINARY)};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VORTLE_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

// The same with the standard output a pipe, whose reading end becomes
// `out`.
pid_t StartToPipe(const ScratchDir& dir, const std::vector<std::string>& args,
                  const std::string& err_path, int& out,
                  const std::vector<std::string>& env = {},
                  const std::string& in_path = "/dev/null") {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t pid = Start(dir, args, ends[1], err_path, env, in_path);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return -1;
  }
  out = ends[0];
  return pid;
}

// Everything readable from `fd` until its end.
std::string ReadAll(int fd) {
  std::string text, piece(65536, '\0');
  for (ssize_t n; (n = read(fd, piece.data(), piece.size())) > 0;)
    text.append(piece.data(), static_cast<std::size_t>(n));
  return text;
}

// The exit status of the process `pid`, once it has ended; -1 when it did
// not exit.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class hostile_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("cfg", Config);
    packet = Frame(Digest(3)) + Frame(Digest(200));
    dir.Write("in", packet);
  }
  ScratchDir dir;
  std::string packet;
};

// A closed standard error loses the diagnostics, never changes the batch.
TEST_F(hostile_test, ClosedStandardErrorLeavesTheBatchAlone) {
  RunResult open = RunVortle(dir, {"cfg", "in", "out"});
  ASSERT_EQ(0, open.status);
  const std::string batch = dir.Read("out");
  ASSERT_EQ(203u, ParseRnews(batch).entries.size());

  Stdin closed;
  closed.close_stderr = true;
  RunResult r = RunVortle(dir, {"cfg", "in", "out"}, closed);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(batch, dir.Read("out"));
  // The same on the standard output, and with a failure: status 1.
  r = RunVortle(dir, {"cfg", "in", "-"}, closed);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(batch, r.out);
  r = RunVortle(dir, {"cfg", "missing", "out"}, closed);
  EXPECT_EQ(1, r.status);
}

// A closed standard stream names nothing, by "-" or by a name that leads
// to its descriptor: an error, and no other file of the run (the null
// device put on the descriptor) is read or written in its place.
TEST_F(hostile_test, ClosedStandardStreamNamesNothing) {
  ASSERT_EQ(0, symlink("/dev/stdout", dir.Path("to-stdout").c_str()));
  ASSERT_EQ(0, symlink("/proc/self/fd", dir.Path("fds").c_str()));
  ASSERT_EQ(0, symlink("/proc/self", dir.Path("self").c_str()));
  ASSERT_EQ(0, symlink("self/fd/1", dir.Path("relative").c_str()));
  struct ClosedCase {
    std::vector<std::string> args;
    int closed;    // the standard descriptor closed
    int refused;   // the argument the message names; -1: the message is lost
    bool created;  // the output "out" was created
  };
  const ClosedCase cases[] = {
      {{"cfg", "-", "out"}, 0, 1, true},
      {{"cfg", "-", "out", "-T"}, 0, 1, true},
      {{"cfg", "in", "-"}, 1, 2, false},
      // Names of the descriptors, and links to them.
      {{"cfg", "in", "/dev/stdout"}, 1, 2, false},
      {{"cfg", "/dev/stdin", "out"}, 0, 1, true},
      {{"cfg", "/dev/stdin", "out", "-T"}, 0, 1, true},
      {{"/dev/fd/0", "in", "out"}, 0, 0, false},
      {{"cfg", "in", "/proc/self/fd/1"}, 1, 2, false},
      {{"cfg", "in", "to-stdout"}, 1, 2, false},
      {{"cfg", "in", "fds/1"}, 1, 2, false},     // through a folder's link
      {{"cfg", "in", "relative"}, 1, 2, false},  // a relative target
      {{"cfg", "in", "/dev/stdin"}, 0, 2, false},
      // The message is lost with the standard error stream; the status is
      // not.
      {{"cfg", "in", "/dev/stderr"}, 2, -1, false},
  };
  for (const ClosedCase& t : cases) {
    SCOPED_TRACE(::testing::PrintToString(t.args));
    std::filesystem::remove(dir.Path("out"));
    Stdin in;
    in.close_stdin = t.closed == 0;
    in.close_stdout = t.closed == 1;
    in.close_stderr = t.closed == 2;
    RunResult r = RunVortle(dir, t.args, in);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(t.refused < 0 ? ""
                            : Banner + "Cannot open \"" + t.args[t.refused] +
                                  "\": Bad file descriptor\n",
              r.err);
    EXPECT_EQ(t.created, dir.Exists("out"));
    if (t.created) {
      EXPECT_EQ("", dir.Read("out"));
    }
  }
  // A closed standard input does not matter when the input is named, nor
  // a closed standard output when the output is; the null device named as
  // such is the null device.
  Stdin in;
  in.close_stdin = true;
  RunResult r = RunVortle(dir, {"cfg", "in", "out"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(203u, ParseRnews(dir.Read("out")).entries.size());
  in.close_stdout = true;
  r = RunVortle(dir, {"cfg", "in", "/dev/null"}, in);
  EXPECT_EQ(0, r.status) << r.err;
  // Open, the same names are the streams themselves.
  r = RunVortle(dir, {"cfg", "in", "/dev/stdout"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(203u, ParseRnews(r.out).entries.size());
  r = RunVortle(dir, {"cfg", "in", "to-stdout"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(203u, ParseRnews(r.out).entries.size());
}

// Packets and configurations given as pipes by name are read like the
// standard input.
TEST_F(hostile_test, PipesGivenByName) {
  // An article longer than the input buffer: a pipe read where it lies
  // could not go back to its start.
  const std::string long_packet = packet + Frame(Digest(2, 1 << 20));
  dir.Write("long", long_packet);
  RunResult plain = RunVortle(dir, {"cfg", "long", "-"});
  ASSERT_EQ(0, plain.status);
  ASSERT_EQ(205u, ParseRnews(plain.out).entries.size());

  Stdin fifo;
  fifo.fifos = {{"packet.fifo", long_packet}};
  RunResult r = RunVortle(dir, {"cfg", "packet.fifo", "-"}, fifo);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(plain.out == r.out) << r.out.size() << " bytes from the pipe";

  r = RunVortle(dir, {"cfg", "/dev/stdin", "-"}, Stdin::Pipe(long_packet));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(plain.out == r.out) << r.out.size() << " bytes from the pipe";

  plain = RunVortle(dir, {"cfg", "in", "-"});
  ASSERT_EQ(0, plain.status);

  Stdin config;
  config.fifos = {{"cfg.fifo", Config}};
  r = RunVortle(dir, {"cfg.fifo", "in", "-"}, config);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(plain.out, r.out);

  // A text digest through a pipe.
  Stdin text;
  text.fifos = {{"text.fifo", Digest(2)}};
  r = RunVortle(dir, {"cfg", "text.fifo", "-", "-T"}, text);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2u, ParseRnews(r.out).entries.size());
}

// A Subject or Date line longer than the line buffer is cut and ended, so
// the synthetic lines behind it stay lines of their own.
TEST_F(hostile_test, LongSubjectAndDateLines) {
  const std::string subject(3000, 's'), date(3000, 'd');
  dir.Write("long", Frame("Subject: digest " + subject + "\nDate: " + date +
                          "\n\n====\nFrom: a\n----\nlast\n"));
  RunResult r = RunVortle(dir, {"cfg", "long", "-"});
  ASSERT_EQ(0, r.status);
  RnewsBatch batch = ParseRnews(r.out);
  ASSERT_EQ(1u, batch.entries.size());
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < batch.entries[0].size();) {
    std::size_t end = batch.entries[0].find('\n', from);
    lines.push_back(batch.entries[0].substr(from, end - from));
    from = end + 1;
  }
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("X-Digest-Subject: digest " + subject.substr(0, 2033), lines[0]);
  EXPECT_EQ("X-Digest-Date: " + date.substr(0, 2043), lines[1]);
  EXPECT_EQ("NewsGroups: test.digest", lines[2]);
  EXPECT_EQ("Message-Id: <001>", lines[3]);
  EXPECT_EQ("From: a", lines[4]);
}

// The temporary copy goes where TMPDIR says; failing to write it is a
// write error on the copy, not a read error.
TEST_F(hostile_test, TemporaryCopy) {
  Stdin elsewhere = Stdin::Bytes(packet);
  elsewhere.env = {"TMPDIR=" + dir.Path("no-such-folder")};
  RunResult r = RunVortle(dir, {"cfg", "-", "out"}, elsewhere);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      Banner + "Cannot open a temporary file: No such file or directory\n",
      r.err);

  std::filesystem::create_directory(dir.Path("tmp"));
  Stdin here = Stdin::Bytes(packet);
  here.env = {"TMPDIR=" + dir.Path("tmp")};
  r = RunVortle(dir, {"cfg", "-", "out"}, here);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(203u, ParseRnews(dir.Read("out")).entries.size());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("tmp")));

  Stdin limited = Stdin::Bytes(packet);
  limited.max_file_size = 1000;
  r = RunVortle(dir, {"cfg", "-", "out"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + "Error writing the temporary file: File too large\n",
            r.err);
}

// An input truncated by another program while an article is copied. A
// packet is read where it lies: the batch line has announced more than
// follows, so the run must fail. A text is copied whole before it is
// split, so its batch is whole.
TEST_F(hostile_test, InputTruncatedWhileRead) {
  // Two articles of about 2 MB: far more than the input and output buffers
  // and a pipe hold.
  struct TruncatedCase {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    bool whole;
  };
  const TruncatedCase cases[] = {
      {"a packet", Frame(Digest(2, 2 << 20)), {}, false},
      {"a text", Digest(2, 2 << 20), {"-T"}, true},
  };
  for (const TruncatedCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> args = {"cfg", "big", "whole"};
    args.insert(args.end(), t.options.begin(), t.options.end());
    dir.Write("big", t.input);
    ASSERT_EQ(0, RunVortle(dir, args).status);
    const std::string whole = dir.Read("whole");
    ASSERT_EQ(2u, ParseRnews(whole).entries.size());

    args[2] = "-";
    const std::string err_path = dir.Path("err");
    int out = -1;
    const pid_t pid = StartToPipe(dir, args, err_path, out);
    ASSERT_GT(pid, 0);
    // The program blocks on the full pipe until it is read: the first bytes
    // arrive long before it could have read the article to its end.
    std::string batch(4096, '\0');
    ssize_t first = read(out, batch.data(), batch.size());
    ASSERT_GT(first, 0);
    batch.resize(static_cast<std::size_t>(first));
    ASSERT_EQ(0, truncate(dir.Path("big").c_str(), 100));
    batch += ReadAll(out);
    close(out);
    const int status = ExitStatus(pid);
    if (t.whole) {
      EXPECT_EQ(0, status);
      EXPECT_TRUE(batch == whole)
          << batch.size() << " bytes, " << whole.size() << " untouched";
      continue;
    }
    EXPECT_EQ(1, status);
    EXPECT_EQ(Banner + "\rWriting 1 messages.\n" +
                  "Error reading input: it ended inside an article; was it "
                  "truncated while being read?\n",
              ScratchDir::ReadFile(err_path));
    // What a consumer finds: the entry announces more than the batch holds.
    EXPECT_NE("", ParseRnews(batch).failure);
  }
}

// The temporary copy goes to TMPDIR, to /tmp when TMPDIR is empty: seen
// from the descriptor that the run holds it by, while the batch fills the
// pipe that nothing reads yet.
TEST_F(hostile_test, TemporaryCopyFolder) {
  std::filesystem::create_directory(dir.Path("tmp"));
  dir.Write("long", Frame(Digest(1, 1 << 20)));
  struct FolderCase {
    const char* name;
    std::string tmpdir;
    std::string folder;  // where the copy must be
  };
  const FolderCase cases[] = {
      {"TMPDIR empty", "", "/tmp/"},
      {"TMPDIR a folder", dir.Path("tmp"), dir.Path("tmp") + "/"},
  };
  for (const FolderCase& t : cases) {
    SCOPED_TRACE(t.name);
    int out = -1;
    const pid_t pid = StartToPipe(dir, {"cfg", "-", "-"}, "/dev/null", out,
                                  {"TMPDIR=" + t.tmpdir}, dir.Path("long"));
    ASSERT_GT(pid, 0);
    // The first bytes come once the copy is whole; the rest does not fit
    // into the pipe, so the run holds the copy until it is read.
    std::string batch(4096, '\0');
    ssize_t first = read(out, batch.data(), batch.size());
    ASSERT_GT(first, 0);
    batch.resize(static_cast<std::size_t>(first));
    // The copy is the one file of the run whose name is gone.
    std::string copy;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      std::error_code error;
      const std::string target =
          std::filesystem::read_symlink(entry.path(), error).string();
      if (target.size() > 10 &&
          target.compare(target.size() - 10, 10, " (deleted)") == 0)
        copy = target;
    }
    batch += ReadAll(out);
    close(out);
    EXPECT_EQ(0, ExitStatus(pid));
    EXPECT_EQ(1u, ParseRnews(batch).entries.size());
    EXPECT_EQ(0u, copy.rfind(t.folder + "vortle-", 0)) << copy;
    EXPECT_EQ(std::string::npos, copy.find('/', t.folder.size())) << copy;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("tmp")));
}

// A named pipe as the output: the run waits for its reader, as a shell
// redirection does, and the reader, which comes late, gets the whole batch.
TEST_F(hostile_test, BatchIntoANamedPipe) {
  // Smaller than a pipe holds: a run that did not wait would write it all
  // and end before the reader comes.
  dir.Write("small", Frame(Digest(3)));
  ASSERT_EQ(0, RunVortle(dir, {"cfg", "small", "batch"}).status);
  const std::string expected = dir.Read("batch");
  ASSERT_EQ(3u, ParseRnews(expected).entries.size());
  const std::string fifo = dir.Path("out.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

  const pid_t pid = Start(dir, {"cfg", "small", "out.fifo"}, -1, "/dev/null");
  ASSERT_GT(pid, 0);
  // Late: once the program waits in its open for the other end (as the
  // system names that wait), or has ended, or after a second.
  int status = 0;
  bool ended = false;
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ScratchDir::ReadFile(wchan) == "wait_for_partner") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not blocking, so that a pipe no writer opens any more cannot hold the
  // test; the reading is bounded instead.
  const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  std::string batch;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{in, POLLIN, 0};
    poll(&ready, 1, 100);
    char piece[4096];
    const ssize_t n = read(in, piece, sizeof piece);
    if (n > 0) {
      batch.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    // No writer: gone after writing, or gone without (or not come yet).
    if (n == 0 && (ended || !batch.empty())) break;
    if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(in);
  if (!ended) {
    // A run that outlives the bound is ended; its status then fails below.
    if (waitpid(pid, &status, WNOHANG) != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(batch == expected) << batch.size() << " bytes through the pipe, "
                                 << expected.size() << " in the file";
}

// A pipe taken a little at a time: the batch arrives in the pieces the
// pipe lets through, byte for byte what a file receives. Many small
// entries fill what the writer gathers between two refills of the input;
// a 1 MB one fills the pipe.
TEST_F(hostile_test, BatchThroughAPipeReadInSmallPieces) {
  dir.Write("many", Frame(Digest(3000)) + Frame(Digest(1, 1 << 20)) +
                        Frame(Digest(700)));
  RunResult to_file = RunVortle(dir, {"cfg", "many", "batch"});
  ASSERT_EQ(0, to_file.status);
  const std::string expected = dir.Read("batch");
  EXPECT_EQ(3701u, ParseRnews(expected).entries.size());

  int out = -1;
  const pid_t pid = StartToPipe(dir, {"cfg", "many", "-"}, "/dev/null", out);
  ASSERT_GT(pid, 0);
  std::string batch, piece(1000, '\0');
  for (ssize_t n; (n = read(out, piece.data(), piece.size())) > 0;)
    batch.append(piece.data(), static_cast<std::size_t>(n));
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(batch == expected) << batch.size() << " bytes through the pipe, "
                                 << expected.size() << " in the file";
}

}  // namespace
}  // namespace vortle
