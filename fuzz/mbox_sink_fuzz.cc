// The mbox sink's shortcuts against their plain ways under libFuzzer. The
// lowest bit of the first byte chooses what the rest is:
// - 0: a message, cut into pieces by a seed in the next four bytes and
//   quoted as mboxrd quotes (FROM_QUOTING), its lines to look at found
//   from one "F" to the next and a byte at a time; both must give the
//   message quoted line by line.
// - 1: the articles of a plain-text digest, written as an mbox with the
//   envelope that the scan of each header block gathers and with the one
//   read again (PlainEnvelope); the mboxes must agree byte for byte. The
//   next bit reads the input through the smallest buffer.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line_reader.h"
#include "news_entry.h"
#include "sink_gather.h"
#include "split_check.h"
#include "write.h"

namespace vortle {
namespace fuzz {
namespace {

// `message` quoted line by line: one more ">" in front of each line that
// is "From " behind nothing but ">"s, and a LF behind a last line without.
std::string QuotedByLines(std::string_view message) {
  std::string out;
  for (std::size_t at = 0; at < message.size();) {
    std::size_t end = message.find('\n', at);
    end = end == std::string_view::npos ? message.size() : end + 1;
    const std::string_view line = message.substr(at, end - at);
    std::size_t f = 0;
    while (f < line.size() && line[f] == '>') ++f;
    if (line.substr(f, 5) == "From ") out += '>';
    out += line;
    at = end;
  }
  if (!message.empty() && message.back() != '\n') out += '\n';
  return out;
}

GATHER Gather;

std::string ReadAll(int fd) {
  std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) !=
      static_cast<ssize_t>(bytes.size()))
    std::abort();
  return bytes;
}

void CheckQuoting(std::uint32_t seed, std::string_view message) {
  const std::string want = QuotedByLines(message);
  for (const bool plain : {false, true}) {
    const int fd = MemoryFile("quoted", "");
    Gather.Start(fd);
    FROM_QUOTING quoting;
    quoting.Plain = plain;
    quoting.Start();
    std::uint32_t state = seed | 1;
    for (std::size_t at = 0; at < message.size();) {
      // xorshift32: mostly short pieces, that cut "From " and runs of ">".
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      std::size_t length = (state & 8) != 0 ? state % 97 : state % 7;
      if (length > message.size() - at) length = message.size() - at;
      quoting.Put(Gather, message.data() + at, length, (state & 16) != 0);
      at += length;
    }
    quoting.End(Gather);
    Gather.Write();
    const std::string got = ReadAll(fd);
    close(fd);
    if (got == want) continue;
    std::fprintf(stderr,
                 "mbox_sink: the quoting %s differs from the quoting by lines\n"
                 "want %zu bytes:\n%.400s\ngot %zu bytes:\n%.400s\n",
                 plain ? "a byte at a time" : "from F to F", want.size(),
                 want.c_str(), got.size(), got.c_str());
    std::abort();
  }
}

constexpr const char* CONFIG =
    "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=fuzz.digest\n"
    "FirstArticleBreak=^=+$\nArticleBreak=^-+$\n";
constexpr const char* DIGEST_HEAD =
    "From: List <list@example.org>\nSubject: The digest\n"
    "Date: Mon, 21 Dec 2026 08:00:00 +0000\n"
    "Message-ID: <d1@lists.example.org>\n\n====\n";

// The run state with CONFIG loaded, once.
const RunState& Loaded() {
  static const RunState* loaded = [] {
    if (!LoadConfigurationText(CONFIG)) std::abort();
    RunState* state = new RunState(Run);
    state->FixedNow = 1798156800;  // 2026-12-25 00:00:00 UTC
    state->OutputType = MBOX_OUTPUT;
    return state;
  }();
  return *loaded;
}

void CheckEnvelope(bool small, std::string_view articles) {
  const RunState& loaded = Loaded();
  const std::string input = DIGEST_HEAD + std::string(articles);
  const int fd = MemoryFile("input", input);
  if (small) Input.SetCapacity(INPUT_STREAM::MIN_CAPACITY, 61);
  PlainEnvelope = false;
  const std::string gathered =
      Walk("gathered", loaded, fd, TEXT, READER_ENTRIES);
  PlainEnvelope = true;
  const std::string read_again =
      Walk("read again", loaded, fd, TEXT, READER_ENTRIES);
  PlainEnvelope = false;
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
  close(fd);
  if (gathered == read_again) return;
  std::size_t at = 0;
  while (at < gathered.size() && at < read_again.size() &&
         gathered[at] == read_again[at])
    ++at;
  const std::size_t from = at < 120 ? 0 : at - 120;
  std::fprintf(stderr,
               "mbox_sink: the envelope gathered and read again differ at byte "
               "%zu\ngathered:\n%.240s\nread again:\n%.240s\n",
               at, gathered.substr(from).c_str(),
               read_again.substr(from).c_str());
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
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  if ((data[0] & 1) == 0) {
    std::uint32_t seed = 0;
    for (std::size_t i = 1; i < 5 && i < size; ++i) seed = seed << 8 | data[i];
    fuzz::CheckQuoting(seed, size > 5 ? rest.substr(4) : std::string_view());
  } else {
    fuzz::CheckEnvelope((data[0] & 2) != 0, rest);
  }
  return 0;
}
