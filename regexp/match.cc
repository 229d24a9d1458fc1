// The matcher: a backtracking interpreter of the byte-code in continuation-
// passing style. An operator that offers choices matches the whole rest of
// its sequence itself, once per choice, and hands back the final end.
//
// Plain backtracking costs exponential time in the repetitions in a row:
// each one tries every count with the whole rest of the pattern behind it,
// and the rest does the same inside. re_match therefore remembers, for the
// length of one search, what a call of pmatch returned, and does not run
// the same call twice. See "The table of calls" in match_plan.cc for what a
// call depends on, when a remembered result stands for it, and the bound
// this gives. With M.Plain set this interpreter runs without shortcuts:
// re_match_plain (testing/match_reference.cc) keeps it as the reference.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

MATCH_STATE M;

namespace {

constexpr std::size_t MAX_REPEAT = 256;

// ASCII alone: the locale must not change what a pattern matches.
constexpr unsigned char ToLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Whether the subject byte `ch` passes the test of the one-byte operator
// `op` whose operands start at `operand`. None of them passes the NUL.
// Every byte a pattern reads goes through here: no call.
[[gnu::always_inline]] inline bool ByteMatches(std::uint8_t op, CODE operand,
                                               unsigned char ch) {
  switch (op) {
    // The operand byte, exactly.
    case OP_CHAR:
      return ch != '\0' && ch == *operand;
    // The operand letter in either case.
    case OP_CHAR_NOCASE:
      return ch != '\0' && ToLower(ch) == *operand;
    // Any byte but a line end.
    case OP_ANY:
      return ch != '\0' && !IsLineEnd(ch);
    // A byte whose bit is set in the 32-byte bitmap.
    case OP_CLASS:
      return ch != '\0' && (operand[ch >> 3] & (1u << (ch & 7))) != 0;
    // A letter, a digit or '_'.
    case OP_WORD_CHAR:
      return IsWordChar(ch);
    // Anything but a word character and a line end.
    case OP_NON_WORD_CHAR:
      return ch != '\0' && !IsWordChar(ch) && !IsLineEnd(ch);
    default:
      return false;
  }
}

// pmatch for the call position `point` of the code at `c`, answered from
// the table when the same call has been run before in this search.
const char* Remembered(const char* line, CODE c, const POINT& point,
                       const char* string, regex_t* buffer) {
  const std::size_t position = static_cast<std::size_t>(line - string);
  if (point.Row < 0 || position >= MEMO_SUBJECT) {
    return pmatch(line, c, string, buffer);
  }
  const std::size_t index =
      static_cast<std::size_t>(point.Row) * MEMO_SUBJECT + position;
  std::uint16_t* entry = &Table.Entries[index];
  if (*entry != UNKNOWN) {
    if (point.Markers) Replay(entry, string);
    return *entry == FAILED ? nullptr : string + (*entry - 1);
  }

  const std::uint32_t starts = M.StartWrites, ends = M.EndWrites;
  const char* end = pmatch(line, c, string, buffer);
  if (buffer->Error != 0) return end;
  const std::uint16_t result = end != nullptr ? EntryOf(end, string) : FAILED;
  if (result == 0) return end;
  if (point.Markers) {
    std::uint16_t start = 0, stop = 0;
    if (M.StartWrites != starts && (start = EntryOf(M.MatchStart, string)) == 0)
      return end;
    if (M.EndWrites != ends && (stop = EntryOf(M.MatchEnd, string)) == 0)
      return end;
    entry[MEMO_SUBJECT] = start;
    entry[2 * MEMO_SUBJECT] = stop;
  }
  *entry = result;
  Touch(index, point.Markers);
  return end;
}

// pmatch of the code at `c` as a nested call: refused by its first test,
// answered from the table, or run.
const char* Call(const char* line, CODE c, const char* string,
                 regex_t* buffer) {
  if (M.Plan == nullptr) return pmatch(line, c, string, buffer);
  const POINT& point = M.Plan->At[static_cast<std::size_t>(c - M.Code)];
  if (point.Filter >= 0 &&
      !M.Plan->Filters[static_cast<std::size_t>(point.Filter)].Passes(line,
                                                                      string)) {
    return nullptr;
  }
  if (point.Row < 0) return pmatch(line, c, string, buffer);
  return Remembered(line, c, point, string, buffer);
}

// ---- Operators ------------------------------------------------------------

void PushOr(CODE rest) {
  M.OrStack[M.OrDepth++] = rest;
  M.RestOfPattern = rest;
}

void PopOr() {
  --M.OrDepth;
  M.RestOfPattern = M.OrDepth > 0 ? M.OrStack[M.OrDepth - 1] : nullptr;
}

// The first offset from `from` on, below `limit`, whose byte fails the
// single byte test at `piece`, or `limit`.
std::ptrdiff_t ScanRun(CODE piece, std::ptrdiff_t from, std::ptrdiff_t limit,
                       const char* string) {
  std::ptrdiff_t to = from;
  // A literal byte, the common case, gets its own loop; the NUL never
  // matches.
  if (piece[0] == OP_CHAR) {
    const char literal = static_cast<char>(piece[1]);
    if (literal == '\0') return to;
    // As far as the subject is known to reach, a word at a time.
    if (M.SubjectEnd != nullptr) {
      const std::ptrdiff_t known = std::min(limit, M.SubjectEnd - string);
      if (known > to) {
        to += static_cast<std::ptrdiff_t>(LiteralRun(
            string + to, static_cast<std::size_t>(known - to), literal));
        if (to < known) return to;
      }
    }
    while (to < limit && string[to] == literal) ++to;
    return to;
  }
  while (to < limit && ByteMatches(piece[0], piece + 1,
                                   static_cast<unsigned char>(string[to]))) {
    ++to;
  }
  return to;
}

// How many bytes from offset `from` of the subject pass the single byte
// test at `piece`, up to `high`; what an earlier repetition of the same
// piece read in this search is not read again.
std::ptrdiff_t RunLength(CODE piece, std::ptrdiff_t from, int high,
                         const char* string) {
  M.Learnt = true;
  RUN& run = Table.Runs[static_cast<std::size_t>(piece - M.Code)];
  const std::ptrdiff_t limit = from + high;
  std::ptrdiff_t to = from;
  if (run.Generation == M.Generation && from <= run.To) {
    if (from >= run.From) {
      to = run.To;
    } else {
      // A repetition tried from further back, as the rests of an enclosing
      // repetition are: read up to the known run.
      to = ScanRun(piece, from, std::min(limit, run.From), string);
      if (to == limit) return high;
      if (to == run.From) {
        run.From = from;
        to = run.To;
      } else {
        run.From = from;
        run.To = to;
        run.Ended = true;
      }
    }
  } else {
    run.Generation = M.Generation;
    run.From = from;
    run.To = from;
    run.Ended = false;
  }
  if (!run.Ended && to < limit) {
    to = ScanRun(piece, to, limit, string);
    if (to < limit) run.Ended = true;
    run.To = to;
  }
  return std::min<std::ptrdiff_t>(to - from, high);
}

// The last offset from `p` down to `low` where `filter` lets its sequence
// start, or low - 1.
std::ptrdiff_t LastPassing(const START_FILTER& filter, std::ptrdiff_t low,
                           std::ptrdiff_t p, const char* string) {
  if (p < low) return low - 1;
  if (filter.UseSet && filter.Count <= 2 && !filter.Bol) {
    // One or two bytes, such as a letter in either case.
    std::ptrdiff_t last = low - 1;
    for (int i = 0; i < filter.Count; ++i) {
      const void* hit = memrchr(string + low, filter.Only[i],
                                static_cast<std::size_t>(p - low + 1));
      if (hit != nullptr) {
        last = std::max(last, static_cast<const char*>(hit) - string);
      }
    }
    return last;
  }
  for (; p >= low; --p) {
    if (filter.Passes(string + p, string)) return p;
  }
  return low - 1;
}

// Records that the rest fails at every offset from `low` to `high`, joined
// to what is known when the two touch, else in its place.
void NoteFailures(FAILURES& known, std::ptrdiff_t low, std::ptrdiff_t high) {
  if (low > high) return;
  if (known.Low <= known.High && low <= known.High + 1 &&
      high >= known.Low - 1) {
    known.Low = std::min(known.Low, low);
    known.High = std::max(known.High, high);
  } else {
    known.Low = low;
    known.High = high;
  }
}

// A repetition of a piece that consumes exactly one byte each time: count
// k ends at line + k, so the greedy count is the length of the run of
// passing bytes and the rest is tried from line + count down to line + low.
const char* RepeatByte(int low, int high, const char* line, CODE piece,
                       CODE rest, const char* string, regex_t* buffer) {
  const std::ptrdiff_t lowest = (line - string) + low;
  std::ptrdiff_t p =
      (line - string) + RunLength(piece, line - string, high, string);
  const std::size_t at = static_cast<std::size_t>(rest - M.Code);
  if (M.Plan == nullptr || (M.Plan->At[at].Markers && M.Plan->At[at].Row < 0 &&
                            M.Plan->At[at].Filter < 0)) {
    // Nothing known about the rest: each count tries it.
    for (; p >= lowest; --p) {
      const char* end = pmatch(string + p, rest, string, buffer);
      if (end != nullptr) return end;
      if (buffer->Error != 0) return nullptr;
    }
    return nullptr;
  }

  const POINT& point = M.Plan->At[at];
  const START_FILTER* filter =
      point.Filter >= 0
          ? &M.Plan->Filters[static_cast<std::size_t>(point.Filter)]
          : nullptr;
  FAILURES* known = point.Markers ? nullptr : &Table.Failures[at];
  if (known != nullptr && known->Generation != M.Generation) {
    known->Generation = M.Generation;
    known->Low = 1;
    known->High = 0;
  }
  const std::ptrdiff_t highest = p;
  while (p >= lowest) {
    if (known != nullptr && p >= known->Low && p <= known->High) {
      p = known->Low - 1;
      continue;
    }
    if (filter != nullptr) {
      // Down to the known failures at most, which the next round skips.
      std::ptrdiff_t stop = lowest;
      if (known != nullptr && known->Low <= known->High &&
          known->High >= lowest && known->High < p) {
        stop = known->High + 1;
      }
      const std::ptrdiff_t passing = LastPassing(*filter, stop, p, string);
      if (passing < stop) {
        p = stop - 1;
        continue;
      }
      p = passing;
    }
    const char* end = Remembered(string + p, rest, point, string, buffer);
    if (end != nullptr) {
      if (known != nullptr) NoteFailures(*known, p + 1, highest);
      return end;
    }
    if (buffer->Error != 0) return nullptr;
    --p;
  }
  if (known != nullptr) NoteFailures(*known, lowest, highest);
  return nullptr;
}

// Matches the piece behind the length byte at `pattern` between `low` and
// `high` times, greedily, then the rest of its sequence, giving repetitions
// back one at a time until the rest matches.
const char* DoBound(int low, int high, const char* line, CODE pattern,
                    const char* string, regex_t* buffer) {
  if (pattern >= M.CodeEnd) return IllegalCode(buffer);
  CODE piece = pattern + 1;
  CODE rest = piece + *pattern + 1;  // behind the piece's OP_PIECE_END
  if (rest > M.CodeEnd) return IllegalCode(buffer);
  if (!M.Plain && *pattern > 0 && M.CallDepth < MAX_CALL_DEPTH &&
      IsSingleByteAtom(piece, *pattern)) {
    // What pmatch would do for such a piece, without a call per byte.
    return RepeatByte(low, high, line, piece, rest, string, buffer);
  }

  std::array<const char*, MAX_REPEAT> Locs;
  int count = 0;
  // From this count on, every count of repetitions ends at the same place.
  int stuck = MAX_REPEAT;
  const char* p = line;
  while (count < high) {
    Locs[count] = p;
    const char* next = Call(p, piece, string, buffer);
    if (next == nullptr) break;
    ++count;
    if (next == p && !M.Plain) {
      // A repetition that consumed nothing is repeated from the same
      // position by the same code: each further one would succeed the
      // same way and write the same markers again, so count them at once.
      stuck = count - 1;
      count = high;
      break;
    }
    p = next;
  }
  if (buffer->Error != 0 || count < low) return nullptr;
  while (count >= low) {
    const char* end = Call(p, rest, string, buffer);
    if (end != nullptr) return end;
    if (buffer->Error != 0) return nullptr;
    // Fewer repetitions that ended at the same position would run the rest
    // from there again, failing the same way: skip them.
    if (count > stuck) count = stuck;
    do {
      --count;
    } while (count >= low && Locs[count] == p && !M.Plain);
    if (count >= low) p = Locs[count];
  }
  return nullptr;
}

// `pattern` stands at the branch count. Tries every branch, each followed by
// the rest of the pattern, and returns the furthest end any of them reached.
const char* MatchAlternation(const char* line, CODE pattern, const char* string,
                             regex_t* buffer) {
  if (pattern >= M.CodeEnd) return IllegalCode(buffer);
  int branches = *pattern;
  CODE rest = pattern + 1;
  for (int i = 0; i < branches; ++i) {
    if (rest >= M.CodeEnd) return IllegalCode(buffer);
    rest += 1 + *rest;
  }
  if (rest > M.CodeEnd) return IllegalCode(buffer);
  if (static_cast<std::size_t>(M.OrDepth) == M.OrStack.size()) {
    return IllegalCode(buffer);  // deeper than the compiler nests
  }

  PushOr(rest);
  const char* LongestMatch = line;
  bool MatchedBranch = false;
  CODE branch = pattern + 1;
  for (int i = 0; i < branches; ++i) {
    const char* end = pmatch(line, branch + 1, string, buffer);
    if (buffer->Error != 0) {
      PopOr();
      return nullptr;
    }
    if (end != nullptr) {
      MatchedBranch = true;
      if (end > LongestMatch) LongestMatch = end;
    }
    branch += 1 + *branch;
  }
  PopOr();
  return MatchedBranch ? LongestMatch : nullptr;
}

// The end of a branch: the rest of the pattern behind its alternation,
// matched with the enclosing alternation's continuation current.
const char* MatchAltEnd(const char* line, const char* string, regex_t* buffer) {
  if (M.OrDepth == 0) return IllegalCode(buffer);  // no alternation open
  CODE rest = M.RestOfPattern;
  PopOr();
  const char* end = Call(line, rest, string, buffer);
  PushOr(rest);
  if (buffer->Error != 0) return nullptr;
  return end;
}

}  // namespace

