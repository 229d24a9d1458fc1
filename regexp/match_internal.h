#pragma once
// For the matcher's own tests only.

#include "regexp/regexp.h"

namespace regexp {

// re_match as the plain interpreter: every start position tried, every
// repetition matched by its own call. What re_match must give, bounds,
// markers and errors included, for every record and subject.
int re_match_plain(regex_t* buffer, const char* s);

}  // namespace regexp
