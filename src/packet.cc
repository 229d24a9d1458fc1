#include "packet.h"

#include <cstdint>

#include "digest.h"
#include "headers.h"
#include "line_reader.h"
#include "run.h"

namespace vortle {

int FindDigestStart() {
  if (!Input.Seek(Run.DigestNext)) return 0;
  std::size_t n = Input.Read(Run.Line.data(), 4);
  if (IsReadError() || n < 4) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(Run.Line.data());
  std::uint32_t length =
      Run.InputType == YARN
          ? std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                std::uint32_t{b[1]} << 8 | b[0]
          : std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                std::uint32_t{b[2]} << 8 | b[3];
  // The length is unsigned and the offsets are wide, so the next frame always
  // lies behind this one and the walk cannot come back to it.
  Run.DigestSize = length;
  Run.DigestStart = Input.Tell();
  Run.DigestNext = Run.DigestStart + Run.DigestSize;
  return 1;
}

FAILURE PacketWalk() {
  while (FindDigestStart()) {
    if (!IsDigest()) continue;
    FAILURE failure = ProcessDigest();
    if (failure.Failed()) return failure;
  }
  return {};
}

FAILURE TextPass() {
  Run.DigestStart = Input.Tell();
  Input.SeekEnd();
  Run.DigestNext = Input.Tell();
  Run.DigestSize = Run.DigestNext - Run.DigestStart;
  Input.Rewind();
  return ProcessDigest();
}

}  // namespace vortle
