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
// Bit i of `lf` and `cr` set where byte i of the 64 at `p` is a LF or a CR;
// `nul` set where one of them is a NUL.
void LineEnds64(const char* p, std::uint64_t& lf, std::uint64_t& cr,
                bool& nul) {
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
  const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
  if (mask(least, _mm_setzero_si128()) != 0) nul = true;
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

// Where a quick pass over whole blocks stopped: the first block not
// passed, the current line's start, the lines passed.
// With Stopped, the pass ended in block Q in front of a line at I that may
// begin a break, having passed the lines of that block in front of it.
// Nul: a NUL in one of the blocks looked at.
struct BLOCK_PASS {
  std::size_t Q = 0, I = 0, Lines = 0;
  bool Stopped = false;
  bool Nul = false;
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
// Least: the smaller of each pair of the halves' bytes, 0 where one holds
// a NUL.
struct BLOCK_LOOK {
  __m256i LfA, LfB, CrA, CrB, InA, InB, Least;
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
  look.Least = _mm256_min_epu8(a, b);
  look.InA = _mm256_cmpeq_epi8(next_a, set[0]);
  look.InB = _mm256_cmpeq_epi8(next_b, set[0]);
  for (int k = 1; k < COUNT; ++k) {
    look.InA = _mm256_or_si256(look.InA, _mm256_cmpeq_epi8(next_a, set[k]));
    look.InB = _mm256_or_si256(look.InB, _mm256_cmpeq_epi8(next_b, set[k]));
  }
  return look;
}

// Whether a byte of `least` is 0.
__attribute__((target("avx2"), always_inline)) inline bool HasNul(
    __m256i least) {
  const __m256i zero = _mm256_cmpeq_epi8(least, _mm256_setzero_si256());
  return !_mm256_testz_si256(zero, zero);
}

// The quick look at the 64 bytes at `p`: whether any line end in them is
// followed by a byte of the set, in `begins`; their LFs as bits. `least`
// takes their smallest bytes in.
template <int COUNT>
__attribute__((target("avx2"), always_inline)) inline std::uint64_t QuickLook(
    const char* p, const __m256i* set, __m256i& begins, __m256i& least) {
  const BLOCK_LOOK look = LookAt<COUNT>(p, set);
  least = _mm256_min_epu8(least, look.Least);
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
  // The smallest byte at each place of the halves looked at: a 0 tells a
  // NUL.
  __m256i least = _mm256_set1_epi8(-1);
  for (;;) {
    // Two blocks at a time while no line in them may begin a break and the
    // current line cannot grow too long in them, the common case.
    for (; q + 128 <= end && q + 128 - i <= LINE_SIZE - 1; q += 128) {
      __m256i first_begins, second_begins;
      const std::uint64_t first =
          QuickLook<COUNT>(base + q, set, first_begins, least);
      const std::uint64_t second =
          QuickLook<COUNT>(base + q + 64, set, second_begins, least);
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
    least = _mm256_min_epu8(least, look.Least);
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
    if (stop < 64) return {q, i, lines, true, HasNul(least)};
    q += 64;
  }
  return {q, i, lines, false, HasNul(least)};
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
      // Whole blocks are passed by their LFs alone.
      const BLOCK_PASS pass =
          PassBlocksAvx2(base, q, i, held, last, small, follow);
      q = pass.Q;
      i = pass.I;
      passed += pass.Lines;
      if (pass.Nul) PassNul = true;
      // In front of a line that begins with a byte of the set: the line
      // reader's, as the careful way would find at once.
      if (pass.Stopped) return i;
      if (q + 64 > held) break;
    }
#endif
    std::uint64_t lf = 0, cr = 0;
    // The careful way, a line at a time, for a block that the quick test
    // cannot pass whole.
    LineEnds64(base + q, lf, cr, PassNul);
    if (InSet(set, base[i])) return i;
    for (; lf != 0; lf &= lf - 1) {
      const std::size_t j = q + static_cast<std::size_t>(__builtin_ctzll(lf));
      if (j - i + 1 > LINE_SIZE - 1 || j >= last) return i;
      if (cr != 0) {
        const std::uint64_t line_cr = cr & Bits(i > q ? i - q : 0, j - q);
        if (line_cr != 0 && CrBegins(base, line_cr, q, held, set)) return i;
      }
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
  (void)passed;
#endif
  (void)test;  // only the quick pass looks past a line's first byte
  return i;
}

std::size_t INPUT_STREAM::SkipLines(const std::uint8_t* set, OFFSET limit,
                                    const regexp::FIRST_TEST* test) {
  constexpr std::size_t LONGEST = LINE_SIZE - 1;
  std::size_t passed = 0;
  PrefixStop = PassNul = false;
  for (;;) {
    Pos += SkipHeld(set, limit, passed, test);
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
    if (nul < lf) PassNul = true;
    ++passed;
    Pos += lf + 1;
  }
  return passed;
}

std::size_t INPUT_STREAM::SkipLines(const std::uint8_t* set, OFFSET limit,
                                    std::array<OFFSET, WINDOW_LINES>& starts,
                                    const regexp::FIRST_TEST* test) {
  const OFFSET first = Tell();
  const std::size_t passed = SkipLines(set, limit, test);
  LastStarts(first, passed, starts);
  return passed;
}

bool INPUT_STREAM::LastStarts(OFFSET first, std::size_t passed,
                              std::array<OFFSET, WINDOW_LINES>& starts) const {
  // The lines lie end to end from `first` up to the position, each ended by
  // its LF: each start but the first's lies behind the LF in front of it,
  // found from the end back, 32 bytes at a time, with the NULs of the same
  // bytes. A refill while they were passed kept far more than the last few
  // of them, which are each shorter than a line buffer: the look back never
  // reaches bytes no longer held.
  std::size_t need = passed < starts.size() ? passed : starts.size();
  if (need == 0) return false;
  const std::size_t low =
      first > Base ? static_cast<std::size_t>(first - Base) : 0;
  const char* data = Data.data();
  std::size_t slot = (passed - 1) % starts.size();  // the last line's
  bool nul = false;
  auto found = [&](std::size_t start) {
    starts[slot] = Base + static_cast<OFFSET>(start);
    slot = slot == 0 ? starts.size() - 1 : slot - 1;
    --need;
  };
  // The bytes in front of `to` are looked at; the last line's own LF is not.
  std::size_t to = Pos - 1;
#if defined(__SSE2__)
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i nul_bytes = _mm_setzero_si128();
  while (to >= low + 32) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + to - 32));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + to - 16));
    auto mask = [](__m128i x, __m128i y, __m128i want) {
      return static_cast<std::uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(x, want))) |
             static_cast<std::uint32_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(y, want)))
                 << 16;
    };
    std::uint32_t lf = mask(a, b, lf_bytes);
    std::uint32_t zero = mask(a, b, nul_bytes);
    // From the highest LF down: the bytes above each belong to the line
    // behind it.
    while (lf != 0) {
      const int at = 31 - __builtin_clz(lf);
      const std::uint32_t below = (1u << at) - 1;
      if ((zero & ~below) != 0) nul = true;
      zero &= below;
      lf &= below;
      found(to - 32 + static_cast<std::size_t>(at) + 1);
      if (need == 0) return nul;
    }
    if (zero != 0) nul = true;
    to -= 32;
  }
#endif
  for (; to > low; --to) {
    const char c = data[to - 1];
    if (c == '\n') {
      found(to);
      if (need == 0) return nul;
    } else if (c == '\0') {
      nul = true;
    }
  }
  // The first line passed, when it is among the last.
  found(low);
  return nul;
}

}  // namespace vortle
