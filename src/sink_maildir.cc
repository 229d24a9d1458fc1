// The Maildir (-D): each message a file of its own, delivered as the
// Maildir convention has it, so that a reader never sees half a message:
//   tmp/<name>   made new, written, flushed to disk (fsync) and closed;
//   new/<name>   then renamed there, never over another file.
// <name> is unique: "<seconds>.M<microseconds>P<pid>Q<n>.<host>", n the
// count of deliveries of this run, the host's "/" and ":" as \057 and \072.
// new/ itself is flushed to disk whenever the input buffer moves on and at
// the end of the run, before a failure is reported too, so that the
// renames of a run that ended are on the disk. A run that is killed leaves
// at most the one message it was writing, in tmp/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files.h"
#include "line_reader.h"
#include "sink.h"
#include "sink_gather.h"

namespace vortle {
namespace {

// "<seconds>.M<usec>P<pid>Q<n>.": at most 20 + 2 + 6 + 1 + 10 + 1 + 20 + 1.
constexpr std::size_t NAME_SIZE = 64 + 4 * 256;

struct MAILDIR {
  int Root = -1, Tmp = -1, New = -1;  // the folders, open while the run is
  int File = -1;  // the message being written in tmp/, or -1
  long Pid = 0;
  long long Deliveries = 0;
  // The host's name as the file names spell it.
  std::array<char, 4 * 256> Host{};
  std::array<char, NAME_SIZE> Name{};  // of File
  // A rename into new/ is not yet on the disk.
  bool Renamed = false;
  int Error = 0;  // of the first write, flush or rename that failed
  // The folder named by a failure to make it.
  std::array<char, 4096> FailedName{};
};
MAILDIR Maildir;

GATHER Gather;

// Closes `fd` if it is open.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The host's name, with "/" as \057 and ":" as \072, as the convention
// spells them in a file name; "localhost" when the system has none.
void ReadHost() {
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0')
    std::snprintf(host.data(), host.size(), "localhost");
  std::size_t at = 0;
  for (std::size_t i = 0; i < host.size() && host[i] != '\0'; ++i) {
    const char* spelled = host[i] == '/'   ? "\\057"
                          : host[i] == ':' ? "\\072"
                                           : nullptr;
    const std::size_t n = spelled != nullptr ? 4 : 1;
    if (at + n >= Maildir.Host.size()) break;
    if (spelled != nullptr) {
      std::memcpy(Maildir.Host.data() + at, spelled, 4);
    } else {
      Maildir.Host[at] = host[i];
    }
    at += n;
  }
  Maildir.Host[at] = '\0';
}

// The next unique name into Maildir.Name.
void NextName() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ++Maildir.Deliveries;
  std::snprintf(Maildir.Name.data(), Maildir.Name.size(),
                "%lld.M%06ldP%ldQ%lld.%s", static_cast<long long>(now.tv_sec),
                static_cast<long>(now.tv_nsec / 1000), Maildir.Pid,
                Maildir.Deliveries, Maildir.Host.data());
}

// Makes `name` in the folder `at` unless it is there, and opens it.
// -1 with errno set when it cannot be made or is no folder; `made` tells
// whether it was made now.
int MakeFolder(int at, const char* name, bool& made) {
  made = mkdirat(at, name, 0700) == 0;
  if (!made && errno != EEXIST) return -1;
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FAILURE CannotMake(const char* sub) {
  const int error = errno;
  std::snprintf(Maildir.FailedName.data(), Maildir.FailedName.size(), "%s%s%s",
                Run.OutFile, sub[0] != '\0' ? "/" : "", sub);
  CloseFd(Maildir.Tmp);
  CloseFd(Maildir.New);
  CloseFd(Maildir.Root);
  return {MAILDIR_CANNOT_MAKE, error, Maildir.FailedName.data()};
}

// Opens the Maildir that Run.OutFile names, making the folder (not its
// parents) and its tmp/, new/ and cur/ where they are missing.
FAILURE OpenNamed() {
  CloseFd(Maildir.File);
  CloseFd(Maildir.Tmp);
  CloseFd(Maildir.New);
  CloseFd(Maildir.Root);
  struct stat folder;
  if (stat(Run.OutFile, &folder) == 0) {
    if (!S_ISDIR(folder.st_mode)) return {OUTPUT_NOT_MAILDIR, 0, Run.OutFile};
    // Delivering into the folder the run reads would feed it its own
    // messages.
    struct stat in;
    if (stat(Run.InFile, &in) == 0 && in.st_dev == folder.st_dev &&
        in.st_ino == folder.st_ino)
      return {OUTPUT_IS_INPUT, 0, Run.OutFile};
  }
  bool made = false, made_sub = false, sub_made = false;
  Maildir.Root = MakeFolder(AT_FDCWD, Run.OutFile, made);
  if (Maildir.Root < 0) return CannotMake("");
  Maildir.Tmp = MakeFolder(Maildir.Root, "tmp", sub_made);
  if (Maildir.Tmp < 0) return CannotMake("tmp");
  made_sub = made_sub || sub_made;
  Maildir.New = MakeFolder(Maildir.Root, "new", sub_made);
  if (Maildir.New < 0) return CannotMake("new");
  made_sub = made_sub || sub_made;
  int cur = MakeFolder(Maildir.Root, "cur", sub_made);
  if (cur < 0) return CannotMake("cur");
  close(cur);
  made_sub = made_sub || sub_made;
  // The folders made are on the disk before the first message is.
  if (made_sub && fsync(Maildir.Root) != 0) return CannotMake("");
  if (made) {
    // The new folder's own name lives in its parent.
    const int parent = openat(Maildir.Root, "..", O_RDONLY | O_DIRECTORY |
                                                      O_CLOEXEC);
    if (parent >= 0) {
      fsync(parent);
      close(parent);
    }
  }
  Maildir.Pid = static_cast<long>(getpid());
  ReadHost();
  return {};
}

// Writes the pieces that wait into the message's file.
void WritePieces() {
  if (Maildir.File < 0) return;
  Gather.Write();
  if (Gather.Error != 0 && Maildir.Error == 0) Maildir.Error = Gather.Error;
}

// Before the input buffer moves, and before a failure is reported: the
// pieces that wait go into the message's file, and the renames so far
// onto the disk.
void Flush() {
  WritePieces();
  if (Maildir.Renamed && Maildir.New >= 0) {
    if (fsync(Maildir.New) != 0 && Maildir.Error == 0) Maildir.Error = errno;
    Maildir.Renamed = false;
  }
}

void Start() {
  Maildir.File = -1;
  Maildir.Deliveries = 0;
  Maildir.Renamed = false;
  Maildir.Error = 0;
  Gather.Start(-1);
  Input.BeforeRefill(Flush);
}

// Gives up the message being written: its file in tmp/ goes.
void Abandon() {
  Gather.Drop();
  if (Maildir.File < 0) return;
  CloseFd(Maildir.File);
  unlinkat(Maildir.Tmp, Maildir.Name.data(), 0);
}

FAILURE Failed(int error) {
  Abandon();
  if (Maildir.Error == 0) Maildir.Error = error;
  return {MAILDIR_WRITE_FAILED, Maildir.Error, Run.OutFile};
}

// Puts the input bytes of the message where they lie.
void PutInputPiece(const char* bytes, std::size_t count) {
  Gather.PutPiece(bytes, count);
}

// Renames the message's file from tmp/ into new/, under a name that no
// file there has: a rename never replaces one. False with errno set when
// it fails.
bool Deliver() {
  for (int tries = 0; tries < 100; ++tries) {
    if (renameat2(Maildir.Tmp, Maildir.Name.data(), Maildir.New,
                  Maildir.Name.data(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot refuse to replace: a link refuses.
      if (linkat(Maildir.Tmp, Maildir.Name.data(), Maildir.New,
                 Maildir.Name.data(), 0) == 0) {
        unlinkat(Maildir.Tmp, Maildir.Name.data(), 0);
        return true;
      }
    }
    if (errno != EEXIST) return false;
    // Someone's file took the name: tmp/ keeps its name, new/ gets the
    // next one.
    std::array<char, NAME_SIZE> old = Maildir.Name;
    NextName();
    if (renameat(Maildir.Tmp, old.data(), Maildir.Tmp,
                 Maildir.Name.data()) != 0)
      return false;
  }
  errno = EEXIST;
  return false;
}

FAILURE Put(const ENTRY& entry) {
  if (Maildir.Error != 0) return {MAILDIR_WRITE_FAILED, Maildir.Error, Run.OutFile};
  for (int tries = 0; Maildir.File < 0; ++tries) {
    NextName();
    Maildir.File = openat(Maildir.Tmp, Maildir.Name.data(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Maildir.File < 0 && (errno != EEXIST || tries == 100))
      return Failed(errno);
  }
  Gather.Start(Maildir.File);
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      Gather.PutText(entry.Text.data() + segment.From,
                     static_cast<std::size_t>(segment.To - segment.From));
      continue;
    }
    const FAILURE failure = PutInput(segment, PutInputPiece);
    if (failure.Failed()) {
      Abandon();
      return failure;
    }
  }
  WritePieces();
  if (Maildir.Error != 0) return Failed(Maildir.Error);
  // On the disk before it is in new/: a reader, or the machine after a
  // crash, never finds it there half written.
  if (fsync(Maildir.File) != 0) return Failed(errno);
  const int file = Maildir.File;
  Maildir.File = -1;
  if (close(file) != 0) {
    unlinkat(Maildir.Tmp, Maildir.Name.data(), 0);
    return Failed(errno);
  }
  if (!Deliver()) {
    const int error = errno;
    unlinkat(Maildir.Tmp, Maildir.Name.data(), 0);
    return Failed(error);
  }
  Maildir.Renamed = true;
  return {};
}

FAILURE Finish() {
  Flush();
  CloseFd(Maildir.Tmp);
  CloseFd(Maildir.New);
  CloseFd(Maildir.Root);
  if (Maildir.Error != 0) return {MAILDIR_WRITE_FAILED, Maildir.Error, Run.OutFile};
  return {};
}

}  // namespace

const ENTRY_SINK MaildirSink = {Start, Put, Flush, Finish, OpenNamed, true};

}  // namespace vortle
