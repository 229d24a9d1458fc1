#include "date.h"

#include <array>

namespace vortle {
namespace {

constexpr std::array<const char*, 7> DayNames = {"mon", "tue", "wed", "thu",
                                                 "fri", "sat", "sun"};
constexpr std::array<const char*, 12> MonthNames = {"jan", "feb", "mar", "apr",
                                                    "may", "jun", "jul", "aug",
                                                    "sep", "oct", "nov", "dec"};

struct ZONE_NAME {
  const char* Name;
  int Minutes;  // east of UTC
};
constexpr std::array<ZONE_NAME, 10> ZoneNames = {{
    {"ut", 0},
    {"gmt", 0},
    {"est", -5 * 60},
    {"edt", -4 * 60},
    {"cst", -6 * 60},
    {"cdt", -5 * 60},
    {"mst", -7 * 60},
    {"mdt", -6 * 60},
    {"pst", -8 * 60},
    {"pdt", -7 * 60},
}};

// Comments nest no deeper than this; a deeper one is no date.
constexpr int MAX_COMMENT_DEPTH = 16;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a date from the front: each step consumes one part and the blanks
// and comments behind it, and fails for good once a part is missing.
struct DATE_READER {
  const unsigned char* At;
  const unsigned char* End;
  bool Failed = false;

  // Blanks and comments. A comment is "(" ... ")", may hold comments of
  // its own and a backslash that takes the byte behind it literally, and
  // any printable byte or byte above 127 besides.
  void SkipBlanks() {
    while (!Failed && At < End) {
      if (*At == ' ' || *At == '\t') {
        ++At;
        continue;
      }
      if (*At != '(') return;
      int depth = 0;
      do {
        if (At == End) {
          Failed = true;
          return;
        }
        const unsigned char c = *At++;
        if (c == '(') {
          if (++depth > MAX_COMMENT_DEPTH) Failed = true;
        } else if (c == ')') {
          --depth;
        } else if (c == '\\') {
          if (At == End || (*At < ' ' && *At != '\t') || *At == 127) {
            Failed = true;
          } else {
            ++At;
          }
        } else if ((c < ' ' && c != '\t') || c == 127) {
          Failed = true;
        }
      } while (!Failed && depth > 0);
    }
  }

  // A run of letters, lower-cased into `word`, which holds up to three;
  // returns how many letters there were (a longer run counts in full).
  std::size_t Word(std::array<char, 4>& word) {
    std::size_t n = 0;
    while (At < End && IsLetter(*At)) {
      if (n < 3) word[n] = static_cast<char>(*At | 0x20);
      ++n;
      ++At;
    }
    word[n < 3 ? n : 3] = '\0';
    return n;
  }

  // A run of `min` to `max` digits as a number; -1 when there is none or
  // the run is longer.
  int Number(std::size_t min, std::size_t max, std::size_t& digits) {
    int value = 0;
    digits = 0;
    while (At < End && IsDigit(*At)) {
      if (++digits > max) break;
      value = value * 10 + (*At++ - '0');
    }
    if (digits < min || digits > max) {
      Failed = true;
      return -1;
    }
    return value;
  }
  int Number(std::size_t min, std::size_t max) {
    std::size_t digits = 0;
    return Number(min, max, digits);
  }

  void Expect(unsigned char c) {
    if (At < End && *At == c) {
      ++At;
    } else {
      Failed = true;
    }
  }
};

bool SameName(const std::array<char, 4>& word, const char* name) {
  for (std::size_t i = 0;; ++i) {
    if (word[i] != name[i]) return false;
    if (name[i] == '\0') return true;
  }
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30,
                                        31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian
// calendar, counted in whole eras of 400 years from 1 March of year 0.
std::int64_t DaysSince1970(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;  // years are never negative here
  const int of_era = y - era * 400;
  const int of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return static_cast<std::int64_t>(era) * 146097 + of_cycle - 719468;
}

}  // namespace

bool ReadDate(const char* text, std::size_t length, DATE_TIME& date) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  DATE_READER r{bytes, bytes + length};
  std::array<char, 4> word{};
  r.SkipBlanks();

  // The day name, and its comma.
  if (r.At < r.End && IsLetter(*r.At)) {
    bool known = false;
    if (r.Word(word) == 3) {
      for (const char* name : DayNames) known = known || SameName(word, name);
    }
    if (!known) return false;
    r.SkipBlanks();
    r.Expect(',');
    r.SkipBlanks();
  }

  date.Day = r.Number(1, 2);
  r.SkipBlanks();
  date.Month = 0;
  if (!r.Failed && r.Word(word) == 3) {
    for (std::size_t m = 0; m < MonthNames.size(); ++m) {
      if (SameName(word, MonthNames[m])) date.Month = static_cast<int>(m) + 1;
    }
  }
  if (date.Month == 0) return false;
  r.SkipBlanks();
  std::size_t digits = 0;
  date.Year = r.Number(2, 4, digits);
  if (digits == 2) date.Year += date.Year < 50 ? 2000 : 1900;
  if (digits == 3) date.Year += 1900;
  r.SkipBlanks();

  date.Hour = r.Number(2, 2);
  r.SkipBlanks();
  r.Expect(':');
  r.SkipBlanks();
  date.Minute = r.Number(2, 2);
  // The zone stands apart from the time.
  const unsigned char* time_end = r.At;
  r.SkipBlanks();
  date.Second = 0;
  if (!r.Failed && r.At < r.End && *r.At == ':') {
    ++r.At;
    r.SkipBlanks();
    date.Second = r.Number(2, 2);
    time_end = r.At;
    r.SkipBlanks();
  }
  if (r.Failed || r.At == time_end) return false;

  if (r.At < r.End && (*r.At == '+' || *r.At == '-')) {
    const int sign = *r.At++ == '-' ? -1 : 1;
    const int hhmm = r.Number(4, 4);
    date.Zone = sign * (hhmm / 100 * 60 + hhmm % 100);
  } else {
    const std::size_t n = r.Word(word);
    bool known = false;
    if (n == 1) {
      // Military letters, A to Z without J: their sense was never agreed
      // on, so they count as UTC.
      known = word[0] != 'j';
      date.Zone = 0;
    }
    for (const ZONE_NAME& zone : ZoneNames) {
      if (n <= 3 && SameName(word, zone.Name)) {
        known = true;
        date.Zone = zone.Minutes;
      }
    }
    if (!known) return false;
  }
  r.SkipBlanks();
  if (r.Failed || r.At != r.End) return false;

  if (date.Day < 1 || date.Day > DaysInMonth(date.Year, date.Month) ||
      date.Hour > 23 || date.Minute > 59 || date.Second > 60)
    return false;
  date.Seconds = DaysSince1970(date.Year, date.Month, date.Day) * 86400 +
                 date.Hour * 3600 + date.Minute * 60 + date.Second -
                 date.Zone * 60;
  return true;
}

}  // namespace vortle
