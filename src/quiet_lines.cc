// The pass over quiet lines: whole lines in which no match of a pattern
// can begin, passed 64 bytes at a time without reading them as lines.

#include <cstring>

#include "input_stream.h"
#include "line_scan.h"
#include "run.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vortle {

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

// Writes the starts of the last of `lines` lines passed (at most the
// ring's five), which lie end to end from `region_start` up to `end`, behind
// the last one's LF, as lines `passed` on of the ring: each line but the
// first begins behind the LF in front of it, found from the end back 32
// bytes at a time. `base` is at least `ahead` bytes into the buffer: a look
// never reaches in front of it.
__attribute__((target("avx2"))) void RecordStarts(
    const char* base, std::size_t ahead, std::size_t region_start,
    std::size_t end, std::size_t lines, OFFSET offset,
    std::array<OFFSET, WINDOW_LINES>& starts, std::size_t passed) {
  std::size_t need = lines < starts.size() ? lines : starts.size();
  std::size_t slot = (passed + lines - 1) % starts.size();
  auto record = [&](std::size_t start) {
    starts[slot] = offset + static_cast<OFFSET>(start);
    slot = slot == 0 ? starts.size() - 1 : slot - 1;
    --need;
  };
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  // The LFs in front of `to` (the last line's own LF is not looked at).
  std::size_t to = end - 1;
  while (need > 0 && to > region_start) {
    if (to - region_start < 32 && ahead + to < 32) {
      // Too near the buffer's front for a look of 32 bytes: byte by byte.
      while (need > 0 && to > region_start) {
        if (base[--to] == '\n') record(to + 1);
      }
      break;
    }
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + to - 32));
    std::uint32_t mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf_bytes)));
    // Only bytes of the lines passed count.
    if (to - region_start < 32) mask &= ~0u << (32 - (to - region_start));
    for (; mask != 0 && need > 0; mask &= ~(1u << (31 - __builtin_clz(mask))))
      record(to - 32 + static_cast<std::size_t>(31 - __builtin_clz(mask)) + 1);
    to = to - region_start < 32 ? region_start : to - 32;
  }
  // The first line passed, when it is among the last.
  if (need > 0) record(region_start);
}

// Where a quick pass over whole blocks stopped: the first block not
// passed, the current line's start, the lines passed.
// With Stopped, the pass ended in block Q in front of a line at I that may
// begin a break, having passed the lines of that block in front of it.
struct BLOCK_PASS {
  std::size_t Q = 0, I = 0, Lines = 0;
  bool Stopped = false;
};

// Whether a line that begins at `at` with a byte of the pattern's set
// may still begin a break by its next two bytes, which `follow` (the
// test's Follow) lets through: none when the second is not among them, nor
// the third where the second is no NUL.
inline bool FollowsMay(const char* base, std::size_t at,
                       const std::array<std::array<std::uint8_t, 32>, 2>& follow) {
  const char second = base[at + 1];
  return InSet(follow[0].data(), second) &&
         (second == '\0' || InSet(follow[1].data(), base[at + 2]));
}

// The 64 bytes at `p` compared: their LFs and CRs, each half on its own,
// and which of the bytes behind them are of the set (`set`, COUNT bytes).
struct BLOCK_LOOK {
  __m256i LfA, LfB, CrA, CrB, InA, InB;
};

template <int COUNT>
__attribute__((target("avx2"), always_inline)) inline BLOCK_LOOK LookAt(
    const char* p, const __m256i* set) {
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i cr_bytes = _mm256_set1_epi8('\r');
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i next_a =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i next_b =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
  BLOCK_LOOK look;
  look.LfA = _mm256_cmpeq_epi8(a, lf_bytes);
  look.LfB = _mm256_cmpeq_epi8(b, lf_bytes);
  look.CrA = _mm256_cmpeq_epi8(a, cr_bytes);
  look.CrB = _mm256_cmpeq_epi8(b, cr_bytes);
  look.InA = _mm256_cmpeq_epi8(next_a, set[0]);
  look.InB = _mm256_cmpeq_epi8(next_b, set[0]);
  for (int k = 1; k < COUNT; ++k) {
    look.InA = _mm256_or_si256(look.InA, _mm256_cmpeq_epi8(next_a, set[k]));
    look.InB = _mm256_or_si256(look.InB, _mm256_cmpeq_epi8(next_b, set[k]));
  }
  return look;
}

