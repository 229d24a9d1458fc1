// mbox files: the messages one after another, each behind a "From " line
// that stands at the start of the file or behind a blank line. The blank
// line belongs to the separator (an mbox writer puts it behind every
// message), so a message is the same bytes as in a packet. Read where it
// lies, but for the messages of an mboxrd file that hold quoted From
// lines: each of those is written unquoted into a temporary file of its
// own, which Input reads while the message is split.
//
// The next separator is found in one pass over the message's bytes where
// they lie in the input buffer, which then still holds the message for the
// splitter: only the lines that open with "Fr" (or, in an mboxrd file,
// ">>" and ">F"), found 64 bytes at a time, are looked at. The same
// reading line by line, the plain way, is kept beside it for the tests
// that compare the two.

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "header_block.h"
#include "line_reader.h"
#include "line_scan.h"
#include "run.h"
#include "source.h"
#include "write.h"

namespace vortle {
namespace {

enum MBOX_KIND { PLAIN_MBOX, RD_MBOX, CL2_MBOX };

constexpr OFFSET NO_LINE = -1;

struct MBOX_STATE {
  MBOX_KIND Kind = PLAIN_MBOX;
  bool ByLines = false;       // the plain reading, line by line
  OFFSET FromLine = NO_LINE;  // the next message's From line
  int MboxFd = -1;            // the mbox, while Input reads the copy
  int CopyFd = -1;            // the unquoted copy of one message
  bool OnCopy = false;
};
MBOX_STATE S;

// An unquoted message is written in blocks, not a line at a time.
std::array<char, 64 * 1024> CopyOut;

enum LINE_KIND { OTHER_LINE, BLANK_LINE, FROM_LINE, QUOTED_FROM_LINE };

// What the first piece of a line (`length` bytes at `text`) is. A blank
// line is a line end alone; a quoted From line is one or more ">" and
// "From ".
LINE_KIND KindOf(const char* text, std::size_t length) {
  if ((length == 1 && text[0] == '\n') ||
      (length == 2 && text[0] == '\r' && text[1] == '\n'))
    return BLANK_LINE;
  std::size_t quotes = 0;
  while (quotes < length && text[quotes] == '>') ++quotes;
  if (length - quotes < 5 || std::memcmp(text + quotes, "From ", 5) != 0)
    return OTHER_LINE;
  return quotes == 0 ? FROM_LINE : QUOTED_FROM_LINE;
}

// Reads the line at the position, a line start, and moves behind the
// whole of it however long it is; returns the kind of its first piece, or
// false at the end of the data.
bool PassLine(LINE_KIND& kind) {
  const char* text = nullptr;
  std::size_t n = Input.ReadLineInPlace(text, LINE_SIZE - 1);
  if (n == 0) return false;
  kind = KindOf(text, n);
  while (text[n - 1] != '\n') {
    n = Input.ReadLineInPlace(text, LINE_SIZE - 1);
    if (n == 0) break;
  }
  return true;
}

// The plain reading of a message's end: from `from`, a line start inside
// a message, line by line to the message's end, in front of the blank
// line behind which the next From line stands, or the end of the data
// less a blank last line. Sets S.FromLine to that From line (NO_LINE at
// the end), and `quoted` when a line of the message is a quoted From line.
OFFSET ScanLines(OFFSET from, bool& quoted) {
  quoted = false;
  Input.Seek(from);
  OFFSET blank = NO_LINE;  // the line in front, where it is blank
  for (;;) {
    const OFFSET start = Input.Tell();
    LINE_KIND kind = OTHER_LINE;
    if (!PassLine(kind)) {
      S.FromLine = NO_LINE;
      return blank != NO_LINE ? blank : Input.Tell();
    }
    if (kind == FROM_LINE && blank != NO_LINE) {
      S.FromLine = start;
      return blank;
    }
    if (kind == QUOTED_FROM_LINE) quoted = true;
    blank = kind == BLANK_LINE ? start : NO_LINE;
  }
}

// The lines worth a look: those that begin with First and FirstNext, or
// with Second and one of SecondNext. A From line begins "Fr"; a quoted
// one ">>" or ">F".
struct OPENING {
  char First, FirstNext, Second, SecondNext, SecondOther;
};
constexpr OPENING FromOpening = {'F', 'r', 'F', 'r', 'r'};
constexpr OPENING FromOrQuotedOpening = {'F', 'r', '>', '>', 'F'};
constexpr OPENING QuotedOpening = {'>', '>', '>', 'F', 'F'};

// Whether the line at bytes[at], which begins with First or Second, opens
// as `o` says, or may: the byte behind is not among the `count` held.
inline bool Opens(const char* bytes, std::size_t at, std::size_t count,
                  const OPENING& o) {
  if (at + 1 >= count) return true;
  const char c = bytes[at], next = bytes[at + 1];
  return (c == o.First && next == o.FirstNext) ||
         (c == o.Second && (next == o.SecondNext || next == o.SecondOther));
}

#if VORTLE_AVX2
// The lanes of the 32 bytes at `p` that open as the vectors say, each
// with the byte behind it.
__attribute__((target("avx2"), always_inline)) inline __m256i OpensAvx2(
    const char* p, __m256i first, __m256i first_next, __m256i second,
    __m256i second_next, __m256i second_other) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i next =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  return _mm256_or_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(here, first),
                       _mm256_cmpeq_epi8(next, first_next)),
      _mm256_and_si256(_mm256_cmpeq_epi8(here, second),
                       _mm256_or_si256(_mm256_cmpeq_epi8(next, second_next),
                                       _mm256_cmpeq_epi8(next, second_other))));
}

