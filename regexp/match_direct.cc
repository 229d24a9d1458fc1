// Direct tests: code of the shapes that breaks and closings take, turned
// into a short list of steps that runs without the interpreter, its calls
// or its table. A shape qualifies when no repetition in it ever needs to
// give a byte back: the greedy count is the only one that can let the rest
// match, because nothing the rest can begin with is a byte the repetition
// takes. Then each start position has one path through the code, and the
// steps follow it, writing the markers the interpreter would have written
// on its way, failed tries included (it keeps them whatever becomes of
// their path). Two searches of a line remain that need a choice: ".*"
// with a literal behind it, up to the line's end (".*Digest.*$") or up to
// the pattern's end (".*Digest"); both have one answer too, and the steps
// compute it. Everything else stays the interpreter's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

bool DirectTests = true;

namespace {

// ---- Analysis -------------------------------------------------------------

// The bytes the one-byte operator `op` with operands at `operand` passes;
// false for another operator, or for a set with a line end in it, which
// would let a repetition run over lines and needs the interpreter.
bool ByteSet(CODE op, std::array<std::uint8_t, 32>& set) {
  set.fill(0);
  switch (op[0]) {
    case OP_CHAR:
      AddByte(set, op[1]);
      break;
    case OP_CHAR_NOCASE:
      // The operand is stored in lower case; a letter passes in both.
      AddByte(set, op[1]);
      if (op[1] >= 'a' && op[1] <= 'z')
        AddByte(set, static_cast<unsigned char>(op[1] - 32));
      if (op[1] >= 'A' && op[1] <= 'Z') set.fill(0);
      break;
    case OP_ANY:
      set = AnyByte;
      break;
    case OP_CLASS:
      std::memcpy(set.data(), op + 1, set.size());
      break;
    case OP_WORD_CHAR:
    case OP_NON_WORD_CHAR:
      for (int v = 1; v < 256; ++v) {
        const unsigned char c = static_cast<unsigned char>(v);
        if (IsWordChar(c) == (op[0] == OP_WORD_CHAR) && !IsLineEnd(c))
          AddByte(set, c);
      }
      break;
    default:
      return false;
  }
  // None of them passes the NUL.
  set[0] = static_cast<std::uint8_t>(set[0] & ~1u);
  return !HasByte(set, '\n') && !HasByte(set, '\r');
}

// The length of the one-byte operator at `c`, or 0 for any other.
int ByteOperatorLength(CODE c) {
  switch (c[0]) {
    case OP_ANY:
    case OP_WORD_CHAR:
    case OP_NON_WORD_CHAR:
      return 1;
    case OP_CHAR:
    case OP_CHAR_NOCASE:
      return 2;
    case OP_CLASS:
      return 33;
    default:
      return 0;
  }
}

// Turns code in the compiler's layout into steps, refusing every operator
// and shape the steps do not cover. The code area ends at `end`.
class DIRECT_PARSER {
 public:
  DIRECT_PARSER(CODE code, DIRECT& direct)
      : code_(code), end_(code + CODE_SIZE), d_(direct) {}

  bool Parse() {
    d_ = DIRECT{};
    CODE c = code_;
    if (c < end_ && *c == OP_BOL) {
      d_.Bol = true;
      ++c;
    }
    return Sequence(c, OP_END, 0) == nullptr ? false : Check();
  }

 private:
  bool Emit(const DIRECT_STEP& step) {
    if (d_.Count == d_.Steps.size()) return false;
    d_.Steps[d_.Count++] = step;
    return true;
  }

  // A one-byte test of the operator at `c`, as a step of `kind`.
  bool EmitByte(CODE c, DIRECT_KIND kind, std::uint8_t low,
                std::uint8_t high) {
    DIRECT_STEP step;
    step.Kind = kind;
    step.Min = low;
    step.Max = high;
    if (!ByteSet(c, step.Set)) return false;
    // A literal byte is compared as it is; the NUL matches nothing.
    step.Literal = c[0] == OP_CHAR && c[1] != 0 ? static_cast<int>(c[1]) : -1;
    return Emit(step);
  }

