#pragma once
// The window cutter without a shortcut, for tests and fuzz targets only:
// every line of the digest read and copied into the window, the whole
// window searched after every line with the plain interpreter. What the
// window cutter's passes over quiet lines, its partial searches and the
// matcher's memories must give, byte for byte.

#include "digest.h"

namespace vortle {

extern const DIGEST_CUTTER PlainWindowCutter;

// Calls of the plain interpreter one run may make, over all its searches:
// its cost is exponential in the repetitions in a row. A run that needs
// more sets PlainOverBudget, and what it wrote says nothing; its searches
// then count as no match.
constexpr long PLAIN_RUN_CALLS = 20'000'000;
extern bool PlainOverBudget;

// Readies the budget for a run: before each run of the plain cutter.
void StartPlainRun();

}  // namespace vortle
