#include "line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Whole blocks of quiet lines are passed with AVX2 where the processor has
// it, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define VORTLE_AVX2 1
#include <immintrin.h>
#else
#define VORTLE_AVX2 0
#endif

namespace vortle {

INPUT_STREAM Input;

void INPUT_STREAM::Attach(int fd) {
  Fd = fd;
  Base = 0;
  Pos = Fill = 0;
  AtEof = InError = false;
  SavedError = 0;
  Sequential = fd >= 0 && lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
}

void INPUT_STREAM::SetCapacity(std::size_t capacity, std::size_t chunk) {
  Capacity = capacity < MIN_CAPACITY   ? MIN_CAPACITY
             : capacity > BUFFER_SIZE ? BUFFER_SIZE
                                      : capacity;
  Chunk = chunk == 0 ? BUFFER_SIZE : chunk;
}

void INPUT_STREAM::Close() {
  if (Fd >= 0) close(Fd);
  Attach(-1);
}

bool INPUT_STREAM::Seek(OFFSET offset) {
  if (offset < 0) return false;
  AtEof = false;
  if (offset >= Base && offset <= Base + static_cast<OFFSET>(Fill)) {
    Pos = static_cast<std::size_t>(offset - Base);
  } else if (Sequential) {
    return false;  // the bytes there are gone or not yet read
  } else {
    Base = offset;
    Pos = Fill = 0;
  }
  return true;
}

bool INPUT_STREAM::SeekEnd() {
  struct stat info;
  if (fstat(Fd, &info) != 0) return false;
  return Seek(info.st_size);
}

void INPUT_STREAM::Rewind() {
  Seek(0);
  InError = false;
}

bool INPUT_STREAM::Refill() {
  // A read error stays in force: every later read fails too.
  if (InError || AtEof) return false;
  if (Before != nullptr) Before();
  if (Fill > KEEP_SIZE) {
    std::size_t drop = Fill - KEEP_SIZE;
    std::memmove(Data.data(), Data.data() + drop, KEEP_SIZE);
    Base += static_cast<OFFSET>(drop);
    Pos -= drop;
    Fill = KEEP_SIZE;
  }
  const std::size_t want = Capacity - Fill < Chunk ? Capacity - Fill : Chunk;
  for (;;) {
    ssize_t n = Sequential ? read(Fd, Data.data() + Fill, want)
                           : pread(Fd, Data.data() + Fill, want,
                                   Base + static_cast<OFFSET>(Fill));
    if (n > 0) {
      Fill += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      AtEof = true;
      return false;
    }
    if (errno != EINTR) {
      InError = true;
      SavedError = errno;
      return false;
    }
  }
}

bool INPUT_STREAM::NothingMore() {
  if (InError) return false;
  if (AtEof) return true;
  // One byte looked at where it lies: the buffer must not move, for what
  // was read last is used where it lies. A pipe cannot be looked into; its
  // end shows at the next read. A failed look is left to that read too.
  if (Sequential) return false;
  for (;;) {
    char byte;
    const ssize_t n = pread(Fd, &byte, 1, Base + static_cast<OFFSET>(Fill));
    if (n >= 0) return n == 0;
    if (errno != EINTR) return false;
  }
}

std::size_t INPUT_STREAM::Read(char* out, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count) {
    if (Pos == Fill && !Refill()) break;
    std::size_t n = Fill - Pos;
    if (n > count - taken) n = count - taken;
    std::memcpy(out + taken, Data.data() + Pos, n);
    Pos += n;
    taken += n;
  }
  return taken;
}

std::size_t INPUT_STREAM::ReadLine(char* out, std::size_t limit) {
  const char* text = nullptr;
  std::size_t n = ReadLineInPlace(text, limit);
  std::memcpy(out, text, n);
  return n;
}

