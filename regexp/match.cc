// The matcher: a backtracking interpreter of the byte-code in continuation-
// passing style. An operator that offers choices matches the whole rest of
// its sequence itself, once per choice, and hands back the final end.
//
// Plain backtracking costs exponential time in the repetitions in a row:
// each one tries every count with the whole rest of the pattern behind it,
// and the rest does the same inside. re_match therefore remembers, for the
// length of one search, what a call of pmatch returned, and does not run
// the same call twice. See "The table of calls" below for what a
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
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time, as far as the subject is known to reach: a
    // line of dashes is read in a few steps.
    if (M.SubjectEnd != nullptr) {
      const std::ptrdiff_t known = std::min(limit, M.SubjectEnd - string);
      const std::uint64_t all =
          0x0101010101010101ULL * static_cast<unsigned char>(literal);
      for (; to + 8 <= known; to += 8) {
        std::uint64_t word;
        std::memcpy(&word, string + to, sizeof word);
        if (const std::uint64_t differ = word ^ all; differ != 0)
          return to + __builtin_ctzll(differ) / 8;
      }
    }
#endif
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

// ---- First tests -----------------------------------------------------------

bool FirstTest(CODE c, START_FILTER& f, int depth, int alt_depth) {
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
      if (FirstTest(c, next, depth + 1, alt_depth) && !next.Bol) f = next;
      f.Bol = true;
      return true;
    }
    case OP_STAR:
    case OP_QUESTION:
    case OP_PLUS:
    case OP_BOUND: {
      CODE length = c;
      bool optional = c[-1] != OP_PLUS;
      if (c[-1] == OP_BOUND) {
        if (M.CodeEnd - c < 3) return false;
        optional = c[0] == 0;
        length = c + 2;
      }
      if (length >= M.CodeEnd || length + *length + 2 > M.CodeEnd) return false;
      // At least one repetition must begin here.
      if (!optional) return FirstTest(length + 1, f, depth + 1, alt_depth);
      // Or none, and the rest begins here: a byte that neither the piece's
      // first test nor the rest's admits fails both, before either runs a
      // marker. (Their anchors would narrow it further.)
      START_FILTER piece, rest;
      if (!FirstTest(length + 1, piece, depth + 1, alt_depth) ||
          !FirstTest(length + *length + 2, rest, depth + 1, alt_depth) ||
          !piece.UseSet || !rest.UseSet) {
        return false;
      }
      f.UseSet = true;
      for (std::size_t i = 0; i < f.Set.size(); ++i) {
        f.Set[i] =
            static_cast<std::uint8_t>(f.Set[i] | piece.Set[i] | rest.Set[i]);
      }
      return true;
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
        if (!FirstTest(branch + 1, one, depth + 1, alt_depth)) return false;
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
          static_cast<std::size_t>(alt_depth + depth) >= M.OrStack.size())
        return false;
      f = all;
      return true;
    }
    default:
      return false;
  }
}

