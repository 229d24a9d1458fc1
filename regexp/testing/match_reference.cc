// The reference interpreters: the matcher's own interpreter with every
// shortcut off (M.Plain), or with the failures of earlier searches
// forgotten, or in place of direct steps; whether a record's code has
// direct steps, and whether the table bounds a search of it.
// Tests, benchmarks and fuzz targets compare re_match with them.

#include "regexp/testing/match_reference.h"

#include <climits>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

int re_match_plain_within(regex_t* buffer, const char* s, long calls,
                          long* left) {
  StartSearch(buffer);
  M.Plain = true;
  M.PlainCalls = calls;
  int found = TryEveryPosition(buffer, s, s);
  M.Plain = false;
  if (left != nullptr) *left = M.PlainCalls;
  return M.PlainCalls < 0 ? -1 : found;
}

int re_match_plain(regex_t* buffer, const char* s) {
  return re_match_plain_within(buffer, s, LONG_MAX);
}

int re_match_unremembered(regex_t* buffer, const char* s) {
  M.Unremembered = true;
  const int found = re_match(buffer, s);
  M.Unremembered = false;
  return found;
}

int re_match_from_interpreted(regex_t* buffer, const char* s, const char* from,
                              const char** tried) {
  DirectTests = false;
  const int found = re_match_from(buffer, s, from, tried);
  DirectTests = true;
  return found;
}

bool HasDirectSteps(const regex_t* buffer) {
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  return AnalysisOf(buffer).Direct != nullptr;
}

bool IsSearchBounded(const regex_t* buffer) {
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  const PLAN* plan = AnalysisOf(buffer).Plan;
  return plan != nullptr && plan->Bounded;
}

}  // namespace regexp
