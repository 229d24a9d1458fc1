// The pattern engine under libFuzzer. An input is a pattern, a NUL byte and
// a subject (without a NUL the subject is empty). The pattern is compiled;
// when it compiled, the subject is searched. Independently the first bytes
// of the input, taken as a raw code area, are searched in the same subject:
// code no compiler wrote must still give a match, no match or error 2.
//
// What must always hold:
// - compiling: a known error code with its own text and a position inside
//   the pattern; no code byte written at or beyond CODE_SIZE (the rest of
//   the area is poisoned); the same outcome when compiled again; code that
//   keeps the layout rules (every piece, branch and program closed where its
//   length says, operands inside the area);
// - searching: 1 with both bounds inside the subject (its NUL included) or
//   0 with both null; Error 0 for compiled code, 0 or 2 for raw code; the
//   code left as it was; and the same result, bounds and error as the plain
//   interpreter whenever that one is affordable (see the caps below);
// - the matcher's bound: every compiled pattern without markers is covered
//   by the matcher's table, so that its search cost is linear.

#include <sanitizer/asan_interface.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "regexp/regexp.h"
#include "regexp/testing/match_reference.h"

namespace regexp {
namespace {

// Caps. The matcher remembers every call it has run in a search, so its
// cost is linear in the subject for any code in the compiler's layout
// whose call positions all have table rows: every compiled pattern without
// markers, and most with them. Such code is searched as it stands, in a
// subject as long as the splitter's longest window. What still needs caps:
// - the plain interpreter, the reference, which backtracks without a table
//   and so costs exponential time in the repetitions in a row: it is run
//   with at most PLAIN_CALLS calls, and when those do not suffice, on the
//   longest prefix that the cost estimate below keeps within MAX_STEPS;
// - code whose search is not bounded that way (markers beyond the table's
//   rows, raw code in another layout): of a compiled pattern only a prefix
//   of the subject is searched, halved until the estimate stays within
//   MAX_STEPS; a raw code area ends before its fourth byte that could open
//   a choice (a repetition or an alternation; a few operator bytes and
//   lengths chain them at will, and one input chained a dozen stars over
//   OP_ANY that ran for minutes), the rest is zeros, and it is searched in
//   at most MAX_RAW_SUBJECT bytes.
// Patterns and subjects are limited only to keep inputs small: a pattern
// far longer than the code area cannot compile, and the splitter searches
// at most five lines of 2049 bytes.
constexpr std::size_t MAX_PATTERN = 256;
constexpr std::size_t MAX_SUBJECT = 5 * 2049;
constexpr long PLAIN_CALLS = 1 << 16;
constexpr double MAX_STEPS = 1 << 20;
constexpr int MAX_RAW_CHOICES = 3;
constexpr std::size_t MAX_RAW_SUBJECT = 32;

[[noreturn]] void Fail(const char* what, const char* pattern) {
  std::fprintf(stderr, "regexp_fuzz: %s (pattern \"%s\")\n", what, pattern);
  std::abort();
}

void Check(bool holds, const char* what, const char* pattern) {
  if (!holds) Fail(what, pattern);
}

// The one record every search goes through. The bytes behind the code area
// are poisoned, so that a write or a read of them is an AddressSanitizer
// report rather than a silent use of the record's slack.
regex_t& Record() {
  static regex_t* record = [] {
    regex_t* r = new regex_t{};
    ASAN_POISON_MEMORY_REGION(r->Buffer.data() + CODE_SIZE,
                              r->Buffer.size() - CODE_SIZE);
    return r;
  }();
  return *record;
}

// ---- the layout of compiled code, as a tree -------------------------------

struct NODE;
using SEQUENCE = std::vector<NODE>;

struct NODE {
  enum KIND { ATOM, REPEAT, ALT } Kind = ATOM;
  int Consumes = 0;           // ATOM: the bytes it always consumes, 0 or 1
  int Low = 0, High = 0;      // REPEAT
  std::vector<SEQUENCE> Sub;  // REPEAT: the piece; ALT: the branches
};

// Reads compiled code into a tree, checking the layout on the way. Any
// departure is a compiler fault, reported with `what`.
class CODE_READER {
 public:
  explicit CODE_READER(const regex_t& r) : Code(r.Buffer.data()) {}

