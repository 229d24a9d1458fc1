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
  Run.DigestStart = Input.Tell();
  Input.SeekEnd();
  Run.DigestNext = Input.Tell();
  Run.DigestSize = Run.DigestNext - Run.DigestStart;
  Input.Rewind();
  return true;
}

}  // namespace

const MESSAGE_SOURCE TextSource = {StartText, NextText, true, true};

}  // namespace vortle
