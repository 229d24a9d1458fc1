// The entry point: banner, command line, then the phases of a run in order.
// The one place that reports a failure and ends the process.

#include <array>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "auto.h"
#include "config.h"
#include "failure.h"
#include "files.h"
#include "phases.h"
#include "run.h"
#include "sink.h"

namespace vortle {
namespace {

[[noreturn]] void usage() {
  std::fputs("Usage: vortle <cfg> <in> <out> [-YTBRCFNMD]\n", stderr);
  std::exit(1);
}

// Writes the formatted message to the standard error stream and exits
// with 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void Fatal(
    const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::exit(1);
}

// The same, followed by ": ", the description of the system error number
// `error` and a newline.
[[noreturn]] __attribute__((format(printf, 2, 3))) void FatalError(
    int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, ": %s\n", std::strerror(error));
  std::exit(1);
}

// Every problem of a configuration that was read whole: the keys without
// a value first, then a Split value that names no way of splitting, then
// the patterns that did not compile, each with a caret under the place of
// the error, then, with Split=auto, the layouts' problems.
[[noreturn]] void ReportConfiguration() {
  for (const CONFIG_KEY& key : Keys) {
    if (IsMissing(key))
      std::fprintf(stderr, "  \"%s\" has not be set in the \"%s\" file.\n",
                   key.Name, Run.IniFile);
  }
  SPLIT_MODE unused;
  if (!SplitModeOf(Run.Split.data(), unused))
    std::fprintf(stderr,
                 "  \"Split\" is \"%s\" in the \"%s\" file; it must be "
                 "\"breaks\" or \"mime\".\n",
                 Run.Split.data(), Run.IniFile);
  for (const CONFIG_KEY& key : Keys) {
    if (key.Compiled == nullptr) continue;
    const regex_t& compiled = Run.*key.Compiled;
    if (compiled.Error == 0) continue;
    std::fprintf(stderr, "Error in %s : %s\n", key.Name,
                 regexp::RegexpErrorText[compiled.Error]);
    std::fprintf(stderr, "    \"%s\"\n", (Run.*key.Value).data());
    std::fprintf(stderr, "    %*s\n", static_cast<int>(compiled.ErrorLoc),
                 "^");
  }
  if (Run.SplitMode == SPLIT_AUTO) ReportLayouts();
  std::exit(1);
}

[[noreturn]] void Report(const FAILURE& failure) {
  // The entries written before the failure stay in the batch, or in the
  // mail folder, which has no Output.
  if (Run.Sink != nullptr) Run.Sink->Flush();
  // The progress text ends no line; a message behind it starts its own.
  if (Run.MsgCounter > 0) std::fputc('\n', stderr);
  switch (failure.Kind) {
    case CONFIG_CANNOT_OPEN:
    case OUTPUT_CANNOT_OPEN:
    case INPUT_CANNOT_OPEN:
      FatalError(failure.Error, "Cannot open \"%s\"", failure.Name);
    case CONFIG_READ_FAILED:
      FatalError(failure.Error, "Error reading \"%s\"", failure.Name);
    case CONFIG_NO_EQUALS:
      std::fprintf(stderr,
                   "Could not find \"=\" in the following line from the file "
                   "\"%s\":\n",
                   failure.Name);
      // The standard error stream is buffered: let its lines come first.
      std::fflush(stderr);
      std::printf("%s\n", Run.Line.data());
      std::exit(1);
    case CONFIG_INVALID:
      ReportConfiguration();
    case OUTPUT_IS_INPUT:
      Fatal("The output \"%s\" is the input file; it would be overwritten.\n",
            failure.Name);
    case TEMP_CANNOT_OPEN:
      FatalError(failure.Error, "Cannot open a temporary file");
    case TEMP_WRITE_FAILED:
      FatalError(failure.Error, "Error writing the temporary file");
    case STDIN_IN_ERROR:
      FatalError(failure.Error, "Cannot change input mode to binary");
    case READ_FAILED:
      FatalError(failure.Error, "Error reading input");
    case INPUT_ENDED:
      Fatal("Error reading input: it ended inside an article; was it "
            "truncated while being read?\n");
    case WRITE_FAILED:
      FatalError(failure.Error, "Error writing output");
    case INPUT_NOT_MBOX:
      Fatal("The input \"%s\" is no mbox file: it does not begin with a "
            "\"From \" line.\n",
            failure.Name);
    case INPUT_NOT_FOLDER:
      Fatal("The input \"%s\" is no mail folder: it is not a directory.\n",
            failure.Name);
    case COMPRESSED_ENDED:
      Fatal("Error reading input: the compressed data ends early; the file "
            "is cut short.\n");
    case COMPRESSED_DAMAGED:
      Fatal("Error reading input: the compressed data is damaged (%s).\n",
            failure.Name);
    case OUTPUT_NOT_MBOX:
      Fatal("The output \"%s\" is no mbox file: it is not a regular file.\n",
            failure.Name);
    case MBOX_LOCKED:
      Fatal("The mbox \"%s\" stays locked by another program; nothing was "
            "written.\n",
            failure.Name);
    case OUTPUT_NOT_MAILDIR:
      Fatal("The output \"%s\" is no Maildir: it is not a directory.\n",
            failure.Name);
    case MAILDIR_CANNOT_MAKE:
      FatalError(failure.Error, "Cannot make the Maildir folder \"%s\"",
                 failure.Name);
    case MAILDIR_WRITE_FAILED:
      FatalError(failure.Error, "Error writing a message into the Maildir \"%s\"",
                 failure.Name);
    case NO_FAILURE:
      break;
  }
  std::exit(1);
}

