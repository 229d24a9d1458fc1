// The Maildir sink (-D): the folders it makes, the names of its files,
// what it keeps of a Maildir that is there, the outputs it refuses, and
// that new/ never holds half a message: not when a write fails, not when
// the input ends inside one, not when the run is killed anywhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "entry.h"
#include "frame.h"
#include "line_reader.h"
#include "mail_output.h"
#include "process.h"
#include "sink.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::FolderFiles;
using testing::MaildirFile;
using testing::MaildirMessages;
using testing::Packet;
using testing::Progress;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;
using testing::StartVortle;
using testing::Stdin;
using testing::WaitExit;

const std::string Config =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=local.test\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";

// A digest of `count` articles, the k-th (from 0) with a body of
// `size(k)` bytes.
std::string Digest(int count, std::size_t (*size)(int)) {
  std::string digest =
      "From: list@example.org\nSubject: The digest\n"
      "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
      "Message-ID: <d1@lists.example.org>\n\n====\n";
  for (int k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    digest += "From: a" + n + "@example.net\nSubject: Article " + n +
              "\nDate: Sun, 20 Dec 2026 10:00:00 +0000\n\n" +
              std::string(size(k), static_cast<char>('a' + k % 26)) +
              "\n----\n";
  }
  return digest + "last\n";
}

std::size_t Small(int) { return 40; }

// The host's name as the file names spell it.
std::string HostInNames() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string spelled;
  for (const char* c = host; *c != '\0'; ++c) {
    spelled += *c == '/' ? "\\057" : *c == ':' ? "\\072" : std::string(1, *c);
  }
  return spelled;
}

class sink_maildir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("cfg", Config);
    dir.Write("in", Packet({Digest(3, Small)}));
  }
  ScratchDir dir;
};

// A Maildir made from nothing: its three folders, private, and a file of
// new/ for each message, named uniquely in the order of delivery.
TEST_F(sink_maildir_test, MakesTheFoldersAndNamesTheFiles) {
  RunResult r = RunVortle(dir, {"cfg", "in", "md", "-D"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(Banner + Progress(3), r.err);
  EXPECT_EQ("", r.out);
  for (const char* folder : {"md", "md/tmp", "md/new", "md/cur"}) {
    SCOPED_TRACE(folder);
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path(folder).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("md/tmp")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("md/cur")));
  const std::vector<MaildirFile> files = FolderFiles(dir.Path("md/new"));
  ASSERT_EQ(3u, files.size());
  // <seconds>.M<microseconds>P<pid>Q<n>.<host>; the pid is the run's, the
  // same in every name.
  const std::regex name("([0-9]+)\\.M([0-9]{6})P([0-9]+)Q([0-9]+)\\.(.*)");
  std::string pid;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(files[i].name, parts, name));
    EXPECT_EQ(std::to_string(i + 1), parts[4].str());
    EXPECT_EQ(HostInNames(), parts[5].str());
    if (i == 0) pid = parts[3].str();
    EXPECT_EQ(pid, parts[3].str());
    EXPECT_LE(std::time(nullptr) - 600, std::stoll(parts[1].str()));
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path("md/new/" + files[i].name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(std::string::npos,
              files[i].bytes.find("Subject: Article " + std::to_string(i) + "\n"));
  }
}

