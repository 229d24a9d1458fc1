#pragma once
// The pattern engine: a one-pass compiler from pattern text into a short
// byte-code program, and a backtracking matcher that searches a string with
// it and never tries the same thing twice in one search. Nothing here
// allocates, prints or exits; errors are recorded in the record. The
// engine's working state is private to its modules.

#include <array>
#include <cstddef>
#include <cstdint>

namespace regexp {

// One compiled pattern, owned by the caller. It carries the outcome of the
// last compile (Error, ErrorLoc) and of the last search (Start, End).
struct re_pattern_buffer {
  std::int16_t Error = 0;       // 0, or an index into RegexpErrorText
  const char* Start = nullptr;  // the reported match, after a search
  const char* End = nullptr;    // just behind it; null whenever Start is
  std::int32_t ErrorLoc = 0;    // index in the pattern of a compile error
  std::array<std::uint8_t, 257> Buffer{};  // code; only the first 128 used
};
using regex_t = re_pattern_buffer;

// The compiler writes no byte at or beyond this index of Buffer.
constexpr std::size_t CODE_SIZE = 128;

inline constexpr std::array<const char*, 21> RegexpErrorText = {
    /*  0 */ "",
    /*  1 */ "Pattern too complex",
    /*  2 */ "Illegal code in pattern, cant happen.",
    /*  3 */ "Illegal occurrance op.",
    /*  4 */ "Unknown [: :] type",
    /*  5 */ "No : type",
    /*  6 */ "Class terminates badly",
    /*  7 */ "Unterminated class",
    /*  8 */ "Class too large",
    /*  9 */ "Empty class",
    /* 10 */ "Need a number after a'{'",
    /* 11 */ "Number in {} is too large (max 255)",
    /* 12 */ "Lower bound greater than upper bound",
    /* 13 */ "End of bound not found",
    /* 14 */ "Bad character following a '\\'",
    /* 15 */ "Unmatched (",
    /* 16 */ "Unmatched )",
    /* 17 */ "No start for range in class",
    /* 18 */ "Collating elements [. .] Not supported",
    /* 19 */ "Collating elements [= =] Not supported",
    /* 20 */ "() grouped too deeply (max 10)",
};
static_assert(RegexpErrorText.size() == 21);

// The byte-code. Operands follow the operator byte; counts and lengths are
// unsigned bytes. Every other byte value is illegal where an operator is due.
enum OPCODE : std::uint8_t {
  OP_END = 0xFF,            // closes the program (then two zero bytes)
  OP_BOL = 0xFE,            // start of the subject or behind a line end
  OP_EOL = 0xFD,            // end of subject, or consumes LF, CR, LF CR, CR LF
  OP_STAR = 0xFC,           // L, piece (L bytes), OP_PIECE_END
  OP_PLUS = 0xFB,           // L, piece (L bytes), OP_PIECE_END
  OP_QUESTION = 0xFA,       // L, piece (L bytes), OP_PIECE_END
  OP_ANY = 0xF9,            // any byte but NUL, LF and CR
  OP_CHAR = 0xED,           // the byte, exactly
  OP_CHAR_NOCASE = 0xEC,    // a letter, stored in lower case
  OP_CLASS = 0xEB,          // 32-byte bitmap; c is in if bit (c & 7) of c >> 3
  OP_WORD_START = 0xE9,     // word character here, none before
  OP_WORD_END = 0xE8,       // no word character here, one before
  OP_BOUND = 0xE7,          // min, max, L, piece (L bytes), OP_PIECE_END
  OP_WORD_CHAR = 0xE6,      // a letter, digit or '_'
  OP_NON_WORD_CHAR = 0xE5,  // anything else but NUL, LF and CR
  OP_ALT = 0xE4,            // N, N x (L, branch of L bytes to OP_ALT_END)
  OP_SET_START = 0xE2,      // records where the reported match starts
  OP_SET_END = 0xE1,        // records where the reported match ends
  OP_ALT_END = 0xE0,        // closes a branch; the alternation's rest follows
  OP_PIECE_END = 0xDF,      // closes a repeated piece
};

// Compiles `pattern` (NUL-terminated) into `buffer`. Returns null on
// success, else the text of the error, whose code and position stay in the
// record. Not re-entrant.
const char* re_compile_pattern(const char* pattern, regex_t* buffer);

// Returns null when `buffer` holds no error; otherwise its text, and clears
// the error (ErrorLoc keeps its value).
const char* StrRegexpError(regex_t* buffer);

// Searches the NUL-terminated `s` for the first position where the compiled
// pattern matches. Returns 1 with Start and End set, else 0 with both null;
// an illegal code byte sets Error to 2 and ends the search. Not re-entrant.
// The work grows linearly with the length of `s`, up to five lines of 2049
// bytes, for every pattern without markers and most with them
// (match_plan.cc gives the bound).
int re_match(regex_t* buffer, const char* s);

// Searches like re_match, but tries start positions from `from` (inside
// `s`) on only. The result, bounds and markers are re_match's whenever the
// code's first test rules out every position of `s` before `from`, which
// re_match would then pass over without running any code. On no match,
// `*tried` is the first position from `from` on that the first test let
// through, or the terminating NUL: the positions before it are ruled out
// by their own bytes (and the one before them), so a longer subject made
// by appending to `s` needs them tried no more.
int re_match_from(regex_t* buffer, const char* s, const char* from,
                  const char** tried);
// The same for a caller that knows where the subject ends: `end` is its
// terminating NUL, the first NUL from `from` on.
int re_match_from(regex_t* buffer, const char* s, const char* from,
                  const char* end, const char** tried);

// The bytes a match that begins at a line start takes first: runs of
// bytes of a set (one byte being a run of one to one), then, with
// ThenLineEnd, a line end. Each run takes as many bytes as it can.
struct LINE_PREFIX {
  struct RUN {
    std::array<std::uint8_t, 32> Set{};
    std::uint8_t Min = 0, Max = 0;
    int Literal = -1;  // the one byte of Set, when it has only one
  };
  int Count = 0;
  std::array<RUN, 4> Runs{};
  bool ThenLineEnd = false;
};

// What the first position of every match needs, as the code's first test
// says, for a caller that learns of its text a line at a time.
struct FIRST_TEST {
  bool Known = false;      // false: any position may start a match
  bool LineStart = false;  // the subject's start, or behind a LF or CR
  bool UseSet = false;     // a byte whose bit is set in Set (never the NUL)
  std::array<std::uint8_t, 32> Set{};
  // With LineStart: every match begins with one of these, or, with none,
  // nothing more is known.
  int Prefixes = 0;
  std::array<LINE_PREFIX, 4> Prefix{};
  // With Prefixes: the bytes that may stand second (Follow[0]) and third
  // (Follow[1]) in a line in which a match may begin, as re_line_may_begin
  // judges it. Both hold the NUL, behind which anything may stand.
  std::array<std::array<std::uint8_t, 32>, 2> Follow{};
};

// Fills test.Follow from test.Prefix (every byte when there are none), for
// a caller that puts prefixes together.
void re_line_follows(FIRST_TEST& test);

// False only when no match of the code whose first test is `test` can
// begin at the start of the `length` bytes at `text`, a line start, judged
// by those bytes alone: they are a line with its line end, or as much of
// one as there is.
bool re_line_may_begin(const FIRST_TEST& test, const char* text,
                       std::size_t length);

// The first test of the code in `buffer`: positions it rules out fail
// before any marker runs, so a search that passes over them gives the
// same result.
FIRST_TEST re_first_test(const regex_t* buffer);

}  // namespace regexp
