// The search entry points: which start positions of the subject the code
// runs at, leftmost first, and what a search reports. Each search first
// looks its record up in the code cache and its text up among the failed
// searches (match_memo.cc).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

namespace {

// Reports the match found by pmatch at `l`.
int Matched(regex_t* buffer, const char* l, const char* end) {
  buffer->Start = M.MatchStart != nullptr ? M.MatchStart : l;
  buffer->End = M.MatchEnd != nullptr ? M.MatchEnd : end;
  return 1;
}

int NoMatch(regex_t* buffer) {
  buffer->Start = nullptr;
  buffer->End = nullptr;
  return 0;
}

// No match from `from` on; `*tried` stays the first position tried, or
// becomes the terminating NUL when the first test let none through.
int Exhausted(regex_t* buffer, const char* from, const char** tried) {
  if (*tried == nullptr) *tried = from + std::strlen(from);
  return NoMatch(buffer);
}

}  // namespace

void StartSearch(regex_t* buffer) {
  buffer->Start = nullptr;
  buffer->End = nullptr;
  M.MatchStart = nullptr;
  M.MatchEnd = nullptr;
  M.OrDepth = 0;
  M.CallDepth = 0;
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  M.Code = buffer->Buffer.data();
  M.Plan = nullptr;
  M.SubjectEnd = nullptr;
}

int TryEveryPosition(regex_t* buffer, const char* s, const char* from) {
  for (const char* l = from;; ++l) {
    const char* end = EnterSequence(l, buffer->Buffer.data(), s, buffer);
    if (end != nullptr) return Matched(buffer, l, end);
    if (*l == '\0' || buffer->Error != 0) return NoMatch(buffer);
  }
}

namespace {

// Finds, from a given position on, the next occurrence of any of the at
// most two bytes of a small set, remembering how far each byte was searched.
class SET_SCAN {
 public:
  explicit SET_SCAN(const START_FILTER& f) : f_(f) {}
  // The first position at or after `from` holding a byte of the set, or
  // null when there is none before the NUL.
  const char* From(const char* from) {
    // One byte, the common case: nothing to remember.
    if (f_.Count == 1) return std::strchr(from, f_.Only[0]);
    const char* best = nullptr;
    for (int i = 0; i < f_.Count; ++i) {
      if (!done_[i] && (next_[i] == nullptr || next_[i] < from)) {
        next_[i] = std::strchr(from, f_.Only[i]);
        done_[i] = next_[i] == nullptr;
      }
      if (!done_[i] && (best == nullptr || next_[i] < best)) best = next_[i];
    }
    return best;
  }

