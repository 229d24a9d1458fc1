// The MIME cutter under libFuzzer: the input is one digest, split as plain
// text, then as the first message of a SOUP packet with a mail behind it,
// where its last line ends at its frame or runs on into the next one.

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame.h"
#include "split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using vortle::fuzz::MIME_CONFIGURATIONS;
  if (size > vortle::fuzz::MAX_INPUT) return -1;
  vortle::fuzz::SplitAndCheck(data, size, true, MIME_CONFIGURATIONS);

  static const std::string mail = "Subject: lunch\n\n--b\nAt noon?\n";
  std::string packet;
  packet += vortle::testing::Frame(
      std::string(reinterpret_cast<const char*>(data), size));
  packet += vortle::testing::Frame(mail);
  vortle::fuzz::SplitAndCheck(
      reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
      false, MIME_CONFIGURATIONS);
  return 0;
}
