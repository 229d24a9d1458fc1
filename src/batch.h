#pragma once
// Writing articles as entries of an rnews batch, and the seam where the
// layout of an entry is chosen.

#include <array>
#include <cstddef>
#include <cstdio>

#include "failure.h"
#include "run.h"

namespace vortle {

// A part of an entry: bytes of the entry's own Text, or a piece of the
// input, each from From up to but not including To.
struct SEGMENT {
  bool IsText = false;
  OFFSET From = 0, To = 0;
};

constexpr std::size_t ENTRY_TEXT_SIZE = 32 * 1024;
constexpr std::size_t ENTRY_SEGMENTS = 1024;
// The reader layout's lines fit with room to spare.
static_assert(ENTRY_TEXT_SIZE > DIGEST_LINE_SIZE + 2 * LINE_SIZE + 64);

// One entry as a layout composes it: its segments in order, the text ones
// held in Text. Normally the synthetic header lines, then the article.
struct ENTRY {
  std::array<char, ENTRY_TEXT_SIZE> Text;
  std::size_t TextLength = 0;
  std::array<SEGMENT, ENTRY_SEGMENTS> Segments;
  std::size_t SegmentCount = 0;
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
// The layout of whole articles that a news server takes (news_entry.cc).
extern const ENTRY_LAYOUT ServerLayout;

// Appends formatted text to the entry. False, with nothing appended, when
// it does not fit whole: a cut line would be no line.
bool AppendText(ENTRY& entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends `count` bytes (NUL bytes included) as text; false when they do
// not fit whole.
bool AppendTextBytes(ENTRY& entry, const char* bytes, std::size_t count);
// Appends the NUL-terminated `text`. Every entry appends several: no
// formatting.
bool AppendString(ENTRY& entry, const char* text);
// Appends `n` in decimal, with at least `digits` digits (zeros in front).
bool AppendNumber(ENTRY& entry, long long n, int digits);
// Appends a piece of the input, joined to a piece that ends where it
// begins; false when the entry has no segment left.
bool AppendPiece(ENTRY& entry, OFFSET from, OFFSET to);
// The bytes of the entry behind its batch line.
OFFSET EntrySize(const ENTRY& entry);

// Where the progress text goes: the standard error stream unless set.
extern std::FILE* ProgressStream;

// Writes `article` as one batch entry, its length announced exactly, and
// the progress text. Nothing is written when the input cannot be placed at
// the article. A failed write stops the run, and so does input that ends
// or fails where the announced entry goes on.
FAILURE WriteMsg(const ARTICLE& article);

// Readies the writer for the newly opened Output.
void StartOutput();

// Writes what the writer holds for Output. A failed write is kept and
// reported by the next WriteMsg or FinishOutput; nothing is written after.
void FlushOutput();

// Flushes the output; a write that failed on the way is reported here.
FAILURE FinishOutput();

}  // namespace vortle