  // Reads the sequence at `c` up to its closing operator `close` (OP_END,
  // or OP_ALT_END for a branch); returns the code behind it, or null.
  CODE Sequence(CODE c, OPCODE close, int depth) {
    for (;;) {
      if (c >= end_) return nullptr;
      const std::uint8_t op = *c;
      if (op == close) {
        DIRECT_STEP step;
        step.Kind = close == OP_END ? D_END : D_JUMP;
        return Emit(step) ? c + 1 : nullptr;
      }
      if (const int length = ByteOperatorLength(c); length > 0) {
        if (end_ - c <= length || !EmitByte(c, D_BYTE, 1, 1)) return nullptr;
        c += length;
        continue;
      }
      switch (op) {
        case OP_EOL: {
          DIRECT_STEP step;
          step.Kind = D_EOL;
          if (!Emit(step)) return nullptr;
          ++c;
          break;
        }
        case OP_SET_START:
        case OP_SET_END: {
          DIRECT_STEP step;
          step.Kind = op == OP_SET_START ? D_MARK_START : D_MARK_END;
          if (!Emit(step)) return nullptr;
          ++c;
          break;
        }
        case OP_STAR:
        case OP_PLUS:
        case OP_QUESTION:
        case OP_BOUND:
          c = Repetition(c);
          if (c == nullptr) return nullptr;
          break;
        case OP_ALT:
          c = Alternation(c, depth);
          if (c == nullptr) return nullptr;
          break;
        default:
          return nullptr;
      }
    }
  }

  // A repetition of one byte test or of a line end; ".*" with a literal
  // behind it becomes one of the two searches of a line.
  CODE Repetition(CODE c) {
    std::uint8_t low = 0, high = 255;
    CODE length_byte = c + 1;
    if (*c == OP_PLUS) low = 1;
    if (*c == OP_QUESTION) high = 1;
    if (*c == OP_BOUND) {
      if (end_ - c < 4) return nullptr;
      low = c[1];
      high = c[2];
      length_byte = c + 3;
    }
    if (length_byte >= end_) return nullptr;
    const int length = *length_byte;
    CODE piece = length_byte + 1;
    if (length == 0 || end_ - piece <= length || piece[length] != OP_PIECE_END)
      return nullptr;
    CODE behind = piece + length + 1;
    if (length == 1 && piece[0] == OP_EOL) {
      DIRECT_STEP step;
      step.Kind = D_EOL_RUN;
      step.Min = low;
      step.Max = high;
      return Emit(step) ? behind : nullptr;
    }
    if (!IsSingleByteAtom(piece, length)) return nullptr;
    if (*c == OP_STAR && piece[0] == OP_ANY) {
      if (CODE found = LineSearch(behind); found != nullptr) return found;
      if (failed_) return nullptr;
    }
    return EmitByte(piece, D_RUN, low, high) ? behind : nullptr;
  }

  // ".*" behind which stand one-byte tests, then ".*$" (D_FIND_TO_EOL) or
  // nothing that can fail (D_FIND_LAST, checked once all is read). Null
  // when the code behind ".*" is neither; failed_ then tells an error.
  CODE LineSearch(CODE c) {
    CODE literal = c;
    int count = 0;
    while (c < end_) {
      const int length = ByteOperatorLength(c);
      if (length == 0 || end_ - c <= length) break;
      c += length;
      ++count;
    }
    if (count == 0) return nullptr;
    const bool to_eol = end_ - c > 4 && c[0] == OP_STAR && c[1] == 1 &&
                        c[2] == OP_ANY && c[3] == OP_PIECE_END &&
                        c[4] == OP_EOL;
    DIRECT_STEP step;
    step.Kind = to_eol ? D_FIND_TO_EOL : D_FIND_LAST;
    step.Min = static_cast<std::uint8_t>(count);
    if (count > 32 || !Emit(step)) {
      failed_ = true;
      return nullptr;
    }
    for (CODE b = literal; b < c; b += ByteOperatorLength(b)) {
      if (!EmitByte(b, D_BYTE, 1, 1)) {
        failed_ = true;
        return nullptr;
      }
    }
    return to_eol ? c + 5 : c;
  }

