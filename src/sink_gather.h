#pragma once
// The gathered writes of the sinks: text copied in, and pieces of the
// input where they lie in its buffer, sent to one descriptor in as few
// system calls as it takes.

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "entry.h"
#include "failure.h"
#include "run.h"

namespace vortle {

// What waits to be written, in order. Input bytes stay where they lie: the
// reader keeps them unchanged until the sink's Flush, which writes them,
// runs before a refill. A gather that is full writes itself.
struct GATHER {
  int Fd = -1;
  std::array<iovec, 1024> Pieces;  // IOV_MAX on Linux
  std::size_t Count = 0;
  std::array<char, 16 * 1024> Text;
  std::size_t TextLength = 0;
  // Bytes handed over since Start, and how many of them were written: the
  // others wait.
  OFFSET Queued = 0, Written = 0;
  int Error = 0;  // of the first write that failed; nothing is written after

  // Writes to `fd` from now on, with nothing waiting and no error.
  void Start(int fd);
  // Writes what waits. A failure is kept in Error, and what waits is
  // dropped.
  void Write();
  // `count` bytes that stay where they are until the next Write.
  void PutPiece(const char* bytes, std::size_t count);
  // `count` bytes copied in.
  void PutText(const char* bytes, std::size_t count);
  // Drops what waits, unwritten.
  void Drop() {
    Queued = Written;
    Count = 0;
    TextLength = 0;
  }
};

// Inline: every entry puts several, the batch's among them.
inline void GATHER::PutPiece(const char* bytes, std::size_t count) {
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

inline void GATHER::PutText(const char* bytes, std::size_t count) {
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

// Hands the input bytes of `piece` to `put`, where they lie in the input
// buffer, in as few calls as the buffer holds them. Input that ends or
// fails before the piece does stops the run: a cut message is no message.
FAILURE PutInput(const SEGMENT& piece,
                 void (*put)(const char* bytes, std::size_t count));

}  // namespace vortle
