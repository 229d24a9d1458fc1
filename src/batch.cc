#include "batch.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fatal.h"
#include "input.h"
#include "run.h"
#include "streams.h"

namespace vortle {
namespace {

// "Message-Id: <", a counter of up to 19 digits, the id, ">" and LF.
std::array<char, 13 + 19 + LINE_SIZE + 2> IdLine;
std::array<char, 64 * 1024> CopyBuffer;

// The progress text reaches a terminal at least this often (standard error
// is fully buffered).
constexpr long PROGRESS_INTERVAL_NS = 200'000'000;

void FlushProgress() {
  static timespec last{};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long elapsed = (now.tv_sec - last.tv_sec) * 1'000'000'000LL +
                      (now.tv_nsec - last.tv_nsec);
  if (elapsed < PROGRESS_INTERVAL_NS) return;
  std::fflush(stderr);
  last = now;
}

[[noreturn]] void WriteFailed() { FatalError(errno, "Error writing output"); }

void CopyBody(OFFSET size) {
  while (size > 0) {
    std::size_t want = CopyBuffer.size();
    if (static_cast<OFFSET>(want) > size) want = static_cast<std::size_t>(size);
    std::size_t got = Input.Read(CopyBuffer.data(), want);
    if (got == 0) return;  // a read error, reported at the end of the run
    std::fwrite(CopyBuffer.data(), 1, got, Output);
    size -= static_cast<OFFSET>(got);
  }
}

}  // namespace

int WriteMsg() {
  if (!Input.Seek(Run.MsgStart)) return 0;
  ++Run.MsgCounter;
  std::fprintf(stderr, "\rWriting %lld messages.",
               static_cast<long long>(Run.MsgCounter));
  FlushProgress();

  // The body is the whole lines from MsgStart that end at or before MsgEnd;
  // the search has noted where the last of them ends.
  OFFSET body = Run.MsgBodyEnd - Run.MsgStart;
  int id = std::snprintf(
      IdLine.data(), IdLine.size(), "Message-Id: <%03lld%s>\n",
      static_cast<long long>(Run.MsgCounter), Run.MessageId.data());
  std::size_t newsgroup = std::strlen(Run.NewsGroup.data());
  OFFSET Size =
      static_cast<OFFSET>(Run.DigestLineLength + 13 + newsgroup) + id + body;

  std::fprintf(Output, "#! rnews %lld\n", static_cast<long long>(Size));
  std::fwrite(Run.DigestLine.data(), 1, Run.DigestLineLength, Output);
  std::fprintf(Output, "NewsGroups: %s\n", Run.NewsGroup.data());
  std::fwrite(IdLine.data(), 1, static_cast<std::size_t>(id), Output);
  CopyBody(body);
  if (std::ferror(Output)) WriteFailed();
  return Input.Seek(Run.MsgNext) ? 1 : 0;
}

void FinishOutput() {
  if (std::fflush(Output) != 0 || std::ferror(Output)) WriteFailed();
}

}  // namespace vortle
