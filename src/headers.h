#pragma once
// The digest's own header block: whether a message is a digest, and what
// every article inherits from it. Every search starts again at
// Run.MessageStart and ends at the block's first blank line; 1 means found.

namespace vortle {

// 1 when the message framed last has a header line that begins with the
// configured FindHeader, and FindDigest matches that line from its first
// space on (the whole line when it has none).
int IsDigest();

// 1 when a line of the current message's header block begins with `Header`
// (with case); Run.Line then holds that line and the input stands behind it.
int FindHeaderLine(const char* Header);

// 1 when the current message has a blank line; the input then stands at the
// first byte behind it.
int FindMsgBody();

// 1 when Run.MessageId was set from the message's Message-Id line, its name
// in any case; 0 leaves the previous digest's id in place.
int GetMessageId();

// The header phase of a digest: Run.MessageId, then Run.DigestLine from the
// Subject and Date lines. True when the digest has a body; the input then
// stands at its first byte.
bool ReadDigestHeaders();

}  // namespace vortle
