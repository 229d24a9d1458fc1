// The packet walk under libFuzzer: the input is a SOUP or Yarn packet.

#include <cstddef>
#include <cstdint>

#include "split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > vortle::fuzz::MAX_INPUT) return -1;
  vortle::fuzz::SplitAndCheck(data, size, false);
  return 0;
}
