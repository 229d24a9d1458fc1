#pragma once
// The matcher's working state and the types its modules share; used by
// regexp/match*.cc and by the reference interpreters in regexp/testing/,
// nowhere else. One state for the whole program: every search resets what
// it reads (StartSearch).
//
//   match.cc         the interpreter: pmatch and the operators, repetitions
//                    and alternations, nested calls through the table
//   match_first.cc   first tests: what a sequence needs where it starts
//   match_plan.cc    the analysis of a record's code into its PLAN: where
//                    calls repeat, their first tests and table rows
//   match_memo.cc    what searches remember: the table of calls within one
//                    search, the plans and failed searches of recent records
//   match_search.cc  the search entry points: which start positions run
//
// The small helpers that run per call of the interpreter or per search are
// defined here, inline, so that they are inlined where they are used.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp/regexp.h"

namespace regexp {

using CODE = const std::uint8_t*;

// One alternation at the top level and one in each of ten nested groups.
constexpr std::size_t OR_STACK_SIZE = 11;

struct PLAN;

// What a search works with besides its record and subject. StartSearch
// resets the part that belongs to one search.
struct MATCH_STATE {
  const char* MatchStart = nullptr;  // set by the last OP_SET_START run
  const char* MatchEnd = nullptr;    // set by the last OP_SET_END run
  // Continuations of the alternations being matched, innermost on top;
  // RestOfPattern is always the top entry.
  std::array<CODE, OR_STACK_SIZE> OrStack{};
  std::int16_t OrDepth = 0;
  CODE RestOfPattern = nullptr;
  CODE CodeEnd = nullptr;  // no code byte is read at or past this
  // The subject's terminating NUL where the search knows it, else null.
  const char* SubjectEnd = nullptr;
  int CallDepth = 0;
  bool Plain = false;  // no shortcuts: the reference that tests compare with
  // Calls of pmatch the plain interpreter may still make; when they run
  // out, the search ends as if the code were illegal (tests only).
  long PlainCalls = 0;
  // The plan of the code re_match runs, null for code of another layout
  // and for the plain interpreter; and Buffer[0] of the record searched.
  const PLAN* Plan = nullptr;
  CODE Code = nullptr;
  // Numbers the searches that learnt something, so that what one search
  // learnt about its subject is never taken for a later one's.
  std::uint32_t Generation = 1;
  // How many times each marker has been written in this search, by running
  // it or by replaying a remembered call.
  std::uint32_t StartWrites = 0, EndWrites = 0;
  // The search has written to the table: entries, runs or failures.
  bool Learnt = false;
  // Failed searches are neither looked up nor remembered (benchmarks).
  bool Unremembered = false;
};

extern MATCH_STATE M;  // defined in match.cc

constexpr bool IsWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_';
}
constexpr bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

// Whether the `length` bytes at `piece` are one byte-consuming operator
// closed by OP_PIECE_END: each repetition then consumes exactly one byte,
// with no marker and no choice inside.
inline bool IsSingleByteAtom(CODE piece, int length) {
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

// How many of the `most` bytes at `p` are `literal`, counted from the
// first; no byte beyond them is read. Eight at a time: a line of dashes in
// a few steps.
inline std::size_t LiteralRun(const char* p, std::size_t most, char literal) {
  std::size_t count = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const std::uint64_t all =
      0x0101010101010101ULL * static_cast<unsigned char>(literal);
  for (; count + 8 <= most; count += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + count, sizeof word);
    if (const std::uint64_t differ = word ^ all; differ != 0)
      return count + static_cast<std::size_t>(__builtin_ctzll(differ) / 8);
  }
  // The rest in the one word that ends at the last byte, whose bytes in
  // front of the rest are known to match.
  if (count < most && most >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + most - 8, sizeof word);
    const std::uint64_t differ = (word ^ all) >> (8 * (8 - (most - count)));
    return differ != 0
               ? count + static_cast<std::size_t>(__builtin_ctzll(differ) / 8)
               : most;
  }
