// The rnews batch: "#! rnews <bytes>" and a LF in front of each entry,
// the entries back to back on Output, sent in gathered writes.

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "line_reader.h"
#include "sink.h"

namespace vortle {
namespace {

// The batch waiting to be written, in order: text copied here, and input
// bytes where they lie in the input buffer, which the reader keeps
// unchanged until it calls Flush before a refill. One gathered write then
// takes several entries, and a body is never copied in between.
struct GATHER {
  std::array<iovec, 1024> Pieces;  // IOV_MAX on Linux
  std::size_t Count = 0;
  std::array<char, 16 * 1024> Text;
  std::size_t TextLength = 0;
  int Error = 0;  // of the first write that failed; nothing is written after
};
GATHER Gather;

void Flush() {
  std::size_t first = 0;
  while (first < Gather.Count && Gather.Error == 0) {
    const int count = static_cast<int>(Gather.Count - first);
    const ssize_t n = writev(fileno(Output), &Gather.Pieces[first], count);
    if (n < 0) {
      if (errno != EINTR) Gather.Error = errno;
      continue;
    }
    if (n == 0) {
      Gather.Error = EIO;  // no progress, and no reason given
      break;
    }
    // A short write: on from the first byte not written.
    std::size_t left = static_cast<std::size_t>(n);
    while (first < Gather.Count && left >= Gather.Pieces[first].iov_len)
      left -= Gather.Pieces[first++].iov_len;
    if (left > 0) {
      iovec& piece = Gather.Pieces[first];
      piece.iov_base = static_cast<char*>(piece.iov_base) + left;
      piece.iov_len -= left;
    }
  }
  Gather.Count = 0;
  Gather.TextLength = 0;
}

// `count` bytes (at least one) that stay where they are until the next
// flush: input bytes, unchanged until the next refill, or text.
void PutPiece(const char* bytes, std::size_t count) {
  if (Gather.Count == Gather.Pieces.size()) Flush();
  Gather.Pieces[Gather.Count++] = {const_cast<char*>(bytes), count};
}

void PutText(const char* bytes, std::size_t count) {
  if (count == 0) return;
  // Room for the text and a piece for it first: a flush between copying
  // and adding the piece would let later text overwrite it.
  if (count > Gather.Text.size() - Gather.TextLength ||
      Gather.Count == Gather.Pieces.size()) {
    Flush();
    if (count > Gather.Text.size()) {
      // Longer than all of Text: written at once from where it lies.
      PutPiece(bytes, count);
      Flush();
      return;
    }
  }
  char* to = Gather.Text.data() + Gather.TextLength;
  std::memcpy(to, bytes, count);
  Gather.TextLength += count;
  // Text behind text joins its piece.
  if (Gather.Count > 0) {
    iovec& last = Gather.Pieces[Gather.Count - 1];
    if (static_cast<char*>(last.iov_base) + last.iov_len == to) {
      last.iov_len += count;
      return;
    }
  }
  PutPiece(to, count);
}

// The batch line has announced the piece: data that ends before it (an
// input truncated while it is read) leaves the batch short, and stops the
// run like a read error.
FAILURE CopyPiece(const SEGMENT& piece) {
  if (!Input.Seek(piece.From)) return {INPUT_ENDED};
  // Written from where the bytes lie in the input buffer, in as few
  // pieces as it holds them.
  for (OFFSET size = piece.To - piece.From; size > 0;) {
    const char* bytes = nullptr;
    std::size_t got = Input.Take(bytes, static_cast<std::size_t>(size));
    if (got == 0) {
      if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
      return {INPUT_ENDED};
    }
    PutPiece(bytes, got);
    size -= static_cast<OFFSET>(got);
  }
  return {};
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
  PutText(text.data() + at, text.size() - at);
}

void Start() {
  Gather.Count = 0;
  Gather.TextLength = 0;
  Gather.Error = 0;
  Input.BeforeRefill(Flush);
}

FAILURE Put(const ENTRY& entry) {
  WriteBatchLine(EntrySize(entry));
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      PutText(entry.Text.data() + segment.From,
              static_cast<std::size_t>(segment.To - segment.From));
      continue;
    }
    FAILURE failure = CopyPiece(segment);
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
