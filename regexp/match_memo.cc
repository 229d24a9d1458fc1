// What searches remember. Within one search, the table of calls: what each
// call of pmatch gave, the runs of repeated bytes read, the positions where
// a rest is known to fail; cleared when the search ends. Across searches,
// the code cache: the first test and the plan of each of the last few
// records searched, and the searches of their code that failed. Here are
// the memory itself and the analysis of a record new to the cache; what
// reads and writes it per call or per search is inline in match_state.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

TABLE Table;

std::array<CODE_CACHE_ENTRY, CODE_CACHE_ENTRIES> CodeCache;

namespace {

std::array<PLAN, CODE_CACHE_ENTRIES> Plans;  // by the index of the cache entry
std::array<DIRECT, CODE_CACHE_ENTRIES> Directs;  // the same
std::size_t NextCacheEntry = 0;

}  // namespace

// Seldom run, and kept out of the searches' way.
[[gnu::noinline]] CODE_CACHE_ENTRY& Analyse(const regex_t* buffer) {
  const std::uint8_t* code = buffer->Buffer.data();
  PLAN& plan = Plans[NextCacheEntry];
  DIRECT& direct = Directs[NextCacheEntry];
  CODE_CACHE_ENTRY& e = CodeCache[NextCacheEntry];
  NextCacheEntry = (NextCacheEntry + 1) % CodeCache.size();
  e.Record = buffer;
  std::memcpy(e.Code.data(), code, CODE_SIZE);
  e.Filter = START_FILTER{};
  e.Usable = FirstTest(code, e.Filter, 0, 0);
  e.Filter.Finish();
  MakePlan(code, plan);
  e.Plan = plan.Layout ? &plan : nullptr;
  // Steps for the positions the first test lets through: only with one.
  e.Direct = e.Usable && MakeDirect(code, direct) ? &direct : nullptr;
  for (FAILED_SEARCH& f : e.Failed) f.Length = 0;
  e.NextFailed = 0;
  return e;
}

}  // namespace regexp