namespace {

// Looks at the bytes of `text` from `from` up to `to` for the first LF,
// and notes the first NUL and the first CR up to it where `nul` and `cr`
// still hold `none`. Returns the LF's place, or `to` when there is none.
// Every line of the input passes through here: 16 bytes at a time where
// the machine has the instructions for it.
std::size_t ScanLine(const char* text, std::size_t from, std::size_t to,
                     std::size_t none, std::size_t& nul, std::size_t& cr) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i nul_bytes = _mm_setzero_si128();
  for (; i + 16 <= to; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    unsigned lf =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes)));
    unsigned zero =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nul_bytes)));
    unsigned ret =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr_bytes)));
    if (lf != 0) {
      // Only what lies up to the LF belongs to this line.
      const unsigned upto = lf ^ (lf - 1);
      zero &= upto;
      ret &= upto;
    }
    if (zero != 0 && nul == none)
      nul = i + static_cast<std::size_t>(__builtin_ctz(zero));
    if (ret != 0 && cr == none)
      cr = i + static_cast<std::size_t>(__builtin_ctz(ret));
    if (lf != 0) return i + static_cast<std::size_t>(__builtin_ctz(lf));
  }
#endif
  for (; i < to; ++i) {
    const char c = text[i];
    if (c == '\0' && nul == none) nul = i;
    if (c == '\r' && cr == none) cr = i;
    if (c == '\n') return i;
  }
  return to;
}

}  // namespace

std::size_t INPUT_STREAM::ReadLineInPlace(const char*& text,
                                          std::size_t limit) {
  // The bytes from Pos on that are known to hold no LF.
  std::size_t scanned = 0;
  std::size_t n = 0;
  LineNul = LineCr = limit;
  for (;;) {
    n = Fill - Pos < limit ? Fill - Pos : limit;
    const std::size_t lf =
        ScanLine(Data.data() + Pos, scanned, n, limit, LineNul, LineCr);
    if (lf < n) {
      n = lf + 1;
      break;
    }
    // A refill keeps what is pending: far less than it keeps in front.
    if (n == limit || !Refill()) break;
    scanned = n;
  }
  if (LineNul > n) LineNul = n;
  if (LineCr > n) LineCr = n;
  text = Data.data() + Pos;
  Pos += n;
  return n;
}

namespace {

#if defined(__SSE2__)
// Bit i of `lf` and `cr` set where byte i of the 64 at `p` is a LF or a CR.
void LineEnds64(const char* p, std::uint64_t& lf, std::uint64_t& cr) {
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1),
                c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
  auto mask = [](__m128i x, __m128i want) {
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want))));
  };
  lf = mask(a, lf_bytes) | mask(b, lf_bytes) << 16 | mask(c, lf_bytes) << 32 |
       mask(d, lf_bytes) << 48;
  cr = mask(a, cr_bytes) | mask(b, cr_bytes) << 16 | mask(c, cr_bytes) << 32 |
       mask(d, cr_bytes) << 48;
}

#if VORTLE_AVX2
// The bytes of a set of at most four; Count 0 for a larger set (or an
// empty one), which has no quick test.
struct SMALL_SET {
  int Count = 0;
  std::array<char, 4> Byte{};
};

SMALL_SET SmallSet(const std::uint8_t* set) {
  SMALL_SET small;
  for (int word = 0; word < 4; ++word) {
    // Bit b: byte 64 * word + b, the set's bytes being in memory order on
    // this little-endian machine. Found on every pass: no loop per byte.
    std::uint64_t bits = 0;
    std::memcpy(&bits, set + 8 * word, sizeof bits);
    for (; bits != 0; bits &= bits - 1) {
      if (small.Count == 4) return SMALL_SET{};
      small.Byte[static_cast<std::size_t>(small.Count++)] =
          static_cast<char>(64 * word + __builtin_ctzll(bits));
    }
  }
  return small;
}

// The LFs of the blocks passed whole, block b at b % LF_BLOCKS: enough to
// find the starts of the last five lines, which span fewer blocks.
constexpr std::size_t LF_BLOCKS = 256;
static_assert(LF_BLOCKS * 64 > (WINDOW_LINES + 1) * LINE_SIZE);

