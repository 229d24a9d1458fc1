#pragma once
// The gathered writes of the mail sinks: text copied in, and pieces of the
// input where they lie in its buffer, sent to one descriptor in as few
// system calls as it takes. Used by sink_mbox.cc and sink_maildir.cc only.

#include <sys/uio.h>

#include <array>
#include <cstddef>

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

// Hands the input bytes of `piece` to `put`, where they lie in the input
// buffer, in as few calls as the buffer holds them. Input that ends or
// fails before the piece does stops the run: a cut message is no message.
FAILURE PutInput(const SEGMENT& piece,
                 void (*put)(const char* bytes, std::size_t count));

}  // namespace vortle