#endif
  while (count < most && p[count] == literal) ++count;
  return count;
}

// ---- First tests ----------------------------------------------------------

// Positions that the first operator of a sequence rules out. There the
// sequence fails on its first test, before any marker runs and before any
// illegal code is met, so not running it gives the same result.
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

  // Whether the sequence may succeed at `l` of the subject `string`.
  bool Passes(const char* l, const char* string) const {
    if (Bol && l != string && !IsLineEnd(static_cast<unsigned char>(l[-1])))
      return false;
    return !UseSet || Has(static_cast<unsigned char>(*l));
  }
};

// Describes what the sequence at `c` needs at its start position. False
// when it cannot tell, so every position must be tried. Accepts only code
// that the matcher would run without an error up to that first test, with
// `alt_depth` alternations open when the sequence starts.
bool FirstTest(CODE c, START_FILTER& f, int depth, int alt_depth);

// ---- Direct tests ----------------------------------------------------------
//
// match_direct.cc turns code whose repetitions never give a byte back into
// steps that run without the interpreter (see there for the shapes).

inline bool HasByte(const std::array<std::uint8_t, 32>& set, unsigned char c) {
  return (set[c >> 3] >> (c & 7)) & 1u;
}
inline void AddByte(std::array<std::uint8_t, 32>& set, unsigned char c) {
  set[c >> 3] = static_cast<std::uint8_t>(set[c >> 3] | (1u << (c & 7)));
}
// The bytes OP_ANY passes.
extern const std::array<std::uint8_t, 32> AnyByte;

enum DIRECT_KIND : std::uint8_t {
  D_BYTE,         // one byte of Set
  D_RUN,          // Min to Max bytes of Set, as many as there are
  D_EOL,          // a line end, or the subject's end
  D_EOL_RUN,      // Min to Max line ends, as many as there are
  D_MARK_START,   // OP_SET_START
  D_MARK_END,     // OP_SET_END
  D_ALT,          // Min branches from Branch[]; the rest from Next
  D_JUMP,         // a branch's end: on at Next
  D_FIND_TO_EOL,  // ".*", the Min D_BYTE steps behind, ".*$"
  D_FIND_LAST,    // ".*", the Min D_BYTE steps behind; nothing can fail then
  D_END,
};
constexpr std::uint8_t MARK_START = 1, MARK_END = 2;
constexpr std::size_t MAX_DIRECT_BRANCHES = 8;
constexpr int MAX_DIRECT_DEPTH = 4;

struct DIRECT_STEP {
  DIRECT_KIND Kind = D_END;
  std::uint8_t Min = 0, Max = 0;
  // D_RUN, D_EOL_RUN: the markers the rest writes, where it fails at once,
  // at each count given back.
  std::uint8_t Marks = 0;
  std::uint8_t Next = 0;
  int Literal = -1;  // D_RUN of one byte exactly: that byte
  std::array<std::uint8_t, MAX_DIRECT_BRANCHES> Branch{};
  std::array<std::uint8_t, 32> Set{};
};

struct DIRECT {
  bool Usable = false;
  bool Bol = false;  // the code begins with OP_BOL
  std::size_t Count = 0;
  std::array<DIRECT_STEP, CODE_SIZE> Steps{};
};

// Whether re_match may run the direct steps of code that has them; tests
// turn it off to compare.
extern bool DirectTests;

// The direct steps of `code`, a record's code area; false (and Usable
// false) for code of any other shape.
bool MakeDirect(CODE code, DIRECT& direct);

// Runs the steps at start position `l` of the subject `s`: the end of the
// match, or null, with the markers written as the interpreter writes them.
const char* DirectAttempt(const DIRECT& direct, const char* l, const char* s);

// The line prefixes of the direct steps (at most test.Prefix.size(), each
// of at most LINE_PREFIX::Runs.size() runs) into `test`; none when the
// steps begin otherwise.
void LinePrefixes(const DIRECT& direct, FIRST_TEST& test);