// Writes the starts of the last of `lines` lines passed in whole blocks
// from `first` to `last` (block numbers; the LFs in `lfs`), the first of
// them beginning at `region_start`, as lines `passed` on of the ring.
void RecordStarts(const std::array<std::uint64_t, LF_BLOCKS>& lfs,
                  std::size_t first, std::size_t last, std::size_t lines,
                  std::size_t region_start, OFFSET offset,
                  std::array<OFFSET, WINDOW_LINES>& starts,
                  std::size_t passed) {
  std::size_t need = lines < starts.size() ? lines : starts.size();
  std::size_t k = lines - 1;  // line k begins behind the LF of line k - 1
  bool skip = true;           // the last LF begins no passed line
  for (std::size_t b = last + 1; need > 0 && b-- > first;) {
    for (std::uint64_t mask = lfs[b % LF_BLOCKS]; mask != 0 && need > 0;) {
      const int bit = 63 - __builtin_clzll(mask);
      mask &= ~(1ULL << bit);
      if (skip) {
        skip = false;
        continue;
      }
      starts[(passed + k) % starts.size()] =
          offset +
          static_cast<OFFSET>(64 * b + static_cast<std::size_t>(bit) + 1);
      --k;
      --need;
    }
  }
  if (need > 0)
    starts[passed % starts.size()] = offset + static_cast<OFFSET>(region_start);
}

// Where a quick pass over whole blocks stopped: the first block not
// passed, the current line's start, the lines passed.
struct BLOCK_PASS {
  std::size_t Q = 0, I = 0, Lines = 0;
};

// The 64 lanes of two byte comparisons as bits, the first one's low.
__attribute__((target("avx2"))) inline std::uint64_t Mask64(__m256i low,
                                                             __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
             << 32;
}

// Passes the whole 64-byte blocks from `q` on in which no line can begin
// a break (no byte of `small` behind a LF or CR), no line is longer than
// the reader's pieces and none reaches `last`, noting their LFs in `lfs`.
// Each block is compared with itself one byte on, so that a line end in
// its last byte is judged by the byte behind: the byte at `held` is read
// too, the buffer's spare byte at worst, where a false alarm only stops
// the pass early.
__attribute__((target("avx2,popcnt"))) BLOCK_PASS PassBlocksAvx2(
    const char* base, std::size_t q, std::size_t i, std::size_t held,
    std::size_t last, const SMALL_SET& small,
    std::array<std::uint64_t, LF_BLOCKS>& lfs) {
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  __m256i set[4];
  for (int k = 0; k < small.Count; ++k)
    set[k] = _mm256_set1_epi8(small.Byte[static_cast<std::size_t>(k)]);
  std::size_t lines = 0;
  for (; q + 64 <= held && q + 64 <= last; q += 64) {
    const char* p = base + q;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i next_a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i next_b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
    const __m256i lf_a = _mm256_cmpeq_epi8(a, lf_bytes);
    const __m256i lf_b = _mm256_cmpeq_epi8(b, lf_bytes);
    __m256i in_a = _mm256_cmpeq_epi8(next_a, set[0]);
    __m256i in_b = _mm256_cmpeq_epi8(next_b, set[0]);
    for (int k = 1; k < small.Count; ++k) {
      in_a = _mm256_or_si256(in_a, _mm256_cmpeq_epi8(next_a, set[k]));
      in_b = _mm256_or_si256(in_b, _mm256_cmpeq_epi8(next_b, set[k]));
    }
    const __m256i end_a = _mm256_or_si256(lf_a, _mm256_cmpeq_epi8(a, cr_bytes));
    const __m256i end_b = _mm256_or_si256(lf_b, _mm256_cmpeq_epi8(b, cr_bytes));
    const __m256i begins = _mm256_or_si256(_mm256_and_si256(end_a, in_a),
                                           _mm256_and_si256(end_b, in_b));
    if (!_mm256_testz_si256(begins, begins)) break;
    const std::uint64_t lf = Mask64(lf_a, lf_b);
    if (q + 64 - i > LINE_SIZE - 1) {
      // The current line may have grown too long: where does it end?
      const std::size_t first_end =
          lf == 0 ? q + 64 : q + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1;
      if (first_end - i > LINE_SIZE - 1) break;
    }
    if (lf != 0) i = q + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    lfs[(q / 64) % LF_BLOCKS] = lf;
    lines += static_cast<std::size_t>(__builtin_popcountll(lf));
  }
  return {q, i, lines};
}