  // The branches of an alternation, each closed by a jump to the steps
  // behind it; the alternation's step lists where they begin.
  CODE Alternation(CODE c, int depth) {
    if (depth >= MAX_DIRECT_DEPTH || end_ - c < 2) return nullptr;
    const int branches = c[1];
    if (branches < 1 || static_cast<std::size_t>(branches) > MAX_DIRECT_BRANCHES) return nullptr;
    const std::size_t alt = d_.Count;
    DIRECT_STEP step;
    step.Kind = D_ALT;
    step.Min = static_cast<std::uint8_t>(branches);
    if (!Emit(step)) return nullptr;
    std::array<std::size_t, MAX_DIRECT_BRANCHES> jumps{};
    CODE branch = c + 2;
    for (int i = 0; i < branches; ++i) {
      if (branch >= end_) return nullptr;
      const int length = *branch;
      CODE body = branch + 1;
      if (length == 0 || end_ - body < length) return nullptr;
      d_.Steps[alt].Branch[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(d_.Count);
      CODE behind = Sequence(body, OP_ALT_END, depth + 1);
      if (behind != body + length) return nullptr;
      jumps[static_cast<std::size_t>(i)] = d_.Count - 1;
      branch = behind;
    }
    d_.Steps[alt].Next = static_cast<std::uint8_t>(d_.Count);
    for (int i = 0; i < branches; ++i)
      d_.Steps[jumps[static_cast<std::size_t>(i)]].Next =
          static_cast<std::uint8_t>(d_.Count);
    return branch;
  }

  // The bytes a match of the steps from `i` on can begin with (a line end
  // for a line end; nothing for the end), and the markers they write, at a
  // byte none of them can begin with, before they fail there.
  void Begin(std::size_t i, std::array<std::uint8_t, 32>& first,
             std::uint8_t& marks) {
    // Alternations in a row multiply the paths: code that has that many is
    // left to the interpreter.
    if (--budget_ < 0) return;
    const DIRECT_STEP& step = d_.Steps[i];
    auto join = [&first](const std::array<std::uint8_t, 32>& set) {
      for (std::size_t k = 0; k < first.size(); ++k) first[k] |= set[k];
    };
    switch (step.Kind) {
      case D_BYTE:
      case D_FIND_TO_EOL:
      case D_FIND_LAST:
        // The searches of a line begin with ".*": any byte of a line.
        join(step.Kind == D_BYTE ? step.Set : AnyByte);
        return;
      case D_RUN:
        join(step.Set);
        if (step.Min == 0) Begin(i + 1, first, marks);
        return;
      case D_EOL:
      case D_EOL_RUN:
        AddByte(first, '\n');
        AddByte(first, '\r');
        if (step.Kind == D_EOL_RUN && step.Min == 0)
          Begin(i + 1, first, marks);
        return;
      case D_MARK_START:
      case D_MARK_END:
        marks = static_cast<std::uint8_t>(
            marks | (step.Kind == D_MARK_START ? MARK_START : MARK_END));
        Begin(i + 1, first, marks);
        return;
      case D_ALT:
        for (int b = 0; b < step.Min; ++b)
          Begin(step.Branch[static_cast<std::size_t>(b)], first, marks);
        return;
      case D_JUMP:
        Begin(step.Next, first, marks);
        return;
      case D_END:
        return;
    }
  }

  // Whether the steps from `i` on match wherever they start, writing
  // markers only: what may stand behind ".*" and a literal.
  bool AlwaysMatches(std::size_t i) const {
    for (;;) {
      const DIRECT_KIND kind = d_.Steps[i].Kind;
      if (kind == D_END) return true;
      if (kind == D_JUMP) {
        i = d_.Steps[i].Next;
      } else if (kind == D_MARK_START || kind == D_MARK_END) {
        ++i;
      } else {
        return false;
      }
    }
  }

  // Every repetition gives nothing back, and every ".*" search is one of
  // the two with a single answer.
  bool Check() {
    for (std::size_t i = 0; i < d_.Count; ++i) {
      DIRECT_STEP& step = d_.Steps[i];
      if (step.Kind == D_FIND_LAST && !AlwaysMatches(i + 1 + step.Min))
        return false;
      if (step.Kind != D_RUN && step.Kind != D_EOL_RUN) continue;
      std::array<std::uint8_t, 32> first{};
      std::uint8_t marks = 0;
      Begin(i + 1, first, marks);
      if (budget_ < 0) return false;
      std::array<std::uint8_t, 32> taken{};
      if (step.Kind == D_RUN) {
        taken = step.Set;
      } else {
        AddByte(taken, '\n');
        AddByte(taken, '\r');
      }
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if ((taken[k] & first[k]) != 0) return false;
      }
      step.Marks = marks;
    }
    return true;
  }

