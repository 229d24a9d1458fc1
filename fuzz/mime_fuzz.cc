// The MIME cutter under libFuzzer: the input is one digest, split as plain
// text, then as the first message of a SOUP packet with a mail behind it,
// where its last line ends at its frame or runs on into the next one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "split_check.h"

namespace {

void AppendFrame(std::string& packet, const char* bytes, std::size_t size) {
  const std::uint32_t n = static_cast<std::uint32_t>(size);
  const char length[4] = {static_cast<char>(n >> 24),
                          static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  packet.append(length, 4);
  packet.append(bytes, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using vortle::fuzz::MIME_CONFIGURATIONS;
  if (size > vortle::fuzz::MAX_INPUT) return -1;
  vortle::fuzz::SplitAndCheck(data, size, true, MIME_CONFIGURATIONS);

  static const std::string mail = "Subject: lunch\n\n--b\nAt noon?\n";
  std::string packet;
  AppendFrame(packet, reinterpret_cast<const char*>(data), size);
  AppendFrame(packet, mail.data(), mail.size());
  vortle::fuzz::SplitAndCheck(
      reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
      false, MIME_CONFIGURATIONS);
  return 0;
}
