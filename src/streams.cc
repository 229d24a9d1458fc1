#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "fatal.h"
#include "input.h"
#include "run.h"

namespace vortle {

std::FILE* Output = nullptr;

namespace {

// The batch is written in many small pieces; a large buffer keeps the
// number of system calls down.
std::array<char, 64 * 1024> OutputBuffer;
std::array<char, 64 * 1024> CopyBuffer;

bool IsStdio(const char* name) { return std::strcmp(name, "-") == 0; }

// POSIX streams have no text mode: switching to binary always succeeds.
bool SetBinaryMode(std::FILE*) { return true; }

// True when the output names the same existing regular file as the input,
// which opening the output would truncate before it is read.
bool OutputIsInput() {
  struct stat out, in;
  if (stat(Run.OutFile, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  int found =
      IsStdio(Run.InFile) ? fstat(STDIN_FILENO, &in) : stat(Run.InFile, &in);
  return found == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

int OpenForReading(const char* name) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) FatalError(errno, "Cannot open \"%s\"", name);
  return fd;
}

}  // namespace

void OpenOutput() {
  if (IsStdio(Run.OutFile)) {
    Output = stdout;
    if (!SetBinaryMode(stdout))
      ReportError("Cannot change mode to binary\n", errno);
  } else {
    if (OutputIsInput())
      Fatal("The output \"%s\" is the input file; it would be overwritten.\n",
            Run.OutFile);
    Output = std::fopen(Run.OutFile, "w+b");
    if (Output == nullptr) FatalError(errno, "Cannot open \"%s\"", Run.OutFile);
  }
  std::setvbuf(Output, OutputBuffer.data(), _IOFBF, OutputBuffer.size());
}

void CopyToTemp(int from) {
  // Never closed: the copy is the input to the end of the run, and the
  // system removes it when the process ends.
  std::FILE* temp = std::tmpfile();
  if (temp == nullptr) FatalError(errno, "Cannot open a temporary file");
  int to = fileno(temp);
  for (;;) {
    ssize_t n = read(from, CopyBuffer.data(), CopyBuffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      FatalError(errno, "Error reading input");
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, CopyBuffer.data() + done,
                        static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) FatalError(errno, "Error reading input");
      done += w;
    }
  }
  Input.Attach(to);
}

void OpenInput() {
  if (IsStdio(Run.InFile)) {
    if (Run.InputType != TEXT) {
      if (!SetBinaryMode(stdin))
        ReportError("Cannot change input mode to binary\n", errno);
      if (std::ferror(stdin))
        FatalError(errno, "Cannot change input mode to binary");
    }
    CopyToTemp(STDIN_FILENO);
  } else if (Run.InputType == TEXT) {
    // Copied like the standard input so that every run over a text digest
    // works on the same kind of stream.
    int fd = OpenForReading(Run.InFile);
    CopyToTemp(fd);
    close(fd);
  } else {
    Input.Attach(OpenForReading(Run.InFile));
  }
}

}  // namespace vortle
