#pragma once
// The files of a run: the output, and the input made seekable.

#include <sys/stat.h>

#include <cstdio>

#include "failure.h"

namespace vortle {

extern std::FILE* Output;  // the news batch, or the mbox

// True when `file` is the same existing regular file as the input, which
// writing to it would overwrite while it is read.
bool IsTheInput(const struct stat& file);

// Opens /dev/null on each standard descriptor that is closed, so that no
// file of the run can take its place, and notes in Run which were closed.
// Runs before anything is opened.
void GuardStandardDescriptors();

// A failure of `kind` with "Bad file descriptor" when `name` leads,
// through symbolic links such as /dev/stdout, /dev/fd/N or
// /proc/self/fd/N, to a standard descriptor that was closed when the run
// began: the null device put there is no file of the run's. No failure
// otherwise, and always for "-".
FAILURE RefuseClosedStandard(const char* name, FAILURE_KIND kind);

// Opens Run.OutFile ("-" is the standard output) for writing: a regular
// file is created or truncated, any other file (a FIFO, a device) is
// opened for writing only, so that the open waits for a FIFO's reader.
// Refuses, before truncating, an output that is the input file itself,
// and a name that leads to a standard descriptor closed at the start.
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
