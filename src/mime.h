#pragma once
// Cutting a MIME digest at the boundaries that its Content-Type declares.
// Every embedded message (a message/rfc822 part, which is what a part of a
// multipart/digest is unless it says otherwise) becomes one article, from
// its first header line up to the delimiter line that ends its part. Text
// parts, preambles and epilogues belong to no article. Multiparts inside
// parts are followed, MIME_DEPTH levels deep in all.

#include "digest.h"

namespace vortle {

// Levels of multipart followed: the digest's own and three inside it. A
// boundary's size, BOUNDARY_SIZE, is in run.h.
constexpr int MIME_DEPTH = 4;

// True when the current digest's header block declares a multipart type
// with a boundary of 1 to 70 bytes (Run.DigestFields, as ReadDigestHeaders
// left it), and its body, from the input's position on, holds at least one
// article by that structure; MimeCutter then cuts the digest. The input is
// left where it stood either way.
bool FindMimeArticles();

// The Content-Type of the digest's own header block, read from its pieces
// as its one reader (headers.cc) hands them over, by the rules of a part's
// header block: StartDigestType, then ReadDigestType for each piece in
// Run.Line, the blank one that ends the block included, `begins` telling
// whether it begins a line; then EndDigestType, which notes in
// Run.DigestFields the multipart type declared, if any.
void StartDigestType();
void ReadDigestType(bool begins);
void EndDigestType();

// The MIME cutter, for the digest that FindMimeArticles accepted last:
// Begin takes the first article found there, Next finds the others.
extern const DIGEST_CUTTER MimeCutter;

}  // namespace vortle
