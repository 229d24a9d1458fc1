#pragma once
// The run driver's one way to stop on an error.

namespace vortle {

// Writes the formatted message to the standard error stream and exits with 1.
[[noreturn]] void Fatal(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Writes the formatted message, ": ", the description of the system error
// number `error` and a newline to the standard error stream; exits with 1.
[[noreturn]] void FatalError(int error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes `text`, ": ", the description of `error` and a newline to the
// standard error stream, and returns.
void ReportError(const char* text, int error);

}  // namespace vortle
