// The one layout helper that formats: kept out of line.

#include "entry.h"

#include <cstdarg>
#include <cstdio>

namespace vortle {

bool AppendText(ENTRY& entry, const char* format, ...) {
  std::size_t room = entry.Text.size() - entry.TextLength;
  va_list args;
  va_start(args, format);
  int n =
      std::vsnprintf(entry.Text.data() + entry.TextLength, room, format, args);
  va_end(args);
  // vsnprintf keeps room for its NUL: a text that filled it did not fit.
  if (n < 0 || static_cast<std::size_t>(n) >= room) return false;
  std::size_t from = entry.TextLength;
  if (!AddText(entry, from, from + static_cast<std::size_t>(n))) return false;
  entry.TextLength += static_cast<std::size_t>(n);
  return true;
}

}  // namespace vortle
