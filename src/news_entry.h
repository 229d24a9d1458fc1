#pragma once
// Entries that a news server takes (-N): each one a whole article with
// exactly one Path, Newsgroups, Message-ID, From, Subject and Date line,
// header lines that end in a line feed alone, and a blank line in front of
// its body. The article's own text is otherwise copied unchanged.

#include "entry.h"
#include "header_block.h"  // IsValidMessageId, the ids that servers take

namespace vortle {

// What the layout lends the articles of a digest, gathered into
// Run.DigestFields from the digest's header block as its one reader
// (headers.cc) hands the pieces over: StartLentFields, then ReadLentPiece
// for each piece in Run.Line that is not blank, just read, `begins` telling
// whether it begins a line; then EndLentFields, which also takes the run's
// clock and judges the Date.
void StartLentFields();
void ReadLentPiece(bool begins);
void EndLentFields();

// Tests only: true makes the mail layout read its envelope's From and Date
// again once the header block is scanned, and take the From's address by
// the whole rule, the plain way of what the scan gathers and of the
// shortcut for a one-word address. The mails must not differ.
extern bool PlainEnvelope;

// Tests only: true makes the server and mail layouts read each article's
// header block piece by piece through the line reader, and read each Date
// afresh, the plain way of the one look at a block that the input buffer
// holds whole and of the dates remembered. The entries must not differ.
extern bool PlainHeaderPass;

}  // namespace vortle
