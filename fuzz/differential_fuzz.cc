// The splitter's shortcuts against the plain way under libFuzzer: each
// input is split with and without them, and the batches must agree byte
// for byte. The first bytes choose a configuration of the kinds
// random_split.h makes; the rest is, by the first byte's lowest bit, the
// packet or text itself, or more choices from which a case is made.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch.h"
#include "random_split.h"
#include "split_check.h"
#include "window_plain.h"

namespace vortle {
namespace fuzz {
namespace {

// Bytes of the input that choose the configuration of a raw input.
constexpr std::size_t CONFIG_BYTES = 24;

void Compare(const testing::RANDOM_CASE& t) {
  if (!LoadConfigurationText(t.config)) return;
  RunState loaded = Run;
  loaded.FixedNow = 1798156800;  // 2026-12-25 00:00:00 UTC
  INPUT_TYPE type = SOUP;
  ENTRY_KIND kind = READER_ENTRIES;
  for (const std::string& option : t.options) {
    if (option == "-T") type = TEXT;
    if (option == "-Y") type = YARN;
    if (option == "-N") kind = SERVER_ENTRIES;
  }
  const int fd = MemoryFile("input", t.input);
  const std::string fast = Walk("fast", loaded, fd, type, kind);
  loaded.BreaksCutter = &PlainWindowCutter;
  loaded.QuietLines = false;
  PlainOverBudget = false;
  const std::string plain = Walk("plain", loaded, fd, type, kind);
  close(fd);
  if (PlainOverBudget || fast == plain) return;
  std::size_t at = 0;
  while (at < fast.size() && at < plain.size() && fast[at] == plain[at]) ++at;
  std::fprintf(stderr,
               "differential: the batches differ at byte %zu (%zu and %zu "
               "bytes)\nconfiguration:\n%s",
               at, fast.size(), plain.size(), t.config.c_str());
  for (const std::string& option : t.options)
    std::fprintf(stderr, "option %s\n", option.c_str());
  const std::size_t from = at < 120 ? 0 : at - 120;
  std::fprintf(stderr, "with the shortcuts:\n%.240s\nwithout:\n%.240s\n",
               fast.substr(from).c_str(), plain.substr(from).c_str());
  std::abort();
}

}  // namespace
}  // namespace fuzz
}  // namespace vortle

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace vortle;
  if (size > fuzz::MAX_INPUT || size == 0) return -1;
  // The progress text of every entry would drown the fuzzer's own output.
  static std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet == nullptr) std::abort();
  ProgressStream = quiet;
  if ((data[0] & 1) == 0) {
    testing::CHOOSER choices(data + 1, size - 1);
    fuzz::Compare(testing::RandomCase(choices));
    return 0;
  }
  const std::size_t head = size - 1 < fuzz::CONFIG_BYTES ? size - 1
                                                          : fuzz::CONFIG_BYTES;
  testing::CHOOSER choices(data + 1, head);
  testing::RANDOM_CASE t = testing::RandomCase(choices);
  t.input.assign(reinterpret_cast<const char*>(data) + 1 + head,
                 size - 1 - head);
  fuzz::Compare(t);
  return 0;
}
