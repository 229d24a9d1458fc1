// How the message files of a folder are opened: without a change to their
// access time where the system allows it, and the plain way, with the
// same bytes and the same errors, where it does not (a file of another
// owner). The order of the files, the files that are no messages and the
// batches of whole folders have their tests in source_test.cc.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "input_stream.h"
#include "process.h"
#include "run.h"
#include "source.h"

namespace vortle {
namespace {

using testing::ScratchDir;

// What a walk over a folder read: the bytes of its messages one after
// another, and how it stopped.
struct WALK {
  std::string bytes;
  FAILURE_KIND kind = NO_FAILURE;
  int error = 0;
  std::string name;  // of the file that stopped it
};

WALK Walk(const MESSAGE_SOURCE& source, const std::string& folder) {
  Run = RunState{};
  Run.InFile = folder.c_str();
  source.Start();
  WALK walk;
  while (source.Next()) {
    std::string bytes(static_cast<std::size_t>(Run.MessageSize), '\0');
    bytes.resize(Input.Read(bytes.data(), bytes.size()));
    walk.bytes += bytes;
  }
  walk.kind = Run.InputFailure.Kind;
  walk.error = Run.InputFailure.Error;
  if (Run.InputFailure.Name != nullptr) walk.name = Run.InputFailure.Name;
  Input.Close();
  Run.InFile = "";
  return walk;
}

// "" when `got` is `want`, else both, to be printed.
std::string Differs(const WALK& want, const WALK& got) {
  if (want.bytes == got.bytes && want.kind == got.kind &&
      want.error == got.error && want.name == got.name)
    return "";
  auto text = [](const WALK& w) {
    return ::testing::PrintToString(w.bytes) + ", failure " +
           std::to_string(w.kind) + " (" + std::strerror(w.error) + ") " +
           w.name;
  };
  return "want " + text(want) + "\n got " + text(got);
}

struct timespec AccessTime(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_atim;
}

// Sets the access time of `path` to an old one, before its modification
// time, which any reader but one that asks to keep it then updates.
const struct timespec OldTime = {978307200, 0};  // 2001-01-01
void MakeOld(const std::string& path) {
  const struct timespec times[2] = {OldTime, {0, UTIME_OMIT}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The folders of both kinds, each with its message files, by path in the
// folder, in the order of the walk.
struct FOLDER_CASE {
  const char* kind;
  const MESSAGE_SOURCE* source;
  std::vector<const char*> files;
};
const FOLDER_CASE FolderCases[] = {
    {"maildir",
     &MaildirSource,
     {"new/1798156800.M1P1.host", "cur/1798156801.M2P1.host:2,S",
      "new/1798156802.M3P1.host", "cur/1798156803.M4P1.host:2,S"}},
    {"mh", &MhSource, {"1", "2", "10", "11"}},
};

// Makes the folder of `t` at dir/`folder` with `files` of its names;
// returns their contents in the order of the walk.
std::string MakeFolder(const ScratchDir& dir, const std::string& folder,
                       const FOLDER_CASE& t) {
  for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
    if (std::string(t.kind) == "mh" && sub[0] != '\0') continue;
    std::filesystem::create_directories(dir.Path(folder + sub));
  }
  std::string bytes;
  for (const char* file : t.files) {
    const std::string text = std::string("Subject: ") + file + "\n\nText.\n";
    dir.Write(folder + "/" + file, text);
    bytes += text;
  }
  return bytes;
}

TEST(FolderFiles, KeepTheirAccessTime) {
  ScratchDir dir;
  // A file read the plain way shows whether this file system updates
  // access times at all: one mounted with noatime never does.
  const std::string control = dir.Write("control", "text\n");
  MakeOld(control);
  ScratchDir::ReadFile(control);
  if (AccessTime(control).tv_sec == OldTime.tv_sec)
    GTEST_SKIP() << "the file system keeps every access time";
  for (const FOLDER_CASE& t : FolderCases) {
    SCOPED_TRACE(t.kind);
    const std::string bytes = MakeFolder(dir, t.kind, t);
    for (const char* file : t.files)
      MakeOld(dir.Path(t.kind + std::string("/") + file));
    WALK want;
    want.bytes = bytes;
    EXPECT_EQ("", Differs(want, Walk(*t.source, dir.Path(t.kind))));
    for (const char* file : t.files) {
      SCOPED_TRACE(file);
      EXPECT_EQ(OldTime.tv_sec,
                AccessTime(dir.Path(t.kind + std::string("/") + file)).tv_sec);
    }
  }
}

// A readable file that belongs to another user than this process's, for a
// test that runs without the right to act as any owner; "" if none.
std::string FileOfAnotherOwner() {
  for (const char* path : {"/etc/os-release", "/etc/hostname", "/etc/passwd"}) {
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid != geteuid() && access(path, R_OK) == 0)
      return path;
  }
  return "";
}

constexpr uid_t NOBODY = 65534;

// Files of another owner, whose access time the system refuses to keep:
// each is read the plain way, and so is every file behind it, with the
// same bytes; a file that cannot be read then stops the walk with the
// error any reader gets, the messages before it read whole. Run as root,
// the walk runs in a child that has become the user nobody, over files of
// root and of nobody; run as another user, over its own files and a link
// to a file of another owner.
TEST(FolderFiles, OfAnotherOwnerAreReadThePlainWay) {
  ScratchDir dir;
  const bool root = geteuid() == 0;
  const std::string other = root ? "" : FileOfAnotherOwner();
  if (!root && other.empty())
    GTEST_SKIP() << "no readable file of another owner";
  struct PREPARED {
    const FOLDER_CASE* t;
    std::string folder;
    WALK want;
  };
  std::vector<PREPARED> prepared;
  for (const FOLDER_CASE& t : FolderCases) {
    SCOPED_TRACE(t.kind);
    MakeFolder(dir, t.kind, t);
    // The first file the walk's own, the second another owner's, the
    // third its own again, the fourth unreadable.
    std::vector<std::string> paths;
    for (const char* file : t.files)
      paths.push_back(dir.Path(t.kind + std::string("/") + file));
    if (root) {
      ASSERT_EQ(0, chown(paths[0].c_str(), NOBODY, NOBODY));
      ASSERT_EQ(0, chown(paths[2].c_str(), NOBODY, NOBODY));
    } else {
      std::filesystem::remove(paths[1]);
      std::filesystem::create_symlink(other, paths[1]);
    }
    ASSERT_EQ(0, chmod(paths[3].c_str(), root ? 0600 : 0));
    WALK want;
    for (std::size_t i = 0; i < 3; ++i)
      want.bytes += ScratchDir::ReadFile(paths[i]);
    want.kind = INPUT_CANNOT_OPEN;
    want.error = EACCES;
    want.name = paths[3];
    prepared.push_back({&t, dir.Path(t.kind), want});
  }
  auto walk_all = [&] {
    std::string failures;
    for (const PREPARED& p : prepared) {
      const std::string differs = Differs(p.want, Walk(*p.t->source, p.folder));
      if (!differs.empty())
        failures += std::string(p.t->kind) + ":\n" + differs + "\n";
    }
    return failures;
  };
  if (!root) {
    EXPECT_EQ("", walk_all());
    return;
  }
  // The scratch folder is made for its owner alone.
  ASSERT_EQ(0, chmod(dir.Path("").c_str(), 0755));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 ||
        setuid(NOBODY) != 0) {
      std::perror("becoming nobody");
      _exit(2);
    }
    const std::string failures = walk_all();
    std::fputs(failures.c_str(), stderr);
    _exit(failures.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the walks differ (above)";
}

}  // namespace
}  // namespace vortle
