#pragma once
// The reference interpreters and the matcher's self-checks, for tests,
// benchmarks and fuzz targets only: library regexp_testing, which the
// program does not link.

#include "regexp/regexp.h"

namespace regexp {

// re_match as the plain interpreter: every start position tried, every
// repetition matched by its own call. What re_match must give, bounds,
// markers and errors included, for every record and subject.
int re_match_plain(regex_t* buffer, const char* s);

// re_match_plain with at most `calls` calls of pmatch; -1 when the search
// needed more (Error is then 2 and Start and End are null), else as
// re_match_plain. Its cost is exponential in the repetitions in a row, so
// comparisons stay within a budget. With `left`, the calls not used are
// stored there (below 0 when the search needed more).
int re_match_plain_within(regex_t* buffer, const char* s, long calls,
                          long* left = nullptr);

// re_match as if its subject had never been searched before: a failure
// remembered from a search of the same text does not answer it, and its
// own is not remembered. What a benchmark of one search measures.
int re_match_unremembered(regex_t* buffer, const char* s);

// re_match_from with the interpreter, also for code that has direct steps:
// what the direct steps must give, `*tried` included.
int re_match_from_interpreted(regex_t* buffer, const char* s, const char* from,
                              const char** tried);

// Whether re_match searches this record's code with direct steps instead
// of the interpreter.
bool HasDirectSteps(const regex_t* buffer);

// Whether re_match runs no call of this record's code twice in a search of
// a subject up to a window (five lines of 2049 bytes): the code keeps the
// compiler's layout and every place where calls repeat has table rows. Its
// cost is then linear in the subject's length.
bool IsSearchBounded(const regex_t* buffer);

}  // namespace regexp