  CODE code_, end_;
  DIRECT& d_;
  bool failed_ = false;
  int budget_ = 4096;
};

// ---- Running the steps ----------------------------------------------------

[[gnu::always_inline]] inline bool Passes(const DIRECT_STEP& step,
                                          unsigned char c) {
  return (step.Set[c >> 3] >> (c & 7)) & 1u;
}

// Consumes a line end at `l`, as the interpreter's end of line does, or
// nothing at the subject's end; null elsewhere.
[[gnu::always_inline]] inline const char* LineEnd(const char* l) {
  const unsigned char c = static_cast<unsigned char>(*l);
  if (c == '\0') return l;
  if (!IsLineEnd(c)) return nullptr;
  ++l;
  const unsigned char next = static_cast<unsigned char>(*l);
  return IsLineEnd(next) && next != c ? l + 1 : l;
}

void WriteMarks(std::uint8_t marks, const char* l) {
  if (marks & MARK_START) {
    M.MatchStart = l;
    ++M.StartWrites;
  }
  if (marks & MARK_END) {
    M.MatchEnd = l;
    ++M.EndWrites;
  }
}

// The largest count of ".*" from `l` (at most 255, within the `run` bytes
// of the line from there) at which the literal of `count` steps at
// `literal` matches; -1 when none does.
std::ptrdiff_t LastLiteral(const DIRECT_STEP* literal, int count,
                           const char* l, std::ptrdiff_t run) {
  std::ptrdiff_t at = run - count;
  if (at > 255) at = 255;
  for (; at >= 0; --at) {
    int k = 0;
    while (k < count &&
           Passes(literal[k], static_cast<unsigned char>(l[at + k])))
      ++k;
    if (k == count) return at;
  }
  return -1;
}

// How many bytes from `l` on a D_RUN takes: as many as pass, up to Max.
int RunCount(const DIRECT_STEP& step, const char* l) {
  int count = 0;
  if (step.Literal < 0) {
    while (count < step.Max &&
           Passes(step, static_cast<unsigned char>(l[count])))
      ++count;
    return count;
  }
  const char literal = static_cast<char>(step.Literal);
  // As far as the subject is known to reach, a word at a time.
  if (M.SubjectEnd != nullptr && M.SubjectEnd > l) {
    const std::size_t known = static_cast<std::size_t>(M.SubjectEnd - l);
    const std::size_t most = known < step.Max ? known : step.Max;
    count = static_cast<int>(LiteralRun(l, most, literal));
    if (static_cast<std::size_t>(count) < most) return count;
  }
  while (count < step.Max && l[count] == literal) ++count;
  return count;
}

// Runs the steps from `i` on at `l` of the subject `s`.
const char* Steps(const DIRECT& d, std::size_t i, const char* l,
                  const char* s) {
  for (;;) {
    const DIRECT_STEP& step = d.Steps[i];
    switch (step.Kind) {
      case D_BYTE:
        if (!Passes(step, static_cast<unsigned char>(*l))) return nullptr;
        ++l;
        ++i;
        break;
      case D_RUN: {
        const int count = RunCount(step, l);
        if (count < step.Min) return nullptr;
        if (step.Marks == 0 || count == step.Min) {
          l += count;
          ++i;
          break;
        }
        // The interpreter tries the rest at every smaller count too; each
        // fails on the byte given back, having written the markers it
        // reaches first, last at the smallest count.
        const char* end = Steps(d, i + 1, l + count, s);
        if (end == nullptr) WriteMarks(step.Marks, l + step.Min);
        return end;
      }
      case D_EOL: {
        l = LineEnd(l);
        if (l == nullptr) return nullptr;
        ++i;
        break;
      }
      case D_EOL_RUN: {
        // The subject's end matches any number of times in its place.
        // The smallest count's end, where the last try of the rest begins
        // when the greedy one fails; none when it was never reached.
        int count = 0;
        const char* lowest = step.Min == 0 ? l : nullptr;
        while (count < step.Max) {
          const char* next = LineEnd(l);
          if (next == nullptr) break;
          if (next == l) {
            count = step.Max;
            break;
          }
          l = next;
          if (++count == step.Min) lowest = l;
        }
        if (count < step.Min) return nullptr;
        if (step.Marks == 0 || lowest == nullptr || lowest == l) {
          ++i;
          break;
        }
        const char* end = Steps(d, i + 1, l, s);
        if (end == nullptr) WriteMarks(step.Marks, lowest);
        return end;
      }
      case D_MARK_START:
      case D_MARK_END:
        WriteMarks(step.Kind == D_MARK_START ? MARK_START : MARK_END, l);
        ++i;
        break;
      case D_ALT: {
        // Every branch runs, each with the rest behind the alternation;
        // the furthest end counts.
        const char* furthest = nullptr;
        for (int b = 0; b < step.Min; ++b) {
          const char* end =
              Steps(d, step.Branch[static_cast<std::size_t>(b)], l, s);
          if (end != nullptr && (furthest == nullptr || end > furthest))
            furthest = end;
        }
        return furthest;
      }
      case D_JUMP:
        i = step.Next;
        break;
      case D_FIND_TO_EOL:
      case D_FIND_LAST: {
        const std::ptrdiff_t run =
            static_cast<std::ptrdiff_t>(std::strcspn(l, "\n\r"));
        const std::ptrdiff_t at = LastLiteral(&step + 1, step.Min, l, run);
        if (at < 0) return nullptr;
        if (step.Kind == D_FIND_LAST) {
          l += at + step.Min;
        } else {
          // ".*$" behind the literal reaches the line's end within 255
          // bytes, or fails at every count.
          if (run - at - step.Min > 255) return nullptr;
          l = LineEnd(l + run);
        }
        i += 1 + step.Min;
        break;
      }
      case D_END:
        return l;
    }
  }
}

}  // namespace