 private:
  const START_FILTER& f_;
  std::array<const char*, 2> next_{};
  std::array<bool, 2> done_{};
};

// Tries the start positions from `from` on that the code's first test
// leaves, leftmost first, with the interpreter or the code's `direct`
// steps; `*tried` becomes the first of them, or the NUL.
int SearchFiltered(regex_t* buffer, const char* s, const char* from,
                   const START_FILTER& filter, const char** tried,
                   const DIRECT* direct) {
  CODE code = buffer->Buffer.data();
  *tried = nullptr;
  auto at_line_start = [s](const char* l) {
    return l == s || IsLineEnd(static_cast<unsigned char>(l[-1]));
  };
  auto attempt = [&](const char* l, int& result) {
    if (*tried == nullptr) *tried = l;
    const char* end = direct != nullptr ? DirectAttempt(*direct, l, s)
                                        : EnterSequence(l, code, s, buffer);
    if (end != nullptr) {
      result = Matched(buffer, l, end);
      return true;
    }
    if (buffer->Error != 0) {
      result = NoMatch(buffer);
      return true;
    }
    return false;
  };
  int result = 0;

  // Few bytes can start a match: jump from one to the next. Behind a line
  // start they are better found line by line: a line of dashes holds many.
  if (filter.UseSet && filter.Count <= 2 && !filter.Bol) {
    SET_SCAN scan(filter);
    for (const char* l = scan.From(from); l != nullptr; l = scan.From(l + 1)) {
      if (attempt(l, result)) return result;
    }
    return Exhausted(buffer, from, tried);  // the NUL is in no set
  }

  if (!filter.Bol) {
    for (const char* l = from; *l != '\0'; ++l) {
      if (!filter.Has(static_cast<unsigned char>(*l))) continue;
      if (attempt(l, result)) return result;
    }
    return Exhausted(buffer, from, tried);
  }

  // Line starts only: the subject's first byte and each byte behind a line
  // end, the terminating NUL included.
  const char* l = from;
  if (!at_line_start(l)) {
    l += std::strcspn(l, "\n\r");
    if (*l == '\0') return Exhausted(buffer, from, tried);
    ++l;
  }
  for (;; ++l) {
    if (!filter.UseSet || filter.Has(static_cast<unsigned char>(*l))) {
      if (attempt(l, result)) return result;
    }
    l += std::strcspn(l, "\n\r");
    if (*l == '\0') break;
  }
  return Exhausted(buffer, from, tried);
}

// `length`: how many bytes from `from` on precede the NUL, TAIL_SIZE + 1
// for any more than TAIL_SIZE.
int SearchFrom(regex_t* buffer, const char* s, const char* from,
               std::size_t length, const char** tried) {
  StartSearch(buffer);
  CODE_CACHE_ENTRY& cached = AnalysisOf(buffer);
  // An empty slot has length 0; the empty text is not worth remembering.
  const bool memo = length > 0 && length <= TAIL_SIZE &&
                    buffer->Error == 0 && !M.Unremembered;
  const std::uint8_t before = memo ? BeforeKind(s, from) : 0;
  if (memo) {
    if (const FAILED_SEARCH* f = cached.FailureOf(before, from, length)) {
      *tried = from + f->Tried;
      return 0;
    }
  }
  M.Plan = cached.Plan;
  if (length <= TAIL_SIZE) M.SubjectEnd = from + length;
  int found = 0;
  if (cached.Usable) {
    found = SearchFiltered(buffer, s, from, cached.Filter, tried,
                           DirectTests ? cached.Direct : nullptr);
  } else {
    // Without a first test every position is tried, this one first.
    *tried = from;
    found = TryEveryPosition(buffer, s, from);
  }
  if (M.Learnt) Forget(cached.Plan);
  M.Plan = nullptr;
  if (memo && found == 0 && buffer->Error == 0)
    cached.RememberFailure(before, from, length, *tried);
  return found;
}

}  // namespace

int re_match_from(regex_t* buffer, const char* s, const char* from,
                  const char** tried) {
  return SearchFrom(buffer, s, from, strnlen(from, TAIL_SIZE + 1), tried);
}

int re_match_from(regex_t* buffer, const char* s, const char* from,
                  const char* end, const char** tried) {
  const std::size_t length = static_cast<std::size_t>(end - from);
  return SearchFrom(buffer, s, from, length <= TAIL_SIZE ? length : TAIL_SIZE + 1,
                    tried);
}

FIRST_TEST re_first_test(const regex_t* buffer) {
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  const CODE_CACHE_ENTRY& cached = AnalysisOf(buffer);
  FIRST_TEST test;
  test.Known = cached.Usable;
  test.LineStart = cached.Usable && cached.Filter.Bol;
  test.UseSet = cached.Usable && cached.Filter.UseSet;
  test.Set = cached.Filter.Set;
  if (test.LineStart && cached.Direct != nullptr)
    LinePrefixes(*cached.Direct, test);
  else
    re_line_follows(test);
  return test;
}

int re_match(regex_t* buffer, const char* s) {
  const char* tried = nullptr;
  return re_match_from(buffer, s, s, &tried);
}

}  // namespace regexp
