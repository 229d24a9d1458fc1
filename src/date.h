#pragma once
// Dates as mail and news header fields write them: "Mon, 21 Dec 2026
// 08:00:00 +0000", and the older forms that mail still carries: two- and
// three-digit years, zone names (UT, GMT, EST ... PDT and the military
// letters), blanks and comments between any two parts.

#include <cstddef>
#include <cstdint>

namespace vortle {

// What a date says. Seconds counts from 1970-01-01 00:00:00 UTC, the zone
// taken off; a two-digit year has been made 1950 to 2049, a three-digit
// one 1900 plus it.
struct DATE_TIME {
  int Year = 0, Month = 0, Day = 0;  // Month 1 to 12
  int Hour = 0, Minute = 0, Second = 0;
  int Zone = 0;  // minutes east of UTC; 0 for the military letters
  std::int64_t Seconds = 0;
};

// True when the `length` bytes at `text` are one whole date: an optional
// day name and comma, the day of the month, the month's name, the year,
// hh:mm or hh:mm:ss, and the zone (+hhmm, -hhmm or a name), with blanks
// and comments between the parts and around them; names in any case. The
// date must exist (no 31 Feb, no 24:00); the day name is not checked
// against it. `date` is then filled; otherwise it is left unspecified.
bool ReadDate(const char* text, std::size_t length, DATE_TIME& date);

}  // namespace vortle
