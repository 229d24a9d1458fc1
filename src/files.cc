#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "line_reader.h"
#include "phases.h"
#include "run.h"
#include "sink.h"
#include "source.h"

namespace vortle {

std::FILE* Output = nullptr;

namespace {

std::array<char, 64 * 1024> CopyBuffer;
std::array<char, 4096> TempName;
// A name on its way through symbolic links, and the target read last.
std::array<char, 4096> WalkPath, LinkTarget;
// The system gives up after 40 links in a row; so does the walk.
constexpr int MAX_LINKS = 40;

bool IsStdio(const char* name) { return std::strcmp(name, "-") == 0; }

}  // namespace

// True when `file` is the same existing regular file as the input, which
// writing to it would overwrite while it is read.
bool IsTheInput(const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return false;
  struct stat in;
  int found =
      IsStdio(Run.InFile) ? fstat(STDIN_FILENO, &in) : stat(Run.InFile, &in);
  return found == 0 && file.st_dev == in.st_dev && file.st_ino == in.st_ino;
}

namespace {

bool WasClosed(int fd) {
  return (fd == STDIN_FILENO && Run.StdinClosed) ||
         (fd == STDOUT_FILENO && Run.StdoutClosed) ||
         (fd == STDERR_FILENO && Run.StderrClosed);
}

// The standard descriptor that a folder entry named `base` stands for
// ("0", "1" or "2", as the system spells them), or -1.
int StandardNumber(const char* base) {
  if (base[0] < '0' || base[0] > '2' || base[1] != '\0') return -1;
  return base[0] - '0';
}

// True when `folder` is the folder in which each entry is one of this
// process's descriptors, by whichever name it was reached.
bool IsDescriptorFolder(const char* folder) {
  struct stat found, known;
  if (stat(folder, &found) != 0) return false;
  for (const char* name :
       {"/proc/self/fd", "/proc/thread-self/fd", "/dev/fd"}) {
    if (stat(name, &known) == 0 && known.st_dev == found.st_dev &&
        known.st_ino == found.st_ino)
      return true;
  }
  return false;
}

// True when `name`, or a symbolic link that it leads to, is an entry of
// the descriptor folder for a standard descriptor closed at the start.
// Opening such an entry would open the null device that stands there now.
bool LeadsToClosedStandard(const char* name) {
  std::size_t length = std::strlen(name);
  if (length >= WalkPath.size()) return false;
  std::memcpy(WalkPath.data(), name, length + 1);
  char* path = WalkPath.data();
  for (int links = 0; links <= MAX_LINKS; ++links) {
    char* slash = std::strrchr(path, '/');
    const int fd = StandardNumber(slash != nullptr ? slash + 1 : path);
    if (fd >= 0 && WasClosed(fd)) {
      bool in_folder = false;
      if (slash == nullptr) {
        in_folder = IsDescriptorFolder(".");
      } else if (slash == path) {
        in_folder = IsDescriptorFolder("/");
      } else {
        *slash = '\0';
        in_folder = IsDescriptorFolder(path);
        *slash = '/';
      }
      if (in_folder) return true;
    }
    // A name that is no link names itself: the walk ends there.
    ssize_t n = readlink(path, LinkTarget.data(), LinkTarget.size());
    if (n < 0 || static_cast<std::size_t>(n) >= LinkTarget.size()) return false;
    // A relative target counts from the folder that holds the link.
    std::size_t keep = LinkTarget[0] == '/' || slash == nullptr
                           ? 0
                           : static_cast<std::size_t>(slash - path) + 1;
    if (keep + static_cast<std::size_t>(n) >= WalkPath.size()) return false;
    std::memcpy(path + keep, LinkTarget.data(), static_cast<std::size_t>(n));
    path[keep + static_cast<std::size_t>(n)] = '\0';
  }
  return false;
}

// A new file in $TMPDIR (or /tmp), unlinked at once: it lives as long as
// its descriptor. -1 with errno set when it cannot be made.
int MakeTemp() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int n = std::snprintf(TempName.data(), TempName.size(), "%s/vortle-XXXXXX",
                        dir);
  if (n < 0 || static_cast<std::size_t>(n) >= TempName.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = mkstemp(TempName.data());
  if (fd >= 0) unlink(TempName.data());
  return fd;
}

// Opens the named output as a shell redirection does. A FIFO or a device
// is opened for writing only: reading as well would let the open go on
// without a reader, and a FIFO would swallow the batch. A regular file
// is truncated only once it is known not to be the input.
FAILURE OpenNamedOutput() {
  // Looked at before the open too: the input may be a file that this run
  // cannot open for writing, and is refused as the input all the same.
  struct stat file;
  if (stat(Run.OutFile, &file) == 0 && IsTheInput(file))
    return {OUTPUT_IS_INPUT, 0, Run.OutFile};
  int fd = open(Run.OutFile, O_WRONLY | O_CREAT, 0666);
  if (fd < 0) return {OUTPUT_CANNOT_OPEN, errno, Run.OutFile};
  if (fstat(fd, &file) != 0) {
    int error = errno;
    close(fd);
    return {OUTPUT_CANNOT_OPEN, error, Run.OutFile};
  }
  if (IsTheInput(file)) {
    close(fd);
    return {OUTPUT_IS_INPUT, 0, Run.OutFile};
  }
  if (S_ISREG(file.st_mode) && ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    return {OUTPUT_CANNOT_OPEN, error, Run.OutFile};
  }
  Output = fdopen(fd, "wb");
  if (Output == nullptr) {
    int error = errno;
    close(fd);
    return {OUTPUT_CANNOT_OPEN, error, Run.OutFile};
  }
  return {};
}

}  // namespace

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the file opened next cannot
    // take its place, and output meant for it is lost, never misplaced.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == STDIN_FILENO) Run.StdinClosed = true;
    if (fd == STDOUT_FILENO) Run.StdoutClosed = true;
    if (fd == STDERR_FILENO) Run.StderrClosed = true;
  }
}

