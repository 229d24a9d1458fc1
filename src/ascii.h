#pragma once
// Bytes classified by ASCII alone, whatever the locale: <cctype> depends on
// it, and is undefined for a negative char. 0x80 to 0xFF are never white
// space, blanks or letters here.

#include <cstddef>

namespace vortle {

// Space, tab, LF, VT, FF and CR.
constexpr bool IsWhite(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

// Space and tab: what begins a folded header line and pads a delimiter.
constexpr bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Lower-cases A to Z only.
constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// True when the `count` bytes at `a` and at `b` are the same but for the
// case of A to Z: the one compare of names without regard to case. A NUL is
// a byte like any other.
constexpr bool SameNoCase(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (AsciiLower(static_cast<unsigned char>(a[i])) !=
        AsciiLower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace vortle