// Found once at start-up (a function-local static would need the C++
// runtime's guard).
const bool HasAvx2 =
    (__builtin_cpu_init(),
     __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"));
#endif

// Bits from `from` up to but not including `to` (0 <= from <= to <= 64).
std::uint64_t Bits(std::size_t from, std::size_t to) {
  if (from >= 64) return 0;
  const std::uint64_t below_to = to >= 64 ? ~0ULL : (1ULL << to) - 1;
  return below_to & ~((1ULL << from) - 1);
}

// Whether a CR at one of the `bits` of the block at `q` is followed by a
// byte of `set`, or by a byte not held (of `held`), which must be looked at
// the slow way.
bool CrBegins(const char* base, std::uint64_t bits, std::size_t q,
              std::size_t held, const std::uint8_t* set) {
  for (; bits != 0; bits &= bits - 1) {
    const std::size_t next =
        q + static_cast<std::size_t>(__builtin_ctzll(bits)) + 1;
    if (next >= held || InSet(set, base[next])) return true;
  }
  return false;
}
#endif

}  // namespace

std::size_t INPUT_STREAM::SkipHeld(const std::uint8_t* set, OFFSET limit,
                                   std::array<OFFSET, WINDOW_LINES>& starts,
                                   std::size_t& passed) {
  std::size_t i = 0;  // the current line's start, from Data[Pos]
#if defined(__SSE2__)
  // Lines wholly inside the held bytes, their LFs and CRs found 64 bytes at
  // a time: the common case, where most of the splitter's time would go.
  const char* base = Data.data() + Pos;
  const std::size_t held = Fill - Pos;
  const OFFSET offset = Tell();
  if (held == 0 || InSet(set, base[0])) return 0;
  // A LF at or behind `last` would end a line that reaches `limit`.
  const OFFSET room = limit - offset - 1;
  const std::size_t last = room <= 0 ? 0
                                     : (room < static_cast<OFFSET>(held)
                                            ? static_cast<std::size_t>(room)
                                            : held);
#if VORTLE_AVX2
  const SMALL_SET small = SmallSet(set);
  std::array<std::uint64_t, LF_BLOCKS> lfs;
#endif
  std::size_t q = 0;
  while (q + 64 <= held) {
#if VORTLE_AVX2
    if (small.Count > 0 && HasAvx2) {
      // Whole blocks are passed by their LFs alone; the starts of the last
      // lines are found from those afterwards.
      const std::size_t first = q / 64, region_start = i;
      const BLOCK_PASS pass =
          PassBlocksAvx2(base, q, i, held, last, small, lfs);
      q = pass.Q;
      i = pass.I;
      if (pass.Lines > 0) {
        RecordStarts(lfs, first, q / 64 - 1, pass.Lines, region_start,
                     offset, starts, passed);
        passed += pass.Lines;
      }
      if (q + 64 > held) break;
    }
#endif
    std::uint64_t lf = 0, cr = 0;
    // The careful way, a line at a time, for a block that the quick test
    // cannot pass whole.
    LineEnds64(base + q, lf, cr);
    if (InSet(set, base[i])) return i;
    std::size_t ring = passed % starts.size();
    for (; lf != 0; lf &= lf - 1) {
      const std::size_t j = q + static_cast<std::size_t>(__builtin_ctzll(lf));
      if (j - i + 1 > LINE_SIZE - 1 || j >= last) return i;
      if (cr != 0) {
        const std::uint64_t line_cr = cr & Bits(i > q ? i - q : 0, j - q);
        if (line_cr != 0 && CrBegins(base, line_cr, q, held, set)) return i;
      }
      starts[ring] = offset + static_cast<OFFSET>(i);
      if (++ring == starts.size()) ring = 0;
      ++passed;
      i = j + 1;
      if (i >= held || InSet(set, base[i])) return i;
    }
    // A line longer than the reader's pieces is the careful way's.
    if (q + 64 - i > LINE_SIZE - 1) return i;
    // The current line goes on in the next block: its CRs in this one.
    if (cr != 0) {
      const std::uint64_t rest_cr = cr & Bits(i > q ? i - q : 0, 64);
      if (rest_cr != 0 && CrBegins(base, rest_cr, q, held, set)) return i;
    }
    q += 64;
  }
#else
  (void)set;
  (void)limit;
  (void)starts;
  (void)passed;
#endif
  return i;
}