// ---- The table of calls ---------------------------------------------------
//
// match_plan.cc says what an entry stands for, which code positions get
// rows, and the bound on a search's work this gives.

// The longest subject the splitter searches: five lines of 2049 bytes and
// the NUL. Longer subjects are remembered only up to here.
constexpr std::size_t MEMO_SUBJECT = 5 * 2049 + 1;

// Rows of MEMO_SUBJECT entries. 40 are enough for any compiled pattern
// without markers (match_plan.cc says why); the rest leave room for marker
// positions.
constexpr std::size_t MEMO_ROWS = 48;

// An entry: UNKNOWN, FAILED, or 1 + the offset of the end of a success.
// Marker rows hold 1 + the offset last written, or 0 for none.
constexpr std::uint16_t UNKNOWN = 0;
constexpr std::uint16_t FAILED = 0xFFFF;
static_assert(MEMO_SUBJECT < FAILED);

constexpr std::size_t MAX_FILTERS = 64;

// What the analysis found at one code position where pmatch is called.
struct POINT {
  std::int8_t Row = -1;     // its first table row, or none
  std::int8_t Filter = -1;  // its first test in PLAN::Filters, or none
  bool Markers = false;     // a call from here may run a marker
};
static_assert(MEMO_ROWS <= 127);

// The analysis of one record's code.
struct PLAN {
  bool Layout = false;   // the code keeps the compiler's layout
  bool Bounded = false;  // and every position that needs a row has one
  int Rows = 0;          // table rows in use
  std::array<POINT, CODE_SIZE> At{};
  std::array<START_FILTER, MAX_FILTERS> Filters{};
};
static_assert(MAX_FILTERS <= 127);

// Works out the plan of `code`, a record's code area: Layout only for code
// in the compiler's layout, then first tests and rows for its call
// positions.
void MakePlan(CODE code, PLAN& plan);

// Bytes [From, To) of the subject pass a repeated single byte test, and the
// byte at To fails it if Ended: how far a repetition from a position inside
// can go, without reading the bytes again.
struct RUN {
  std::uint32_t Generation = 0;
  std::ptrdiff_t From = 0, To = 0;
  bool Ended = false;
};

// The rest behind a repetition fails at every position from Low to High
// (none when Low > High). Kept only for rests that run no marker: skipping
// them writes nothing. All zero to begin with, so that the table needs no
// initialised data: a generation other than the search's means nothing is
// known.
struct FAILURES {
  std::uint32_t Generation = 0;
  std::ptrdiff_t Low = 0, High = 0;
};

// What the current search has learnt about its subject. Entries start
// UNKNOWN and are cleared again when the search ends: the touched ones
// when they fit in Touched, otherwise the rows in use. Runs and Failures
// are tagged with the search's generation instead.
struct TABLE {
  std::array<std::uint16_t, MEMO_ROWS * MEMO_SUBJECT> Entries{};
  std::array<std::uint32_t, 1024> Touched{};  // entry index, MARKER_ROWS
  std::size_t TouchedCount = 0;
  bool Overflowed = false;
  std::array<RUN, CODE_SIZE> Runs{};           // by the piece's code position
  std::array<FAILURES, CODE_SIZE> Failures{};  // by the rest's position
};
constexpr std::uint32_t MARKER_ROWS = 0x80000000u;  // two rows follow
static_assert(MEMO_ROWS * MEMO_SUBJECT < MARKER_ROWS);

extern TABLE Table;  // defined in match_memo.cc

// Notes that the entry at `index` was written (with its two marker rows
// when `markers`), so that Forget clears it.
inline void Touch(std::size_t index, bool markers) {
  M.Learnt = true;
  if (Table.TouchedCount == Table.Touched.size()) {
    Table.Overflowed = true;
    return;
  }
  Table.Touched[Table.TouchedCount++] =
      static_cast<std::uint32_t>(index) | (markers ? MARKER_ROWS : 0);
}