// NextLineStart 64 bytes at a time: a block without First or Second (the
// most, "F" being rare) is passed after one test, and in the others only
// the lines that begin with one are looked at. With `two` false, First
// and Second are one byte; with `two`, the byte behind each is compared
// too, for a Second (">") is common at a line start where it quotes mail,
// and rarely opens a From line. Sets `i` behind the last whole block when
// no line is found.
template <bool two>
__attribute__((target("avx2"))) bool NextLineStartAvx2(const char* bytes,
                                                       std::size_t& i,
                                                       std::size_t count,
                                                       const OPENING& o) {
  const __m256i first = _mm256_set1_epi8(o.First);
  const __m256i first_next = _mm256_set1_epi8(o.FirstNext);
  const __m256i second = _mm256_set1_epi8(o.Second);
  const __m256i second_next = _mm256_set1_epi8(o.SecondNext);
  const __m256i second_other = _mm256_set1_epi8(o.SecondOther);
  // With `two`, the byte behind the block is read: one more is needed.
  for (; i + 64 + (two ? 1 : 0) <= count; i += 64) {
    __m256i in_low, in_high;
    if (two) {
      in_low = OpensAvx2(bytes + i, first, first_next, second, second_next,
                         second_other);
      in_high = OpensAvx2(bytes + i + 32, first, first_next, second,
                          second_next, second_other);
    } else {
      in_low = _mm256_cmpeq_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i)),
          first);
      in_high = _mm256_cmpeq_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 32)),
          first);
    }
    const __m256i in = _mm256_or_si256(in_low, in_high);
    if (_mm256_testz_si256(in, in)) continue;
    for (std::uint64_t found = Mask64(in_low, in_high); found != 0;
         found &= found - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(__builtin_ctzll(found));
      if (bytes[at - 1] == '\n' && Opens(bytes, at, count, o)) {
        i = at;
        return true;
      }
    }
  }
  return false;
}

// Found once at start-up.
const bool HasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

#if defined(__SSE2__)
// The same 16 bytes at a time, for a processor without AVX2.
bool NextLineStartSse2(const char* bytes, std::size_t& i, std::size_t count,
                       const OPENING& o) {
  const __m128i first = _mm_set1_epi8(o.First);
  const __m128i second = _mm_set1_epi8(o.Second);
  for (; i + 16 <= count; i += 16) {
    const __m128i here =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(here, second))));
    for (; found != 0; found &= found - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(found));
      if (bytes[at - 1] == '\n' && Opens(bytes, at, count, o)) {
        i = at;
        return true;
      }
    }
  }
  return false;
}
#endif