// A host whose name holds "/" or ":" (set in a namespace of its own, where
// the system lets the test have one): spelled \057 and \072.
TEST_F(sink_maildir_test, HostNameInFileNames) {
  const std::string err = dir.Path(".err");
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    const char host[] = "mail/host:1";
    if (sethostname(host, sizeof host - 1) != 0) _exit(77);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    if (chdir(dir.Path("").c_str()) != 0) _exit(126);
    execl(VORTLE_BINARY, VORTLE_BINARY, "cfg", "in", "md", "-D",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no namespace of its own for the host name here (needs "
                    "root)";
  ASSERT_EQ(0, WEXITSTATUS(status)) << ScratchDir::ReadFile(err);
  const std::vector<MaildirFile> files = FolderFiles(dir.Path("md/new"));
  ASSERT_EQ(3u, files.size());
  for (const MaildirFile& file : files) {
    const std::string end = ".mail\\057host\\0721";
    EXPECT_EQ(0, file.name.compare(file.name.size() - end.size(), end.size(),
                                   end))
        << file.name;
  }
}

// A Maildir that is there keeps every file it has; one that lacks some of
// its folders gets them.
TEST_F(sink_maildir_test, KeepsWhatIsThere) {
  struct KeepCase {
    const char* name;
    std::vector<std::string> folders;  // there before the run
  };
  const KeepCase cases[] = {
      {"a whole Maildir", {"md", "md/tmp", "md/new", "md/cur"}},
      {"cur/ alone", {"md", "md/cur"}},
      {"an empty folder", {"md"}},
  };
  for (const KeepCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove_all(dir.Path("md"));
    for (const std::string& folder : t.folders)
      std::filesystem::create_directory(dir.Path(folder));
    std::vector<std::string> kept;
    for (const std::string& folder : t.folders) {
      if (folder == "md") continue;
      kept.push_back(folder + "/1000.M1P1Q1.elsewhere:2,S");
      dir.Write(kept.back(), "Subject: old\n\nkept\n");
    }
    RunResult r = RunVortle(dir, {"cfg", "in", "md", "-D"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const std::string& file : kept)
      EXPECT_EQ("Subject: old\n\nkept\n", dir.Read(file)) << file;
    std::size_t ours = 0;
    for (const MaildirFile& file : FolderFiles(dir.Path("md/new")))
      ours += file.q >= 1 && file.name.find(".elsewhere") == std::string::npos;
    EXPECT_EQ(3u, ours);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("md/tmp")));
  }
}

// What is no Maildir, or cannot become one, stops the run before any
// input is read.
TEST_F(sink_maildir_test, RefusedOutputs) {
  dir.Write("file", "not a folder\n");
  std::filesystem::create_directories(dir.Path("box/cur"));
  std::filesystem::create_directories(dir.Path("box/new"));
  dir.Write("box/new/1.M1P1Q1.x", "Subject: a digest\n\n====\nx\n----\n");
  std::filesystem::create_directory(dir.Path("bad"));
  dir.Write("bad/tmp", "a file where tmp/ belongs\n");
  struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const RefusedCase cases[] = {
      {"the standard output", {"cfg", "in", "-", "-D"},
       "The output \"-\" is no Maildir: it is not a directory.\n"},
      {"a file", {"cfg", "in", "file", "-D"},
       "The output \"file\" is no Maildir: it is not a directory.\n"},
      {"a folder whose parent is missing", {"cfg", "in", "no/md", "-D"},
       "Cannot make the Maildir folder \"no/md\": No such file or "
       "directory\n"},
      {"inside a file", {"cfg", "in", "file/md", "-D"},
       "Cannot make the Maildir folder \"file/md\": Not a directory\n"},
      {"a file where tmp/ belongs", {"cfg", "in", "bad", "-D"},
       "Cannot make the Maildir folder \"bad/tmp\": Not a directory\n"},
      {"the Maildir that is the input", {"cfg", "box", "box", "-D", "-F"},
       "The output \"box\" is the input file; it would be overwritten.\n"},
  };
  for (const RefusedCase& t : cases) {
    SCOPED_TRACE(t.name);
    RunResult r = RunVortle(dir, t.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + t.message, r.err);
    EXPECT_EQ("", r.out);
  }
  EXPECT_EQ("not a folder\n", dir.Read("file"));
  EXPECT_EQ(1u, FolderFiles(dir.Path("box/new")).size());
  EXPECT_FALSE(dir.Exists("box/tmp"));
}

// A message that cannot be written whole (beyond a file size limit, as on
// a full disk): status 1; the messages before it are in new/, whole, and
// nothing of it stays, not even in tmp/.
TEST_F(sink_maildir_test, FailedWriteLeavesNoHalfMessage) {
  // The third article is larger than the limit.
  dir.Write("in", Packet({Digest(5, [](int k) -> std::size_t {
                             return k == 2 ? 100000 : 100;
                           })}));
  ASSERT_EQ(0, RunVortle(dir, {"cfg", "in", "whole", "-D"}).status);
  const std::vector<std::string> whole = MaildirMessages(dir.Path("whole"));
  ASSERT_EQ(5u, whole.size());
  Stdin limited;
  limited.max_file_size = 50000;
  RunResult r = RunVortle(dir, {"cfg", "in", "md", "-D"}, limited);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + Progress(3) +
                "\nError writing a message into the Maildir \"md\": File "
                "too large\n",
            r.err);
  EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + 2),
            MaildirMessages(dir.Path("md")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path("md/tmp")));
}

