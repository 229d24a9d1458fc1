#pragma once
// Packets as SOUP and Yarn write them, for the tests: each message behind
// its length in four bytes, most significant first for SOUP, least
// significant first for Yarn.

#include <cstdint>
#include <string>
#include <vector>

namespace vortle {
namespace testing {

// The four length bytes of a frame of `length` bytes.
inline std::string FrameLength(std::uint32_t length, bool yarn = false) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    const int shift = yarn ? 8 * i : 24 - 8 * i;
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(length >> shift);
  }
  return bytes;
}

// One message behind its frame.
inline std::string Frame(const std::string& message, bool yarn = false) {
  return FrameLength(static_cast<std::uint32_t>(message.size()), yarn) +
         message;
}

// The messages framed one after another.
inline std::string Packet(const std::vector<std::string>& messages,
                          bool yarn = false) {
  std::string packet;
  for (const std::string& message : messages) packet += Frame(message, yarn);
  return packet;
}

}  // namespace testing
}  // namespace vortle
