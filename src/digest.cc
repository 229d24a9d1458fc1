#include "digest.h"

#include <cstring>

#include "batch.h"
#include "input.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_match;

// The bytes that end a message id.
constexpr const char* ID_END = "<> \t\n\r\f";

void AppendDigestLine(const char* bytes, std::size_t count) {
  std::size_t room = Run.DigestLine.size() - 1 - Run.DigestLineLength;
  if (count > room) count = room;
  std::memcpy(Run.DigestLine.data() + Run.DigestLineLength, bytes, count);
  Run.DigestLineLength += count;
  Run.DigestLine[Run.DigestLineLength] = '\0';
}

void AddDigestHeader(const char* name) {
  if (!FindHeaderLine(name)) return;
  AppendDigestLine("X-Digest-", 9);
  AppendDigestLine(Run.Line.data(), Run.LineLength);
}

// The window holds each line as far as the matcher sees it, up to its first
// NUL, so positions map to input offsets line by line.
void ClearWindow() {
  Run.LinesInBuffer = 0;
  Run.BufferLength = 0;
  Run.Buffer[0] = '\0';
}

// Appends the line just read, which began at `start`. A full window first
// drops its oldest line, by its recorded length: a piece of a long line has
// no LF to cut at.
void AddToWindow(OFFSET start) {
  if (Run.LinesInBuffer == WINDOW_LINES) {
    std::size_t drop = Run.LineInfo[0].Length;
    Run.BufferLength -= drop;
    std::memmove(Run.Buffer.data(), Run.Buffer.data() + drop, Run.BufferLength);
    for (int i = 1; i < WINDOW_LINES; ++i)
      Run.LineInfo[i - 1] = Run.LineInfo[i];
    --Run.LinesInBuffer;
  }
  LINE_INFO& info = Run.LineInfo[Run.LinesInBuffer++];
  info.Start = start;
  info.Read = Run.LineLength;
  info.Length = ::strnlen(Run.Line.data(), Run.LineLength);
  std::memcpy(Run.Buffer.data() + Run.BufferLength, Run.Line.data(),
              info.Length);
  Run.BufferLength += info.Length;
  Run.Buffer[Run.BufferLength] = '\0';
}

// The input offset of a position in the window: the start of the line it
// lies in plus its place in that line. The end of the window belongs to the
// last line. `body_end` becomes the offset behind the last whole line that
// ends at or before that position.
OFFSET WindowOffset(const char* position, OFFSET& body_end) {
  std::size_t k = static_cast<std::size_t>(position - Run.Buffer.data());
  int i = 0;
  for (; i + 1 < Run.LinesInBuffer && k >= Run.LineInfo[i].Length; ++i)
    k -= Run.LineInfo[i].Length;
  const LINE_INFO& line = Run.LineInfo[i];
  body_end = line.Start + (k == line.Read ? static_cast<OFFSET>(k) : 0);
  return line.Start + static_cast<OFFSET>(k);
}

// Searches `subject`, a tail of the window, for an article break; on a match
// sets MsgEnd and MsgNext from its bounds.
bool FindBreak(const char* subject) {
  if (!re_match(&Run.ArticleBreakBuffer, subject)) return false;
  OFFSET unused = 0;
  Run.MsgEnd = WindowOffset(Run.ArticleBreakBuffer.Start, Run.MsgBodyEnd);
  Run.MsgNext = WindowOffset(Run.ArticleBreakBuffer.End, unused);
  return true;
}

// Where a line just read lies: inside the digest, as its last line, or
// outside it.
enum LINE_PLACE { INSIDE, LAST, OUTSIDE };

// Reads the next line, which begins at `start`. The last line ends exactly
// at DigestNext, or, without a line feed, where the data ends before it; a
// line that runs on into the next frame is not this digest's alone.
LINE_PLACE ReadDigestLine(OFFSET& start) {
  start = Input.Tell();
  bool read = ReadLine();
  OFFSET end = Input.Tell();
  if (read && end < Run.DigestNext) return INSIDE;
  if (end == start || end > Run.DigestNext || Input.Failed()) return OUTSIDE;
  return LAST;
}

// Header names compared without regard to case, by ASCII alone.
bool StartsWithNoCase(const char* line, const char* name) {
  for (; *name != '\0'; ++line, ++name) {
    if (AsciiLower(static_cast<unsigned char>(*line)) !=
        AsciiLower(static_cast<unsigned char>(*name)))
      return false;
  }
  return true;
}

