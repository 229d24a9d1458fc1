#include "line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vortle {

INPUT_STREAM Input;

void INPUT_STREAM::Attach(int fd) {
  Fd = fd;
  Base = 0;
  Pos = Fill = 0;
  AtEof = InError = false;
  SavedError = 0;
  Sequential = fd >= 0 && lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

void INPUT_STREAM::Close() {
  if (Fd >= 0) close(Fd);
  Attach(-1);
}

bool INPUT_STREAM::Seek(OFFSET offset) {
  if (offset < 0) return false;
  AtEof = false;
  if (offset >= Base && offset <= Base + static_cast<OFFSET>(Fill)) {
    Pos = static_cast<std::size_t>(offset - Base);
  } else if (Sequential) {
    return false;  // the bytes there are gone or not yet read
  } else {
    Base = offset;
    Pos = Fill = 0;
  }
  return true;
}

bool INPUT_STREAM::SeekEnd() {
  struct stat info;
  if (fstat(Fd, &info) != 0) return false;
  return Seek(info.st_size);
}

void INPUT_STREAM::Rewind() {
  Seek(0);
  InError = false;
}

bool INPUT_STREAM::Refill() {
  // A read error stays in force: every later read fails too.
  if (InError || AtEof) return false;
  if (Fill > KEEP_SIZE) {
    std::size_t drop = Fill - KEEP_SIZE;
    std::memmove(Data.data(), Data.data() + drop, KEEP_SIZE);
    Base += static_cast<OFFSET>(drop);
    Pos -= drop;
    Fill = KEEP_SIZE;
  }
  for (;;) {
    ssize_t n = Sequential ? read(Fd, Data.data() + Fill, Data.size() - Fill)
                           : pread(Fd, Data.data() + Fill, Data.size() - Fill,
                                   Base + static_cast<OFFSET>(Fill));
    if (n > 0) {
      Fill += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      AtEof = true;
      return false;
    }
    if (errno != EINTR) {
      InError = true;
      SavedError = errno;
      return false;
    }
  }
}

std::size_t INPUT_STREAM::Read(char* out, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count) {
    if (Pos == Fill && !Refill()) break;
    std::size_t n = Fill - Pos;
    if (n > count - taken) n = count - taken;
    std::memcpy(out + taken, Data.data() + Pos, n);
    Pos += n;
    taken += n;
  }
  return taken;
}

std::size_t INPUT_STREAM::ReadLine(char* out, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < limit) {
    if (Pos == Fill && !Refill()) break;
    std::size_t n = Fill - Pos;
    if (n > limit - taken) n = limit - taken;
    const char* from = Data.data() + Pos;
    const void* lf = std::memchr(from, '\n', n);
    if (lf != nullptr)
      n = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
    std::memcpy(out + taken, from, n);
    Pos += n;
    taken += n;
    if (lf != nullptr) break;
  }
  return taken;
}

int ReadLine() {
  std::size_t n = Input.ReadLine(Run.Line.data(), Run.Line.size() - 1);
  if (n > 0) {
    Run.Line[n] = '\0';
    Run.LineLength = n;
  }
  return IsReadError() ? 0 : 1;
}

int IsReadError() { return Input.Eof() || Input.Failed() ? 1 : 0; }

int IsEmptyLine() {
  for (const char& c : Run.Line) {
    if (c == '\0') return 1;
    if (!IsWhite(static_cast<unsigned char>(c))) return 0;
  }
  return 1;
}

int IsInDigest() { return Input.Tell() < Run.DigestNext ? 1 : 0; }

LINE_PLACE ReadDigestLine(OFFSET& start) {
  start = Input.Tell();
  bool read = ReadLine();
  OFFSET end = Input.Tell();
  if (read && end < Run.DigestNext) return INSIDE;
  if (end == start || end > Run.DigestNext || Input.Failed()) return OUTSIDE;
  return LAST;
}

}  // namespace vortle
