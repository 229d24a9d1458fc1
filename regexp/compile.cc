// The pattern compiler: one left-to-right pass that appends byte-code as it
// goes. An operator seen only behind its operand (a repetition, the first
// '|' of a level) moves the operand up and writes its header into the gap.

#include <cstring>

#include "regexp/compile_state.h"
#include "regexp/regexp.h"

namespace regexp {

COMPILE_STATE S;

namespace {

// The code of the most recent piece: what a repetition behind it repeats.
struct PARSE_DATA {
  std::uint8_t* Start = nullptr;
  std::uint8_t* End = nullptr;
  std::uint16_t Size = 0;
};

// Where the code stood right behind the last OP_WORD_END appended for a
// «\>»; a «\<» with nothing appended since is error 3. Comparing output
// positions means an operand byte 0xE8 never counts.
std::uint8_t* WordEndBehind = nullptr;

constexpr std::uint32_t MAX_NUMBER = 0xFFFFFFFF;

// Reads decimal digits at S.ss; a value past 32 bits saturates.
std::uint32_t ReadNumber() {
  std::uint64_t value = 0;
  while (IsDigit(static_cast<unsigned char>(*S.ss))) {
    value = value * 10 + static_cast<unsigned>(*S.ss - '0');
    if (value > MAX_NUMBER) value = MAX_NUMBER + std::uint64_t{1};
    ++S.ss;
  }
  return value > MAX_NUMBER ? MAX_NUMBER : static_cast<std::uint32_t>(value);
}

// Reads "m}", "m,}", "m,n}", ",n}" or ",}" behind a '{'. Errors are
// recorded at the '{', where PatternStart stands. Returns false on error.
bool ReadBound(regex_t* buffer, std::uint32_t& min, std::uint32_t& max) {
  min = 0;
  max = 255;
  unsigned char c = static_cast<unsigned char>(*S.ss);
  if (!IsDigit(c) && c != ',') {
    RecordError(buffer, 10);
    return false;
  }
  if (c != ',') min = ReadNumber();
  if (min > 255) {
    RecordError(buffer, 11);
    return false;
  }
  if (*S.ss == ',') {
    ++S.ss;
    if (IsDigit(static_cast<unsigned char>(*S.ss))) {
      max = ReadNumber();
      if (max > 255) {
        RecordError(buffer, 11);
        return false;
      }
      if (max < min) {
        RecordError(buffer, 12);
        return false;
      }
    }
  } else {
    max = min;
  }
  if (*S.ss != '}') {
    RecordError(buffer, 13);
    return false;
  }
  ++S.ss;
  return true;
}

// Closes the alternative open at the current level, if there is one: its
// OP_ALT_END, and its length byte counting everything behind it.
void TerminateOrBranch(regex_t* buffer) {
  if (S.OrStart == nullptr) return;
  store(OP_ALT_END, buffer);
  *S.OrStart = static_cast<std::uint8_t>(S.pp - S.OrStart - 1);
  S.OrStart = nullptr;
}

// A '|': the first one of a level turns the level's code so far into the
// first branch of a new OP_ALT; later ones close the branch before them.
// Returns false once an error is recorded.
bool StartAlternative(regex_t* buffer) {
  if (S.OrStart == nullptr) {
    store(OP_ALT_END, buffer);
    std::size_t n = static_cast<std::size_t>(S.pp - S.ParenStart);
    for (int i = 0; i < 3; ++i) store(0xFF, buffer);
    if (buffer->Error != 0) return false;
    // Before: [first branch, n bytes][3 placeholders]
    // After:  OP_ALT 2 n [first branch]
    std::memmove(S.ParenStart + 3, S.ParenStart, n);
    S.ParenStart[0] = OP_ALT;
    S.ParenStart[1] = 2;
    S.ParenStart[2] = static_cast<std::uint8_t>(n);
  } else {
    TerminateOrBranch(buffer);
    ++S.ParenStart[1];
  }
  S.OrStart = S.pp;
  store(0x00, buffer);  // the new branch's length, filled in when it closes
  return true;
}

// Appends the code of an escape. Returns 1 for a piece, 0 for an element
// that takes no repetition, -1 after an error.
int CompileEscape(regex_t* buffer) {
  unsigned char d = static_cast<unsigned char>(*S.ss);
  switch (d) {
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case '.':
    case '?':
    case '[':
    case '^':
    case '{':
    case '\\':
    case '|':
      ++S.ss;
      store(OP_CHAR, buffer);
      store(d, buffer);
      return 1;
    case '<':
      ++S.ss;
      if (WordEndBehind != nullptr && WordEndBehind == S.pp) {
        RecordError(buffer, 3);
        return -1;
      }
      store(OP_WORD_START, buffer);
      return 0;
    case '>':
      ++S.ss;
      store(OP_WORD_END, buffer);
      WordEndBehind = S.pp;
      return 0;
    case 'e':
    case 'E':
      ++S.ss;
      store(OP_SET_END, buffer);
      return 1;
    case 's':
    case 'S':
      ++S.ss;
      store(OP_SET_START, buffer);
      return 1;
    case 'w':
      ++S.ss;
      store(OP_WORD_CHAR, buffer);
      return 1;
    case 'W':
      ++S.ss;
      store(OP_NON_WORD_CHAR, buffer);
      return 1;
    default:  // the end of the pattern included
      RecordError(buffer, 14);
      return -1;
  }
}

}  // namespace

void store(std::uint8_t op, regex_t* buffer) {
  if (S.pp < buffer->Buffer.data() + CODE_SIZE) {
    *S.pp++ = op;
  } else if (buffer->Error == 0) {
    buffer->Error = 1;
  }
}

void RecordError(regex_t* buffer, int code) {
  if (buffer->Error != 0) return;
  buffer->ErrorLoc = static_cast<std::int32_t>(S.PatternStart - S.Pattern0);
  buffer->Error = static_cast<std::int16_t>(code);
}

// The compile loop. Returns 1 at the end of the pattern, 0 after an error.
int CompileBranch(regex_t* buffer) {
  PARSE_DATA Piece;
  for (;;) {
    if (buffer->Error != 0) return 0;
    Piece.Start = S.pp;
    S.PatternStart = S.ss;
    unsigned char ch = static_cast<unsigned char>(*S.ss++);
    bool piece = true;
    switch (ch) {
      case '\0':
        TerminateOrBranch(buffer);
        if (S.ParenDepth != 0) {
          RecordError(buffer, 15);  // at the NUL: the pattern's length
          return 0;
        }
        store(OP_END, buffer);
        return 1;
      case '^':
        store(OP_BOL, buffer);
        piece = false;
        break;
      case '$':
        store(OP_EOL, buffer);
        break;
      case '.':
        store(OP_ANY, buffer);
        break;
      case '[':
        cclass(buffer);
        break;
      case '(':
        if (S.ParenDepth == MAX_PAREN_DEPTH) {
          RecordError(buffer, 20);
          return 0;
        }
        S.ParenStack[S.ParenDepth] = {S.ParenStart, S.pp, S.OrStart};
        ++S.ParenDepth;
        S.ParenStart = S.pp;
        S.OrStart = nullptr;
        piece = false;
        break;
      case ')': {
        if (S.ParenDepth == 0) {
          RecordError(buffer, 16);
          return 0;
        }
        TerminateOrBranch(buffer);
        --S.ParenDepth;
        const PAREN_FRAME& frame = S.ParenStack[S.ParenDepth];
        S.ParenStart = frame.ParenStart;
        Piece.Start = frame.PieceStart;  // the whole group is the piece
        S.OrStart = frame.OrStart;
        break;
      }
      case '|':
        if (!StartAlternative(buffer)) return 0;
        piece = false;
        break;
      case '*':
      case '+':
      case '?':
      case '{':
        RecordError(buffer, 3);  // nothing to repeat
        return 0;
      case '\\': {
        int kind = CompileEscape(buffer);
        if (kind < 0) return 0;
        piece = kind == 1;
        break;
      }
      default:
        if (IsLetter(ch)) {
          store(OP_CHAR_NOCASE, buffer);
          store(ToLower(ch), buffer);
        } else {
          store(OP_CHAR, buffer);
          store(ch, buffer);
        }
        break;
    }
    if (!piece) continue;

    // The repetition step, behind every piece.
    if (buffer->Error != 0) return 0;
    Piece.End = S.pp;
    Piece.Size = static_cast<std::uint16_t>(Piece.End - Piece.Start);
    S.PatternStart = S.ss;
    char op = *S.ss;
    if (op != '*' && op != '+' && op != '?' && op != '{') continue;
    int placeholders = op == '{' ? 5 : 3;
    for (int i = 0; i < placeholders; ++i) store(OP_PIECE_END, buffer);
    if (buffer->Error != 0) return 0;
    ++S.ss;
    if (op != '{') {
      // OP_STAR L [piece, L bytes] OP_PIECE_END
      std::memmove(Piece.Start + 2, Piece.Start, Piece.Size);
      Piece.Start[0] = op == '*' ? OP_STAR : op == '+' ? OP_PLUS : OP_QUESTION;
      Piece.Start[1] = static_cast<std::uint8_t>(Piece.Size);
    } else {
      std::uint32_t min = 0, max = 0;
      if (!ReadBound(buffer, min, max)) return 0;
      // OP_BOUND min max L [piece, L bytes] OP_PIECE_END
      std::memmove(Piece.Start + 4, Piece.Start, Piece.Size);
      Piece.Start[0] = OP_BOUND;
      Piece.Start[1] = static_cast<std::uint8_t>(min);
      Piece.Start[2] = static_cast<std::uint8_t>(max);
      Piece.Start[3] = static_cast<std::uint8_t>(Piece.Size);
    }
    // Another operator right here repeats nothing: the loop's error 3.
  }
}

const char* re_compile_pattern(const char* pattern, regex_t* buffer) {
  S = COMPILE_STATE{};
  WordEndBehind = nullptr;
  S.ParenDepth = 0;
  S.ParenStart = buffer->Buffer.data();
  S.Pattern0 = pattern;
  S.OrStart = nullptr;
  buffer->Error = 0;
  buffer->Start = nullptr;
  buffer->End = nullptr;
  buffer->ErrorLoc = 0;
  buffer->Buffer[0] = 0;
  S.pp = buffer->Buffer.data();
  S.ss = pattern;
  CompileBranch(buffer);
  store(0x00, buffer);
  store(0x00, buffer);
  return buffer->Error == 0 ? nullptr : RegexpErrorText[buffer->Error];
}

const char* StrRegexpError(regex_t* buffer) {
  if (buffer->Error == 0) return nullptr;
  const char* text = RegexpErrorText[buffer->Error];
  buffer->Error = 0;
  buffer->Start = nullptr;
  buffer->End = nullptr;
  buffer->Buffer[0] = 0;
  S.pp = buffer->Buffer.data();
  return text;
}

}  // namespace regexp
