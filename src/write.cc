#include "write.h"

#include <array>
#include <cstring>
#include <ctime>

#include "entry.h"
#include "line_reader.h"
#include "sink.h"

namespace vortle {

std::FILE* ProgressStream = stderr;

namespace {

ENTRY Entry;

// The progress text reaches a terminal at least this often (standard error
// is fully buffered).
constexpr long PROGRESS_INTERVAL_NS = 200'000'000;

// A coarse clock is enough to tell 200 ms, and costs a fraction of the
// fine one, which was read once per entry.
#if defined(CLOCK_MONOTONIC_COARSE)
constexpr clockid_t PROGRESS_CLOCK = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t PROGRESS_CLOCK = CLOCK_MONOTONIC;
#endif

void FlushProgress() {
  static timespec last{};
  timespec now{};
  clock_gettime(PROGRESS_CLOCK, &now);
  long long elapsed = (now.tv_sec - last.tv_sec) * 1'000'000'000LL +
                      (now.tv_nsec - last.tv_nsec);
  if (elapsed < PROGRESS_INTERVAL_NS) return;
  std::fflush(ProgressStream);
  last = now;
}

// "\rWriting <n> messages.": a CR first and no line end, so that on a
// terminal each one replaces the last. Once per entry: no printf.
void WriteProgress(std::int64_t n) {
  static constexpr char PREFIX[] = "\rWriting ";
  static constexpr char SUFFIX[] = " messages.";
  std::array<char, 64> text;
  const std::size_t end = 32;  // the digits end here
  std::size_t at = end - Decimal(text.data() + end, n, 1);
  at -= sizeof PREFIX - 1;
  std::memcpy(text.data() + at, PREFIX, sizeof PREFIX - 1);
  std::memcpy(text.data() + end, SUFFIX, sizeof SUFFIX - 1);
  // The run has one thread: the stream's lock is not needed.
  fwrite_unlocked(text.data() + at, 1, end + sizeof SUFFIX - 1 - at,
                  ProgressStream);
}

}  // namespace

FAILURE WriteMsg(const ARTICLE& article) {
  if (!Input.Seek(article.MsgStart)) return {};
  ++Run.MsgCounter;
  WriteProgress(Run.MsgCounter);
  FlushProgress();

  ENTRY& entry = Entry;
  entry.TextLength = 0;
  entry.SegmentCount = 0;
  Run.Layout->Compose(article, entry);
  return Run.Sink->Put(entry);
}

}  // namespace vortle
