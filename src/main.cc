// The entry point: banner, command line, then the phases of a run in order.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch.h"
#include "config.h"
#include "digest.h"
#include "fatal.h"
#include "input.h"
#include "run.h"
#include "streams.h"

namespace vortle {
namespace {

[[noreturn]] void usage() {
  std::fputs("Usage: vortle <cfg> <in> <out> [-YT]\n", stderr);
  std::exit(1);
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
  // One write per progress update would cost a system call per article;
  // the writer flushes the progress text a few times a second instead, and
  // exit flushes whatever is left.
  static std::array<char, 4096> ErrorBuffer;
  std::setvbuf(stderr, ErrorBuffer.data(), _IOFBF, ErrorBuffer.size());
  std::fprintf(stderr, "Vortle Version 0.%02d\n", VERSION_MINOR);
  ScanArguments(argc, argv);
  LoadConfiguration();
  OpenOutput();
  OpenInput();
  if (Run.InputType == TEXT) {
    TextPass();
  } else {
    PacketWalk();
  }
  // A walk cut short by a read error must not look like a complete run.
  if (Input.Failed()) FatalError(Input.ErrorNumber(), "Error reading input");
  FinishOutput();
  return 0;
}
