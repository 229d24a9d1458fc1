#pragma once
// The window cutter without a shortcut, for tests and fuzz targets only:
// every line of the digest read and copied into the window, the whole
// window searched after every line with the plain interpreter. What the
// window cutter's passes over quiet lines, its partial searches and the
// matcher's memories must give, byte for byte.

#include "digest.h"

namespace vortle {

extern const DIGEST_CUTTER PlainWindowCutter;

// Calls of the plain interpreter one search may make: its cost is
// exponential in the repetitions in a row. A search that needs more sets
// PlainOverBudget and counts as no match; a run that set it says nothing.
constexpr long PLAIN_SEARCH_CALLS = 250'000;
extern bool PlainOverBudget;

}  // namespace vortle
