#pragma once
// The input: a buffered byte stream with exact offsets, read where it lies
// in its buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "run.h"

namespace vortle {

// A buffered, seekable byte stream over a file descriptor, with exact byte
// offsets. Telling the position is arithmetic, and a seek back to a position
// still held in the buffer costs no read. End of file is reported only once
// a read has tried to go past the end, as a stdio stream reports it. A
// descriptor that cannot seek (a pipe) is read front to back, and a seek
// outside what the buffer holds then fails.
class INPUT_STREAM {
 public:
  // Reads `fd` from offset 0 on; every earlier state is dropped.
  void Attach(int fd);
  // How much of the buffer reads fill, and how much one read takes at
  // most (all there is room for when 0), for tests that want the refills
  // of a large input, and the short reads of a pipe, on a small one:
  // at least MIN_CAPACITY, all of the buffer unless set. Stays over Attach.
  void SetCapacity(std::size_t capacity, std::size_t chunk = 0);
  // Closes the descriptor; the stream designates nothing afterwards.
  void Close();
  // Closes the descriptor but keeps the bytes held where they are, for
  // AttachFile to put the next file's behind them; nothing is read until
  // then.
  void CloseFile();

  // The descriptor read, for a source that attaches another file for a
  // while and comes back.
  int Descriptor() const { return Fd; }
  OFFSET Tell() const { return Base + Pos; }
  // Moves to `offset` (past the end is allowed) and clears the end-of-file
  // indication, not the error one. Returns false for a negative offset, and
  // on a pipe for one outside the buffer.
  bool Seek(OFFSET offset);
  // Moves to the end of the data. Returns false if its size is unknown.
  bool SeekEnd();
  // Moves to the start of the data and clears both indications.
  void Rewind();

  // Reads up to `count` bytes into `out`; returns how many arrived.
  std::size_t Read(char* out, std::size_t count);
  // Reads bytes up to and including the first LF, at most `limit` of them,
  // into `out`; returns how many arrived. Stops early only at the end of the
  // data or on an error, which then sets the matching indication.
  std::size_t CopyLine(char* out, std::size_t limit);
  // The same line read where it lies in the buffer: `text` points at it
  // until the next read or seek. `limit` is at most LINE_SIZE - 1.
  std::size_t ReadLineInPlace(const char*& text, std::size_t limit);
  // Where the first NUL and the first CR of the line read in place last
  // lie in it; its length where it has none.
  std::size_t LastLineNul() const { return LineNul; }
  std::size_t LastLineCr() const { return LineCr; }
  // Moves past whole lines that begin no match of a pattern whose first
  // position must be a line start holding a byte of `set` (32 bytes, a bit
  // a byte): each line ends in a LF before `limit`, holds at most
  // LINE_SIZE - 1 bytes, begins with a byte not in `set`, and no CR in it
  // is followed by one. The line in front of the first must end in a line
  // end. Stops in front of the first line that is not such a line. Returns
  // how many lines it passed; the starts of the last of them are in
  // `starts`, line k at k % starts.size(). With the pattern's first `test`,
  // a line that begins with a byte of `set` but with none of the test's
  // line prefixes (regexp::re_line_may_begin) is passed too.
  std::size_t SkipLines(const std::uint8_t* set, OFFSET limit,
                        std::array<OFFSET, WINDOW_LINES>& starts,
                        const regexp::FIRST_TEST* test = nullptr);
  // The same without the starts, which LastStarts finds afterwards when
  // they are wanted, while nothing else has been read.
  std::size_t SkipLines(const std::uint8_t* set, OFFSET limit,
                        const regexp::FIRST_TEST* test);
  // Writes into `starts` the starts of the last of the `passed` lines that a
  // SkipLines from `first` on has just passed, as that SkipLines writes
  // them; true when one of those lines holds a NUL.
  bool LastStarts(OFFSET first, std::size_t passed,
                  std::array<OFFSET, WINDOW_LINES>& starts) const;
  // Whether the last SkipLines stopped in front of a line that begins with
  // one of its test's prefixes: a search of it is due.
  bool StoppedAtPrefix() const { return PrefixStop; }
  // Whether a line the last SkipLines passed may hold a NUL: false only
  // when none does.
  bool MayHavePassedNul() const { return PassNul; }
  // Up to `count` of the next bytes where they lie in the buffer, at least
  // one unless the data ended or failed; the stream moves past them.
  std::size_t Take(const char*& bytes, std::size_t count);
  // Reads more data behind the bytes held, the stream moving to where they
  // end, as a read there would; the bytes from `keep` on stay held with
  // the new ones where they fill at most half the buffer, so that a source
  // that looks ahead of a message reads it again where it lies (a refill
  // keeps only KEEP_SIZE bytes). False at the end of the data or on an
  // error.
  bool Extend(OFFSET keep);
  // Where the bytes held end: Held(from, HeldTo()) has all from `from` on.
  OFFSET HeldTo() const { return Base + static_cast<OFFSET>(Fill); }
  // Reads the regular file `fd` as the data from offset `origin` on, its
  // byte 0 there, and stands at `origin`; `origin` is at least where the
  // data read last ended. Where the bytes held end at `origin`, with room
  // behind them, they stay where they are and the file's follow; else the
  // buffer starts afresh, after the bytes held have run `before`. Reads
  // as much of the file as the buffer holds, and returns its size when
  // that read came to its end (a read coming back short); -1 when the
  // file fills the buffer, or on a read error (Failed()).
  OFFSET AttachFile(int fd, OFFSET origin);
  // The bytes from `from` up to `to` where they lie in the buffer, or null
  // when it does not hold them all. The byte at `to` may be overwritten
  // until the next read (and must be put back): there is always room.
  char* Held(OFFSET from, OFFSET to);

