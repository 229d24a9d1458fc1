#pragma once
// Opening the output and the input of a run.

#include <cstdio>

namespace vortle {

extern std::FILE* Output;  // the news batch; defined in streams.cc

// Opens Run.OutFile ("-" is the standard output) for writing, truncating a
// named file. Refuses, before truncating, a named output that is the input
// file itself. Ends the process with status 1 on failure.
void OpenOutput();

// Makes Input a seekable stream at offset 0: the named packet file itself,
// or a temporary copy of the standard input or of a text input. Ends the
// process with status 1 on failure.
void OpenInput();

// Copies every byte readable from `from` into a new anonymous temporary file
// and attaches Input to the copy. Ends the process with status 1 when the
// temporary file cannot be made or a read or write fails.
void CopyToTemp(int from);

}  // namespace vortle
