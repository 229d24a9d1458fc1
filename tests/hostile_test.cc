// The built program in the surroundings that scripts, cron jobs and
// careless users give it: closed standard descriptors, an input truncated
// while it is read, pipes given by name, long header lines, a temporary
// folder of its own, a file size limit.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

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

std::string Frame(const std::string& message) {
  const std::uint32_t n = static_cast<std::uint32_t>(message.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         message;
}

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

// Starts the program on `packet` in `dir` with the batch written to its
// standard output, a pipe whose reading end becomes `out`, and its standard
// error to `err_path`. Returns its process id, or -1.
pid_t StartToPipe(const ScratchDir& dir, const char* packet,
                  const std::string& err_path, int& out) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(err);
    if (chdir(dir.Path("").c_str()) != 0) _exit(126);
    execl(VORTLE_BINARY, VORTLE_BINARY, "cfg", packet, "-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return -1;
  }
  out = ends[0];
  return pid;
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

// "-" for a closed standard input or output names nothing: an error, and no
// other file of the run is read or written in its place.
TEST_F(hostile_test, DashForAClosedStandardStream) {
  struct ClosedCase {
    const char* name;
    std::vector<std::string> args;
    bool close_stdin, close_stdout;
    bool out_created;
  };
  const ClosedCase cases[] = {
      {"input", {"cfg", "-", "out"}, true, false, true},
      {"text input", {"cfg", "-", "out", "-T"}, true, false, true},
      {"output", {"cfg", "in", "-"}, false, true, false},
  };
  for (const ClosedCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove(dir.Path("out"));
    Stdin in;
    in.close_stdin = t.close_stdin;
    in.close_stdout = t.close_stdout;
    RunResult r = RunVortle(dir, t.args, in);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + "Cannot open \"-\": Bad file descriptor\n", r.err);
    EXPECT_EQ(t.out_created, dir.Exists("out"));
    if (t.out_created) {
      EXPECT_EQ("", dir.Read("out"));
    }
  }
  // A closed standard input does not matter when the input is named.
  Stdin in;
  in.close_stdin = true;
  RunResult r = RunVortle(dir, {"cfg", "in", "out"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(203u, ParseRnews(dir.Read("out")).entries.size());
}

// Packets and configurations given as pipes by name are read like the
// standard input.
TEST_F(hostile_test, PipesGivenByName) {
  RunResult plain = RunVortle(dir, {"cfg", "in", "-"});
  ASSERT_EQ(0, plain.status);

  Stdin fifo;
  fifo.fifos = {{"packet.fifo", packet}};
  RunResult r = RunVortle(dir, {"cfg", "packet.fifo", "-"}, fifo);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(plain.out, r.out);

  r = RunVortle(dir, {"cfg", "/dev/stdin", "-"}, Stdin::Pipe(packet));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(plain.out, r.out);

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

// A packet truncated by another program while an article is copied: the
// batch line has announced more than follows, so the run must fail.
TEST_F(hostile_test, InputTruncatedWhileRead) {
  // Two articles of about 2 MB: far more than the input and output buffers
  // and a pipe hold.
  const std::string big = Frame(Digest(2, 2 << 20));
  dir.Write("big", big);
  const std::string err_path = dir.Path("err");
  int out = -1;
  const pid_t pid = StartToPipe(dir, "big", err_path, out);
  ASSERT_GT(pid, 0);
  // The program blocks on the full pipe until it is read: the first bytes
  // arrive long before it could have read the article to its end.
  std::string batch(4096, '\0');
  ssize_t first = read(out, batch.data(), batch.size());
  ASSERT_GT(first, 0);
  batch.resize(static_cast<std::size_t>(first));
  ASSERT_EQ(0, truncate(dir.Path("big").c_str(), 100));
  std::string rest(65536, '\0');
  for (ssize_t n; (n = read(out, rest.data(), rest.size())) > 0;)
    batch.append(rest.data(), static_cast<std::size_t>(n));
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ(Banner + "\rWriting 1 messages.\n" +
                "Error reading input: it ended inside an article; was it "
                "truncated while being read?\n",
            ScratchDir::ReadFile(err_path));
  // What a consumer finds: the entry announces more than the batch holds.
  EXPECT_NE("", ParseRnews(batch).failure);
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
  const pid_t pid = StartToPipe(dir, "many", "/dev/null", out);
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
