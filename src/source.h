#pragma once
// Where the messages of an input come from, and the seam where the run
// chooses one way of reading them: each message is a range of Input, from
// Run.MessageStart up to Run.MessageNext, yielded one after another. The walk
// over the messages does not know the container.

#include <cstddef>

#include "failure.h"
#include "run.h"

namespace vortle {

struct MESSAGE_SOURCE {
  // Readies the source for a walk from the start of Input.
  void (*Start)();
  // Frames the message behind the one framed last: sets Run.MessageStart,
  // MessageSize and MessageNext and leaves the input at MessageStart. False
  // when no message is left.
  bool (*Next)();
  // Every message is a digest, without the digest test: the input itself
  // is one.
  bool AllDigests;
  // The input is copied into a temporary file before the walk, also from
  // a seekable named file, so that the walk reads it as it was when the
  // run began.
  bool CopyFirst;
};

// The message file of a SOUP packet: each message behind its length in 4
// bytes, most significant first.
extern const MESSAGE_SOURCE SoupSource;
// A Yarn message file: the same, least significant byte first.
extern const MESSAGE_SOURCE YarnSource;
// One plain-text digest: the whole input is its one message.
extern const MESSAGE_SOURCE TextSource;

// An mbox file: each message behind a "From " line that stands at the
// start of the file or behind a blank line; that blank line belongs to
// the separator. Read where it lies (source_mbox.cc).
extern const MESSAGE_SOURCE MboxSource;     // every byte kept
extern const MESSAGE_SOURCE MboxrdSource;   // ">From " lines lose one ">"
extern const MESSAGE_SOURCE Mboxcl2Source;  // Content-Length, where it agrees
// The same, each message's end found line by line, the plain way, and not
// by the quick search over its bytes: for the tests and fuzz targets that
// compare the two, never chosen by the run.
extern const MESSAGE_SOURCE MboxByLinesSource;
extern const MESSAGE_SOURCE MboxrdByLinesSource;
extern const MESSAGE_SOURCE Mboxcl2ByLinesSource;
// Mail folders, one message file attached to Input at a time, in order
// (source_folder.cc).
extern const MESSAGE_SOURCE MaildirSource;  // cur/ and new/, by file name
extern const MESSAGE_SOURCE MhSource;       // numbered files, by number
// How many bytes of names one pass over a folder keeps at most (all the
// room there is for 0, at least two names of any length), for tests that
// want many passes over a small folder.
void SetFolderNameRoom(std::size_t bytes);

// The container that `type` names for Run.InFile: the type itself when a
// letter named one. For SOUP (no letter): a Maildir or MH folder by its
// shape, an mbox by "From " at the first byte of a named plain file, a
// packet otherwise. FOLDER becomes MAILDIR or MH by the folder's shape.
// Looks only at named files, and reads nothing from the standard input
// or a pipe (source_shape.cc).
INPUT_TYPE InputShape(INPUT_TYPE type);

// Whether the bytes of `head` (`length` of them) begin as an mbox does.
bool BeginsAsMbox(const unsigned char* head, std::size_t length);

// Whether the file `fd` begins with the magic number of a compressed
// format this program reads (gzip, xz, zstd); looks without moving it
// (source_compressed.cc).
bool IsCompressedFile(int fd);

// Copies everything readable from `from` into a new temporary file and
// attaches Input to it; data that begins with a compressed format's magic
// number is decompressed on the way. Compressed data that is damaged or
// cut short is kept up to there and noted in Run.InputFailure, so that
// the walk writes the entries before it. Fails on a read error and on a
// temporary file that cannot be made or written.
FAILURE CopyInput(int from);
// Whether the data of the copy made last begins as an mbox does.
bool CopyBeganAsMbox();

// Frames the packet message whose 4-byte length stands at Run.MessageNext,
// in the byte order of Run.InputType; returns 0 when no complete frame is
// left.
int FindMessageStart();

}  // namespace vortle
