#pragma once
// The current message's header block, read once: whether the message is a
// digest, and for a digest what its entries take from it. The block runs
// from Run.MessageStart to its first blank line (header_block.h); its
// pieces go, as they are read, to the reader layout's lines here, and to
// the server layout's lent fields (-N) and the MIME cutter's Content-Type
// (Split=mime) when the run takes them.

namespace vortle {

// 1 when the message framed last has a header line that begins with the
// configured FindHeader (with case), and FindDigest matches that line from
// its first space on (the whole line when it has none). Reads the block up
// to that line; ReadDigestHeaders goes on from there.
int IsDigest();

// 1 when the current message has a blank line; the input then stands at the
// first byte behind it.
int FindMsgBody();

// The header phase of a digest: reads the rest of its header block (all of
// it unless IsDigest has just read the start of this message's), then sets
// Run.MessageId, Run.DigestLine and Run.DigestFields from what the block
// gave. True when the digest has a body; the input then stands at its
// first byte.
bool ReadDigestHeaders();

}  // namespace vortle