std::size_t INPUT_STREAM::SkipLines(const std::uint8_t* set, OFFSET limit,
                                    std::array<OFFSET, WINDOW_LINES>& starts) {
  constexpr std::size_t LONGEST = LINE_SIZE - 1;
  std::size_t passed = 0;
  for (;;) {
    Pos += SkipHeld(set, limit, starts, passed);
    // One line the careful way: at the end of what is held, or one that
    // may stop the skip.
    std::size_t held = Fill - Pos < LONGEST ? Fill - Pos : LONGEST;
    std::size_t nul = held, cr = held;
    std::size_t lf = ScanLine(Data.data() + Pos, 0, held, held, nul, cr);
    if (lf == held && held < LONGEST) {
      // The line goes on behind what is held: read more, as the line
      // reader would for it, and look again.
      if (!Refill()) break;
      held = Fill - Pos < LONGEST ? Fill - Pos : LONGEST;
      nul = cr = held;
      lf = ScanLine(Data.data() + Pos, 0, held, held, nul, cr);
    }
    const char* line = Data.data() + Pos;
    if (lf == held || InSet(set, line[0]) ||
        Tell() + static_cast<OFFSET>(lf) + 1 >= limit)
      break;
    bool begins = false;
    for (std::size_t at = cr; at < lf && !begins; ++at)
      begins = line[at] == '\r' && InSet(set, line[at + 1]);
    if (begins) break;
    starts[passed % starts.size()] = Tell();
    ++passed;
    Pos += lf + 1;
  }
  return passed;
}

std::size_t INPUT_STREAM::Take(const char*& bytes, std::size_t count) {
  if (Pos == Fill && !Refill()) return 0;
  std::size_t n = Fill - Pos < count ? Fill - Pos : count;
  bytes = Data.data() + Pos;
  Pos += n;
  return n;
}

char* INPUT_STREAM::Held(OFFSET from, OFFSET to) {
  if (from < Base || to < from || to > Base + static_cast<OFFSET>(Fill))
    return nullptr;
  return Data.data() + (from - Base);
}

int ReadLine() {
  std::size_t n = Input.ReadLine(Run.Line.data(), Run.Line.size() - 1);
  if (n > 0) {
    Run.Line[n] = '\0';
    Run.LineLength = n;
  }
  return IsReadError() ? 0 : 1;
}

int IsReadError() { return Input.Eof() || Input.Failed() ? 1 : 0; }

int IsEmptyLine() { return IsBlankText(Run.Line.data(), Run.Line.size()); }

int IsBlankText(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0') return 1;
    if (!IsWhite(c)) return 0;
  }
  return 1;
}

int IsInDigest() { return Input.Tell() < Run.DigestNext ? 1 : 0; }

namespace {

// Where a line that began at `start` lies, the stream standing behind it.
LINE_PLACE PlaceOf(OFFSET start) {
  OFFSET end = Input.Tell();
  // A frame that runs past the end of the data ends where the data ends.
  if (!IsReadError() && end < Run.DigestNext && !Input.AtEnd()) return INSIDE;
  if (end == start || end > Run.DigestNext || Input.Failed()) return OUTSIDE;
  return LAST;
}

}  // namespace

LINE_PLACE ReadDigestLine(OFFSET& start) {
  start = Input.Tell();
  ReadLine();
  return PlaceOf(start);
}

LINE_PLACE ReadDigestLineInPlace(OFFSET& start, const char*& text,
                                 std::size_t& length) {
  start = Input.Tell();
  length = Input.ReadLineInPlace(text, LINE_SIZE - 1);
  return PlaceOf(start);
}

}  // namespace vortle