// Forgets what the search just ended learnt, `plan` being its code's: the
// entries it wrote go back to UNKNOWN, and the next search gets a new
// generation.
inline void Forget(const PLAN* plan) {
  if (Table.Overflowed) {
    std::fill_n(Table.Entries.begin(),
                static_cast<std::size_t>(plan->Rows) * MEMO_SUBJECT, UNKNOWN);
  } else {
    for (std::size_t i = 0; i < Table.TouchedCount; ++i) {
      const std::uint32_t index = Table.Touched[i] & ~MARKER_ROWS;
      Table.Entries[index] = UNKNOWN;
      if (Table.Touched[i] & MARKER_ROWS) {
        Table.Entries[index + MEMO_SUBJECT] = UNKNOWN;
        Table.Entries[index + 2 * MEMO_SUBJECT] = UNKNOWN;
      }
    }
  }
  Table.TouchedCount = 0;
  Table.Overflowed = false;
  M.Learnt = false;
  if (++M.Generation == 0) {
    // Tags of four billion searches ago would look current again.
    for (RUN& run : Table.Runs) run.Generation = 0;
    for (FAILURES& known : Table.Failures) known.Generation = 0;
    M.Generation = 1;
  }
}

// Writes the markers as the remembered call at `entry` left them.
inline void Replay(const std::uint16_t* entry, const char* string) {
  if (entry[MEMO_SUBJECT] != 0) {
    M.MatchStart = string + (entry[MEMO_SUBJECT] - 1);
    ++M.StartWrites;
  }
  if (entry[2 * MEMO_SUBJECT] != 0) {
    M.MatchEnd = string + (entry[2 * MEMO_SUBJECT] - 1);
    ++M.EndWrites;
  }
}

// 1 + the offset of `position` in `string`, or 0 when it lies beyond what
// an entry can hold.
inline std::uint16_t EntryOf(const char* position, const char* string) {
  const std::size_t offset = static_cast<std::size_t>(position - string);
  return offset < MEMO_SUBJECT ? static_cast<std::uint16_t>(offset + 1) : 0;
}

// ---- The failure memory and the code cache --------------------------------

// A search that failed, by what it depended on: the subject from where its
// start positions began to the NUL, and the kind of byte in front. Nothing
// else is read: every attempt starts there or later and reads forward,
// looking back one byte at most, and the table of calls only saves work.
// The same text fails again, however it came to be there: the splitter
// searches a separator line, then the line with a blank one behind it, in
// every article.
constexpr std::size_t TAIL_SIZE = 256;
struct FAILED_SEARCH {
  std::uint8_t Before = 0;   // a BEFORE_KIND
  std::uint16_t Length = 0;  // of Text; 0 for a slot not in use
  std::uint16_t Tried = 0;   // *tried, as an offset into Text
  std::array<char, TAIL_SIZE> Text;
};
constexpr std::size_t FAILED_SEARCHES = 8;

// What the byte in front of the first start position is to the code: the
// subject's start and a line end count alike for every operator.
enum BEFORE_KIND : std::uint8_t { LINE_START = 1, WORD_BYTE, OTHER_BYTE };

// The BEFORE_KIND of the byte in front of `from` in the subject `s`.
inline BEFORE_KIND BeforeKind(const char* s, const char* from) {
  if (from == s || IsLineEnd(static_cast<unsigned char>(from[-1])))
    return LINE_START;
  return IsWordChar(static_cast<unsigned char>(from[-1])) ? WORD_BYTE
                                                          : OTHER_BYTE;
}

// The start filter and the plan of each of the last few records searched,
// with a copy of the code they were worked out from, so that a record
// recompiled or changed by hand is analysed afresh.
struct CODE_CACHE_ENTRY {
  const regex_t* Record = nullptr;
  std::array<std::uint8_t, CODE_SIZE> Code{};
  bool Usable = false;
  START_FILTER Filter;
  const PLAN* Plan = nullptr;  // in Plans; null for code of another layout
  // In Directs; null for code that needs the interpreter.
  const DIRECT* Direct = nullptr;
  // Failed searches of this code, replaced in turn.
  std::array<FAILED_SEARCH, FAILED_SEARCHES> Failed;
  std::size_t NextFailed = 0;

