#include "headers.h"

#include <cstring>

#include "line_reader.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_match;

// The bytes that end a message id.
constexpr const char* ID_END = "<> \t\n\r\f";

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
  if (!Input.Seek(Run.MessageStart)) return false;
  std::size_t length = std::strlen(name);
  while (ReadLine() && IsInMessage()) {
    if (IsEmptyLine()) return false;
    const char* line = Run.Line.data();
    if (any_case ? StartsWithNoCase(line, name)
                 : std::strncmp(line, name, length) == 0)
      return true;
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
void AddDigestHeader(const char* name) {
  if (!FindHeaderLine(name)) return;
  AppendDigestLine("X-Digest-", 9);
  AppendDigestLine(Run.Line.data(), Run.LineLength);
  if (Run.Line[Run.LineLength - 1] != '\n') AppendDigestLine("\n", 1);
}

}  // namespace

int FindHeaderLine(const char* Header) {
  return FindHeader(Header, false) ? 1 : 0;
}

int FindMsgBody() {
  if (!Input.Seek(Run.MessageStart)) return 0;
  while (ReadLine() && IsInMessage()) {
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

bool ReadDigestHeaders() {
  GetMessageId();
  Run.DigestLineLength = 0;
  Run.DigestLine[0] = '\0';
  AddDigestHeader("Subject:");
  AddDigestHeader("Date:");
  return FindMsgBody() == 1;
}

}  // namespace vortle