  // `before` runs whenever the bytes the buffer holds are about to move or
  // be read over, while they still stand: who points at them uses them.
  void BeforeRefill(void (*before)()) { Before = before; }

  // True when no byte follows the position: the data ends there. Looks
  // at the file when the buffer is used up, without a change to the
  // buffer or the indications.
  bool AtEnd() { return Pos == Fill && NothingMore(); }

  bool Eof() const { return AtEof; }
  bool Failed() const { return InError; }
  // The system error number of the read error, once Failed().
  int ErrorNumber() const { return SavedError; }

 private:
  // Makes bytes at Tell() available; false at the end or on an error.
  bool Refill();
  // The same, dropping the first `drop` bytes held (at most Pos of them)
  // to make room.
  bool RefillDropping(std::size_t drop);
  // AtEnd with the buffer used up.
  bool NothingMore();
  // SkipLines over the lines wholly held from Pos on, as far as it can
  // tell them quickly; returns how many bytes they take, adding their
  // count to `passed`.
  std::size_t SkipHeld(const std::uint8_t* set, OFFSET limit,
                       std::size_t& passed, const regexp::FIRST_TEST* test);

  // The buffer holds the bytes from offset Base on; Pos and Fill count
  // from Data[0].
  static constexpr std::size_t BUFFER_SIZE = 256 * 1024;
  // Bytes kept in front of a refill, so that a seek back into the article
  // just read stays inside the buffer; a longer article is read again.
  // Every refill moves them: more would cost more than it saves.
  static constexpr std::size_t KEEP_SIZE = 16 * 1024;
  static_assert(KEEP_SIZE < BUFFER_SIZE / 2);
  // A line in pieces, and the window's five lines, stay whole in what a
  // refill keeps.
  static_assert(KEEP_SIZE > WINDOW_SIZE);

 public:
  // What a refill keeps, and room for the line it completes.
  static constexpr std::size_t MIN_CAPACITY = 2 * KEEP_SIZE;
  static constexpr std::size_t FULL_CAPACITY = BUFFER_SIZE;

 private:
  std::size_t Capacity = BUFFER_SIZE, Chunk = BUFFER_SIZE;

  int Fd = -1;
  // The offset of the descriptor's byte 0: 0 but for a file attached at
  // an origin.
  OFFSET Origin = 0;
  OFFSET Base = 0;
  std::size_t Pos = 0, Fill = 0;
  bool AtEof = false, InError = false, Sequential = false;
  std::size_t LineNul = 0, LineCr = 0;
  bool PrefixStop = false, PassNul = false;
  int SavedError = 0;
  void (*Before)() = nullptr;
  // One byte more than is ever read into, for a terminator behind Fill,
  // and two that the quiet-line pass reads behind that one.
  std::array<char, BUFFER_SIZE + 3> Data;
};

extern INPUT_STREAM Input;  // defined in line_reader.cc

// Whether `c` is in `set`, 32 bytes with a bit a byte (bit b & 7 of byte
// b >> 3), as SkipLines takes it.
inline bool InSet(const std::uint8_t* set, char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return ((set[b >> 3] >> (b & 7)) & 1u) != 0;
}

// Whether a CR in the `length` bytes at `text`, from byte `from` on, is
// followed there by a byte of `set`: behind a CR a line begins for the
// matcher too.
inline bool SetByteBehindCr(const std::uint8_t* set, const char* text,
                            std::size_t from, std::size_t length) {
  const char* const end = text + length;
  for (const char* cr = text + from; cr < end; ++cr) {
    cr = static_cast<const char*>(
        std::memchr(cr, '\r', static_cast<std::size_t>(end - cr)));
    if (cr == nullptr || cr + 1 >= end) return false;
    if (InSet(set, cr[1])) return true;
  }
  return false;
}

}  // namespace vortle