  // The remembered failure of a search of the `length` bytes at `from`.
  const FAILED_SEARCH* FailureOf(std::uint8_t before, const char* from,
                                 std::size_t length) const {
    for (const FAILED_SEARCH& f : Failed) {
      if (f.Length == length && f.Before == before &&
          std::memcmp(f.Text.data(), from, length) == 0)
        return &f;
    }
    return nullptr;
  }

  void RememberFailure(std::uint8_t before, const char* from,
                       std::size_t length, const char* tried) {
    FAILED_SEARCH& f = Failed[NextFailed];
    NextFailed = (NextFailed + 1) % Failed.size();
    f.Before = before;
    f.Length = static_cast<std::uint16_t>(length);
    f.Tried = static_cast<std::uint16_t>(tried - from);
    std::memcpy(f.Text.data(), from, length);
  }
};
static_assert(TAIL_SIZE < UINT16_MAX);
// Records searched in turn: a run may take a dozen patterns by turns (the
// digest test, each layout's breaks and closing), and a record new to the
// cache costs more than a search.
constexpr std::size_t CODE_CACHE_ENTRIES = 16;
extern std::array<CODE_CACHE_ENTRY, CODE_CACHE_ENTRIES>
    CodeCache;  // defined in match_memo.cc

// Analyses the code of `buffer` into the next cache entry, in place of the
// oldest; needs M.CodeEnd set for it.
CODE_CACHE_ENTRY& Analyse(const regex_t* buffer);

// The cache entry of `buffer` as its code stands now.
inline CODE_CACHE_ENTRY& AnalysisOf(const regex_t* buffer) {
  const std::uint8_t* code = buffer->Buffer.data();
  for (CODE_CACHE_ENTRY& e : CodeCache) {
    if (e.Record == buffer && std::memcmp(e.Code.data(), code, CODE_SIZE) == 0)
      return e;
  }
  return Analyse(buffer);
}

// ---- The interpreter and the search ---------------------------------------

// Compiled code nests one call per operator at most, and every nested call
// starts further on in the 128-byte code; deeper nesting means the code was
// not made by the compiler.
constexpr int MAX_CALL_DEPTH = 2 * static_cast<int>(CODE_SIZE) + 8;

// Marks the code as not the compiler's: an illegal code.
inline const char* IllegalCode(regex_t* buffer) {
  buffer->Error = 2;
  return nullptr;
}

// Runs the operators of the sequence at `pattern` from `line` on, without
// counting the call: only through EnterSequence. Defined in match.cc.
const char* MatchSequence(const char* line, CODE pattern, const char* string,
                          regex_t* buffer);

// One call of the code, as pmatch makes it: counted against the depth and
// the plain interpreter's budget, then run. Inline, so that the search
// runs it at each start position without a call. The interpreter's own
// calls go through pmatch, which the compiler inlines within match.cc;
// giving them this inline body instead changes what it inlines there, and
// the interpreter's speed with it.
inline const char* EnterSequence(const char* line, CODE pattern,
                                 const char* string, regex_t* buffer) {
  if (M.CallDepth == MAX_CALL_DEPTH) return IllegalCode(buffer);
  if (M.Plain && --M.PlainCalls < 0) return IllegalCode(buffer);
  ++M.CallDepth;
  const char* end = MatchSequence(line, pattern, string, buffer);
  --M.CallDepth;
  return end;
}

// Matches the code sequence at `pattern` from `line` on; `string` is the
// whole subject. Returns where the sequence and its continuations ended,
// or null (with Error set to 2 on illegal code). Defined in match.cc.
const char* pmatch(const char* line, CODE pattern, const char* string,
                   regex_t* buffer);

// Clears the outcome of the last search and the matcher's state.
void StartSearch(regex_t* buffer);

// Tries every position from `from` to the terminating NUL, leftmost
// first, and reports the first match as re_match does.
int TryEveryPosition(regex_t* buffer, const char* s, const char* from);

}  // namespace regexp