// The first place from `i` on (i at least 1) in bytes[0, count) where a
// line begins with an opening of `o`, the byte in front being a LF, or
// may: one that begins with First or Second in the last byte; `count`
// when there is none. Most lines begin otherwise: the bytes are looked at
// 64 at a time where the machine can.
std::size_t NextLineStart(const char* bytes, std::size_t i, std::size_t count,
                          const OPENING& o) {
#if VORTLE_AVX2
  const bool found = !HasAvx2 ? NextLineStartSse2(bytes, i, count, o)
                     : o.First == o.Second
                         ? NextLineStartAvx2<false>(bytes, i, count, o)
                         : NextLineStartAvx2<true>(bytes, i, count, o);
  if (found) return i;
#elif defined(__SSE2__)
  if (NextLineStartSse2(bytes, i, count, o)) return i;
#endif
  for (; i < count; ++i) {
    if (bytes[i - 1] == '\n' && (bytes[i] == o.First || bytes[i] == o.Second) &&
        Opens(bytes, i, count, o))
      return i;
  }
  return count;
}

// What a line that begins with "F" or ">" is, from the `held` bytes of it
// at `line`: as KindOf judges its first piece, or READ_MORE when the bytes
// held cannot tell and the data goes on (`ends` false).
enum VERDICT { NOT_FROM, FROM_BEGINS, QUOTED_BEGINS, READ_MORE };

VERDICT LookAt(const char* line, std::size_t held, bool ends) {
  constexpr std::size_t PIECE = LINE_SIZE - 1;
  const std::size_t look = held < PIECE ? held : PIECE;
  std::size_t quotes = 0;
  while (quotes < look && line[quotes] == '>') ++quotes;
  // "From " must fit in the line's first piece.
  if (quotes + 5 > PIECE) return NOT_FROM;
  if (quotes + 5 > held) return ends ? NOT_FROM : READ_MORE;
  if (std::memcmp(line + quotes, "From ", 5) != 0) return NOT_FROM;
  return quotes == 0 ? FROM_BEGINS : QUOTED_BEGINS;
}

// Where the blank line in front of the line at `at` (behind a LF) begins:
// at - 1 for a LF alone, at - 2 for CR LF; NO_LINE when the line in front
// is not blank, or is the From line in front of `from`. The bytes from
// at - 3 on are held (the bytes in front of `from` from from - 1 on).
OFFSET BlankInFront(OFFSET from, OFFSET at) {
  if (at - 2 < from - 1) return NO_LINE;
  if (Input.Held(at - 2, at)[0] == '\n') return at - 1;
  if (at - 3 < from - 1) return NO_LINE;
  const char* three = Input.Held(at - 3, at);
  return three[1] == '\r' && three[0] == '\n' ? at - 2 : NO_LINE;
}

