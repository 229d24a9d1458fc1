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
};

// An rnews batch on Output: each entry behind "#! rnews <bytes>" and a LF.
extern const ENTRY_SINK BatchSink;

}  // namespace vortle
