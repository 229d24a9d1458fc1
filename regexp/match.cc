// The matcher: a backtracking interpreter of the byte-code in continuation-
// passing style. An operator that offers choices matches the whole rest of
// its sequence itself, once per choice, and hands back the final end.

#include <array>
#include <cstdint>
#include <cstring>

#include "regexp/match_internal.h"
#include "regexp/regexp.h"

namespace regexp {

namespace {

using CODE = const std::uint8_t*;

// One alternation at the top level and one in each of ten nested groups.
constexpr std::size_t OR_STACK_SIZE = 11;

// Compiled code nests one call per operator at most, and every nested call
// starts further on in the 128-byte code; deeper nesting means the code was
// not made by the compiler.
constexpr int MAX_CALL_DEPTH = 2 * static_cast<int>(CODE_SIZE) + 8;

constexpr std::size_t MAX_REPEAT = 256;

struct MATCH_STATE {
  const char* MatchStart = nullptr;  // set by the last OP_SET_START run
  const char* MatchEnd = nullptr;    // set by the last OP_SET_END run
  // Continuations of the alternations being matched, innermost on top;
  // RestOfPattern is always the top entry.
  std::array<CODE, OR_STACK_SIZE> OrStack{};
  std::int16_t OrDepth = 0;
  CODE RestOfPattern = nullptr;
  CODE CodeEnd = nullptr;  // no code byte is read at or past this
  int CallDepth = 0;
  bool Plain = false;  // no shortcuts: the reference that tests compare with
};

MATCH_STATE M;

constexpr bool IsWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_';
}
constexpr bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }
constexpr unsigned char ToLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

const char* pmatch(const char* line, CODE pattern, const char* string,
                   regex_t* buffer);