// ---- The table of calls ---------------------------------------------------
//
// What a call pmatch(line, c) returns, and what it leaves behind, depends
// on more than the pair (c, line): on the subject, on the continuations on
// OrStack that an OP_ALT_END behind c pops, on whether c lies in a piece of
// a repetition (whose OP_PIECE_END hands back to DoBound), on the call
// depth, and it may set Error or write the markers. For code that keeps the
// compiler's layout throughout (the plan's Layout: every sequence closed
// where its length says, no illegal byte before OP_END, alternations at
// most OR_STACK_SIZE deep) all but the last are fixed by c itself: the
// continuations an OP_ALT_END behind c reaches are those of the
// alternations around c, the enclosing piece is the one around c, no error
// can occur and every nested call starts further on in the code, so the
// depth stays below 128. Within one search the subject is fixed too. So the
// result of pmatch(line, c) is the same every time it is called in that
// search, and so is the sequence of marker writes it runs.
//
// Markers are kept whatever becomes of the path that runs them, so a call
// that is not run must still write them: an entry of a code position whose
// path may run a marker also keeps the last MatchStart and MatchEnd the
// call wrote (or that it wrote none), and answering from the entry writes
// them again. Nothing in a search reads the markers, so the last value
// written is all a later step could see. What markers still cost: a rest
// that may run one is never skipped over a range of positions known to
// fail, but looked up or run at each count, as each may write a marker.
//
// An entry therefore stands for the call while all of this holds: the
// same search (the same subject and record), code analysed as the
// compiler's layout, a call that ended with Error still 0, and positions
// (start, end, markers) below MEMO_SUBJECT. re_match clears what it wrote
// before it returns.
//
// Table rows belong to the code positions where calls repeat: the piece of
// a repetition (unless it is a single byte test, which DoBound runs in a
// loop of its own), the rest behind a repetition, and the continuation
// behind an alternation, each only when its code is not straight-line
// (without a repetition or an alternation on its way to the end). Branches
// need none: an alternation is entered at most once per run of the
// sequence that holds it; nor does the rest behind a repetition of a fixed
// count such as «-{30}», tried once per entry of the repetition.
//
// Bound. When every such position has a row (every pattern without markers
// gets one; a marker position needs three rows), each pair of a position
// and a subject position is run at most once per search. A search of n
// bytes (n < MEMO_SUBJECT) thus runs at most (P + 1) x (n + 1) sequences
// that are not answered from the table, for all start positions together:
// one attempt per start position and one run per pair of the P row
// positions and a subject position. Each run steps through at most the 128
// code bytes, and each repetition it reaches adds at most 255 calls of the
// piece and 256 of the rest, each answered from the table or a run of
// straight-line code. The cost is linear in n with a factor fixed by the
// code. Positions without a row (more than MEMO_ROWS rows needed, which
// takes markers) and positions of longer subjects beyond MEMO_SUBJECT are
// run by plain backtracking, whose cost there stays exponential in the
// repetitions in a row.
//
// P <= 40 for compiled code. With R repetitions and A alternations, the
// pieces that hold a repetition or an alternation give at most S - 1 row
// positions, S being the number of sequences closed by OP_END or
// OP_PIECE_END that hold one; the rests and continuations at most R + A -
// S, since behind the last repetition or alternation of each such sequence
// comes straight-line code. So P <= R + A - 1, and as a repetition takes
// three code bytes and an alternation six, R + A <= 125 / 3.

namespace {

// Reads a record's code as the compiler lays it out and works out its plan.
class ANALYSIS {
 public:
  ANALYSIS(CODE code, PLAN& plan) : Code(code), Plan(plan) {}

  void Run() {
    Plan = PLAN{};
    if (Read(0, OP_END, 0) < 0) return;
    Plan.Layout = true;
    Flags(0, -1);
    Assign();
  }

 private:
  static constexpr int SIZE = static_cast<int>(CODE_SIZE);
  // Kinds of positions where pmatch is called.
  enum : std::uint8_t {
    PIECE = 1,
    BYTE_PIECE = 2,
    REST = 4,
    FIXED_REST = 8,  // behind a repetition whose count is fixed
    CONTINUATION = 16
  };