  // The sequence at `at`, up to and including `terminator`; returns the
  // index behind it, or 0 after a fault.
  std::size_t Read(std::size_t at, std::uint8_t terminator, int alt_depth,
                   SEQUENCE& out) {
    for (;;) {
      if (at >= CODE_SIZE) return Fault("code runs past the code area");
      const std::uint8_t op = Code[at++];
      NODE node;
      switch (op) {
        case OP_END:
        case OP_PIECE_END:
        case OP_ALT_END:
          if (op != terminator)
            return Fault("a sequence closed by the wrong byte");
          return at;
        case OP_CHAR_NOCASE:
          if (at >= CODE_SIZE) return Fault("operand outside the code area");
          if (Code[at] < 'a' || Code[at] > 'z')
            return Fault("OP_CHAR_NOCASE without a lower-case letter");
          ++at;
          node.Consumes = 1;
          break;
        case OP_CHAR:
          if (at >= CODE_SIZE) return Fault("operand outside the code area");
          ++at;
          node.Consumes = 1;
          break;
        case OP_CLASS:
          if (at + 32 > CODE_SIZE) return Fault("bitmap outside the code area");
          at += 32;
          node.Consumes = 1;
          break;
        case OP_ANY:
        case OP_WORD_CHAR:
        case OP_NON_WORD_CHAR:
          node.Consumes = 1;
          break;
        case OP_SET_START:
        case OP_SET_END:
          Markers = true;
          break;
        case OP_BOL:
        case OP_EOL:
        case OP_WORD_START:
        case OP_WORD_END:
          break;
        case OP_STAR:
        case OP_PLUS:
        case OP_QUESTION:
        case OP_BOUND: {
          node.Kind = NODE::REPEAT;
          node.Low = op == OP_PLUS ? 1 : 0;
          node.High = op == OP_QUESTION ? 1 : 255;
          if (op == OP_BOUND) {
            if (at + 2 > CODE_SIZE) return Fault("bound outside the code area");
            node.Low = Code[at];
            node.High = Code[at + 1];
            if (node.Low > node.High)
              return Fault("bound minimum above maximum");
            at += 2;
          }
          if (at >= CODE_SIZE) return Fault("length outside the code area");
          const std::size_t length = Code[at++];
          node.Sub.emplace_back();
          const std::size_t end =
              Read(at, OP_PIECE_END, alt_depth, node.Sub[0]);
          if (end == 0) return 0;
          if (end != at + length + 1)
            return Fault("piece length disagrees with its code");
          at = end;
          break;
        }
        case OP_ALT: {
          node.Kind = NODE::ALT;
          if (alt_depth == 11) return Fault("alternations nested past 11");
          if (at >= CODE_SIZE) return Fault("count outside the code area");
          const int branches = Code[at++];
          if (branches < 2)
            return Fault("an alternation of fewer than 2 branches");
          for (int i = 0; i < branches; ++i) {
            if (at >= CODE_SIZE) return Fault("length outside the code area");
            const std::size_t length = Code[at++];
            node.Sub.emplace_back();
            const std::size_t end =
                Read(at, OP_ALT_END, alt_depth + 1, node.Sub.back());
            if (end == 0) return 0;
            if (end != at + length)
              return Fault("branch length disagrees with its code");
            at = end;
          }
          break;
        }
        default:
          return Fault("an illegal code byte");
      }
      out.push_back(std::move(node));
    }
  }

  const char* What = nullptr;
  bool Markers = false;  // the code holds OP_SET_START or OP_SET_END

