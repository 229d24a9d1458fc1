// The text pass under libFuzzer: the input is one plain-text digest.

#include <cstddef>
#include <cstdint>

#include "split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > vortle::fuzz::MAX_INPUT) return -1;
  vortle::fuzz::SplitAndCheck(data, size, true);
  return 0;
}