// The quick reading of what ScanLines finds: the bytes from `from` on are
// searched where they lie for the lines that may be From lines (or quoted
// ones in an mboxrd file), and only those are looked at. The buffer keeps the message
// from its From line on as it reads on, so that the splitter reads it
// again where it lies; where the message fills more than half of the
// buffer, its first bytes are read again.
OFFSET ScanQuick(OFFSET from, bool& quoted) {
  quoted = false;
  const OPENING& opening =
      S.Kind == RD_MBOX ? FromOrQuotedOpening : FromOpening;
  const OFFSET keep = S.FromLine;
  // The From line's LF, in front of `from`: the Content-Length's reading
  // may have moved the buffer elsewhere.
  if (Input.Held(from - 1, from) == nullptr) {
    char lf = '\0';
    Input.Seek(from - 1);
    if (Input.Read(&lf, 1) != 1) {
      S.FromLine = NO_LINE;  // a read error, reported; or the file shrank
      return from;
    }
  }
  OFFSET at = from;   // looked at up to here; the byte in front is held
  bool ends = false;  // the bytes held are all the data
  for (;;) {
    const OFFSET held_to = Input.HeldTo();
    VERDICT verdict = READ_MORE;
    OFFSET line = held_to;
    if (at < held_to) {
      // From the byte in front, which tells whether `at` begins a line.
      const char* bytes = Input.Held(at - 1, held_to);
      const std::size_t count = static_cast<std::size_t>(held_to - at) + 1;
      const std::size_t i = NextLineStart(bytes, 1, count, opening);
      line = at - 1 + static_cast<OFFSET>(i);
      if (i < count) verdict = LookAt(bytes + i, count - i, ends);
    }
    if (verdict == READ_MORE) {
      if (line == held_to && ends) break;
      at = line;
      if (!Input.Extend(keep)) {
        if (Input.Failed()) return held_to;
        ends = true;
      }
      continue;
    }
    if (verdict == QUOTED_BEGINS) quoted = true;
    if (verdict == FROM_BEGINS) {
      const OFFSET blank = BlankInFront(from, line);
      if (blank != NO_LINE) {
        S.FromLine = line;
        return blank;
      }
    }
    at = line + 1;
  }
  // The end of the data, less a blank last line.
  S.FromLine = NO_LINE;
  const OFFSET end = Input.HeldTo();
  if (end > from && Input.Held(end - 1, end)[0] == '\n') {
    const OFFSET blank = BlankInFront(from, end);
    if (blank != NO_LINE) return blank;
  }
  return end;
}

// Reads on, as ScanQuick does, until the buffer holds the bytes up to
// `to` or the message from its From line on would fill more than half of
// it: the seeks there, and the splitter's back to the message's start,
// stay inside the buffer.
void ReadOnTo(OFFSET to) {
  const OFFSET keep = S.FromLine;
  while (Input.HeldTo() < to && Input.Held(keep, keep) != nullptr) {
    if (!Input.Extend(keep)) return;
  }
}

// Whether a message whose text runs from `body` up to `end` ends there as
// the From lines say: at the end of the data, or at a line start in front
// of a blank line behind which a From line or the end of the data stands.
// Sets S.FromLine where it agrees.
bool CountAgrees(OFFSET body, OFFSET end) {
  if (end < body) return false;
  // The blank line and the From line behind the end, unless longer.
  if (!S.ByLines) ReadOnTo(end + static_cast<OFFSET>(LINE_SIZE));
  char before = '\n';
  if (end > body) {
    // Also tells an end beyond the data, where no byte can be read.
    if (!Input.Seek(end - 1) || Input.Read(&before, 1) != 1) return false;
  } else {
    Input.Seek(end);
  }
  if (Input.AtEnd()) {
    S.FromLine = NO_LINE;
    return true;
  }
  LINE_KIND kind = OTHER_LINE;
  if (before != '\n' || !PassLine(kind) || kind != BLANK_LINE) return false;
  const OFFSET from = Input.Tell();
  if (!PassLine(kind)) {
    S.FromLine = NO_LINE;
    return !Input.Failed();
  }
  if (kind != FROM_LINE) return false;
  S.FromLine = from;
  return true;
}

// The end that the Content-Length field of the message at `start` gives,
// where it agrees with the From lines; false where the message has none,
// and, after a warning, where it disagrees: the From lines decide then.
bool CountedEnd(OFFSET start, OFFSET& end) {
  const OFFSET message_from = S.FromLine;
  Input.Seek(start);
  static constexpr char FIELD[] = "Content-Length:";
  bool counted = false, valid = false;
  OFFSET count = 0;
  for (;;) {
    const char* text = nullptr;
    std::size_t n = Input.ReadLineInPlace(text, LINE_SIZE - 1);
    if (n == 0) return false;  // no text behind the header block
    if (IsBlankText(text, n)) break;
    if (!counted && HasFieldName(text, n, FIELD)) {
      counted = true;
      std::size_t at = sizeof FIELD - 1;
      while (at < n && IsBlank(static_cast<unsigned char>(text[at]))) ++at;
      // 18 digits cannot overflow the offset.
      for (int digits = 0; at < n && text[at] >= '0' && text[at] <= '9' &&
                           digits < 18;
           ++at, ++digits) {
        count = count * 10 + (text[at] - '0');
        valid = true;
      }
    }
    while (text[n - 1] != '\n') {
      n = Input.ReadLineInPlace(text, LINE_SIZE - 1);
      if (n == 0) return false;
    }
  }
  if (!counted) return false;
  const OFFSET body = Input.Tell();
  end = body + count;
  if (valid && CountAgrees(body, end)) return true;
  if (Input.Failed()) return false;
  // The progress text ends no line; the warning starts its own.
  if (Run.MsgCounter > 0) std::fputc('\n', ProgressStream);
  std::fprintf(ProgressStream,
               "Warning: the Content-Length of the message at byte %lld "
               "does not end it at a \"From \" line; the next one ends it.\n",
               static_cast<long long>(message_from));
  return false;
}

