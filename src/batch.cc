#include "batch.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "files.h"
#include "line_reader.h"

namespace vortle {

std::FILE* ProgressStream = stderr;

namespace {

ENTRY Entry;

// The progress text reaches a terminal at least this often (standard error
// is fully buffered).
constexpr long PROGRESS_INTERVAL_NS = 200'000'000;

// A coarse clock is enough to tell 200 ms, and costs a fraction of the
// fine one, which was read once per entry.
#if defined(CLOCK_MONOTONIC_COARSE)
constexpr clockid_t PROGRESS_CLOCK = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t PROGRESS_CLOCK = CLOCK_MONOTONIC;
#endif

void FlushProgress() {
  static timespec last{};
  timespec now{};
  clock_gettime(PROGRESS_CLOCK, &now);
  long long elapsed = (now.tv_sec - last.tv_sec) * 1'000'000'000LL +
                      (now.tv_nsec - last.tv_nsec);
  if (elapsed < PROGRESS_INTERVAL_NS) return;
  std::fflush(ProgressStream);
  last = now;
}

// The batch waiting to be written, in order: text copied here, and input
// bytes where they lie in the input buffer, which the reader keeps
// unchanged until it calls FlushOutput before a refill. One gathered write
// then takes several entries, and a body is never copied in between.
struct GATHER {
  std::array<iovec, 1024> Pieces;  // IOV_MAX on Linux
  std::size_t Count = 0;
  std::array<char, 16 * 1024> Text;
  std::size_t TextLength = 0;
  int Error = 0;  // of the first write that failed; nothing is written after
};
GATHER Gather;

// `count` bytes (at least one) that stay where they are until the next
// flush: input bytes, unchanged until the next refill, or text.
void PutPiece(const char* bytes, std::size_t count) {
  if (Gather.Count == Gather.Pieces.size()) FlushOutput();
  Gather.Pieces[Gather.Count++] = {const_cast<char*>(bytes), count};
}

void PutText(const char* bytes, std::size_t count) {
  if (count == 0) return;
  // Room for the text and a piece for it first: a flush between copying
  // and adding the piece would let later text overwrite it.
  if (count > Gather.Text.size() - Gather.TextLength ||
      Gather.Count == Gather.Pieces.size()) {
    FlushOutput();
    if (count > Gather.Text.size()) {
      // Longer than all of Text: written at once from where it lies.
      PutPiece(bytes, count);
      FlushOutput();
      return;
    }
  }
  char* to = Gather.Text.data() + Gather.TextLength;
  std::memcpy(to, bytes, count);
  Gather.TextLength += count;
  // Text behind text joins its piece.
  if (Gather.Count > 0) {
    iovec& last = Gather.Pieces[Gather.Count - 1];
    if (static_cast<char*>(last.iov_base) + last.iov_len == to) {
      last.iov_len += count;
      return;
    }
  }
  PutPiece(to, count);
}

// Entry layouts, by ENTRY_KIND.
constexpr std::array<const ENTRY_LAYOUT*, 2> Layouts = {&ReaderLayout,
                                                        &ServerLayout};

// Writes `n` in decimal, with at least `digits` digits (zeros in front),
// to the bytes in front of `end`; returns how many it wrote (20 at most,
// or `digits`).
std::size_t Decimal(char* end, long long n, int digits) {
  char* at = end;
  unsigned long long value = static_cast<unsigned long long>(n);
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || end - at < digits);
  return static_cast<std::size_t>(end - at);
}

// The batch line has announced the piece: data that ends before it (an
// input truncated while it is read) leaves the batch short, and stops the
// run like a read error.
FAILURE CopyPiece(const SEGMENT& piece) {
  if (!Input.Seek(piece.From)) return {INPUT_ENDED};
  // Written from where the bytes lie in the input buffer, in as few
  // pieces as it holds them.
  for (OFFSET size = piece.To - piece.From; size > 0;) {
    const char* bytes = nullptr;
    std::size_t got = Input.Take(bytes, static_cast<std::size_t>(size));
    if (got == 0) {
      if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
      return {INPUT_ENDED};
    }
    PutPiece(bytes, got);
    size -= static_cast<OFFSET>(got);
  }
  return {};
}

// `prefix`, `n` in decimal and `suffix`, in `text`; returns where they
// begin and sets `length`. The batch line and the progress text are
// written once per entry: printf would cost more than the rest of a short
// entry. The literals' lengths are known here, so that their copies cost
// no call.
template <std::size_t PREFIX, std::size_t SUFFIX>
const char* Numbered(std::array<char, 64>& text, const char (&prefix)[PREFIX],
                     long long n, const char (&suffix)[SUFFIX],
                     std::size_t& length) {
  static_assert(PREFIX - 1 + 20 <= 32 && SUFFIX - 1 <= 32);
  const std::size_t end = 32;  // the digits end here
  std::size_t at = end - Decimal(text.data() + end, n, 1) - (PREFIX - 1);
  std::memcpy(text.data() + at, prefix, PREFIX - 1);
  std::memcpy(text.data() + end, suffix, SUFFIX - 1);
  length = end + SUFFIX - 1 - at;
  return text.data() + at;
}

// "#! rnews <Size>" and a LF.
void WriteBatchLine(OFFSET Size) {
  std::array<char, 64> text;
  std::size_t length = 0;
  const char* line =
      Numbered(text, "#! rnews ", static_cast<long long>(Size), "\n", length);
  PutText(line, length);
}

// "\rWriting <n> messages.": a CR first and no line end, so that on a
// terminal each one replaces the last.
void WriteProgress(std::int64_t n) {
  std::array<char, 64> text;
  std::size_t length = 0;
  const char* progress = Numbered(text, "\rWriting ", static_cast<long long>(n),
                                  " messages.", length);
  std::fwrite(progress, 1, length, ProgressStream);
}

// "NewsGroups: " and "Message-Id: <", the counter with at least three
// digits and the digest's id directly behind it, each line ended by LF.
// The reader layout's lines always fit (ENTRY_TEXT_SIZE).
void ComposeReaderEntry(const ARTICLE& article, ENTRY& entry) {
  AppendTextBytes(entry, Run.DigestLine.data(), Run.DigestLineLength);
  AppendString(entry, "NewsGroups: ");
  AppendString(entry, Run.NewsGroup.data());
  AppendString(entry, "\nMessage-Id: <");
  AppendNumber(entry, static_cast<long long>(Run.MsgCounter), 3);
  AppendString(entry, Run.MessageId.data());
  AppendString(entry, ">\n");
  AppendPiece(entry, article.MsgStart, article.MsgBodyEnd);
}

// Text joins the text segment before it.
bool AddText(ENTRY& entry, std::size_t from, std::size_t to) {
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

}  // namespace

const ENTRY_LAYOUT ReaderLayout = {ComposeReaderEntry};

bool AppendText(ENTRY& entry, const char* format, ...) {
  std::size_t room = entry.Text.size() - entry.TextLength;
  va_list args;
  va_start(args, format);
  int n =
      std::vsnprintf(entry.Text.data() + entry.TextLength, room, format, args);
  va_end(args);
  // vsnprintf keeps room for its NUL: a text that filled it did not fit.
  if (n < 0 || static_cast<std::size_t>(n) >= room) return false;
  std::size_t from = entry.TextLength;
  if (!AddText(entry, from, from + static_cast<std::size_t>(n))) return false;
  entry.TextLength += static_cast<std::size_t>(n);
  return true;
}

bool AppendTextBytes(ENTRY& entry, const char* bytes, std::size_t count) {
  std::size_t from = entry.TextLength;
  if (count > entry.Text.size() - from) return false;
  if (!AddText(entry, from, from + count)) return false;
  std::memcpy(entry.Text.data() + from, bytes, count);
  entry.TextLength += count;
  return true;
}

bool AppendString(ENTRY& entry, const char* text) {
  return AppendTextBytes(entry, text, std::strlen(text));
}

bool AppendNumber(ENTRY& entry, long long n, int digits) {
  std::array<char, 24> text;
  const std::size_t count = Decimal(text.data() + text.size(), n, digits);
  return AppendTextBytes(entry, text.data() + text.size() - count, count);
}

bool AppendPiece(ENTRY& entry, OFFSET from, OFFSET to) {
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

OFFSET EntrySize(const ENTRY& entry) {
  OFFSET size = 0;
  for (std::size_t i = 0; i < entry.SegmentCount; ++i)
    size += entry.Segments[i].To - entry.Segments[i].From;
  return size;
}

FAILURE WriteMsg(const ARTICLE& article) {
  if (!Input.Seek(article.MsgStart)) return {};
  ++Run.MsgCounter;
  WriteProgress(Run.MsgCounter);
  FlushProgress();

  ENTRY& entry = Entry;
  entry.TextLength = 0;
  entry.SegmentCount = 0;
  Layouts[Run.Entries]->Compose(article, entry);
  OFFSET Size = EntrySize(entry);

  WriteBatchLine(Size);
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      PutText(entry.Text.data() + segment.From,
              static_cast<std::size_t>(segment.To - segment.From));
      continue;
    }
    FAILURE failure = CopyPiece(segment);
    if (failure.Failed()) return failure;
  }
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  return {};
}

