#pragma once
// Where the messages of an input come from, and the seam where the run
// chooses one way of reading them: each message is a range of Input, from
// Run.MessageStart up to Run.MessageNext, yielded one after another. The walk
// over the messages does not know the container.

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

// Frames the packet message whose 4-byte length stands at Run.MessageNext,
// in the byte order of Run.InputType; returns 0 when no complete frame is
// left.
int FindMessageStart();

}  // namespace vortle
