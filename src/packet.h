#pragma once
// The two passes over an input: the walk over the length-framed messages
// of a packet, and the one digest of a plain-text input.

#include "failure.h"

namespace vortle {

// Frames the packet message whose 4-byte length stands at Run.DigestNext
// (most significant byte first for SOUP, last for YARN): sets DigestStart,
// DigestSize and DigestNext and leaves the stream at DigestStart. Returns 0
// when no complete frame is left.
int FindDigestStart();

// A packet: every framed message in turn, each digest among them split.
// Stops at the first failure of a write, or of a read that loses text.
FAILURE PacketWalk();

// A plain-text input: one digest spanning the whole of Input.
FAILURE TextPass();

}  // namespace vortle
