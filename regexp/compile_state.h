#pragma once
// The compiler's working state, shared by compile.cc and cclass.cc and used
// nowhere else. One set for the whole program; re_compile_pattern resets it.

#include <array>
#include <cstdint>

#include "regexp/regexp.h"

namespace regexp {

// Groups nest at most this deep.
constexpr int MAX_PAREN_DEPTH = 10;

// The saved state of an enclosing level while a group is open.
struct PAREN_FRAME {
  std::uint8_t* ParenStart = nullptr;  // the enclosing level's ParenStart
  std::uint8_t* PieceStart = nullptr;  // the group's first code byte
  std::uint8_t* OrStart = nullptr;     // the enclosing level's OrStart
};

struct COMPILE_STATE {
  std::uint8_t* pp = nullptr;          // next free code byte
  const char* ss = nullptr;            // next unread pattern character
  const char* PatternStart = nullptr;  // errors are recorded here
  const char* Pattern0 = nullptr;      // the pattern's first character
  std::int16_t ParenDepth = 0;         // groups open now
  std::uint8_t* ParenStart = nullptr;  // first code byte of this level
  std::uint8_t* OrStart = nullptr;     // length byte of the open branch
  std::array<PAREN_FRAME, MAX_PAREN_DEPTH> ParenStack{};
};

extern COMPILE_STATE S;  // defined in compile.cc

// Appends one code byte, or records "Pattern too complex" when the code
// area is full. Never stops the compilation by itself.
void store(std::uint8_t op, regex_t* buffer);

// Records error `code` at PatternStart unless an error is already recorded.
void RecordError(regex_t* buffer, int code);

// Compiles a bracket expression; S.ss stands just behind the '['. Returns
// the position behind the closing ']', or null after an error.
const char* cclass(regex_t* buffer);

// ASCII alone: the locale must not change what a pattern means.
constexpr bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr unsigned char ToLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
constexpr unsigned char ToUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

}  // namespace regexp
