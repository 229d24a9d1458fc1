#pragma once
// The files of a run: the output, and the input made seekable.

#include <cstdio>

#include "failure.h"

namespace vortle {

extern std::FILE* Output;  // the news batch

// Opens /dev/null on each standard descriptor that is closed, so that no
// file of the run can take its place, and notes in Run which of the
// standard input and output were closed. Runs before anything is opened.
void GuardStandardDescriptors();

// Opens Run.OutFile ("-" is the standard output) for writing, truncating a
// named file. Refuses, before truncating, a named output that is the input
// file itself.
FAILURE OpenOutput();

// Makes Input a seekable stream at offset 0: the named packet file itself,
// or a temporary copy of the standard input, of a pipe given by name or of
// a text input.
FAILURE OpenInput();

// Copies every byte readable from `from` into a new anonymous temporary file
// in $TMPDIR (or /tmp) and attaches Input to the copy.
FAILURE CopyToTemp(int from);

// A new anonymous file in $TMPDIR (or /tmp), for a copy of the input;
// -1 with errno set when it cannot be made.
int MakeTempFile();

}  // namespace vortle
