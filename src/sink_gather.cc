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

void GATHER::PutPiece(const char* bytes, std::size_t count) {
  if (count == 0) return;
  // Bytes right behind the last piece join it: a line that was looked at
  // on its own goes out with its neighbours.
  if (Count > 0) {
    iovec& last = Pieces[Count - 1];
    if (static_cast<const char*>(last.iov_base) + last.iov_len == bytes) {
      last.iov_len += count;
      Queued += static_cast<OFFSET>(count);
      return;
    }
  }
  if (Count == Pieces.size()) Write();
  Pieces[Count++] = {const_cast<char*>(bytes), count};
  Queued += static_cast<OFFSET>(count);
}

void GATHER::PutText(const char* bytes, std::size_t count) {
  if (count == 0) return;
  // Room for the text and a piece for it first: a write between copying
  // and adding the piece would let later text overwrite it.
  if (count > Text.size() - TextLength || Count == Pieces.size()) {
    Write();
    if (count > Text.size()) {
      // Longer than all of Text: written at once from where it lies.
      PutPiece(bytes, count);
      Write();
      return;
    }
  }
  char* to = Text.data() + TextLength;
  std::memcpy(to, bytes, count);
  TextLength += count;
  PutPiece(to, count);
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
