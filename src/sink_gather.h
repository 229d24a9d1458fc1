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

// The mboxrd quoting of one message as its bytes are gathered: one more
// ">" in front of every line that is "From " behind nothing but ">"s. The
// ">" goes right in front of the "F", which is the same. Only the bytes of
// a "From " that the end of a call's bytes cuts are held back; being
// "From " itself, they are handed on as text once the bytes behind them
// tell whether the line is a From line.
struct FROM_QUOTING {
  // At a line start, inside the ">"s that begin a line, or `Matched` bytes
  // into a "From " behind them, bytes not yet handed on.
  bool Candidate = true;
  std::size_t Matched = 0;
  char Last = '\n';  // the message's last byte handed on
  // Tests only: the lines to look at found a byte at a time.
  bool Plain = false;

  // Readies it for a message's first byte.
  void Start() {
    Candidate = true;
    Matched = 0;
    Last = '\n';
  }
  // Hands on `count` bytes of the message to `gather`, quoted: input where
  // it lies (PutPiece), or with `text` copied (PutText).
  void Put(GATHER& gather, const char* bytes, std::size_t count, bool text);
  // Ends the message: a "From " cut short by its end is no From line, and
  // a last line without a LF gets one.
  void End(GATHER& gather);
};

// The first line start at `i` or behind it, but not 0 (the caller knows
// the state there), below `count` that may have to be quoted: one whose
// ">"s are followed by an "F", or reach `count`; `count` when there is
// none. Few lines begin so: the search goes at memchr's speed from one
// "F" to the next.
std::size_t NextQuoteCandidate(const char* bytes, std::size_t i,
                               std::size_t count);
// The same, every line start looked at a byte at a time: the plain way,
// which FROM_QUOTING::Plain chooses and the tests compare the other with.
std::size_t NextQuoteCandidatePlain(const char* bytes, std::size_t i,
                                    std::size_t count);

}  // namespace vortle