const std::array<std::uint8_t, 32> AnyByte = [] {
  std::array<std::uint8_t, 32> set{};
  for (int v = 1; v < 256; ++v) {
    if (!IsLineEnd(static_cast<unsigned char>(v)))
      AddByte(set, static_cast<unsigned char>(v));
  }
  return set;
}();

namespace {

// The prefix of the steps from `i` on: runs and single bytes, then maybe a
// line end; false when they begin with no run or byte, or hold more runs
// than a prefix.
bool PrefixAt(const DIRECT& direct, std::size_t i, LINE_PREFIX& prefix) {
  prefix = LINE_PREFIX{};
  for (;; ++i) {
    const DIRECT_STEP& step = direct.Steps[i];
    if (step.Kind == D_JUMP) {
      i = step.Next;
      if (direct.Steps[i].Kind == D_JUMP) return false;
    }
    const DIRECT_STEP& next = direct.Steps[i];
    if (next.Kind != D_BYTE && next.Kind != D_RUN) {
      prefix.ThenLineEnd = next.Kind == D_EOL;
      return prefix.Count > 0;
    }
    if (static_cast<std::size_t>(prefix.Count) == prefix.Runs.size())
      return true;
    LINE_PREFIX::RUN& run = prefix.Runs[static_cast<std::size_t>(prefix.Count++)];
    run.Set = next.Set;
    run.Min = next.Kind == D_BYTE ? 1 : next.Min;
    run.Max = next.Kind == D_BYTE ? 1 : next.Max;
    run.Literal = next.Literal;
  }
}

// How many prefixes of the direct steps LinePrefixes finds, written into
// test.Prefix.
int FindPrefixes(const DIRECT& direct, FIRST_TEST& test) {
  if (!direct.Bol) return 0;
  const DIRECT_STEP& first = direct.Steps[0];
  if (first.Kind != D_ALT) return PrefixAt(direct, 0, test.Prefix[0]) ? 1 : 0;
  if (static_cast<std::size_t>(first.Min) > test.Prefix.size()) return 0;
  for (int b = 0; b < first.Min; ++b) {
    if (!PrefixAt(direct, first.Branch[static_cast<std::size_t>(b)],
                  test.Prefix[static_cast<std::size_t>(b)]))
      return 0;
  }
  return first.Min;
}

}  // namespace

void LinePrefixes(const DIRECT& direct, FIRST_TEST& test) {
  test.Prefixes = FindPrefixes(direct, test);
  re_line_follows(test);
}