// Writes CopyOut[0, held) to the copy at `at`; false, with the failure
// noted, when the copy cannot be written.
bool WriteCopy(std::size_t held, OFFSET at) {
  for (std::size_t done = 0; done < held;) {
    ssize_t n = pwrite(S.CopyFd, CopyOut.data() + done, held - done,
                       at + static_cast<OFFSET>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Run.InputFailure = {TEMP_WRITE_FAILED, n < 0 ? errno : EIO};
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The copy of the messages to unquote, made at the first; false, with the
// failure noted, when it cannot be made.
bool HaveCopy() {
  if (S.CopyFd >= 0) return true;
  S.CopyFd = MakeTempFile();
  if (S.CopyFd >= 0) return true;
  Run.InputFailure = {TEMP_CANNOT_OPEN, errno};
  return false;
}

// The copy as it is written: CopyOut[0, Held) goes to the copy at Written.
struct COPY_WRITE {
  OFFSET Written = 0;
  std::size_t Held = 0;
};

// Appends `n` bytes at `text` to the copy; false when it cannot be written.
bool CopyBytes(COPY_WRITE& copy, const char* text, std::size_t n) {
  while (n > 0) {
    if (copy.Held == CopyOut.size()) {
      if (!WriteCopy(copy.Held, copy.Written)) return false;
      copy.Written += static_cast<OFFSET>(copy.Held);
      copy.Held = 0;
    }
    const std::size_t part =
        n < CopyOut.size() - copy.Held ? n : CopyOut.size() - copy.Held;
    std::memcpy(CopyOut.data() + copy.Held, text, part);
    copy.Held += part;
    text += part;
    n -= part;
  }
  return true;
}

// Writes what is left of the copy and attaches Input to it: the message is
// then all of the copy.
bool UseCopy(COPY_WRITE& copy) {
  if (!WriteCopy(copy.Held, copy.Written)) return false;
  copy.Written += static_cast<OFFSET>(copy.Held);
  // What a longer message left behind it must not look like more data.
  if (ftruncate(S.CopyFd, copy.Written) != 0) {
    Run.InputFailure = {TEMP_WRITE_FAILED, errno};
    return false;
  }
  S.MboxFd = Input.Descriptor();
  Input.Attach(S.CopyFd);
  S.OnCopy = true;
  Run.MessageStart = 0;
  Run.MessageNext = Run.MessageSize = copy.Written;
  return true;
}

// Writes the current message without the first ">" of each quoted From
// line into the copy, the plain way: line by line.
bool UnquoteLines() {
  if (!HaveCopy()) return false;
  Input.Seek(Run.MessageStart);
  COPY_WRITE copy;
  bool line_start = true;
  while (Input.Tell() < Run.MessageNext) {
    const char* text = nullptr;
    std::size_t n = Input.ReadLineInPlace(text, LINE_SIZE - 1);
    if (n == 0) break;
    if (line_start && KindOf(text, n) == QUOTED_FROM_LINE) {
      ++text;
      --n;
    }
    line_start = text[n - 1] == '\n';
    // The lines end at the message's end: it is a line start, or the end.
    if (!CopyBytes(copy, text, n)) return false;
  }
  if (Input.Failed()) return false;  // reported as the read error it is
  return UseCopy(copy);
}

// The same for a message that the buffer holds whole, as ScanQuick leaves
// most: the runs between the ">"s taken out are copied where they lie,
// the lines that begin with ">" found as ScanQuick finds them. A longer
// message is unquoted the plain way.
bool UnquoteQuick() {
  // From the LF in front, which tells that the first byte begins a line.
  const char* bytes = Input.Held(Run.MessageStart - 1, Run.MessageNext);
  if (bytes == nullptr) return UnquoteLines();
  if (!HaveCopy()) return false;
  const std::size_t count =
      static_cast<std::size_t>(Run.MessageNext - Run.MessageStart) + 1;
  COPY_WRITE copy;
  std::size_t from = 1;  // the bytes in front of it are copied
  for (std::size_t i = 1;; ++i) {
    i = NextLineStart(bytes, i, count, QuotedOpening);
    if (i == count) break;
    // A line of the message ends inside it: what it holds decides.
    if (LookAt(bytes + i, count - i, true) != QUOTED_BEGINS) continue;
    if (!CopyBytes(copy, bytes + from, i - from)) return false;
    from = i + 1;
  }
  if (!CopyBytes(copy, bytes + from, count - from)) return false;
  return UseCopy(copy);
}

void Start(MBOX_KIND kind, bool by_lines) {
  // A copy left from an earlier walk is not closed: its descriptor may
  // name another file by now.
  S = MBOX_STATE{};
  S.Kind = kind;
  S.ByLines = by_lines;
  std::array<char, 5> head{};
  Input.Seek(0);
  const std::size_t n = Input.Read(head.data(), head.size());
  if (n == 0) return;  // an empty mbox, or a read error the walk reports
  if (!BeginsAsMbox(reinterpret_cast<const unsigned char*>(head.data()), n)) {
    Run.InputFailure = {INPUT_NOT_MBOX, 0, Run.InFile};
    return;
  }
  S.FromLine = 0;
}

bool Next() {
  if (Input.Failed()) return false;
  if (S.OnCopy) {
    // What the sink holds of the copy's message is delivered at the next
    // refill, before the buffer is read over.
    Input.Attach(S.MboxFd);
    S.OnCopy = false;
  }
  if (S.FromLine == NO_LINE) {
    if (S.CopyFd >= 0) close(S.CopyFd);
    S.CopyFd = -1;
    return false;
  }
  Input.Seek(S.FromLine);
  LINE_KIND kind = OTHER_LINE;
  PassLine(kind);
  const OFFSET start = Input.Tell();
  OFFSET end = 0;
  bool quoted = false;
  if (S.Kind != CL2_MBOX || !CountedEnd(start, end))
    end = S.ByLines ? ScanLines(start, quoted) : ScanQuick(start, quoted);
  if (Input.Failed()) return false;
  Run.MessageStart = start;
  Run.MessageNext = end;
  Run.MessageSize = end - start;
  if (quoted && S.Kind == RD_MBOX &&
      !(S.ByLines ? UnquoteLines() : UnquoteQuick()))
    return false;
  Input.Seek(Run.MessageStart);
  return true;
}

void StartPlain() { Start(PLAIN_MBOX, false); }
void StartRd() { Start(RD_MBOX, false); }
void StartCl2() { Start(CL2_MBOX, false); }
void StartPlainByLines() { Start(PLAIN_MBOX, true); }
void StartRdByLines() { Start(RD_MBOX, true); }
void StartCl2ByLines() { Start(CL2_MBOX, true); }

}  // namespace

const MESSAGE_SOURCE MboxSource = {StartPlain, Next, false, false};
const MESSAGE_SOURCE MboxrdSource = {StartRd, Next, false, false};
const MESSAGE_SOURCE Mboxcl2Source = {StartCl2, Next, false, false};
const MESSAGE_SOURCE MboxByLinesSource = {StartPlainByLines, Next, false,
                                          false};
const MESSAGE_SOURCE MboxrdByLinesSource = {StartRdByLines, Next, false, false};
const MESSAGE_SOURCE Mboxcl2ByLinesSource = {StartCl2ByLines, Next, false,
                                             false};

}  // namespace vortle
