// A plain-text input: the whole of Input is one digest.

#include "line_reader.h"
#include "run.h"
#include "source.h"

namespace vortle {
namespace {

bool Taken = false;

void StartText() { Taken = false; }

bool NextText() {
  if (Taken) return false;
  Taken = true;
  Run.MessageStart = Input.Tell();
  Input.SeekEnd();
  Run.MessageNext = Input.Tell();
  Run.MessageSize = Run.MessageNext - Run.MessageStart;
  Input.Rewind();
  return true;
}

}  // namespace

const MESSAGE_SOURCE TextSource = {StartText, NextText, true, true};

}  // namespace vortle
