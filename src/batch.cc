#include "batch.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "files.h"
#include "line_reader.h"

namespace vortle {

std::FILE* ProgressStream = stderr;

namespace {

ENTRY Entry;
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
  std::fflush(ProgressStream);
  last = now;
}

// Entry layouts, by ENTRY_KIND.
constexpr std::array<const ENTRY_LAYOUT*, 1> Layouts = {&ReaderLayout};

// The batch line has announced the piece: data that ends before it (an
// input truncated while it is read) leaves the batch short, and stops the
// run like a read error.
FAILURE CopyPiece(const BYTE_RANGE& piece) {
  if (!Input.Seek(piece.From)) return {INPUT_ENDED};
  OFFSET size = piece.To - piece.From;
  while (size > 0) {
    std::size_t want = CopyBuffer.size();
    if (static_cast<OFFSET>(want) > size) want = static_cast<std::size_t>(size);
    std::size_t got = Input.Read(CopyBuffer.data(), want);
    if (got > 0) std::fwrite(CopyBuffer.data(), 1, got, Output);
    if (got < want) {
      if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
      return {INPUT_ENDED};
    }
    size -= static_cast<OFFSET>(got);
  }
  return {};
}

// "NewsGroups: " and "Message-Id: <", the counter with at least three
// digits and the digest's id directly behind it, each line ended by LF.
void ComposeReaderEntry(const ARTICLE& article, ENTRY& entry) {
  AppendHeadBytes(entry, Run.DigestLine.data(), Run.DigestLineLength);
  AppendHead(entry, "NewsGroups: %s\n", Run.NewsGroup.data());
  AppendHead(entry, "Message-Id: <%03lld%s>\n",
             static_cast<long long>(Run.MsgCounter), Run.MessageId.data());
  AppendPiece(entry, article.MsgStart, article.MsgBodyEnd);
}

}  // namespace

const ENTRY_LAYOUT ReaderLayout = {ComposeReaderEntry};

void AppendHead(ENTRY& entry, const char* format, ...) {
  std::size_t room = entry.Head.size() - entry.HeadLength;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(entry.Head.data() + entry.HeadLength, room, format,
                         args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf keeps room for its NUL: the text stands whole or cut before it.
  entry.HeadLength += static_cast<std::size_t>(n) < room
                          ? static_cast<std::size_t>(n)
                          : room - 1;
}

void AppendHeadBytes(ENTRY& entry, const char* bytes, std::size_t count) {
  std::size_t room = entry.Head.size() - entry.HeadLength;
  if (count > room) count = room;
  std::memcpy(entry.Head.data() + entry.HeadLength, bytes, count);
  entry.HeadLength += count;
}

void AppendPiece(ENTRY& entry, OFFSET from, OFFSET to) {
  if (to <= from || entry.PieceCount == entry.Pieces.size()) return;
  entry.Pieces[entry.PieceCount++] = {from, to};
}

FAILURE WriteMsg(const ARTICLE& article) {
  if (!Input.Seek(article.MsgStart)) return {};
  ++Run.MsgCounter;
  std::fprintf(ProgressStream, "\rWriting %lld messages.",
               static_cast<long long>(Run.MsgCounter));
  FlushProgress();

  ENTRY& entry = Entry;
  entry.HeadLength = 0;
  entry.PieceCount = 0;
  Layouts[Run.Entries]->Compose(article, entry);
  OFFSET Size = static_cast<OFFSET>(entry.HeadLength);
  for (std::size_t i = 0; i < entry.PieceCount; ++i)
    Size += entry.Pieces[i].To - entry.Pieces[i].From;

  std::fprintf(Output, "#! rnews %lld\n", static_cast<long long>(Size));
  std::fwrite(entry.Head.data(), 1, entry.HeadLength, Output);
  for (std::size_t i = 0; i < entry.PieceCount; ++i) {
    FAILURE failure = CopyPiece(entry.Pieces[i]);
    if (failure.Failed()) return failure;
  }
  if (std::ferror(Output)) return {WRITE_FAILED, errno};
  return {};
}

FAILURE FinishOutput() {
  if (std::fflush(Output) != 0 || std::ferror(Output))
    return {WRITE_FAILED, errno};
  return {};
}

}  // namespace vortle
