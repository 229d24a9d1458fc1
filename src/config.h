#pragma once
// The configuration file: name=value lines, "#" comments, seven keys.

#include <array>

#include "failure.h"
#include "run.h"

namespace vortle {

struct CONFIG_KEY {
  const char* Name;
  std::array<char, LINE_SIZE> RunState::*Value;
  regex_t RunState::*Compiled;  // null for a plain text
  bool Required;
};

// In the order names are compared, keys checked and patterns compiled.
extern const std::array<CONFIG_KEY, 8> Keys;

// Removes the trailing white space of `string` in place; returns `string`.
char* trim(char* string);

// Reads Run.IniFile into the configured values, sets Run.SplitMode and
// compiles the four patterns. Fails when the file cannot be opened or
// read, at the first line without "=" (left in Run.Line, cut at its line
// end), or, after every pattern was compiled, when a required key is
// empty, Split names no way of splitting or a pattern failed
// (CONFIG_INVALID: the values and records in Run tell which).
FAILURE LoadConfiguration();

// True when the key needs a value and has none.
bool IsMissing(const CONFIG_KEY& key);

// Sets `mode` to the way of splitting that a Split value names: "breaks",
// or empty, for the configured breaks, "mime" for MIME structure. False for
// any other value, compared byte for byte; `mode` is then left alone.
bool SplitModeOf(const char* value, SPLIT_MODE& mode);

}  // namespace vortle
