#include "headers.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "header_block.h"
#include "line_reader.h"
#include "mime.h"
#include "news_entry.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_match;

// The reading of the current message's header block, and what the reader
// layout has taken from it so far. It goes to Run only once the message is
// a digest: a digest without an id keeps the previous digest's, not that
// of a mail in between.
struct HEADER_READ {
  HEADER_SCAN Scan;
  OFFSET Message = -1;   // Run.MessageStart of the message it reads
  bool Pending = false;  // IsDigest stopped in it, at a digest's test line
  // Who takes the pieces besides the reader layout, as the run is set up.
  bool Lent = false, Typed = false;
  // The reader layout's fields. Each piece of a long line counts as a line
  // of its own, and names are compared with case, Message-Id's apart.
  bool IdLine = false;  // the first Message-Id line was read
  bool HasId = false;   // and it had an id, the first IdLength bytes of Id
  std::array<char, LINE_SIZE> Id{};
  std::size_t IdLength = 0;
  // The first Subject and Date lines as read; 0 bytes for none.
  std::array<char, LINE_SIZE> Subject{}, Date{};
  std::size_t SubjectLength = 0, DateLength = 0;
};

HEADER_READ H;

// The piece in Run.Line begins with the `length` bytes of `name`, compared
// with case, as the configured FindHeader is.
bool BeginsWith(const char* name, std::size_t length) {
  return Run.LineLength >= length &&
         std::memcmp(Run.Line.data(), name, length) == 0;
}

void Keep(std::array<char, LINE_SIZE>& line, std::size_t& length) {
  std::memcpy(line.data(), Run.Line.data(), Run.LineLength);
  length = Run.LineLength;
}

// Starts reading the current message's block afresh.
void Begin() {
  StartHeaderScan(H.Scan, Run.MessageStart);
  H.Message = Run.MessageStart;
  H.Pending = false;
  H.Lent = Run.Layout != nullptr && Run.Layout->LendsFields;
  H.Typed = Run.SplitMode == SPLIT_MIME || Run.SplitMode == SPLIT_AUTO;
  H.IdLine = H.HasId = false;
  H.SubjectLength = H.DateLength = 0;
  if (H.Lent) StartLentFields();
  if (H.Typed) StartDigestType();
}

void TakeReaderPiece() {
  // Mailers spell it Message-ID, Message-Id or otherwise; missing it would
  // give every digest's entries the ids of another digest.
  if (!H.IdLine &&
      HasFieldName(Run.Line.data(), Run.LineLength, "Message-Id:")) {
    H.IdLine = true;
    const char* id = nullptr;
    H.HasId = FindReaderId(Run.Line.data(), id, H.IdLength);
    if (H.HasId) std::memcpy(H.Id.data(), id, H.IdLength);
  }
  if (H.SubjectLength == 0 && BeginsWith("Subject:", 8))
    Keep(H.Subject, H.SubjectLength);
  if (H.DateLength == 0 && BeginsWith("Date:", 5)) Keep(H.Date, H.DateLength);
}

// Reads on through the block, each piece to whoever takes it. With `until`,
// stops at the first piece that begins with its `length` bytes and returns
// true; Run.Line then holds that piece.
bool ReadOn(const char* until, std::size_t length) {
  while (NextHeaderPiece(H.Scan)) {
    // The Content-Type reader takes the blank piece too: a value left open
    // goes on into it.
    if (H.Typed) ReadDigestType(H.Scan.Begins);
    if (H.Scan.Blank) return false;
    TakeReaderPiece();
    if (H.Lent) ReadLentPiece(H.Scan.Begins);
    if (until != nullptr && BeginsWith(until, length)) return true;
  }
  return false;
}

void AppendDigestLine(const char* bytes, std::size_t count) {
  std::size_t room = Run.DigestLine.size() - 1 - Run.DigestLineLength;
  if (count > room) count = room;
  std::memcpy(Run.DigestLine.data() + Run.DigestLineLength, bytes, count);
  Run.DigestLineLength += count;
  Run.DigestLine[Run.DigestLineLength] = '\0';
}

// A line longer than the line buffer arrives without its line end; it is
// cut there and gets one, so that the next line of the entry stays a line.
void AddDigestHeader(const std::array<char, LINE_SIZE>& line,
                     std::size_t length) {
  if (length == 0) return;
  AppendDigestLine("X-Digest-", 9);
  AppendDigestLine(line.data(), length);
  if (line[length - 1] != '\n') AppendDigestLine("\n", 1);
}

// 1 when Run.MessageId was set from the block's first Message-Id line; 0
// leaves the previous digest's id in place.
int GetMessageId() {
  if (!H.HasId) return 0;
  std::memcpy(Run.MessageId.data(), H.Id.data(), H.IdLength);
  Run.MessageId[H.IdLength] = '\0';
  return 1;
}

}  // namespace

int FindMsgBody() {
  HEADER_SCAN scan;
  StartHeaderScan(scan, Run.MessageStart);
  while (NextHeaderPiece(scan)) {
    if (scan.Blank) return 1;
  }
  return 0;
}

int IsDigest() {
  Begin();
  const char* header = Run.FindHeader.data();
  if (!ReadOn(header, std::strlen(header))) return 0;
  const char* text = std::strchr(Run.Line.data(), ' ');
  if (text == nullptr) text = Run.Line.data();
  const int digest = re_match(&Run.FindDigestBuffer, text);
  H.Pending = digest != 0;
  return digest;
}

bool ReadDigestHeaders() {
  // Behind IsDigest's test line of this digest the rest of its block
  // follows; any other start is read from the block's first piece.
  if (!H.Pending || H.Message != Run.MessageStart) Begin();
  H.Pending = false;
  ReadOn(nullptr, 0);
  GetMessageId();
  Run.DigestLineLength = 0;
  Run.DigestLine[0] = '\0';
  AddDigestHeader(H.Subject, H.SubjectLength);
  AddDigestHeader(H.Date, H.DateLength);
  if (H.Lent) EndLentFields();
  if (H.Typed) EndDigestType();
  return H.Scan.Blank;
}

}  // namespace vortle