  // Reads the sequence at `at` up to `terminator`, with `depth`
  // alternations around it. Returns the index behind the terminator, or -1
  // where the code departs from the layout.
  int Read(int at, std::uint8_t terminator, int depth) {
    for (;;) {
      if (at >= SIZE) return -1;
      const int op_at = at;
      AltDepth[op_at] = static_cast<std::int8_t>(depth);
      const std::uint8_t op = Code[at++];
      switch (op) {
        case OP_END:
        case OP_PIECE_END:
        case OP_ALT_END:
          return op == terminator ? at : -1;
        case OP_CHAR:
        case OP_CHAR_NOCASE:
          ++at;
          break;
        case OP_CLASS:
          at += 32;
          break;
        case OP_BOL:
        case OP_EOL:
        case OP_ANY:
        case OP_WORD_START:
        case OP_WORD_END:
        case OP_WORD_CHAR:
        case OP_NON_WORD_CHAR:
        case OP_SET_START:
        case OP_SET_END:
          break;
        case OP_STAR:
        case OP_PLUS:
        case OP_QUESTION:
        case OP_BOUND: {
          bool fixed = false;
          if (op == OP_BOUND) {
            if (at + 1 >= SIZE) return -1;
            fixed = Code[at] >= Code[at + 1];
            at += 2;
          }
          if (at >= SIZE) return -1;
          const int length = Code[at];
          const int piece = at + 1;
          const int rest = piece + length + 1;
          if (Read(piece, OP_PIECE_END, depth) != rest) return -1;
          Kind[piece] |=
              IsSingleByteAtom(Code + piece, length) ? BYTE_PIECE : PIECE;
          if (rest < SIZE) Kind[rest] |= fixed ? FIXED_REST : REST;
          at = rest;
          break;
        }
        case OP_ALT: {
          // Entering an alternation with every OrStack entry in use is an
          // error of the matcher's.
          if (depth >= static_cast<int>(OR_STACK_SIZE) || at >= SIZE) return -1;
          const int branches = Code[at++];
          for (int i = 0; i < branches; ++i) {
            if (at >= SIZE) return -1;
            const int behind = at + 1 + Code[at];
            if (Read(at + 1, OP_ALT_END, depth + 1) != behind) return -1;
            at = behind;
          }
          if (at < SIZE) Kind[at] |= CONTINUATION;
          break;
        }
        default:
          return -1;
      }
    }
  }

  // The number of code bytes of the operator at `p`, operands, pieces and
  // branches included. Only for code that Read accepted.
  int Length(int p) const {
    switch (Code[p]) {
      case OP_CHAR:
      case OP_CHAR_NOCASE:
        return 2;
      case OP_CLASS:
        return 33;
      case OP_STAR:
      case OP_PLUS:
      case OP_QUESTION:
        return 3 + Code[p + 1];
      case OP_BOUND:
        return 5 + Code[p + 3];
      case OP_ALT: {
        int at = p + 2;
        for (int i = 0; i < Code[p + 1]; ++i) at += 1 + Code[at];
        return at - p;
      }
      default:
        return 1;
    }
  }

  // Works out, for the suffix of a sequence from `p` on, whether a call
  // there may run a marker and whether its code is straight-line; an
  // OP_ALT_END of the sequence continues at `continuation`.
  void Flags(int p, int continuation) {
    const std::uint8_t op = Code[p];
    if (op == OP_END || op == OP_PIECE_END) {
      Markers[p] = false;
      Straight[p] = true;
      return;
    }
    if (op == OP_ALT_END) {
      // Read accepts it only in a branch, which has a continuation.
      const bool known = continuation >= 0;
      Markers[p] = !known || Markers[static_cast<std::size_t>(continuation)];
      Straight[p] = known && Straight[static_cast<std::size_t>(continuation)];
      return;
    }
    const int next = p + Length(p);
    Flags(next, continuation);
    bool markers = Markers[next];
    bool straight = Straight[next];
    switch (op) {
      case OP_SET_START:
      case OP_SET_END:
        markers = true;
        break;
      case OP_STAR:
      case OP_PLUS:
      case OP_QUESTION:
      case OP_BOUND: {
        const int piece = p + (op == OP_BOUND ? 4 : 2);
        Flags(piece, -1);
        markers = markers || Markers[piece];
        straight = false;
        break;
      }
      case OP_ALT: {
        int at = p + 2;
        for (int i = 0; i < Code[p + 1]; ++i) {
          Flags(at + 1, next);
          markers = markers || Markers[at + 1];
          at += 1 + Code[at];
        }
        straight = false;
        break;
      }
      default:
        break;
    }
    Markers[p] = markers;
    Straight[p] = straight;
  }