// Whether the subject byte `ch` passes the test of the one-byte operator
// `op` whose operands start at `operand`. None of them passes the NUL.
bool ByteMatches(std::uint8_t op, CODE operand, unsigned char ch) {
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

// Whether the `length` bytes at `piece` are one byte-consuming operator
// closed by OP_PIECE_END: each repetition then consumes exactly one byte,
// with no marker and no choice inside.
bool IsSingleByteAtom(CODE piece, int length) {
  if (piece[length] != OP_PIECE_END) return false;
  switch (piece[0]) {
    case OP_ANY:
    case OP_WORD_CHAR:
    case OP_NON_WORD_CHAR:
      return length == 1;
    case OP_CHAR:
    case OP_CHAR_NOCASE:
      return length == 2;
    case OP_CLASS:
      return length == 33;
    default:
      return false;
  }
}

// Marks the code as not the compiler's: an illegal code.
const char* IllegalCode(regex_t* buffer) {
  buffer->Error = 2;
  return nullptr;
}

void PushOr(CODE rest) {
  M.OrStack[M.OrDepth++] = rest;
  M.RestOfPattern = rest;
}

void PopOr() {
  --M.OrDepth;
  M.RestOfPattern = M.OrDepth > 0 ? M.OrStack[M.OrDepth - 1] : nullptr;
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

  std::array<const char*, MAX_REPEAT> Locs;
  int count = 0;
  // From this count on, every count of repetitions ends at the same place.
  int stuck = MAX_REPEAT;
  const char* p = line;
  if (!M.Plain && *pattern > 0 && M.CallDepth < MAX_CALL_DEPTH &&
      IsSingleByteAtom(piece, *pattern)) {
    // What pmatch would do for such a piece, without a call per byte. A
    // literal byte, the common case, gets its own loop.
    if (piece[0] == OP_CHAR) {
      char literal = static_cast<char>(piece[1]);
      while (count < high && *p == literal && literal != '\0') {
        Locs[count++] = p++;
      }
    } else {
      while (count < high &&
             ByteMatches(piece[0], piece + 1, static_cast<unsigned char>(*p))) {
        Locs[count++] = p++;
      }
    }
  } else {
    while (count < high) {
      Locs[count] = p;
      const char* next = pmatch(p, piece, string, buffer);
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
  }
  if (buffer->Error != 0 || count < low) return nullptr;
  while (count >= low) {
    const char* end = pmatch(p, rest, string, buffer);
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
  const char* end = pmatch(line, rest, string, buffer);
  PushOr(rest);
  if (buffer->Error != 0) return nullptr;
  return end;
}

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
      case OP_CHAR_NOCASE:
        if (c >= M.CodeEnd) return IllegalCode(buffer);
        if (!ByteMatches(c[-1], c, ch)) return nullptr;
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
        break;
      case OP_SET_END:
        M.MatchEnd = l;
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

// Matches the code sequence at `pattern` from `line` on; `string` is the
// whole subject. Returns where the sequence and its continuations ended.
const char* pmatch(const char* line, CODE pattern, const char* string,
                   regex_t* buffer) {
  if (M.CallDepth == MAX_CALL_DEPTH) return IllegalCode(buffer);
  ++M.CallDepth;
  const char* end = MatchSequence(line, pattern, string, buffer);
  --M.CallDepth;
  return end;
}

// Start positions that the first operator rules out. Skipping them gives
// the same result as trying them: there the code fails on its first test,
// before any marker runs and before any illegal code is met.
struct START_FILTER {
  bool Bol = false;     // only the start of the subject or behind a line end
  bool UseSet = false;  // only a byte whose bit is set (never the NUL)
  std::array<std::uint8_t, 32> Set{};

  void Add(unsigned char c) {
    if (c != '\0')
      Set[c >> 3] = static_cast<std::uint8_t>(Set[c >> 3] | (1u << (c & 7)));
  }
  bool Has(unsigned char c) const { return (Set[c >> 3] >> (c & 7)) & 1u; }

  // Lists the set's bytes in Only when there are at most two of them.
  int Count = 0;
  std::array<char, 2> Only{};
  void Finish() {
    Count = 0;
    for (int v = 1; v < 256; ++v) {
      if (!Has(static_cast<unsigned char>(v))) continue;
      if (Count < 2) Only[Count] = static_cast<char>(v);
      ++Count;
    }
  }
};

// Describes what the sequence at `c` needs at its start position. False
// when it cannot tell, so every position must be tried. Accepts only code
// that the matcher would run without an error up to that first test.
bool FirstTest(CODE c, START_FILTER& f, int depth) {
  if (depth > 4 || c >= M.CodeEnd) return false;
  switch (*c++) {
    case OP_CHAR:
      if (c >= M.CodeEnd) return false;
      f.UseSet = true;
      f.Add(*c);
      return true;
    case OP_CHAR_NOCASE: {
      if (c >= M.CodeEnd) return false;
      unsigned char letter = *c;
      f.UseSet = true;
      if (letter >= 'A' && letter <= 'Z') return true;  // nothing lowers to it
      f.Add(letter);
      if (letter >= 'a' && letter <= 'z')
        f.Add(static_cast<unsigned char>(letter - 32));
      return true;
    }
    case OP_CLASS:
      if (M.CodeEnd - c < 32) return false;
      f.UseSet = true;
      for (std::size_t i = 0; i < f.Set.size(); ++i) {
        f.Set[i] = static_cast<std::uint8_t>(f.Set[i] | c[i]);
      }
      f.Set[0] = static_cast<std::uint8_t>(f.Set[0] & ~1u);
      return true;
    case OP_WORD_CHAR:
      f.UseSet = true;
      for (int v = 1; v < 256; ++v) {
        if (IsWordChar(static_cast<unsigned char>(v)))
          f.Add(static_cast<unsigned char>(v));
      }
      return true;
    case OP_BOL: {
      // A byte test behind the anchor narrows the line starts further.
      START_FILTER next;
      if (FirstTest(c, next, depth + 1) && !next.Bol) f = next;
      f.Bol = true;
      return true;
    }
    case OP_PLUS:
    case OP_BOUND: {
      // At least one repetition must begin here.
      CODE length = c;
      if (c[-1] == OP_BOUND) {
        if (M.CodeEnd - c < 3 || c[0] == 0) return false;
        length = c + 2;
      }
      if (length >= M.CodeEnd || length + *length + 2 > M.CodeEnd) return false;
      return FirstTest(length + 1, f, depth + 1);
    }
    case OP_ALT: {
      // Every branch must fail at its first test.
      if (c >= M.CodeEnd) return false;
      int branches = *c;
      CODE branch = c + 1;
      START_FILTER all;
      for (int i = 0; i < branches; ++i) {
        if (branch >= M.CodeEnd || branch + 1 + *branch > M.CodeEnd)
          return false;
        START_FILTER one;
        if (!FirstTest(branch + 1, one, depth + 1)) return false;
        if (i > 0 &&
            (one.Bol != all.Bol || (one.Bol && one.UseSet != all.UseSet)))
          return false;
        all.Bol = one.Bol;
        all.UseSet = one.UseSet;
        for (std::size_t k = 0; k < all.Set.size(); ++k) {
          all.Set[k] = static_cast<std::uint8_t>(all.Set[k] | one.Set[k]);
        }
        branch += 1 + *branch;
      }
      if (branches == 0 ||
          static_cast<std::size_t>(M.OrDepth) + depth >= M.OrStack.size())
        return false;
      f = all;
      return true;
    }
    default:
      return false;
  }
}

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

// Clears the outcome of the last search and the matcher's state.
void StartSearch(regex_t* buffer) {
  buffer->Start = nullptr;
  buffer->End = nullptr;
  M.MatchStart = nullptr;
  M.MatchEnd = nullptr;
  M.OrDepth = 0;
  M.CallDepth = 0;
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
}

// Tries every position from the first byte to the terminating NUL,
// leftmost first.
int TryEveryPosition(regex_t* buffer, const char* s) {
  for (const char* l = s;; ++l) {
    const char* end = pmatch(l, buffer->Buffer.data(), s, buffer);
    if (end != nullptr) return Matched(buffer, l, end);
    if (*l == '\0' || buffer->Error != 0) return NoMatch(buffer);
  }
}

// The start filter of each of the last few records searched, with a copy
// of the code it was worked out from, so that a record recompiled or
// changed by hand is analysed afresh.
struct FILTER_CACHE_ENTRY {
  const regex_t* Record = nullptr;
  std::array<std::uint8_t, CODE_SIZE> Code{};
  bool Usable = false;
  START_FILTER Filter;
};
std::array<FILTER_CACHE_ENTRY, 4> FilterCache;
std::size_t NextCacheEntry = 0;

const FILTER_CACHE_ENTRY& FilterFor(const regex_t* buffer) {
  const std::uint8_t* code = buffer->Buffer.data();
  for (const FILTER_CACHE_ENTRY& e : FilterCache) {
    if (e.Record == buffer && std::memcmp(e.Code.data(), code, CODE_SIZE) == 0)
      return e;
  }
  FILTER_CACHE_ENTRY& e = FilterCache[NextCacheEntry];
  NextCacheEntry = (NextCacheEntry + 1) % FilterCache.size();
  e.Record = buffer;
  std::memcpy(e.Code.data(), code, CODE_SIZE);
  e.Filter = START_FILTER{};
  e.Usable = FirstTest(code, e.Filter, 0);
  e.Filter.Finish();
  return e;
}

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

}  // namespace

int re_match_plain(regex_t* buffer, const char* s) {
  StartSearch(buffer);
  M.Plain = true;
  int found = TryEveryPosition(buffer, s);
  M.Plain = false;
  return found;
}

int re_match(regex_t* buffer, const char* s) {
  StartSearch(buffer);
  const FILTER_CACHE_ENTRY& cached = FilterFor(buffer);
  if (!cached.Usable) return TryEveryPosition(buffer, s);
  const START_FILTER& filter = cached.Filter;
  CODE code = buffer->Buffer.data();

  auto at_line_start = [s](const char* l) {
    return l == s || IsLineEnd(static_cast<unsigned char>(l[-1]));
  };
  auto attempt = [&](const char* l, int& result) {
    const char* end = pmatch(l, code, s, buffer);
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

  if (filter.UseSet && filter.Count <= 2) {
    // Few bytes can start a match: jump from one to the next.
    SET_SCAN scan(filter);
    for (const char* l = scan.From(s); l != nullptr; l = scan.From(l + 1)) {
      if (filter.Bol && !at_line_start(l)) continue;
      if (attempt(l, result)) return result;
    }
    return NoMatch(buffer);  // the NUL is in no set
  }

  if (!filter.Bol) {
    for (const char* l = s; *l != '\0'; ++l) {
      if (!filter.Has(static_cast<unsigned char>(*l))) continue;
      if (attempt(l, result)) return result;
    }
    return NoMatch(buffer);
  }

  // Line starts only: the subject's first byte and each byte behind a line
  // end, the terminating NUL included.
  for (const char* l = s;; ++l) {
    if (!filter.UseSet || filter.Has(static_cast<unsigned char>(*l))) {
      if (attempt(l, result)) return result;
    }
    l += std::strcspn(l, "\n\r");
    if (*l == '\0') break;
  }
  return NoMatch(buffer);
}

}  // namespace regexp
