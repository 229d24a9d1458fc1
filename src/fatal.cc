/*
 * Prints error messages through stdio, unbuffered on stderr, and ends the run where the caller
 * cannot go on.
 */
#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vortle {

void Fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // exit also flushes open stdio streams, so output already buffered is still written.
  std::exit(1);
}

void FatalError(int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // The number came as an argument, so the vfprintf above may change errno harmlessly.
  std::fprintf(stderr, ": %s\n", std::strerror(error));
  std::exit(1);
}

void ReportError(const char* text, int error) {
  std::fprintf(stderr, "%s: %s\n", text, std::strerror(error));
}

}  // namespace vortle