// The quick look at the 64 bytes at `p`: whether any line end in them is
// followed by a byte of the set, in `begins`; their LFs as bits.
template <int COUNT>
__attribute__((target("avx2"), always_inline)) inline std::uint64_t QuickLook(
    const char* p, const __m256i* set, __m256i& begins) {
  const BLOCK_LOOK look = LookAt<COUNT>(p, set);
  const __m256i end_a = _mm256_or_si256(look.LfA, look.CrA);
  const __m256i end_b = _mm256_or_si256(look.LfB, look.CrB);
  begins = _mm256_or_si256(_mm256_and_si256(end_a, look.InA),
                           _mm256_and_si256(end_b, look.InB));
  return Mask64(look.LfA, look.LfB);
}

// Passes the whole 64-byte blocks from `q` on in which no line can begin
// a break (no byte of `small` behind a CR, none behind a LF where the
// line's next two bytes let a break through, as `follow` says when given),
// no line is longer than the reader's pieces and none reaches `last`; in
// the block that holds the first line behind a LF that may begin one, it
// passes the lines in front of that line and stops (Stopped). Each block is compared with itself one byte
// on, so that a line end in its last byte is judged by the byte behind,
// and a line's next two bytes are read where it begins: up to three bytes
// from `held` on are read too, the buffer's spare bytes at worst. They
// belong to no line passed here, whose bytes all lie in front of its LF:
// a false alarm from them only stops the pass early. COUNT: how many
// bytes `small` has, so that the loop holds no loop of its own.
template <int COUNT>
__attribute__((target("avx2,popcnt"))) BLOCK_PASS PassBlocksOf(
    const char* base, std::size_t q, std::size_t i, std::size_t held,
    std::size_t last, const SMALL_SET& small,
    const std::array<std::array<std::uint8_t, 32>, 2>* follow) {
  __m256i set[COUNT];
  for (int k = 0; k < COUNT; ++k)
    set[k] = _mm256_set1_epi8(small.Byte[static_cast<std::size_t>(k)]);
  const std::size_t end = held < last ? held : last;
  std::size_t lines = 0;
  for (;;) {
    // Two blocks at a time while no line in them may begin a break and the
    // current line cannot grow too long in them, the common case.
    for (; q + 128 <= end && q + 128 - i <= LINE_SIZE - 1; q += 128) {
      __m256i first_begins, second_begins;
      const std::uint64_t first = QuickLook<COUNT>(base + q, set, first_begins);
      const std::uint64_t second =
          QuickLook<COUNT>(base + q + 64, set, second_begins);
      const __m256i begins = _mm256_or_si256(first_begins, second_begins);
      if (!_mm256_testz_si256(begins, begins)) break;
      lines += static_cast<std::size_t>(__builtin_popcountll(first) +
                                        __builtin_popcountll(second));
      if (second != 0)
        i = q + 128 - static_cast<std::size_t>(__builtin_clzll(second));
      else if (first != 0)
        i = q + 64 - static_cast<std::size_t>(__builtin_clzll(first));
    }
    if (q + 64 > end) break;
    // One block the exact way.
    const char* p = base + q;
    const BLOCK_LOOK look = LookAt<COUNT>(p, set);
    const __m256i cr_a = _mm256_and_si256(look.CrA, look.InA);
    const __m256i cr_b = _mm256_and_si256(look.CrB, look.InB);
    const __m256i lf_in_a = _mm256_and_si256(look.LfA, look.InA);
    const __m256i lf_in_b = _mm256_and_si256(look.LfB, look.InB);
    const __m256i begins = _mm256_or_si256(_mm256_or_si256(lf_in_a, lf_in_b),
                                           _mm256_or_si256(cr_a, cr_b));
    std::uint64_t lf = Mask64(look.LfA, look.LfB);
    // The LF in front of the first line of the block that may begin a
    // break, or 64.
    int stop = 64;
    if (!_mm256_testz_si256(begins, begins)) {
      // Behind a CR a line may begin anywhere: the careful way's.
      const __m256i cr_in = _mm256_or_si256(cr_a, cr_b);
      if (!_mm256_testz_si256(cr_in, cr_in)) break;
      // A line that begins with a byte of the set is rare: its next two
      // bytes are looked at one by one.
      for (std::uint64_t behind = Mask64(lf_in_a, lf_in_b); behind != 0;
           behind &= behind - 1) {
        const int at = __builtin_ctzll(behind);
        if (follow == nullptr ||
            FollowsMay(p, static_cast<std::size_t>(at) + 1, *follow)) {
          stop = at;
          break;
        }
      }
      // The lines in front of that one are passed, the rest of the block
      // is not.
      if (stop < 63) lf &= (2ULL << stop) - 1;
    }
    if (q + 64 - i > LINE_SIZE - 1) {
      // The current line may have grown too long: where does it end?
      const std::size_t first_end =
          lf == 0 ? q + 64 : q + static_cast<std::size_t>(__builtin_ctzll(lf)) + 1;
      if (first_end - i > LINE_SIZE - 1) break;
    }
    if (lf != 0) i = q + 64 - static_cast<std::size_t>(__builtin_clzll(lf));
    lines += static_cast<std::size_t>(__builtin_popcountll(lf));
    if (stop < 64) return {q, i, lines, true};
    q += 64;
  }
  return {q, i, lines, false};
}

