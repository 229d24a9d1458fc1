#include "phases.h"

#include "config.h"
#include "digest.h"
#include "entry.h"
#include "files.h"
#include "headers.h"
#include "line_reader.h"
#include "run.h"
#include "sink.h"
#include "source.h"

namespace vortle {
namespace {

// Every message in turn, each digest among them split. Stops at the first
// failure of a write, or of a read that loses text.
FAILURE WalkMessages() {
  const MESSAGE_SOURCE& source = *Run.Source;
  source.Start();
  while (source.Next()) {
    Run.DigestTested = source.AllDigests || IsDigest();
    // Split=auto also looks at a message that the test did not take: its
    // structure may show a digest.
    if (!Run.DigestTested && Run.SplitMode != SPLIT_AUTO) continue;
    FAILURE failure = ProcessDigest();
    if (failure.Failed()) return failure;
  }
  return {};
}

}  // namespace

void ChooseWays() {
  switch (InputShape(Run.InputType)) {
    case YARN:
      Run.Source = &YarnSource;
      break;
    case TEXT:
      Run.Source = &TextSource;
      break;
    case SOUP:
      Run.Source = &SoupSource;
      break;
    case MBOX:
      Run.Source = &MboxSource;
      break;
    case MBOXRD:
      Run.Source = &MboxrdSource;
      break;
    case MBOXCL2:
      Run.Source = &Mboxcl2Source;
      break;
    case MAILDIR:
      Run.Source = &MaildirSource;
      break;
    case FOLDER:  // InputShape tells which: a folder that is no Maildir
    case MH:
      Run.Source = &MhSource;
      break;
  }
  switch (Run.OutputType) {
    case BATCH_OUTPUT:
      Run.Layout =
          Run.Entries == SERVER_ENTRIES ? &ServerLayout : &ReaderLayout;
      Run.Sink = &BatchSink;
      break;
    // A mail stands on its own, as a server's entry does: -N changes
    // nothing for a mail folder.
    case MBOX_OUTPUT:
      Run.Layout = &MailLayout;
      Run.Sink = &MboxSink;
      break;
    case MAILDIR_OUTPUT:
      Run.Layout = &MailLayout;
      Run.Sink = &MaildirSink;
      break;
  }
}

FAILURE RunPhases() {
  FAILURE failure = RefuseClosedStandard(Run.IniFile, CONFIG_CANNOT_OPEN);
  if (failure.Failed()) return failure;
  failure = LoadConfiguration();
  if (failure.Failed()) return failure;
  ChooseWays();
  failure = OpenOutput();
  if (failure.Failed()) return failure;
  failure = OpenInput();
  if (failure.Failed()) return failure;
  return SplitInput();
}

FAILURE SplitInput() {
  Run.Sink->Start();
  FAILURE failure = WalkMessages();
  if (failure.Failed()) return failure;
  if (Input.Failed()) return {READ_FAILED, Input.ErrorNumber()};
  if (Run.InputFailure.Failed()) return Run.InputFailure;
  return Run.Sink->Finish();
}

}  // namespace vortle
