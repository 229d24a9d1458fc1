#include "sink_gather.h"

#include <cerrno>
#include <cstring>

#include "line_reader.h"

namespace vortle {

void GATHER::Start(int fd) {
  Fd = fd;
  Count = 0;
  TextLength = 0;
  Queued = Written = 0;
  Error = 0;
}

void GATHER::Write() {
  std::size_t first = 0;
  while (first < Count && Error == 0) {
    const int count = static_cast<int>(Count - first);
    const ssize_t n = writev(Fd, &Pieces[first], count);
    if (n < 0) {
      if (errno != EINTR) Error = errno;
      continue;
    }
    if (n == 0) {
      Error = EIO;  // no progress, and no reason given
      break;
    }
    Written += n;
    // A short write: on from the first byte not written.
    std::size_t left = static_cast<std::size_t>(n);
    while (first < Count && left >= Pieces[first].iov_len)
      left -= Pieces[first++].iov_len;
    if (left > 0) {
      iovec& piece = Pieces[first];
      piece.iov_base = static_cast<char*>(piece.iov_base) + left;
      piece.iov_len -= left;
    }
  }
  Drop();
}

FAILURE PutInput(const SEGMENT& piece,
                 void (*put)(const char* bytes, std::size_t count)) {
  if (!Input.Seek(piece.From)) return {INPUT_ENDED};
  for (OFFSET size = piece.To - piece.From; size > 0;) {
    const char* bytes = nullptr;
    const std::size_t got =
        Input.Take(bytes, static_cast<std::size_t>(size));
    if (got == 0) {
      if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
      return {INPUT_ENDED};
    }
    put(bytes, got);
    size -= static_cast<OFFSET>(got);
  }
  return {};
}

}  // namespace vortle
