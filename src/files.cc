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
#include "source.h"

namespace vortle {

std::FILE* Output = nullptr;

namespace {

std::array<char, 64 * 1024> CopyBuffer;
std::array<char, 4096> TempName;

bool IsStdio(const char* name) { return std::strcmp(name, "-") == 0; }

// True when the output names the same existing regular file as the input,
// which opening the output would truncate before it is read.
bool OutputIsInput() {
  struct stat out, in;
  if (stat(Run.OutFile, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  int found =
      IsStdio(Run.InFile) ? fstat(STDIN_FILENO, &in) : stat(Run.InFile, &in);
  return found == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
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

}  // namespace

void GuardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the file opened next cannot
    // take its place, and output meant for it is lost, never misplaced.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == 0) Run.StdinClosed = true;
    if (fd == 1) Run.StdoutClosed = true;
  }
}

FAILURE OpenOutput() {
  // POSIX streams have no text mode: the standard streams need no switch
  // to binary.
  if (IsStdio(Run.OutFile)) {
    if (Run.StdoutClosed) return {OUTPUT_CANNOT_OPEN, EBADF, Run.OutFile};
    Output = stdout;
  } else {
    if (OutputIsInput()) return {OUTPUT_IS_INPUT, 0, Run.OutFile};
    Output = std::fopen(Run.OutFile, "w+b");
    if (Output == nullptr) return {OUTPUT_CANNOT_OPEN, errno, Run.OutFile};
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