// Runs killed at random points, each while it writes: new/ holds the first
// messages of a whole run, byte for byte, and nothing else; tmp/ at most
// the beginning of the next one.
TEST_F(sink_maildir_test, KilledRunsLeaveOnlyWholeMessages) {
  // Some articles are larger than the input buffer, so that a kill can
  // find one half written.
  dir.Write("in", Packet({Digest(300, [](int k) -> std::size_t {
                             return k % 50 == 7 ? 600000 : 200 + 37 * (k % 9);
                           })}));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0, RunVortle(dir, {"cfg", "in", "whole", "-D"}).status);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::vector<std::string> whole = MaildirMessages(dir.Path("whole"));
  ASSERT_EQ(300u, whole.size());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> when(0, took.count());
  for (int run = 0; run < 8; ++run) {
    const long after = when(random);
    SCOPED_TRACE("killed after " + std::to_string(after) + " us");
    std::filesystem::remove_all(dir.Path("md"));
    const pid_t pid = StartVortle(dir, {"cfg", "in", "md", "-D"});
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    kill(pid, SIGKILL);
    WaitExit(pid, 60);
    const std::vector<MaildirFile> delivered = FolderFiles(dir.Path("md/new"));
    ASSERT_GE(whole.size(), delivered.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      SCOPED_TRACE(delivered[i].name);
      EXPECT_EQ(static_cast<long long>(i + 1), delivered[i].q);
      EXPECT_TRUE(delivered[i].bytes == whole[i])
          << delivered[i].bytes.size() << " bytes, " << whole[i].size()
          << " whole";
    }
    const std::vector<MaildirFile> begun = FolderFiles(dir.Path("md/tmp"));
    ASSERT_GE(1u, begun.size());
    if (begun.empty()) continue;
    EXPECT_EQ(static_cast<long long>(delivered.size() + 1), begun[0].q);
    ASSERT_LT(delivered.size(), whole.size());
    EXPECT_EQ(0u, whole[delivered.size()].rfind(begun[0].bytes, 0));
  }
}

// The sink itself, on input that ends inside a message's piece (another
// program truncated the input): the message goes, from tmp/ too, whether
// a refill had written a part of it or not.
class MaildirSinkAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    vortle::Run = RunState{};
    path = dir.Path("md");
    vortle::Run.OutFile = path.c_str();
    vortle::Run.InFile = "";
  }
  void TearDown() override {
    Input.Close();
    vortle::Run = RunState{};
  }
  ScratchDir dir;
  std::string path;
};

TEST_F(MaildirSinkAlone, InputEndsInsideAMessage) {
  struct EndCase {
    const char* name;
    std::size_t size;  // of the input
    OFFSET to;         // where the second message's piece would end
  };
  const EndCase cases[] = {
      {"nothing of it written yet", 3000, 4000},
      {"refills wrote a part of it", 1 << 20, 3 << 20},
  };
  static ENTRY entry;
  for (const EndCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove_all(path);
    const std::string in = dir.Write("in", std::string(t.size, 'y'));
    Input.Attach(open(in.c_str(), O_RDONLY));
    ASSERT_FALSE(MaildirSink.OpenNamed().Failed());
    MaildirSink.Start();
    for (OFFSET to : {OFFSET{100}, t.to}) {
      entry.TextLength = 0;
      entry.SegmentCount = 0;
      AppendString(entry, "Subject: S\n\n");
      AppendPiece(entry, 0, to);
      const FAILURE failure = MaildirSink.Put(entry);
      EXPECT_EQ(to == 100 ? NO_FAILURE : INPUT_ENDED, failure.Kind);
    }
    MaildirSink.Flush();  // as the program does before it reports
    EXPECT_EQ(std::vector<std::string>{"Subject: S\n\n" + std::string(100, 'y')},
              MaildirMessages(path));
    EXPECT_TRUE(std::filesystem::is_empty(path + "/tmp"));
    Input.Close();
  }
}

}  // namespace
}  // namespace vortle
