#pragma once
// The configuration file: name=value lines, "#" comments, six keys.

namespace vortle {

// Removes the trailing white space of `string` in place; returns `string`.
char* trim(char* string);

// Reads Run.IniFile into the configured values and compiles the four
// patterns. Returns only when every required key is set and every pattern
// compiled; otherwise reports every problem and ends the process with 1.
void LoadConfiguration();

}  // namespace vortle
