// The matcher: a backtracking interpreter of the byte-code in continuation-
// passing style. An operator that offers choices matches the whole rest of
// its sequence itself, once per choice, and hands back the final end.

#include <array>
#include <cstdint>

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
  const char* p = line;
  while (count < high) {
    Locs[count] = p;
    const char* next = pmatch(p, piece, string, buffer);
    if (next == nullptr) break;
    p = next;
    ++count;
  }
  if (buffer->Error != 0 || count < low) return nullptr;
  while (count >= low) {
    const char* end = pmatch(p, rest, string, buffer);
    if (end != nullptr) return end;
    if (buffer->Error != 0) return nullptr;
    --count;
    if (count >= low) p = Locs[count];
  }
  return nullptr;
}

// `pattern` stands at the branch count. Tries every branch, each followed by
// the rest of the pattern, and returns the furthest end any of them reached.
const char* MatchAlternation(const char* line, CODE pattern,
                             const char* string, regex_t* buffer) {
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
const char* MatchAltEnd(const char* line, const char* string,
                        regex_t* buffer) {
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

      // The operand byte, exactly; never the end of the subject.
      case OP_CHAR:
        if (c >= M.CodeEnd) return IllegalCode(buffer);
        if (ch == '\0' || ch != *c) return nullptr;
        ++c;
        ++l;
        break;

      // The operand letter in either case.
      case OP_CHAR_NOCASE:
        if (c >= M.CodeEnd) return IllegalCode(buffer);
        if (ch == '\0' || ToLower(ch) != *c) return nullptr;
        ++c;
        ++l;
        break;

      // Any byte but the end of the subject and a line end.
      case OP_ANY:
        if (ch == '\0' || IsLineEnd(ch)) return nullptr;
        ++l;
        break;

      // A byte whose bit is set in the 32-byte bitmap.
      case OP_CLASS:
        if (M.CodeEnd - c < 32) return IllegalCode(buffer);
        if (ch == '\0' || (c[ch >> 3] & (1u << (ch & 7))) == 0) return nullptr;
        c += 32;
        ++l;
        break;

      // A letter, a digit or '_'.
      case OP_WORD_CHAR:
        if (!IsWordChar(ch)) return nullptr;
        ++l;
        break;

      // Anything but a word character, a line end and the end.
      case OP_NON_WORD_CHAR:
        if (ch == '\0' || IsWordChar(ch) || IsLineEnd(ch)) return nullptr;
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

}  // namespace

int re_match(regex_t* buffer, const char* s) {
  buffer->Start = nullptr;
  buffer->End = nullptr;
  M.MatchStart = nullptr;
  M.MatchEnd = nullptr;
  M.OrDepth = 0;
  M.CallDepth = 0;
  M.CodeEnd = buffer->Buffer.data() + CODE_SIZE;
  for (const char* l = s;; ++l) {
    const char* end = pmatch(l, buffer->Buffer.data(), s, buffer);
    if (end != nullptr) {
      buffer->Start = M.MatchStart != nullptr ? M.MatchStart : l;
      buffer->End = M.MatchEnd != nullptr ? M.MatchEnd : end;
      return 1;
    }
    if (*l == '\0' || buffer->Error != 0) {
      buffer->Start = nullptr;
      buffer->End = nullptr;
      return 0;
    }
  }
}

}  // namespace regexp
