// The analysis of a record's code into its PLAN: the positions where
// pmatch is called, each one's first test, and which of them get rows in
// the table of calls. Worked out once per record and code; match_memo.cc
// keeps the plans of the last few records.

#include <array>
#include <cstddef>
#include <cstdint>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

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

}  // namespace regexp
