#include "input_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line_scan.h"

namespace vortle {

INPUT_STREAM Input;

void INPUT_STREAM::Attach(int fd) {
  Fd = fd;
  Origin = 0;
  Base = 0;
  Pos = Fill = 0;
  AtEof = InError = false;
  SavedError = 0;
  Sequential = fd >= 0 && lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

void INPUT_STREAM::SetCapacity(std::size_t capacity, std::size_t chunk) {
  Capacity = capacity < MIN_CAPACITY   ? MIN_CAPACITY
             : capacity > BUFFER_SIZE ? BUFFER_SIZE
                                      : capacity;
  Chunk = chunk == 0 ? BUFFER_SIZE : chunk;
}

void INPUT_STREAM::Close() {
  if (Fd >= 0) close(Fd);
  Attach(-1);
}

void INPUT_STREAM::CloseFile() {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

bool INPUT_STREAM::Seek(OFFSET offset) {
  if (offset < 0) return false;
  AtEof = false;
  if (offset >= Base && offset <= Base + static_cast<OFFSET>(Fill)) {
    Pos = static_cast<std::size_t>(offset - Base);
  } else if (Sequential || offset < Origin) {
    return false;  // the bytes there are gone, not yet read, or none
  } else {
    Base = offset;
    Pos = Fill = 0;
  }
  return true;
}

bool INPUT_STREAM::SeekEnd() {
  struct stat info;
  if (fstat(Fd, &info) != 0) return false;
  return Seek(Origin + info.st_size);
}

void INPUT_STREAM::Rewind() {
  Seek(Origin);
  InError = false;
}

// Kept out of the line reader, which reads most lines without it: inlined
// there, it would cost every line a register saved.
__attribute__((noinline)) bool INPUT_STREAM::Refill() {
  return RefillDropping(Fill > KEEP_SIZE ? Fill - KEEP_SIZE : 0);
}

bool INPUT_STREAM::RefillDropping(std::size_t drop) {
  // A read error stays in force: every later read fails too.
  if (InError || AtEof) return false;
  if (Before != nullptr) Before();
  if (drop > 0) {
    std::memmove(Data.data(), Data.data() + drop, Fill - drop);
    Base += static_cast<OFFSET>(drop);
    Pos -= drop;
    Fill -= drop;
  }
  const std::size_t want = Capacity - Fill < Chunk ? Capacity - Fill : Chunk;
  for (;;) {
    ssize_t n = Sequential ? read(Fd, Data.data() + Fill, want)
                           : pread(Fd, Data.data() + Fill, want,
                                   Base + static_cast<OFFSET>(Fill) - Origin);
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

bool INPUT_STREAM::NothingMore() {
  if (InError) return false;
  if (AtEof) return true;
  // One byte looked at where it lies: the buffer must not move, for what
  // was read last is used where it lies. A pipe cannot be looked into; its
  // end shows at the next read. A failed look is left to that read too.
  if (Sequential) return false;
  for (;;) {
    char byte;
    const ssize_t n =
        pread(Fd, &byte, 1, Base + static_cast<OFFSET>(Fill) - Origin);
    if (n >= 0) return n == 0;
    if (errno != EINTR) return false;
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

std::size_t INPUT_STREAM::CopyLine(char* out, std::size_t limit) {
  const char* text = nullptr;
  std::size_t n = ReadLineInPlace(text, limit);
  std::memcpy(out, text, n);
  return n;
}

std::size_t INPUT_STREAM::ReadLineInPlace(const char*& text,
                                          std::size_t limit) {
  // The bytes from Pos on that are known to hold no LF.
  std::size_t scanned = 0;
  std::size_t n = 0;
  LineNul = LineCr = limit;
  for (;;) {
    n = Fill - Pos < limit ? Fill - Pos : limit;
    const std::size_t lf =
        ScanLine(Data.data() + Pos, scanned, n, limit, LineNul, LineCr);
    if (lf < n) {
      n = lf + 1;
      break;
    }
    // A refill keeps what is pending: far less than it keeps in front.
    if (n == limit || !Refill()) break;
    scanned = n;
  }
  if (LineNul > n) LineNul = n;
  if (LineCr > n) LineCr = n;
  text = Data.data() + Pos;
  Pos += n;
  return n;
}

std::size_t INPUT_STREAM::Take(const char*& bytes, std::size_t count) {
  if (Pos == Fill && !Refill()) return 0;
  std::size_t n = Fill - Pos < count ? Fill - Pos : count;
  bytes = Data.data() + Pos;
  Pos += n;
  return n;
}

bool INPUT_STREAM::Extend(OFFSET keep) {
  Pos = Fill;
  std::size_t drop = Fill > KEEP_SIZE ? Fill - KEEP_SIZE : 0;
  if (keep >= Base && keep - Base < static_cast<OFFSET>(drop) &&
      Fill - static_cast<std::size_t>(keep - Base) <= Capacity / 2)
    drop = static_cast<std::size_t>(keep - Base);
  return RefillDropping(drop);
}

OFFSET INPUT_STREAM::AttachFile(int fd, OFFSET origin) {
  Fd = fd;
  AtEof = InError = Sequential = false;
  SavedError = 0;
  Origin = origin;
  // Behind the bytes held while a quarter of the buffer is left, which
  // most message files fit: the sink keeps what it points at, and the
  // buffer fills as for one long input. A file that does not fit is moved
  // to the front as it is read.
  if (origin != HeldTo() || Fill + Capacity / 4 > Capacity) {
    if (Before != nullptr) Before();
    Base = origin;
    Fill = 0;
  }
  Pos = Fill;
  for (;;) {
    if (Fill == Capacity) {
      if (Pos == 0) return -1;  // the file fills the buffer
      // The file's first bytes to the front, to read on behind them.
      if (Before != nullptr) Before();
      std::memmove(Data.data(), Data.data() + Pos, Fill - Pos);
      Base = origin;
      Fill -= Pos;
      Pos = 0;
    }
    const std::size_t want = Capacity - Fill < Chunk ? Capacity - Fill : Chunk;
    const ssize_t n = pread(Fd, Data.data() + Fill, want,
                            Base + static_cast<OFFSET>(Fill) - Origin);
    if (n < 0) {
      if (errno == EINTR) continue;
      InError = true;
      SavedError = errno;
      return -1;
    }
    Fill += static_cast<std::size_t>(n);
    // A regular file's read comes back short only at its end.
    if (static_cast<std::size_t>(n) < want) return HeldTo() - origin;
  }
}

char* INPUT_STREAM::Held(OFFSET from, OFFSET to) {
  if (from < Base || to < from || to > Base + static_cast<OFFSET>(Fill))
    return nullptr;
  return Data.data() + (from - Base);
}

}  // namespace vortle