FAILURE RefuseClosedStandard(const char* name, FAILURE_KIND kind) {
  if (IsStdio(name) ||
      !(Run.StdinClosed || Run.StdoutClosed || Run.StderrClosed))
    return {};
  if (LeadsToClosedStandard(name)) return {kind, EBADF, name};
  return {};
}

FAILURE OpenOutput() {
  // POSIX streams have no text mode: the standard streams need no switch
  // to binary.
  if (IsStdio(Run.OutFile)) {
    // A folder has no stream to stand for it.
    if (Run.Sink->Folder) return {OUTPUT_NOT_MAILDIR, 0, Run.OutFile};
    if (Run.StdoutClosed) return {OUTPUT_CANNOT_OPEN, EBADF, Run.OutFile};
    // A redirection may have made the input file the standard output.
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 && IsTheInput(out))
      return {OUTPUT_IS_INPUT, 0, Run.OutFile};
    Output = stdout;
  } else {
    FAILURE failure = RefuseClosedStandard(Run.OutFile, OUTPUT_CANNOT_OPEN);
    if (!failure.Failed())
      failure = Run.Sink->OpenNamed != nullptr ? Run.Sink->OpenNamed()
                                               : OpenNamedOutput();
    if (failure.Failed()) return failure;
  }
  return {};
}

FAILURE CopyToTemp(int from) {
  // Never closed: the copy is the input to the end of the run, and the
  // system removes it when the process ends.
  int to = MakeTemp();
  if (to < 0) return {TEMP_CANNOT_OPEN, errno};
  for (;;) {
    ssize_t n = read(from, CopyBuffer.data(), CopyBuffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {READ_FAILED, errno};
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, CopyBuffer.data() + done,
                        static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return {TEMP_WRITE_FAILED, errno};
      done += w;
    }
  }
  Input.Attach(to);
  return {};
}

int MakeTempFile() { return MakeTemp(); }

namespace {

// The copy of an input that could not be looked at before it was read:
// without a letter, its first bytes now choose the container.
FAILURE CopyAndLook(int from) {
  FAILURE failure = CopyInput(from);
  if (!failure.Failed() && Run.InputType == SOUP && CopyBeganAsMbox()) {
    Run.InputType = MBOX;
    ChooseWays();
  }
  return failure;
}

}  // namespace

FAILURE OpenInput() {
  if (IsStdio(Run.InFile)) {
    if (Run.StdinClosed) return {INPUT_CANNOT_OPEN, EBADF, Run.InFile};
    if (!Run.Source->CopyFirst && std::ferror(stdin))
      return {STDIN_IN_ERROR, errno};
    return CopyAndLook(STDIN_FILENO);
  }
  FAILURE closed = RefuseClosedStandard(Run.InFile, INPUT_CANNOT_OPEN);
  if (closed.Failed()) return closed;
  int fd = open(Run.InFile, O_RDONLY);
  if (fd < 0) return {INPUT_CANNOT_OPEN, errno, Run.InFile};
  // A pipe given by name (a FIFO, /dev/stdin, <(...)) cannot seek: it is
  // copied like the standard input, and so is a compressed file, which is
  // decompressed on the way.
  bool seekable = lseek(fd, 0, SEEK_CUR) >= 0 || errno != ESPIPE;
  if (!seekable || IsCompressedFile(fd)) {
    FAILURE failure = CopyAndLook(fd);
    close(fd);
    return failure;
  }
  if (!Run.Source->CopyFirst) {
    Input.Attach(fd);
    return {};
  }
  // A text input is copied too, so that every run over a text digest works
  // on the same kind of stream.
  FAILURE failure = CopyToTemp(fd);
  close(fd);
  return failure;
}

}  // namespace vortle
