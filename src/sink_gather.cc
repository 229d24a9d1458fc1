#include "sink_gather.h"

#include <cerrno>
#include <cstring>

#include "line_reader.h"

namespace vortle {

void GATHER::Start(int fd) {
  Fd = fd;
  Count = 0;
  TextLength = 0;
  Queued = Written = 0;
  Error = 0;
}

void GATHER::Write() {
  std::size_t first = 0;
  while (first < Count && Error == 0) {
    const int count = static_cast<int>(Count - first);
    const ssize_t n = writev(Fd, &Pieces[first], count);
    if (n < 0) {
      if (errno != EINTR) Error = errno;
      continue;
    }
    if (n == 0) {
      Error = EIO;  // no progress, and no reason given
      break;
    }
    Written += n;
    // A short write: on from the first byte not written.
    std::size_t left = static_cast<std::size_t>(n);
    while (first < Count && left >= Pieces[first].iov_len)
      left -= Pieces[first++].iov_len;
    if (left > 0) {
      iovec& piece = Pieces[first];
      piece.iov_base = static_cast<char*>(piece.iov_base) + left;
      piece.iov_len -= left;
    }
  }
  Drop();
}

FAILURE PutInput(const SEGMENT& piece,
                 void (*put)(const char* bytes, std::size_t count)) {
  if (!Input.Seek(piece.From)) return {INPUT_ENDED};
  for (OFFSET size = piece.To - piece.From; size > 0;) {
    const char* bytes = nullptr;
    const std::size_t got =
        Input.Take(bytes, static_cast<std::size_t>(size));
    if (got == 0) {
      if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
      return {INPUT_ENDED};
    }
    put(bytes, got);
    size -= static_cast<OFFSET>(got);
  }
  return {};
}

namespace {

constexpr char FROM_[] = "From ";
constexpr std::size_t FROM_LENGTH = sizeof FROM_ - 1;

}  // namespace

std::size_t NextQuoteCandidatePlain(const char* bytes, std::size_t i,
                                    std::size_t count) {
  for (std::size_t p = i == 0 ? 1 : i; p < count; ++p) {
    if (bytes[p - 1] != '\n') continue;
    std::size_t r = p;
    while (r < count && bytes[r] == '>') ++r;
    if (r == count || bytes[r] == 'F') return p;
  }
  return count;
}

std::size_t NextQuoteCandidate(const char* bytes, std::size_t i,
                               std::size_t count) {
  if (i == 0) i = 1;
  // Every line to quote has an "F" behind its ">"s, and few bytes are an
  // "F": each one that memchr finds is looked at from the line start in
  // front of its ">"s. Of the line starts up to an "F", only that one can
  // be the line start sought.
  for (std::size_t at = i; at < count;) {
    const void* found = std::memchr(bytes + at, 'F', count - at);
    if (found == nullptr) break;
    const std::size_t f =
        static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    std::size_t p = f;
    while (p > i && bytes[p - 1] == '>') --p;
    if (bytes[p - 1] == '\n') return p;
    at = f + 1;
  }
  // Behind the last "F": a line of ">"s that the next bytes may go on.
  std::size_t p = count;
  while (p > i && bytes[p - 1] == '>') --p;
  return p < count && bytes[p - 1] == '\n' ? p : count;
}

void FROM_QUOTING::Put(GATHER& gather, const char* bytes, std::size_t count,
                       bool text) {
  auto put = [&gather, text](const char* from, std::size_t n) {
    if (n == 0) return;
    if (text) {
      gather.PutText(from, n);
    } else {
      gather.PutPiece(from, n);
    }
  };
  // Held back by earlier bytes: they stand in front of these.
  std::size_t held = Candidate ? Matched : 0;
  std::size_t from = 0;   // the bytes in front of it are handed on
  std::size_t match = 0;  // where these bytes' part of a "From " begins
  std::size_t i = 0;
  while (i < count) {
    if (Candidate) {
      const char c = bytes[i];
      if (Matched == 0 && c == '>') {
        ++i;
        continue;
      }
      if (c == FROM_[Matched]) {
        if (Matched == 0) match = i;
        ++i;
        if (++Matched < FROM_LENGTH) continue;
        put(bytes + from, match - from);
        gather.PutText(">", 1);
        gather.PutText(FROM_, held);
        held = 0;
        from = match;
        Candidate = false;
        Matched = 0;
        continue;
      }
      // No From line: what was held back goes out as it was, in front of
      // these bytes, of which none is handed on yet.
      gather.PutText(FROM_, held);
      held = 0;
      Candidate = false;
      Matched = 0;
    }
    i = Plain ? NextQuoteCandidatePlain(bytes, i, count)
              : NextQuoteCandidate(bytes, i, count);
    if (i == count) break;
    Candidate = true;
  }
  // A line that the next bytes begin.
  if (!Candidate && count > 0 && bytes[count - 1] == '\n') Candidate = true;
  // A "From " that these bytes end inside waits, all of it.
  const bool waits = Candidate && Matched > 0;
  put(bytes + from, (waits ? match : count) - from);
  if (count > 0) Last = bytes[count - 1];
}

void FROM_QUOTING::End(GATHER& gather) {
  if (Candidate && Matched > 0) gather.PutText(FROM_, Matched);
  if (Last != '\n') gather.PutText("\n", 1);
}

}  // namespace vortle
