#pragma once
// Split=auto: each message cut the way its structure shows. MIME where it
// declares a multipart/digest (or the configured test accepts it and it
// has message parts), else the first layout of the configuration whose
// first break appears with a message behind it, else, for a message that
// the configured test accepts, the configured breaks. Only messages become
// entries: a piece that does not begin with a header block (a masthead,
// the topics, a footer, a trailer) is left out, and so is one that begins
// with the layout's Closing. A layout may undo RFC 934 stuffing, and the
// blanks that indent the header lines at a message's start go.

#include "digest.h"

namespace vortle {

// ---- The layouts of the configuration (auto_layouts.cc)

// Forgets the layouts of an earlier configuration.
void StartLayouts();
// Takes a configuration line whose name is none of the fixed keys:
// "Layout" begins a layout named by the value; "LayoutFirstBreak",
// "LayoutBreak", "LayoutClosing", "LayoutStuffed" and "LayoutNeedsTest"
// set the last one begun. Any other name is ignored, as before.
void TakeLayoutKey(const char* name, const char* value);
// Compiles the layouts' patterns into Run.Layouts and checks their
// values; false when any is wrong, which ReportLayouts then writes.
bool CheckLayouts();
// Writes to the standard error stream every problem CheckLayouts found.
void ReportLayouts();

// ---- The cutter (auto_cutter.cc)

// Chooses the way of cutting the current digest, or the current message
// of a run that splits every one (Run.DigestTested tells whether the
// configured test took it), and yields its messages.
extern const DIGEST_CUTTER AutoCutter;

}  // namespace vortle