namespace {

// How many of the bytes at `text`, at most `most`, a run takes.
[[gnu::always_inline]] inline std::size_t PrefixRun(const LINE_PREFIX::RUN& run,
                                                    const char* text,
                                                    std::size_t most) {
  std::size_t count = 0;
  if (run.Literal < 0) {
    while (count < most &&
           HasByte(run.Set, static_cast<unsigned char>(text[count])))
      ++count;
    return count;
  }
  return LiteralRun(text, most, static_cast<char>(run.Literal));
}

// Whether a match of `prefix` may begin at `text`, as re_line_may_begin.
bool PrefixMayBegin(const LINE_PREFIX& prefix, const char* text,
                    std::size_t length) {
  std::size_t at = 0;
  for (int r = 0; r < prefix.Count; ++r) {
    const LINE_PREFIX::RUN& run = prefix.Runs[static_cast<std::size_t>(r)];
    const std::size_t most =
        length - at < run.Max ? length - at : static_cast<std::size_t>(run.Max);
    const std::size_t count = PrefixRun(run, text + at, most);
    // Bytes behind the ones given could lengthen the run; a NUL ends what
    // the matcher sees of a line, and the next line's bytes follow.
    if (count < run.Max && (at + count == length || text[at + count] == '\0'))
      return true;
    if (count < run.Min) return false;
    at += count;
  }
  if (!prefix.ThenLineEnd || at == length) return true;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  return c == '\n' || c == '\r' || c == '\0';
}

// Adds to `follow` the bytes that may stand at the line's offsets 1 and 2
// where PrefixMayBegin says a match of `prefix` may begin. A byte there
// lies in a run whose start the earlier runs' bounds allow that far, or
// is the line end behind the last run, or anything once the line may have
// ended. A run that takes a line end could end the line anywhere.
void AddFollows(const LINE_PREFIX& prefix,
                std::array<std::array<std::uint8_t, 32>, 2>& follow) {
  auto add_all = [&follow](std::size_t k) { follow[k - 1].fill(0xff); };
  // The offsets at which the current run may begin.
  std::size_t lo = 0, hi = 0;
  for (int r = 0; r < prefix.Count; ++r) {
    const LINE_PREFIX::RUN& run = prefix.Runs[static_cast<std::size_t>(r)];
    if (HasByte(run.Set, '\n') || HasByte(run.Set, '\r')) {
      add_all(1);
      add_all(2);
      return;
    }
    for (std::size_t k = 1; k <= 2; ++k) {
      if (lo <= k && k < hi + run.Max) {
        for (std::size_t w = 0; w < run.Set.size(); ++w)
          follow[k - 1][w] = static_cast<std::uint8_t>(follow[k - 1][w] |
                                                       run.Set[w]);
      }
    }
    lo += run.Min;
    hi += run.Max;
  }
  for (std::size_t k = 1; k <= 2; ++k) {
    if (k < lo) continue;
    if (prefix.ThenLineEnd && k == lo) {
      AddByte(follow[k - 1], '\n');
      AddByte(follow[k - 1], '\r');
    } else {
      add_all(k);
    }
  }
}

}  // namespace

void re_line_follows(FIRST_TEST& test) {
  for (auto& follow : test.Follow) follow.fill(test.Prefixes == 0 ? 0xff : 0);
  for (int p = 0; p < test.Prefixes; ++p)
    AddFollows(test.Prefix[static_cast<std::size_t>(p)], test.Follow);
  for (auto& follow : test.Follow) AddByte(follow, '\0');
}

bool re_line_may_begin(const FIRST_TEST& test, const char* text,
                       std::size_t length) {
  if (test.Prefixes == 0) return true;
  for (int p = 0; p < test.Prefixes; ++p) {
    if (PrefixMayBegin(test.Prefix[static_cast<std::size_t>(p)], text, length))
      return true;
  }
  return false;
}

bool MakeDirect(CODE code, DIRECT& direct) {
  DIRECT_PARSER parser(code, direct);
  direct.Usable = parser.Parse();
  return direct.Usable;
}

const char* DirectAttempt(const DIRECT& direct, const char* l, const char* s) {
  if (direct.Bol && l != s && !IsLineEnd(static_cast<unsigned char>(l[-1])))
    return nullptr;
  return Steps(direct, 0, l, s);
}

}  // namespace regexp
