// SOUP and Yarn packets: length-framed messages, back to back from the
// start of the file.

#include <cstdint>

#include "line_reader.h"
#include "run.h"
#include "source.h"

namespace vortle {
namespace {

// The frame's length, most significant byte first, or (`yarn`) last.
std::uint32_t FrameLength(const unsigned char* b, bool yarn) {
  return yarn ? std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                    std::uint32_t{b[1]} << 8 | b[0]
              : std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                    std::uint32_t{b[2]} << 8 | b[3];
}

// Reads the frame at Run.MessageNext.
bool Frame(bool yarn) {
  if (!Input.Seek(Run.MessageNext)) return false;
  std::size_t n = Input.Read(Run.Line.data(), 4);
  if (IsReadEnd() || n < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(Run.Line.data());
  // The length is unsigned and the offsets are wide, so the next frame always
  // lies behind this one and the walk cannot come back to it.
  Run.MessageSize = FrameLength(b, yarn);
  Run.MessageStart = Input.Tell();
  Run.MessageNext = Run.MessageStart + Run.MessageSize;
  return true;
}

// The first frame is read at the start of the file.
void StartPacket() { Run.MessageNext = 0; }

bool NextSoup() { return Frame(false); }
bool NextYarn() { return Frame(true); }

}  // namespace

const MESSAGE_SOURCE SoupSource = {StartPacket, NextSoup, false, false};
const MESSAGE_SOURCE YarnSource = {StartPacket, NextYarn, false, false};

int FindMessageStart() { return Frame(Run.InputType == YARN) ? 1 : 0; }

}  // namespace vortle
