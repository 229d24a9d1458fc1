#pragma once
// One entry as a layout composes it, and the seam where the run chooses
// the layout: a layout fills an entry with its text and pieces of the
// input, and a sink (sink.h) frames and delivers it.

#include <array>
#include <cstddef>
#include <cstring>

#include "run.h"

namespace vortle {

// A part of an entry: bytes of the entry's own Text, or a piece of the
// input, each from From up to but not including To.
struct SEGMENT {
  bool IsText = false;
  OFFSET From = 0, To = 0;
};

constexpr std::size_t ENTRY_TEXT_SIZE = 32 * 1024;
// Room for the server layout's lines and a piece between every two holes.
constexpr std::size_t ENTRY_SEGMENTS = 1024 + 2 * MAX_HOLES;
// The reader layout's lines fit with room to spare.
static_assert(ENTRY_TEXT_SIZE > DIGEST_LINE_SIZE + 2 * LINE_SIZE + 64);

// One entry: its segments in order, the text ones held in Text. Normally
// the synthetic header lines, then the article.
struct ENTRY {
  std::array<char, ENTRY_TEXT_SIZE> Text;
  std::size_t TextLength = 0;
  std::array<SEGMENT, ENTRY_SEGMENTS> Segments;
  std::size_t SegmentCount = 0;
};

// A way of laying out an entry, chosen once per run (Run.Layout).
struct ENTRY_LAYOUT {
  // Fills the empty `entry` for `article`, the Run.MsgCounter-th of the
  // run and the Run.ArticleInDigest-th of its digest. May read the input;
  // where it leaves it does not matter.
  void (*Compose)(const ARTICLE& article, ENTRY& entry);
  // It lends the digest's fields (Run.DigestFields), which the digest's
  // header read then gathers.
  bool LendsFields;
};

// The layout that offline readers import: the X-Digest lines, a
// "NewsGroups:" and a synthetic "Message-Id:" line joined to the article's
// own header block, then the article unchanged (entry_reader.cc).
extern const ENTRY_LAYOUT ReaderLayout;
// Whole articles that a news server takes, -N (news_entry.cc).
extern const ENTRY_LAYOUT ServerLayout;
// Whole articles as mails of their own, for a mail folder (-M, -D): the
// fields of -N, the same lent ones and ids, but no Path or Newsgroups
// line, and every line ending as the article's first line does. Sets the
// envelope in Run (news_entry.cc).
extern const ENTRY_LAYOUT MailLayout;

// Appends formatted text to the entry. False, with nothing appended, when
// it does not fit whole: a cut line would be no line.
bool AppendText(ENTRY& entry, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The helpers below are inline: a layout calls several for every entry,
// most with literals whose lengths are then known where they are called.

// Appends the text from entry.Text[from] up to entry.Text[to] as a
// segment, joined to a text segment that ends where it begins; false when
// the entry has no segment left.
inline bool AddText(ENTRY& entry, std::size_t from, std::size_t to) {
  if (to == from) return true;
  if (entry.SegmentCount > 0) {
    SEGMENT& last = entry.Segments[entry.SegmentCount - 1];
    if (last.IsText && last.To == static_cast<OFFSET>(from)) {
      last.To = static_cast<OFFSET>(to);
      return true;
    }
  }
  if (entry.SegmentCount == entry.Segments.size()) return false;
  entry.Segments[entry.SegmentCount++] = {true, static_cast<OFFSET>(from),
                                          static_cast<OFFSET>(to)};
  return true;
}

// Appends `count` bytes (NUL bytes included) as text; false when they do
// not fit whole.
inline bool AppendTextBytes(ENTRY& entry, const char* bytes,
                            std::size_t count) {
  std::size_t from = entry.TextLength;
  if (count > entry.Text.size() - from) return false;
  if (!AddText(entry, from, from + count)) return false;
  std::memcpy(entry.Text.data() + from, bytes, count);
  entry.TextLength += count;
  return true;
}

// Appends the NUL-terminated `text`.
inline bool AppendString(ENTRY& entry, const char* text) {
  return AppendTextBytes(entry, text, std::strlen(text));
}

// Appends a piece of the input, joined to a piece that ends where it
// begins; false when the entry has no segment left.
inline bool AppendPiece(ENTRY& entry, OFFSET from, OFFSET to) {
  if (to <= from) return true;
  if (entry.SegmentCount > 0) {
    SEGMENT& last = entry.Segments[entry.SegmentCount - 1];
    if (!last.IsText && last.To == from) {
      last.To = to;
      return true;
    }
  }
  if (entry.SegmentCount == entry.Segments.size()) return false;
  entry.Segments[entry.SegmentCount++] = {false, from, to};
  return true;
}

// Appends the article's bytes from `from` up to `to`, without the holes
// that Split=auto found in them (Run.Holes): a piece for each stretch
// between two. False when the entry has no segment left.
inline bool AppendArticle(ENTRY& entry, OFFSET from, OFFSET to) {
  for (std::size_t i = 0; i < Run.HoleCount && from < to; ++i) {
    const HOLE& hole = Run.Holes[i];
    const OFFSET end = hole.At + static_cast<OFFSET>(hole.Length);
    if (end <= from || hole.At >= to) continue;
    if (!AppendPiece(entry, from, hole.At)) return false;
    from = end;
  }
  return AppendPiece(entry, from, to);
}

// Where a line of the article that begins at `at` begins in its entry:
// behind the hole there, if any.
inline OFFSET BehindHole(OFFSET at) {
  for (std::size_t i = 0; i < Run.HoleCount; ++i) {
    if (Run.Holes[i].At == at)
      return at + static_cast<OFFSET>(Run.Holes[i].Length);
  }
  return at;
}

// The bytes of the entry.
inline OFFSET EntrySize(const ENTRY& entry) {
  OFFSET size = 0;
  for (std::size_t i = 0; i < entry.SegmentCount; ++i)
    size += entry.Segments[i].To - entry.Segments[i].From;
  return size;
}

// Writes `n` in decimal, with at least `digits` digits (zeros in front),
// to the bytes in front of `end`; returns how many it wrote (20 at most,
// or `digits`). Inline: the batch line and the progress text take it for
// every entry.
inline std::size_t Decimal(char* end, long long n, int digits) {
  // Two digits a step, from a table of the hundred pairs.
  static constexpr char PAIRS[] =
      "0001020304050607080910111213141516171819"
      "2021222324252627282930313233343536373839"
      "4041424344454647484950515253545556575859"
      "6061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* at = end;
  unsigned long long value = static_cast<unsigned long long>(n);
  while (value >= 100) {
    const std::size_t pair = 2 * static_cast<std::size_t>(value % 100);
    value /= 100;
    at -= 2;
    at[0] = PAIRS[pair];
    at[1] = PAIRS[pair + 1];
  }
  if (value >= 10) {
    at -= 2;
    at[0] = PAIRS[2 * value];
    at[1] = PAIRS[2 * value + 1];
  } else {
    *--at = static_cast<char>('0' + value);
  }
  while (end - at < digits) *--at = '0';
  return static_cast<std::size_t>(end - at);
}

// Appends `n` in decimal, with at least `digits` digits (zeros in front).
inline bool AppendNumber(ENTRY& entry, long long n, int digits) {
  std::array<char, 24> text;
  const std::size_t count = Decimal(text.data() + text.size(), n, digits);
  return AppendTextBytes(entry, text.data() + text.size() - count, count);
}

}  // namespace vortle
