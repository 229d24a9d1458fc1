#pragma once
// Byte strings in the notation the engine's code is written down in: two
// upper-case hex digits per byte, blanks between ("E4 02 05 EC 61").

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace regexp {

// `size` bytes from `bytes`, as "E4 02 05".
inline std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i > 0) text += ' ';
    text += digits;
  }
  return text;
}

// The bytes written in `hex`; any run of blanks separates two bytes. A token
// that is not one or two hex digits fails the current test.
inline std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < hex.size()) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    for (; i < hex.size() && hex[i] != ' '; ++i, ++digits) {
      const char c = hex[i];
      unsigned digit = 16;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit == 16) {
        ADD_FAILURE() << "not a hex digit in \"" << hex << "\"";
        return bytes;
      }
      value = value * 16 + digit;
    }
    if (digits > 2) {
      ADD_FAILURE() << "token longer than one byte in \"" << hex << "\"";
      return bytes;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// How many bytes `hex` writes: ByteCount("E4 02") is 2.
inline std::size_t ByteCount(const std::string& hex) {
  return Bytes(hex).size();
}

// `text` written `times` times in a row.
inline std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// `text` for a test trace: control and non-ASCII bytes as \xHH, and a long
// text cut short with its length, so that a failing row stays readable.
inline std::string Printable(const std::string& text) {
  constexpr std::size_t SHOWN = 40;
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < SHOWN; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  if (text.size() > SHOWN) {
    shown += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return shown;
}

}  // namespace regexp