  // Gives each call position its first test and, where calls can repeat,
  // its table rows, in the order of the code.
  void Assign() {
    int filters = 0;
    bool bounded = true;
    for (int p = 0; p < SIZE; ++p) {
      if (Kind[p] == 0 || Kind[p] == BYTE_PIECE) continue;
      POINT& point = Plan.At[p];
      point.Markers = Markers[p];
      START_FILTER filter;
      if (filters < static_cast<int>(MAX_FILTERS) &&
          FirstTest(Code + p, filter, 0, AltDepth[p])) {
        filter.Finish();
        Plan.Filters[filters] = filter;
        point.Filter = static_cast<std::int8_t>(filters++);
      }
      // A repetition of a fixed count tries its rest once per entry, at
      // the one position its count reaches: such calls do not repeat.
      if (Straight[p] || Kind[p] == FIXED_REST) continue;
      const int rows = point.Markers ? 3 : 1;
      if (Plan.Rows + rows > static_cast<int>(MEMO_ROWS)) {
        bounded = false;
        continue;
      }
      point.Row = static_cast<std::int8_t>(Plan.Rows);
      Plan.Rows += rows;
    }
    Plan.Bounded = bounded;
  }

  CODE Code;
  PLAN& Plan;
  std::array<std::uint8_t, CODE_SIZE> Kind{};
  std::array<std::int8_t, CODE_SIZE> AltDepth{};
  std::array<bool, CODE_SIZE> Markers{};
  std::array<bool, CODE_SIZE> Straight{};
};

}  // namespace

void MakePlan(CODE code, PLAN& plan) { ANALYSIS(code, plan).Run(); }

// ---- What searches remember ------------------------------------------------

TABLE Table;

std::array<CODE_CACHE_ENTRY, 4> CodeCache;

namespace {

std::array<PLAN, 4> Plans;  // by the index of the cache entry
std::size_t NextCacheEntry = 0;

}  // namespace

// Seldom run, and kept out of the searches' way.
[[gnu::noinline]] CODE_CACHE_ENTRY& Analyse(const regex_t* buffer) {
  const std::uint8_t* code = buffer->Buffer.data();
  PLAN& plan = Plans[NextCacheEntry];
  CODE_CACHE_ENTRY& e = CodeCache[NextCacheEntry];
  NextCacheEntry = (NextCacheEntry + 1) % CodeCache.size();
  e.Record = buffer;
  std::memcpy(e.Code.data(), code, CODE_SIZE);
  e.Filter = START_FILTER{};
  e.Usable = FirstTest(code, e.Filter, 0, 0);
  e.Filter.Finish();
  MakePlan(code, plan);
  e.Plan = plan.Layout ? &plan : nullptr;
  for (FAILED_SEARCH& f : e.Failed) f.Length = 0;
  e.NextFailed = 0;
  return e;
}

// ---- Searching -------------------------------------------------------------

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
// leaves, leftmost first; `*tried` becomes the first of them, or the NUL.
int SearchFiltered(regex_t* buffer, const char* s, const char* from,
                   const START_FILTER& filter, const char** tried) {
  CODE code = buffer->Buffer.data();
  *tried = nullptr;
  auto at_line_start = [s](const char* l) {
    return l == s || IsLineEnd(static_cast<unsigned char>(l[-1]));
  };
  auto attempt = [&](const char* l, int& result) {
    if (*tried == nullptr) *tried = l;
    const char* end = EnterSequence(l, code, s, buffer);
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

}  // namespace

int re_match_from(regex_t* buffer, const char* s, const char* from,
                  const char** tried) {
  StartSearch(buffer);
  CODE_CACHE_ENTRY& cached = AnalysisOf(buffer);
  // An empty slot has length 0; the empty text is not worth remembering.
  const std::size_t length = strnlen(from, TAIL_SIZE + 1);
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
    found = SearchFiltered(buffer, s, from, cached.Filter, tried);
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

FIRST_TEST re_first_test(const regex_t* buffer) {
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  const CODE_CACHE_ENTRY& cached = AnalysisOf(buffer);
  FIRST_TEST test;
  test.Known = cached.Usable;
  test.LineStart = cached.Usable && cached.Filter.Bol;
  test.UseSet = cached.Usable && cached.Filter.UseSet;
  test.Set = cached.Filter.Set;
  return test;
}

int re_match(regex_t* buffer, const char* s) {
  const char* tried = nullptr;
  return re_match_from(buffer, s, s, &tried);
}

}  // namespace regexp
