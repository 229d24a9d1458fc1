// mbox files: the messages one after another, each behind a "From " line
// that stands at the start of the file or behind a blank line. The blank
// line belongs to the separator (an mbox writer puts it behind every
// message), so a message is the same bytes as in a packet. Read where it
// lies, but for the messages of an mboxrd file that hold quoted From
// lines: each of those is written unquoted into a temporary file of its
// own, which Input reads while the message is split.

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "files.h"
#include "header_block.h"
#include "line_reader.h"
#include "run.h"
#include "source.h"
#include "write.h"

namespace vortle {
namespace {

enum MBOX_KIND { PLAIN_MBOX, RD_MBOX, CL2_MBOX };

constexpr OFFSET NO_LINE = -1;
constexpr OFFSET FAR_END = std::numeric_limits<OFFSET>::max();

struct MBOX_STATE {
  MBOX_KIND Kind = PLAIN_MBOX;
  OFFSET FromLine = NO_LINE;  // the next message's From line
  int MboxFd = -1;            // the mbox, while Input reads the copy
  int CopyFd = -1;            // the unquoted copy of one message
  bool OnCopy = false;
};
MBOX_STATE S;

// An unquoted message is written in blocks, not a line at a time.
std::array<char, 64 * 1024> CopyOut;

// The lines that the quick pass over lines must stop at: those that may
// be a From line, and in an mboxrd file those that may be a quoted one.
using BYTE_SET = std::array<std::uint8_t, 32>;
constexpr BYTE_SET SetOf(const char* bytes) {
  BYTE_SET set{};
  for (; *bytes != '\0'; ++bytes) {
    const unsigned char b = static_cast<unsigned char>(*bytes);
    set[b >> 3] = static_cast<std::uint8_t>(set[b >> 3] | 1u << (b & 7));
  }
  return set;
}
constexpr BYTE_SET FromSet = SetOf("F");
constexpr BYTE_SET QuotedFromSet = SetOf("F>");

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

// Whether the line at `at` (behind a LF) begins with "From " and stands
// behind a blank line that begins at or behind `from`: 1, 0, or -1 when
// the bytes are not held and must be read.
int SeparatorAt(OFFSET from, OFFSET at) {
  const char* line = Input.Held(at, at + 5);
  if (line == nullptr || at < from + 1) return line == nullptr ? -1 : 0;
  if (std::memcmp(line, "From ", 5) != 0) return 0;
  // The line in front ends at at - 1; it is blank when it is that LF
  // alone, or a CR and that LF, behind a line end.
  const OFFSET back = at - 3 < from - 1 ? from - 1 : at - 3;
  const char* before = Input.Held(back, at);
  if (before == nullptr) return -1;
  const char* lf = before + (at - back) - 1;  // the LF at at - 1
  if (at - 2 >= from - 1 && lf[-1] == '\n') return 1;
  return at - 3 >= from - 1 && lf[-1] == '\r' && lf[-2] == '\n' ? 1 : 0;
}

// ScanMessage for a file without quoting to tell: the bytes are searched
// where they lie for a LF followed by "F", 16 at a time, and only such
// places are looked at.
OFFSET ScanFast(OFFSET from) {
  Input.Seek(from);
  // `from` itself stands behind the From line, which is not blank.
  char previous = '\0';
  for (;;) {
    const char* bytes = nullptr;
    const std::size_t n = Input.Take(bytes, std::numeric_limits<std::size_t>::max());
    const OFFSET base = Input.Tell() - static_cast<OFFSET>(n);
    if (n == 0) {
      if (Input.Failed()) return base;
      // The end of the data, less a blank last line.
      S.FromLine = NO_LINE;
      const OFFSET end = base;
      const char* tail = end - 2 >= from - 1 ? Input.Held(end - 2, end) : nullptr;
      if (tail != nullptr && tail[1] == '\n' && tail[0] == '\n') return end - 1;
      const char* tail3 = end - 3 >= from - 1 ? Input.Held(end - 3, end) : nullptr;
      if (tail3 != nullptr && tail3[0] == '\n' && tail3[1] == '\r' &&
          tail3[2] == '\n' && end - 2 >= from)
        return end - 2;
      return end;
    }
    std::size_t i = 0;
    OFFSET resume = NO_LINE;
    auto look = [&](std::size_t at) {
      const int found = SeparatorAt(from, base + static_cast<OFFSET>(at));
      if (found < 0) {
        // Read where the line is whole, then go on behind its first byte.
        resume = base + static_cast<OFFSET>(at);
        return false;
      }
      if (found == 1) {
        S.FromLine = base + static_cast<OFFSET>(at);
        return true;
      }
      return false;
    };
    if (previous == '\n' && bytes[0] == 'F' && look(0)) break;
    if (resume != NO_LINE) goto slow;
#if defined(__SSE2__)
    {
      const __m128i lf = _mm_set1_epi8('\n');
      const __m128i f = _mm_set1_epi8('F');
      for (i = 1; i + 16 <= n; i += 16) {
        const __m128i a =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, f))));
        while (mask != 0) {
          const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
          mask &= mask - 1;
          if (look(at)) goto found;
          if (resume != NO_LINE) goto slow;
        }
      }
    }