void StartOutput() {
  Gather.Count = 0;
  Gather.TextLength = 0;
  Gather.Error = 0;
  Input.BeforeRefill(FlushOutput);
}

void FlushOutput() {
  std::size_t first = 0;
  while (first < Gather.Count && Gather.Error == 0) {
    const int count = static_cast<int>(Gather.Count - first);
    const ssize_t n = writev(fileno(Output), &Gather.Pieces[first], count);
    if (n < 0) {
      if (errno != EINTR) Gather.Error = errno;
      continue;
    }
    if (n == 0) {
      Gather.Error = EIO;  // no progress, and no reason given
      break;
    }
    // A short write: on from the first byte not written.
    std::size_t left = static_cast<std::size_t>(n);
    while (first < Gather.Count && left >= Gather.Pieces[first].iov_len)
      left -= Gather.Pieces[first++].iov_len;
    if (left > 0) {
      iovec& piece = Gather.Pieces[first];
      piece.iov_base = static_cast<char*>(piece.iov_base) + left;
      piece.iov_len -= left;
    }
  }
  Gather.Count = 0;
  Gather.TextLength = 0;
}

FAILURE FinishOutput() {
  FlushOutput();
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  if (std::fflush(Output) != 0 || std::ferror(Output))
    return {WRITE_FAILED, errno};
  return {};
}

}  // namespace vortle
