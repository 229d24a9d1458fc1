#pragma once
// The digest splitter under libFuzzer: the fuzz input is run through the
// real walk with a few fixed configurations, and the batch it writes is
// checked against the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run.h"

namespace vortle {
namespace fuzz {

// Which of the fixed configurations an input is split with.
enum CONFIGURATION_SET {
  ALL_CONFIGURATIONS,
  MIME_CONFIGURATIONS,  // those with Split=mime; they read SOUP packets
};

// Splits `data` as a packet (SOUP or Yarn, by configuration) or, with
// `text`, as one plain-text digest, once per configuration of `set`, and
// aborts when a batch does not parse back exactly, when an entry is not
// the synthetic header lines followed by a contiguous piece of one digest
// of the input, or when the run reports a read error.
void SplitAndCheck(const std::uint8_t* data, std::size_t size, bool text,
                   CONFIGURATION_SET set = ALL_CONFIGURATIONS);

// A file descriptor whose whole content is `bytes`, in memory.
int MemoryFile(const char* name, std::string_view bytes);

// Loads the configuration text `config` into a fresh Run; false when it
// has a problem (which is not reported).
bool LoadConfigurationText(std::string_view config);

// Runs the walk over `fd` (a packet of `type`, or a text) from the state
// `state` with the entries of `kind`, and returns the batch; aborts when
// the walk fails.
std::string Walk(const char* name, const RunState& state, int fd,
                 INPUT_TYPE type, ENTRY_KIND kind);

// Inputs longer than this are refused: a few windows of the longest lines
// the splitter reads (2049 bytes) fit, so every window and piece rule is
// reachable, and each run stays short.
constexpr std::size_t MAX_INPUT = 16 * 1024;

}  // namespace fuzz
}  // namespace vortle