 private:
  std::size_t Fault(const char* what) {
    What = what;
    return 0;
  }
  const std::uint8_t* Code;
};

// ---- a bound on the matcher's work ---------------------------------------

int MinLength(const SEQUENCE& sequence) {
  int total = 0;
  for (const NODE& node : sequence) {
    switch (node.Kind) {
      case NODE::ATOM:
        total += node.Consumes;
        break;
      case NODE::REPEAT:
        total += node.Low * MinLength(node.Sub[0]);
        break;
      case NODE::ALT: {
        int least = MinLength(node.Sub[0]);
        for (const SEQUENCE& branch : node.Sub) {
          int length = MinLength(branch);
          if (length < least) least = length;
        }
        total += least;
        break;
      }
    }
  }
  return total > 255 ? 255 : total;
}

// Where a sequence goes on when it ends: behind an alternation, in the
// sequence that holds it.
struct CONTINUATION {
  const SEQUENCE* Sequence;
  std::size_t Next;
};

// About how many steps one start position can cost without a table: every
// repetition tries each count it can reach with its piece and with the rest
// behind it, and every alternation runs each branch with the rest behind
// it. The plain interpreter repeats a piece that matches empty text all the
// way to its maximum; the matcher stops at the first repetition that
// consumed nothing. Stops counting once `limit` is passed.
class COST {
 public:
  COST(std::size_t subject, bool plain, double limit)
      : Subject(static_cast<double>(subject)), Plain(plain), Limit(limit) {}

  double Of(const SEQUENCE& sequence, std::size_t from,
            std::vector<CONTINUATION>& rest) {
    double steps = 0;
    for (std::size_t i = from; i < sequence.size(); ++i) {
      const NODE& node = sequence[i];
      if (node.Kind == NODE::ATOM) {
        steps += 1;
        continue;
      }
      if (node.Kind == NODE::REPEAT) {
        double counts = node.High;
        const bool empty = MinLength(node.Sub[0]) == 0;
        if (!empty && counts > Subject) counts = Subject;
        if (empty && !Plain && counts > Subject + 1) counts = Subject + 1;
        counts += 1;
        std::vector<CONTINUATION> none;
        double piece = Of(node.Sub[0], 0, none);
        if (piece > Limit) return piece;
        double behind = Of(sequence, i + 1, rest);
        return steps + counts * (piece + behind);
      }
      rest.push_back({&sequence, i + 1});
      double all = steps;
      for (const SEQUENCE& branch : node.Sub) {
        all += Of(branch, 0, rest);
        if (all > Limit) break;
      }
      rest.pop_back();
      return all;
    }
    if (rest.empty()) return steps + 1;
    CONTINUATION next = rest.back();
    rest.pop_back();
    double behind = Of(*next.Sequence, next.Next, rest);
    rest.push_back(next);
    return steps + 1 + behind;
  }

  // The whole search: every start position up to the NUL.
  double Search(const SEQUENCE& program) {
    std::vector<CONTINUATION> rest;
    return (Subject + 1) * Of(program, 0, rest);
  }

