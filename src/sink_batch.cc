// The rnews batch: "#! rnews <bytes>" and a LF in front of each entry,
// the entries back to back on Output, sent in gathered writes.

#include <array>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "line_reader.h"
#include "sink.h"
#include "sink_gather.h"

namespace vortle {
namespace {

// The batch waiting to be written: text copied in, and input bytes where
// they lie in the input buffer, which the reader keeps unchanged until it
// calls Flush before a refill. One gathered write then takes several
// entries, and a body is never copied in between.
GATHER Gather;

void Flush() { Gather.Write(); }

void PutPiece(const char* bytes, std::size_t count) {
  Gather.PutPiece(bytes, count);
}

// "#! rnews <Size>" and a LF. Written once per entry: no printf.
void WriteBatchLine(OFFSET Size) {
  static constexpr char PREFIX[] = "#! rnews ";
  std::array<char, 64> text;
  const std::size_t end = text.size() - 1;
  text[end] = '\n';
  std::size_t at = end - Decimal(text.data() + end, Size, 1);
  at -= sizeof PREFIX - 1;
  std::memcpy(text.data() + at, PREFIX, sizeof PREFIX - 1);
  Gather.PutText(text.data() + at, text.size() - at);
}

void Start() {
  Gather.Start(fileno(Output));
  Input.BeforeRefill(Flush);
}

FAILURE Put(const ENTRY& entry) {
  WriteBatchLine(EntrySize(entry));
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      Gather.PutText(entry.Text.data() + segment.From,
                     static_cast<std::size_t>(segment.To - segment.From));
      continue;
    }
    // The batch line has announced the piece: data that ends before it (an
    // input truncated while it is read) leaves the batch short, and stops
    // the run like a read error.
    FAILURE failure = PutInput(segment, PutPiece);
    if (failure.Failed()) return failure;
  }
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  return {};
}

FAILURE Finish() {
  Flush();
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  if (std::fflush(Output) != 0 || std::ferror(Output))
    return {WRITE_FAILED, errno};
  return {};
}

}  // namespace

const ENTRY_SINK BatchSink = {Start, Put, Flush, Finish};

}  // namespace vortle
