#pragma once
// What stops a run, as a value: the steps return it, and main alone turns
// it into the documented message and the exit status.

namespace vortle {

enum FAILURE_KIND : int {
  NO_FAILURE = 0,
  CONFIG_CANNOT_OPEN,  // Name, Error
  CONFIG_READ_FAILED,  // Name, Error
  CONFIG_NO_EQUALS,    // the offending line, cut at its line end, in Run.Line
  CONFIG_INVALID,      // required keys left empty, patterns that failed: Run
  OUTPUT_CANNOT_OPEN,  // Name, Error
  OUTPUT_IS_INPUT,     // Name
  INPUT_CANNOT_OPEN,   // Name, Error
  TEMP_CANNOT_OPEN,    // Error
  TEMP_WRITE_FAILED,   // Error
  STDIN_IN_ERROR,      // Error: the standard input was in error before a copy
  READ_FAILED,         // Error
  INPUT_ENDED,         // the data ended where an announced entry went on
  WRITE_FAILED,        // Error
  INPUT_NOT_MBOX,      // Name: a letter said mbox, no "From " line begins it
  INPUT_NOT_FOLDER,    // Name: a letter said folder, it is no directory
  COMPRESSED_ENDED,    // the compressed data ended before its end mark
  COMPRESSED_DAMAGED,  // Name: the decoder's reason
  OUTPUT_NOT_MBOX,     // Name: -M named an output that is no regular file
  MBOX_LOCKED,         // Name: another program kept the mbox locked
  OUTPUT_NOT_MAILDIR,  // Name: -D named an output that is no directory
  MAILDIR_CANNOT_MAKE,   // Name (the folder or its tmp, new, cur), Error
  MAILDIR_WRITE_FAILED,  // Name (the Maildir), Error
};

struct FAILURE {
  FAILURE_KIND Kind = NO_FAILURE;
  int Error = 0;               // the system error number, where one applies
  const char* Name = nullptr;  // the file concerned, where one is named

  bool Failed() const { return Kind != NO_FAILURE; }
};

}  // namespace vortle
