#pragma once
// Writing articles as entries of an rnews batch, and the seam where the
// layout of an entry is chosen.

#include <array>
#include <cstddef>
#include <cstdio>

#include "failure.h"
#include "run.h"

namespace vortle {

// A piece of the input, from From up to but not including To.
struct BYTE_RANGE {
  OFFSET From = 0, To = 0;
};

constexpr std::size_t ENTRY_HEAD_SIZE = 16 * 1024;
constexpr std::size_t ENTRY_PIECES = 16;
// The reader layout's lines fit with room to spare.
static_assert(ENTRY_HEAD_SIZE > DIGEST_LINE_SIZE + 2 * LINE_SIZE + 64);

// One entry as a layout composes it: the synthetic header lines, then the
// pieces of the input that make its text, in order.
struct ENTRY {
  std::array<char, ENTRY_HEAD_SIZE> Head;
  std::size_t HeadLength = 0;
  std::array<BYTE_RANGE, ENTRY_PIECES> Pieces;
  std::size_t PieceCount = 0;
};

// A way of laying out an entry. The writer takes the layout of Run.Entries;
// a layout composes, the writer measures and writes.
struct ENTRY_LAYOUT {
  // Fills the empty `entry` for `article`, the Run.MsgCounter-th of the
  // run. May read the input; where it leaves it does not matter.
  void (*Compose)(const ARTICLE& article, ENTRY& entry);
};

// The layout that offline readers import: the X-Digest lines, a
// "NewsGroups:" and a synthetic "Message-Id:" line joined to the article's
// own header block, then the article unchanged.
extern const ENTRY_LAYOUT ReaderLayout;

// Appends formatted text to the entry's synthetic lines, cut where they
// would overflow.
void AppendHead(ENTRY& entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends `count` bytes (NUL bytes included) to the synthetic lines.
void AppendHeadBytes(ENTRY& entry, const char* bytes, std::size_t count);
// Appends a piece of the input to the entry's text.
void AppendPiece(ENTRY& entry, OFFSET from, OFFSET to);

// Where the progress text goes: the standard error stream unless set.
extern std::FILE* ProgressStream;

// Writes `article` as one batch entry, its length announced exactly, and
// the progress text. Nothing is written when the input cannot be placed at
// the article. A failed write stops the run, and so does input that ends
// or fails where the announced entry goes on.
FAILURE WriteMsg(const ARTICLE& article);

// Flushes the output; a write that failed on the way is reported here.
FAILURE FinishOutput();

}  // namespace vortle