#else
    i = 1;
#endif
    for (; i < n; ++i) {
      if (bytes[i - 1] == '\n' && bytes[i] == 'F') {
        if (look(i)) goto found;
        if (resume != NO_LINE) goto slow;
      }
    }
    previous = bytes[n - 1];
    continue;
  found:
    break;
  slow : {
    // The candidate's bytes, or those in front of it, are not held: one
    // line read the careful way settles it.
    std::array<char, 5> head{};
    Input.Seek(resume);
    const std::size_t got = Input.Read(head.data(), head.size());
    if (got == 5 && std::memcmp(head.data(), "From ", 5) == 0) {
      // The line is held now, with what stands in front of it.
      if (SeparatorAt(from, resume) == 1) {
        S.FromLine = resume;
        break;
      }
    }
    Input.Seek(resume + 1);
    previous = 'F';
  }
  }
  // The message ends where the blank line in front begins.
  const char* two = Input.Held(S.FromLine - 2, S.FromLine);
  return two != nullptr && two[0] == '\n' ? S.FromLine - 1 : S.FromLine - 2;
}

// From `from`, a line start inside a message, to the message's end: in
// front of the blank line behind which the next From line stands, or the
// end of the data less a blank last line. Sets S.FromLine to that From
// line (NO_LINE at the end), and `quoted` when a line of the message is a
// quoted From line.
OFFSET ScanMessage(OFFSET from, bool& quoted) {
  quoted = false;
  Input.Seek(from);
  const std::uint8_t* set =
      S.Kind == RD_MBOX ? QuotedFromSet.data() : FromSet.data();
  std::array<OFFSET, WINDOW_LINES> starts{};
  OFFSET blank = NO_LINE;  // the line in front, where it is blank
  for (;;) {
    // Most lines begin with no byte of the set: passed 64 bytes at a time.
    const std::size_t passed = Input.SkipLines(set, FAR_END, starts);
    if (passed > 0) {
      const OFFSET last = starts[(passed - 1) % starts.size()];
      const OFFSET length = Input.Tell() - last;
      const char* first = Input.Held(last, last + 1);
      blank = length == 1 || (length == 2 && first != nullptr &&
                              first[0] == '\r')
                  ? last
                  : NO_LINE;
    }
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

// Whether a message whose text runs from `body` up to `end` ends there as
// the From lines say: at the end of the data, or at a line start in front
// of a blank line behind which a From line or the end of the data stands.
// Sets S.FromLine where it agrees.
bool CountAgrees(OFFSET body, OFFSET end) {
  if (end < body) return false;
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

// Writes the current message without the first ">" of each quoted From
// line into the copy, and attaches Input to it: the message is then all
// of the copy.
bool Unquote() {
  if (S.CopyFd < 0) {
    S.CopyFd = MakeTempFile();
    if (S.CopyFd < 0) {
      Run.InputFailure = {TEMP_CANNOT_OPEN, errno};
      return false;
    }
  }
  Input.Seek(Run.MessageStart);
  OFFSET written = 0;
  std::size_t held = 0;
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
    while (n > 0) {
      if (held == CopyOut.size()) {
        if (!WriteCopy(held, written)) return false;
        written += static_cast<OFFSET>(held);
        held = 0;
      }
      const std::size_t part =
          n < CopyOut.size() - held ? n : CopyOut.size() - held;
      std::memcpy(CopyOut.data() + held, text, part);
      held += part;
      text += part;
      n -= part;
    }
  }
  if (Input.Failed()) return false;  // reported as the read error it is
  if (!WriteCopy(held, written)) return false;
  written += static_cast<OFFSET>(held);
  // What a longer message left behind it must not look like more data.
  if (ftruncate(S.CopyFd, written) != 0) {
    Run.InputFailure = {TEMP_WRITE_FAILED, errno};
    return false;
  }
  S.MboxFd = Input.Descriptor();
  Input.Attach(S.CopyFd);
  S.OnCopy = true;
  Run.MessageStart = 0;
  Run.MessageNext = Run.MessageSize = written;
  return true;
}

void Start(MBOX_KIND kind) {
  // A copy left from an earlier walk is not closed: its descriptor may
  // name another file by now.
  S = MBOX_STATE{};
  S.Kind = kind;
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
    end = S.Kind == RD_MBOX ? ScanMessage(start, quoted) : ScanFast(start);
  if (Input.Failed()) return false;
  Run.MessageStart = start;
  Run.MessageNext = end;
  Run.MessageSize = end - start;
  if (quoted && S.Kind == RD_MBOX && !Unquote()) return false;
  Input.Seek(Run.MessageStart);
  return true;
}

void StartPlain() { Start(PLAIN_MBOX); }
void StartRd() { Start(RD_MBOX); }
void StartCl2() { Start(CL2_MBOX); }

}  // namespace

const MESSAGE_SOURCE MboxSource = {StartPlain, Next, false, false};
const MESSAGE_SOURCE MboxrdSource = {StartRd, Next, false, false};
const MESSAGE_SOURCE Mboxcl2Source = {StartCl2, Next, false, false};

}  // namespace vortle