 private:
  double Subject;
  bool Plain;
  double Limit;
};

// ---- searching -----------------------------------------------------------

struct OUTCOME {
  int Found = 0;
  std::int16_t Error = 0;
  std::ptrdiff_t Start = -1, End = -1;  // indices, -1 for null
  bool operator==(const OUTCOME&) const = default;
};

// Searches with `search` and checks what every search must leave behind.
OUTCOME Search(int (*search)(regex_t*, const char*), const char* subject,
               std::size_t length, bool raw, const char* pattern) {
  regex_t& r = Record();
  std::array<std::uint8_t, CODE_SIZE> code;
  std::memcpy(code.data(), r.Buffer.data(), CODE_SIZE);
  const std::int16_t error_before = r.Error;

  OUTCOME o;
  o.Found = search(&r, subject);
  o.Error = r.Error;
  Check(o.Found == 0 || o.Found == 1, "result neither 0 nor 1", pattern);
  Check(raw ? (o.Error == 0 || o.Error == 2) : o.Error == 0,
        "search left an unexpected error code", pattern);
  Check(o.Error == error_before || o.Error == 2, "search changed the error",
        pattern);
  if (o.Found == 0) {
    Check(r.Start == nullptr && r.End == nullptr, "no match but bounds set",
          pattern);
  } else {
    Check(o.Error == 0, "a match with an error", pattern);
    Check(r.Start != nullptr && r.End != nullptr, "a match with null bounds",
          pattern);
    Check(r.Start >= subject && r.Start <= subject + length,
          "Start outside the subject", pattern);
    Check(r.End >= subject && r.End <= subject + length,
          "End outside the subject", pattern);
    o.Start = r.Start - subject;
    o.End = r.End - subject;
  }
  Check(std::memcmp(code.data(), r.Buffer.data(), CODE_SIZE) == 0,
        "search changed the code", pattern);
  return o;
}

void ExpectSame(const OUTCOME& fast, const OUTCOME& plain,
                const char* pattern) {
  if (fast == plain) return;
  std::fprintf(stderr,
               "fast: %d error %d bounds %td,%td; plain: %d error %d bounds "
               "%td,%td\n",
               fast.Found, fast.Error, fast.Start, fast.End, plain.Found,
               plain.Error, plain.Start, plain.End);
  Fail("the fast matcher disagrees with the plain interpreter", pattern);
}

// Searches the first `length` bytes of `subject` with the record, and
// compares with the plain interpreter: on all of them when PLAIN_CALLS
// calls suffice, else on the first `affordable` bytes (none when it is
// larger than `length`).
void SearchBothWays(char* subject, std::size_t length, std::size_t affordable,
                    bool raw, const char* pattern) {
  regex_t& r = Record();
  const std::int16_t error = r.Error;
  const char saved = subject[length];
  subject[length] = '\0';
  const OUTCOME fast = Search(re_match, subject, length, raw, pattern);
  r.Error = error;
  if (re_match_plain_within(&r, subject, PLAIN_CALLS) >= 0) {
    r.Error = error;
    ExpectSame(fast, Search(re_match_plain, subject, length, raw, pattern),
               pattern);
  } else if (affordable < length) {
    r.Error = error;
    const char kept = subject[affordable];
    subject[affordable] = '\0';
    const OUTCOME cut = Search(re_match, subject, affordable, raw, pattern);
    r.Error = error;
    ExpectSame(cut, Search(re_match_plain, subject, affordable, raw, pattern),
               pattern);
    subject[affordable] = kept;
  }
  r.Error = error;
  subject[length] = saved;
}

bool IsKnownCompileError(int code) {
  switch (code) {
    case 0:
    case 1:
    case 3:
    case 4:
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 20:
      return true;
    default:
      return false;
  }
}

// Compiles `pattern`, checks the outcome and, when it compiled, searches.
void CompileAndSearch(const char* pattern, char* subject, std::size_t length) {
  regex_t& r = Record();
  const char* text = re_compile_pattern(pattern, &r);
  Check(IsKnownCompileError(r.Error), "an unknown compile error code", pattern);
  Check(text == (r.Error == 0 ? nullptr : RegexpErrorText[r.Error]),
        "the returned text is not the code's", pattern);
  Check(r.Start == nullptr && r.End == nullptr, "bounds left set by compiling",
        pattern);
  const std::size_t pattern_length = std::strlen(pattern);
  Check(
      r.ErrorLoc >= 0 && static_cast<std::size_t>(r.ErrorLoc) <= pattern_length,
      "ErrorLoc outside the pattern", pattern);
  Check(r.Error != 1 || r.ErrorLoc == 0, "error 1 with a position", pattern);
  Check(r.Error != 0 || r.ErrorLoc == 0, "a position without an error",
        pattern);

  // The same pattern into a record full of other bytes: nothing of an
  // earlier compile may leak into this one.
  regex_t again{};
  again.Buffer.fill(0xA5);
  again.Error = 7;
  again.ErrorLoc = 99;
  re_compile_pattern(pattern, &again);
  Check(again.Error == r.Error && again.ErrorLoc == r.ErrorLoc,
        "compiling again gives another outcome", pattern);
  for (std::size_t i = CODE_SIZE; i < again.Buffer.size(); ++i) {
    Check(again.Buffer[i] == 0xA5, "a byte written beyond the code area",
          pattern);
  }
  if (r.Error != 0) {
    // The error's text once, then none; the position stays.
    Check(StrRegexpError(&again) == text, "StrRegexpError gave another text",
          pattern);
    Check(again.Error == 0 && StrRegexpError(&again) == nullptr &&
              again.ErrorLoc == r.ErrorLoc,
          "StrRegexpError did not clear the error alone", pattern);
    return;
  }
  Check(StrRegexpError(&again) == nullptr,
        "StrRegexpError gave a text for no error", pattern);

  CODE_READER reader(r);
  SEQUENCE program;
  const std::size_t end = reader.Read(0, OP_END, 0, program);
  if (end == 0) Fail(reader.What, pattern);
  Check(end + 2 <= CODE_SIZE && r.Buffer[end] == 0 && r.Buffer[end + 1] == 0,
        "the program is not closed by two zero bytes", pattern);
  Check(std::memcmp(again.Buffer.data(), r.Buffer.data(), end + 2) == 0,
        "compiling again gives other code", pattern);

  // The table covers every pattern without markers; such a search is
  // linear in the subject, whatever the pattern.
  const bool bounded = IsSearchBounded(&r);
  Check(bounded || reader.Markers,
        "a pattern without markers that the matcher's table does not cover",
        pattern);
  std::size_t n = length;
  while (!bounded && n > 0 &&
         COST(n, false, MAX_STEPS).Search(program) > MAX_STEPS) {
    n /= 2;
  }
  // Where the plain interpreter surely stays within MAX_STEPS, in case its
  // calls run out on the whole subject.
  std::size_t affordable = n;
  while (affordable > 0 &&
         COST(affordable, true, MAX_STEPS).Search(program) > MAX_STEPS) {
    affordable /= 2;
  }
  if (COST(affordable, true, MAX_STEPS).Search(program) > MAX_STEPS) {
    affordable = SIZE_MAX;
  }
  SearchBothWays(subject, n, affordable, false, pattern);
}

// The first bytes of the input as a code area, searched as they stand.
void SearchRawCode(const std::uint8_t* data, std::size_t size, char* subject,
                   std::size_t length) {
  regex_t& r = Record();
  const std::size_t n = size < CODE_SIZE ? size : CODE_SIZE;
  std::memset(r.Buffer.data(), 0, CODE_SIZE);
  std::memcpy(r.Buffer.data(), data, n);
  r.Error = 0;
  r.Start = r.End = nullptr;
  r.ErrorLoc = 0;

  // Code in the compiler's layout is covered by the table and searched as
  // it stands; other code is cut, and searched in a short subject.
  const bool bounded = IsSearchBounded(&r);
  int choices = 0;
  for (std::size_t i = 0; i < CODE_SIZE; ++i) {
    switch (r.Buffer[i]) {
      case OP_STAR:
      case OP_PLUS:
      case OP_QUESTION:
      case OP_BOUND:
      case OP_ALT:
        if (++choices > MAX_RAW_CHOICES && !bounded) {
          std::memset(r.Buffer.data() + i, 0, CODE_SIZE - i);
          i = CODE_SIZE;
        }
        break;
      default:
        break;
    }
  }
  if (!bounded && length > MAX_RAW_SUBJECT) length = MAX_RAW_SUBJECT;
  // With at most one choice the plain interpreter affords a short subject.
  const std::size_t affordable = choices <= 1 ? MAX_RAW_SUBJECT : SIZE_MAX;
  SearchBothWays(subject, length, affordable, true, "(raw code)");
}

}  // namespace
}  // namespace regexp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace regexp;
  const void* nul = std::memchr(data, '\0', size);
  const std::size_t pattern_size =
      nul != nullptr ? static_cast<std::size_t>(
                           static_cast<const std::uint8_t*>(nul) - data)
                     : size;
  const std::size_t subject_offset = nul != nullptr ? pattern_size + 1 : size;
  if (pattern_size > MAX_PATTERN || size - subject_offset > MAX_SUBJECT) {
    return -1;  // outside the caps: not worth keeping in the corpus
  }
  std::array<char, MAX_PATTERN + 1> pattern{};
  std::memcpy(pattern.data(), data, pattern_size);
  std::array<char, MAX_SUBJECT + 1> subject{};
  std::memcpy(subject.data(), data + subject_offset, size - subject_offset);
  const std::size_t length = std::strlen(subject.data());

  CompileAndSearch(pattern.data(), subject.data(), length);
  SearchRawCode(data, size, subject.data(), length);
  return 0;
}