BLOCK_PASS PassBlocksAvx2(const char* base, std::size_t q, std::size_t i,
                          std::size_t held, std::size_t last,
                          const SMALL_SET& small,
                          const std::array<std::array<std::uint8_t, 32>, 2>* follow) {
  switch (small.Count) {
    case 1:
      return PassBlocksOf<1>(base, q, i, held, last, small, follow);
    case 2:
      return PassBlocksOf<2>(base, q, i, held, last, small, follow);
    case 3:
      return PassBlocksOf<3>(base, q, i, held, last, small, follow);
    default:
      return PassBlocksOf<4>(base, q, i, held, last, small, follow);
  }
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
                                   std::size_t& passed,
                                   const regexp::FIRST_TEST* test) {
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
  // A line's second and third bytes tell only where the pattern has line
  // prefixes.
  const std::array<std::array<std::uint8_t, 32>, 2>* follow =
      test != nullptr && test->Prefixes > 0 ? &test->Follow : nullptr;
#endif
  std::size_t q = 0;
  while (q + 64 <= held) {
#if VORTLE_AVX2
    if (small.Count > 0 && HasAvx2) {
      // Whole blocks are passed by their LFs alone; the starts of the last
      // lines are found afterwards, from the end back.
      const std::size_t region_start = i;
      const BLOCK_PASS pass =
          PassBlocksAvx2(base, q, i, held, last, small, follow);
      q = pass.Q;
      i = pass.I;
      if (pass.Lines > 0) {
        RecordStarts(base, Pos, region_start, i, pass.Lines, offset, starts,
                     passed);
        passed += pass.Lines;
      }
      // In front of a line that begins with a byte of the set: the line
      // reader's, as the careful way would find at once.
      if (pass.Stopped) return i;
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
  (void)test;  // only the quick pass looks past a line's first byte
  return i;
}

std::size_t INPUT_STREAM::SkipLines(const std::uint8_t* set, OFFSET limit,
                                    std::array<OFFSET, WINDOW_LINES>& starts,
                                    const regexp::FIRST_TEST* test) {
  constexpr std::size_t LONGEST = LINE_SIZE - 1;
  std::size_t passed = 0;
  PrefixStop = false;
  for (;;) {
    Pos += SkipHeld(set, limit, starts, passed, test);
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
    if (lf == held || Tell() + static_cast<OFFSET>(lf) + 1 >= limit) break;
    // A line that begins with a byte of the set may still begin no match:
    // a signature's "-- " where the break is a line of 30 dashes.
    if (InSet(set, line[0])) {
      if (test == nullptr) break;
      if (regexp::re_line_may_begin(*test, line, lf + 1)) {
        PrefixStop = true;
        break;
      }
    }
    if (SetByteBehindCr(set, line, cr, lf + 1)) break;
    starts[passed % starts.size()] = Tell();
    ++passed;
    Pos += lf + 1;
  }
  return passed;
}

}  // namespace vortle
