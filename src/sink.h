#pragma once
// Where entries go, and the seam where the run chooses it: a sink frames
// each composed entry and delivers it, and owns its writes and flushes.

#include "entry.h"
#include "failure.h"

namespace vortle {

struct ENTRY_SINK {
  // Readies the sink for the output that the run opened.
  void (*Start)();
  // Frames and delivers `entry`, or holds it to deliver with later ones.
  // A write that failed, now or before, stops the run, and so does input
  // that ends or fails where one of the entry's pieces goes on.
  FAILURE (*Put)(const ENTRY& entry);
  // Delivers what it holds. Runs before the input buffer moves (what is
  // held may point into it) and before a failure is reported. A failed
  // write is kept and reported by the next Put or Finish.
  void (*Flush)();
  // Delivers the rest; a write that failed on the way is reported here.
  FAILURE (*Finish)();
  // Opens the output that Run.OutFile names, other than "-", the sink's
  // own way (a mailbox, a folder); null: a file created or truncated, as
  // OpenOutput (files.h) opens it.
  FAILURE (*OpenNamed)() = nullptr;
  // The output is a folder: "-", the standard output, names none.
  bool Folder = false;
};

// An rnews batch on Output: each entry behind "#! rnews <bytes>" and a LF.
extern const ENTRY_SINK BatchSink;

// An mbox file (-M): each message behind a "From <address> <date>" line,
// lines that begin with "From ", ">From ", ... quoted by one more ">",
// and a blank line behind it. A named one is appended to under its locks,
// what it held kept byte for byte; "-" is the standard output
// (sink_mbox.cc).
extern const ENTRY_SINK MboxSink;

// A Maildir (-D): each message a file of its own, written in tmp/, flushed
// to disk, then renamed into new/; tmp/, new/ and cur/ are made when
// missing (sink_maildir.cc).
extern const ENTRY_SINK MaildirSink;

}  // namespace vortle
