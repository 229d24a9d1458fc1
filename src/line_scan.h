#pragma once
// The scan that every line of the input passes through, shared by the
// stream's line reader and the pass over quiet lines.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Passes over whole blocks use AVX2 where the processor has it, chosen at
// run time.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define VORTLE_AVX2 1
#include <immintrin.h>
#else
#define VORTLE_AVX2 0
#endif

namespace vortle {

// Looks at the bytes of `text` from `from` up to `to` for the first LF,
// and notes the first NUL and the first CR up to it where `nul` and `cr`
// still hold `none`. Returns the LF's place, or `to` when there is none.
// Every line of the input passes through here: 16 bytes at a time where
// the machine has the instructions for it.
inline std::size_t ScanLine(const char* text, std::size_t from, std::size_t to,
                     std::size_t none, std::size_t& nul, std::size_t& cr) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i cr_bytes = _mm_set1_epi8('\r');
  const __m128i nul_bytes = _mm_setzero_si128();
  for (; i + 16 <= to; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i lf_in = _mm_cmpeq_epi8(v, lf_bytes);
    const __m128i nul_in = _mm_cmpeq_epi8(v, nul_bytes);
    const __m128i cr_in = _mm_cmpeq_epi8(v, cr_bytes);
    // Most pieces of a line hold none of the three: one test for them.
    if (_mm_movemask_epi8(_mm_or_si128(lf_in, _mm_or_si128(nul_in, cr_in))) ==
        0)
      continue;
    unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(lf_in));
    unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(nul_in));
    unsigned ret = static_cast<unsigned>(_mm_movemask_epi8(cr_in));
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

#if VORTLE_AVX2
// The 64 lanes of two byte comparisons as bits, the first one's low.
__attribute__((target("avx2"))) inline std::uint64_t Mask64(__m256i low,
                                                            __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
             << 32;
}
#endif

}  // namespace vortle