const char* MatchSequence(const char* line, CODE pattern, const char* string,
                          regex_t* buffer) {
  const char* l = line;
  CODE c = pattern;
  for (;;) {
    if (c >= M.CodeEnd) return IllegalCode(buffer);
    unsigned char ch = static_cast<unsigned char>(*l);
    switch (*c++) {
      // Success: the sequence, and every continuation, matched up to here.
      case OP_END:
      case OP_PIECE_END:
        return l;

      // Operators that consume one byte; operands are bounded first.
      case OP_CHAR:
        if (c >= M.CodeEnd) return IllegalCode(buffer);
        if (!ByteMatches(OP_CHAR, c, ch)) return nullptr;
        ++c;
        ++l;
        break;
      case OP_CHAR_NOCASE:
        if (c >= M.CodeEnd) return IllegalCode(buffer);
        if (!ByteMatches(OP_CHAR_NOCASE, c, ch)) return nullptr;
        ++c;
        ++l;
        break;
      case OP_CLASS:
        if (M.CodeEnd - c < 32) return IllegalCode(buffer);
        if (!ByteMatches(OP_CLASS, c, ch)) return nullptr;
        c += 32;
        ++l;
        break;
      case OP_ANY:
      case OP_WORD_CHAR:
      case OP_NON_WORD_CHAR:
        if (!ByteMatches(c[-1], c, ch)) return nullptr;
        ++l;
        break;

      // The start of the subject or of a line; consumes nothing.
      case OP_BOL:
        if (l != string && !IsLineEnd(static_cast<unsigned char>(l[-1]))) {
          return nullptr;
        }
        break;

      // The end of the subject, consuming nothing; or a line end, consumed
      // together with a different line-end character behind it.
      case OP_EOL:
        if (ch == '\0') break;
        if (!IsLineEnd(ch)) return nullptr;
        ++l;
        if (IsLineEnd(static_cast<unsigned char>(*l)) &&
            static_cast<unsigned char>(*l) != ch) {
          ++l;
        }
        break;

      // A word character here and none right before.
      case OP_WORD_START:
        if (!IsWordChar(ch)) return nullptr;
        if (l != string && IsWordChar(static_cast<unsigned char>(l[-1]))) {
          return nullptr;
        }
        break;

      // No word character here, and one right before.
      case OP_WORD_END:
        if (IsWordChar(ch) || l == string ||
            !IsWordChar(static_cast<unsigned char>(l[-1]))) {
          return nullptr;
        }
        break;

      // Markers: kept whatever becomes of the path that ran them.
      case OP_SET_START:
        M.MatchStart = l;
        ++M.StartWrites;
        break;
      case OP_SET_END:
        M.MatchEnd = l;
        ++M.EndWrites;
        break;

      // Repetitions match the rest of the sequence themselves.
      case OP_STAR:
        return DoBound(0, 255, l, c, string, buffer);
      case OP_PLUS:
        return DoBound(1, 255, l, c, string, buffer);
      case OP_QUESTION:
        return DoBound(0, 1, l, c, string, buffer);
      case OP_BOUND:
        if (M.CodeEnd - c < 2) return IllegalCode(buffer);
        return DoBound(c[0], c[1], l, c + 2, string, buffer);

      case OP_ALT:
        return MatchAlternation(l, c, string, buffer);
      case OP_ALT_END:
        return MatchAltEnd(l, string, buffer);

      default:
        return IllegalCode(buffer);
    }
  }
}

const char* pmatch(const char* line, CODE pattern, const char* string,
                   regex_t* buffer) {
  return EnterSequence(line, pattern, string, buffer);
}

}  // namespace regexp
