// The mbox sources' quick search for the next From line against the plain
// reading, line by line, under libFuzzer: each input is walked as an mbox
// (of the kind the first byte chooses, through the full buffer or the
// smallest one in short reads) by both, and the messages they frame must
// agree byte for byte, with their places, warnings and failures. The rest
// of the input is the mbox, behind a From line where it does not begin
// with one.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "line_reader.h"
#include "source.h"
#include "split_check.h"
#include "write.h"

namespace vortle {
namespace fuzz {
namespace {

// The walk of `source` over the data of `fd`: each message's place and its
// bytes as Input then reads them, what was printed and the failure noted.
std::string WalkMbox(const MESSAGE_SOURCE& source, int fd,
                     std::size_t capacity, std::size_t chunk) {
  Run = RunState{};
  Run.InFile = "box";
  Input.Attach(dup(fd));
  if (capacity != 0) Input.SetCapacity(capacity, chunk);
  char* printed = nullptr;
  std::size_t printed_size = 0;
  ProgressStream = open_memstream(&printed, &printed_size);
  if (ProgressStream == nullptr) std::abort();
  std::string walk;
  source.Start();
  while (source.Next()) {
    walk += "message at " + std::to_string(Run.MessageStart) + " to " +
            std::to_string(Run.MessageNext) + ": ";
    if (Input.Tell() != Run.MessageStart) walk += "(not at its start) ";
    std::string bytes(static_cast<std::size_t>(Run.MessageSize), '\0');
    bytes.resize(Input.Read(bytes.data(), bytes.size()));
    walk += bytes + "\n";
    ++Run.MsgCounter;
  }
  walk += "failure " + std::to_string(Run.InputFailure.Kind) +
          (Input.Failed() ? ", read error" : "");
  Input.Close();
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
  std::fclose(ProgressStream);
  walk += "\nprinted: " + std::string(printed, printed_size);
  std::free(printed);
  return walk;
}

}  // namespace
}  // namespace fuzz
}  // namespace vortle

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace vortle;
  if (size > fuzz::MAX_INPUT || size == 0) return -1;
  struct VARIANT {
    const MESSAGE_SOURCE& Quick;
    const MESSAGE_SOURCE& ByLines;
  };
  static const VARIANT variants[] = {
      {MboxSource, MboxByLinesSource},
      {MboxrdSource, MboxrdByLinesSource},
      {Mboxcl2Source, Mboxcl2ByLinesSource},
  };
  // Bits 0 and 1 of the first byte: the kind; bit 2: the smallest buffer,
  // filled in reads of a few bytes chosen by the rest of the byte, the
  // input repeated until it is half as large again as the buffer.
  const VARIANT& variant = variants[(data[0] & 3) % 3];
  const bool small = (data[0] & 4) != 0;
  const std::size_t capacity = small ? INPUT_STREAM::MIN_CAPACITY : 0;
  const std::size_t chunk = small ? 1 + (data[0] >> 3) * 37u : 0;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string mbox = raw.compare(0, 5, "From ") == 0 ? "" : "From x\n";
  do {
    mbox += raw;
  } while (!raw.empty() && mbox.size() < capacity * 3 / 2);
  const int fd = fuzz::MemoryFile("mbox", mbox);
  const std::string want =
      fuzz::WalkMbox(variant.ByLines, fd, capacity, chunk);
  const std::string got = fuzz::WalkMbox(variant.Quick, fd, capacity, chunk);
  close(fd);
  ProgressStream = stderr;
  if (want == got) return 0;
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const std::size_t from = at < 200 ? 0 : at - 200;
  std::fprintf(stderr,
               "mbox: the quick search and the line-by-line reading differ "
               "at byte %zu of their walks\nline by line:\n%.400s\nquick:\n"
               "%.400s\n",
               at, want.substr(from).c_str(), got.substr(from).c_str());
  std::abort();
}
