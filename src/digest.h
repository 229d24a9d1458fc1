#pragma once
// Recognising digests, reading their headers and cutting them into articles.
// The operations exchange their data through Run; 1 means found, 0 not.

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

// 1 when Run.MessageId was set from the message's Message-Id line; 0 leaves
// the previous digest's id in place.
int GetMessageId();

// Writes every article of the digest between Run.DigestStart and
// Run.DigestNext to the output.
void ProcessDigest();

// Finds the next article from the input's position on and sets MsgStart,
// MsgEnd, MsgSize and MsgNext. 0 when the digest holds no further article.
int FindMsgStart();

// A plain-text input: one digest spanning the whole of Input.
void TextPass();

// A packet: every framed message in turn, each digest among them split.
void PacketWalk();

}  // namespace vortle