void Check(const FAILURE& failure) {
  if (failure.Failed()) Report(failure);
}

// Option strings may stand anywhere; file names are taken by position.
void ScanArguments(int argc, char** argv) {
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-' && arg[1] != '\0') {
      for (const char* c = arg; *c != '\0'; ++c) {
        switch (*c) {
          case '?':
          case 'H':
          case 'h':
            usage();
          case 'T':
          case 't':
            Run.InputType = TEXT;
            break;
          case 'Y':
          case 'y':
            Run.InputType = YARN;
            break;
          case 'B':
          case 'b':
            Run.InputType = MBOX;
            break;
          case 'R':
          case 'r':
            Run.InputType = MBOXRD;
            break;
          case 'C':
          case 'c':
            Run.InputType = MBOXCL2;
            break;
          case 'F':
          case 'f':
            Run.InputType = FOLDER;
            break;
          case 'N':
          case 'n':
            Run.Entries = SERVER_ENTRIES;
            break;
          case 'M':
          case 'm':
            Run.OutputType = MBOX_OUTPUT;
            break;
          case 'D':
          case 'd':
            Run.OutputType = MAILDIR_OUTPUT;
            break;
          default:
            break;
        }
      }
      continue;
    }
    switch (count++) {
      case 0:
        Run.IniFile = arg;
        break;
      case 1:
        Run.InFile = arg;
        break;
      case 2:
        Run.OutFile = arg;
        break;
      default:
        std::fprintf(stderr, "Too many files specified.  \"%s\" ignored.\n",
                     arg);
        break;
    }
  }
  if (count < 3) usage();
}

}  // namespace
}  // namespace vortle

int main(int argc, char** argv) {
  using namespace vortle;
  // Before anything is opened: a closed standard descriptor must not be
  // taken by a file of the run.
  GuardStandardDescriptors();
  // A file size limit then fails a write with EFBIG, reported like any
  // write error, instead of killing the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // One write per progress update would cost a system call per article;
  // the writer flushes the progress text a few times a second instead, and
  // exit flushes whatever is left.
  static std::array<char, 4096> ErrorBuffer;
  std::setvbuf(stderr, ErrorBuffer.data(), _IOFBF, ErrorBuffer.size());
  std::fprintf(stderr, "Vortle Version 0.%02d\n", VERSION_MINOR);
  ScanArguments(argc, argv);
  Check(RunPhases());
  return 0;
}
