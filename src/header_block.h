#pragma once
// A header block read piece by piece, and the rules that every reader of a
// header block shares: where a field begins and what continues it, its
// name compared without regard to case, and the two rules for a message
// id. The digest's own block is read with the scanner (headers.cc hands
// its pieces to whoever needs them); the MIME parts' blocks and an
// article's block in the server layout end elsewhere (at a delimiter, at
// the article's end) and read their lines themselves, by the same rules.

#include <cstddef>

#include "ascii.h"
#include "run.h"

namespace vortle {

// Where a scan of a header block stands between two pieces.
struct HEADER_SCAN {
  OFFSET Next = 0;         // where the next piece begins
  bool Begins = true;      // the piece read last begins a line
  bool NextBegins = true;  // the piece read last ends a line (in a LF)
  bool Blank = false;      // the piece read last is blank: the block's last
  bool Over = true;        // no piece is left
};

// Starts a scan of the header block that begins at `from`, a line start of
// the current message. False, with no piece to read, when the input cannot
// go there.
bool StartHeaderScan(HEADER_SCAN& scan, OFFSET from);

// Reads the next piece of the block into Run.Line, as ReadLine reads it: a
// line, or LINE_SIZE - 1 bytes of a longer one, so that each piece of a
// long line comes on its own. A blank piece (IsEmptyLine's rule, whether
// or not it begins a line) is the block's last: it comes with Blank set,
// and the input then stands at the body, behind it. False when no piece is
// left: behind the blank one, or when the data ends or fails, or a piece
// reaches Run.MessageNext, before a blank piece (the block then has no
// body). Goes on where the last call ended, whatever moved the input since.
bool NextHeaderPiece(HEADER_SCAN& scan);

// True when the `length` bytes at `line` begin with a blank: a line folded
// behind the one in front, whose field it continues.
constexpr bool IsFoldedLine(const char* line, std::size_t length) {
  return length > 0 && IsBlank(static_cast<unsigned char>(line[0]));
}

// True when a piece continues the field of the piece in front of it: the
// rest of a long line (it begins no line), or a folded line.
constexpr bool ContinuesField(bool begins, const char* piece,
                              std::size_t length) {
  return !begins || IsFoldedLine(piece, length);
}

// True when the `length` bytes at `text` begin with `name` (a field name,
// with its colon where one is given), compared without regard to case.
template <std::size_t N>
constexpr bool HasFieldName(const char* text, std::size_t length,
                            const char (&name)[N]) {
  return length >= N - 1 && SameNoCase(text, name, N - 1);
}

// The two rules for a message id differ on purpose, and stay apart:
//
// The reader layout's digest id: the text behind the first "<" of `line`,
// a NUL-terminated piece (the first of the digest's first Message-Id
// line), up to the first byte of "<> \t\n\r\f" or NUL. Offline readers take
// whatever the digest's mailer wrote, and every entry's id is built from
// it. Sets `id` and `length` (0 for "<>"); false when there is no "<" in
// front of the first NUL.
bool FindReaderId(const char* line, const char*& id, std::size_t& length);

// The server layout's: true when the `length` bytes at `id`, a field's
// whole value, are an id that news servers take: "<", a dot-atom, "@", a
// dot-atom or an address in brackets ("[192.0.2.1]"), ">", at most
// MAX_ID_LENGTH bytes in all. The first such names the digest; one without
// is named by the bytes of its header block.
bool IsValidMessageId(const char* id, std::size_t length);

}  // namespace vortle
