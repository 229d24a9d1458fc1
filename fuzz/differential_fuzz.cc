// The splitter's shortcuts against the plain way under libFuzzer: each
// input is split with and without them, and the batches must agree byte
// for byte. The first byte chooses how the input is read; the next bytes
// choose a configuration of the kinds random_split.h makes; the rest is,
// by the first byte's lowest bit, the packet or text itself, or more
// choices from which a case is made.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line_reader.h"
#include "news_entry.h"
#include "random_split.h"
#include "split_check.h"
#include "window_plain.h"
#include "write.h"

namespace vortle {
namespace fuzz {
namespace {

// Bytes of the input that choose the configuration of a raw input.
constexpr std::size_t CONFIG_BYTES = 24;

// Splits `t` with and without the shortcuts, reading through a buffer of
// `capacity` bytes filled `chunk` bytes at a time at most (0: the whole
// buffer, in reads as large as there is room for), and aborts when the
// batches differ.
void Compare(const testing::RANDOM_CASE& t, std::size_t capacity,
             std::size_t chunk) {
  if (!LoadConfigurationText(t.config)) return;
  RunState loaded = Run;
  loaded.FixedNow = 1798156800;  // 2026-12-25 00:00:00 UTC
  INPUT_TYPE type = SOUP;
  ENTRY_KIND kind = READER_ENTRIES;
  for (const std::string& option : t.options) {
    if (option == "-T") type = TEXT;
    if (option == "-Y") type = YARN;
    if (option == "-N") kind = SERVER_ENTRIES;
    if (option == "-M") loaded.OutputType = MBOX_OUTPUT;
  }
  const int fd = MemoryFile("input", t.input);
  if (capacity != 0) Input.SetCapacity(capacity, chunk);
  const std::string fast = Walk("fast", loaded, fd, type, kind);
  loaded.BreaksCutter = &PlainWindowCutter;
  loaded.QuietLines = false;
  StartPlainRun();
  PlainHeaderPass = true;
  const std::string plain = Walk("plain", loaded, fd, type, kind);
  PlainHeaderPass = false;
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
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
  // Bits 1 to 3 of the first byte: how the input is read. Mostly as the
  // program reads it; else through the smallest buffer in short reads,
  // the input repeated until it is half as large again as the buffer.
  const unsigned reading = data[0] >> 1 & 7;
  const std::size_t chunk = reading < 5 ? 0 : 1 + data[0] % 61 + reading * 50;
  const std::size_t capacity =
      reading < 5 ? 0 : INPUT_STREAM::MIN_CAPACITY;
  testing::RANDOM_CASE t;
  if ((data[0] & 1) == 0) {
    testing::CHOOSER choices(data + 1, size - 1);
    t = testing::RandomCase(choices, capacity * 3 / 2);
  } else {
    const std::size_t head = size - 1 < fuzz::CONFIG_BYTES
                                 ? size - 1
                                 : fuzz::CONFIG_BYTES;
    testing::CHOOSER choices(data + 1, head);
    t = testing::RandomCase(choices);
    const std::string raw(reinterpret_cast<const char*>(data) + 1 + head,
                          size - 1 - head);
    t.input.clear();
    do {
      t.input += raw;
    } while (!raw.empty() && t.input.size() < capacity * 3 / 2);
  }
  fuzz::Compare(t, capacity, chunk);
  return 0;
}