// The first line of the header block that begins with `name`, compared
// with case or without.
bool FindHeader(const char* name, bool any_case) {
  if (!Input.Seek(Run.DigestStart)) return false;
  std::size_t length = std::strlen(name);
  while (ReadLine() && IsInDigest()) {
    if (IsEmptyLine()) return false;
    const char* line = Run.Line.data();
    if (any_case ? StartsWithNoCase(line, name)
                 : std::strncmp(line, name, length) == 0)
      return true;
  }
  return false;
}

}  // namespace

int FindHeaderLine(const char* Header) {
  return FindHeader(Header, false) ? 1 : 0;
}

int FindMsgBody() {
  if (!Input.Seek(Run.DigestStart)) return 0;
  while (ReadLine() && IsInDigest()) {
    if (IsEmptyLine()) return 1;
  }
  return 0;
}

int GetMessageId() {
  // Mailers spell it Message-ID, Message-Id or otherwise; missing it would
  // give every digest's entries the ids of another digest.
  if (!FindHeader("Message-Id:", true)) return 0;
  const char* open = std::strchr(Run.Line.data(), '<');
  if (open == nullptr) return 0;
  ++open;
  std::size_t length = std::strcspn(open, ID_END);
  std::memcpy(Run.MessageId.data(), open, length);
  Run.MessageId[length] = '\0';
  return 1;
}

int IsDigest() {
  if (!FindHeaderLine(Run.FindHeader.data())) return 0;
  const char* text = std::strchr(Run.Line.data(), ' ');
  if (text == nullptr) text = Run.Line.data();
  return re_match(&Run.FindDigestBuffer, text);
}

void ProcessDigest() {
  GetMessageId();
  Run.DigestLineLength = 0;
  Run.DigestLine[0] = '\0';
  AddDigestHeader("Subject:");
  AddDigestHeader("Date:");
  if (!FindMsgBody()) return;

  // The preamble: its bounds do not matter, only that the break was seen.
  ClearWindow();
  OFFSET start = 0;
  while (ReadDigestLine(start) == INSIDE) {
    AddToWindow(start);
    if (re_match(&Run.FirstArticleBreakBuffer, Run.Buffer.data())) break;
  }
  if (IsReadError() || !IsInDigest()) return;

  while (FindMsgStart()) WriteMsg();
}

int FindMsgStart() {
  Run.MsgStart = Run.MsgEnd = Run.MsgSize = Run.MsgNext = Run.MsgBodyEnd = 0;
  OFFSET start = 0;
  // The digest's last line never opens an article: standing alone behind a
  // break it is a trailer's end.
  do {
    if (ReadDigestLine(start) != INSIDE) return 0;
  } while (IsEmptyLine());

  Run.MsgStart = Run.MsgEnd = start;
  ClearWindow();
  AddToWindow(start);
  for (;;) {
    LINE_PLACE place = ReadDigestLine(start);
    if (place == OUTSIDE) {
      Run.MsgEnd = Run.MsgNext = Run.MsgBodyEnd = start;
      break;
    }
    AddToWindow(start);
    if (FindBreak(Run.Buffer.data())) {
      if (Run.MsgNext > Run.MsgStart) break;
      // A break that would not move past the article's first byte (one that
      // matches empty text, or ends its match early with a marker) would
      // find this article again for ever. Look once more without the first
      // line: a break there ends the article; otherwise read on.
      if (Run.LinesInBuffer > 1 &&
          FindBreak(Run.Buffer.data() + Run.LineInfo[0].Length))
        break;
    }
    // The digest's last line ends the article it continues.
    if (place == LAST) {
      Run.MsgEnd = Run.MsgNext = Run.MsgBodyEnd = Input.Tell();
      break;
    }
  }
  Run.MsgSize = Run.MsgEnd - Run.MsgStart;
  return 1;
}

void TextPass() {
  Run.DigestStart = Input.Tell();
  Input.SeekEnd();
  Run.DigestNext = Input.Tell();
  Run.DigestSize = Run.DigestNext - Run.DigestStart;
  Input.Rewind();
  ProcessDigest();
}

void PacketWalk() {
  while (FindDigestStart()) {
    if (IsDigest()) ProcessDigest();
  }
}

}  // namespace vortle
