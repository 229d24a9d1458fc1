#include "date.h"

#include <array>
#include <cstring>

namespace vortle {
namespace {

constexpr std::array<const char*, 7> DayNames = {"mon", "tue", "wed", "thu",
                                                 "fri", "sat", "sun"};
constexpr std::array<const char*, 12> MonthNames = {"jan", "feb", "mar", "apr",
                                                    "may", "jun", "jul", "aug",
                                                    "sep", "oct", "nov", "dec"};
// Servers also take the months' names in full.
constexpr std::array<const char*, 12> MonthFullNames = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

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

// What a comment may hold besides its parentheses.
enum COMMENT_TEXT : std::uint8_t {
  PRINTABLE,  // printable bytes, tabs and bytes above 127
  ANY_BYTE,   // anything at all
  NO_NUMBER,  // anything but a digit or a comma
};

bool InComment(COMMENT_TEXT text, unsigned char c) {
  switch (text) {
    case PRINTABLE:
      return (c >= ' ' || c == '\t') && c != 127;
    case ANY_BYTE:
      return true;
    case NO_NUMBER:
      return !IsDigit(c) && c != ',';
  }
  return false;
}

// Reads a date from the front: each step consumes one part and the blanks
// and comments behind it, and fails for good once a part is missing.
struct DATE_READER {
  const unsigned char* At;
  const unsigned char* End;
  bool Failed = false;

  // Blanks and comments. A comment is "(" ... ")", may hold comments of
  // its own and a backslash that takes the byte behind it literally, and
  // what `text` allows besides. A comment that the text ends in fails, or
  // with `unclosed` given, ends the date there and sets it.
  void SkipBlanks(COMMENT_TEXT text = PRINTABLE, bool* unclosed = nullptr) {
    while (!Failed && At < End) {
      if (*At == ' ' || *At == '\t') {
        ++At;
        continue;
      }
      if (*At != '(') return;
      int depth = 0;
      do {
        if (At == End) {
          if (unclosed != nullptr) {
            *unclosed = true;
          } else {
            Failed = true;
          }
          return;
        }
        const unsigned char c = *At++;
        if (c == '(') {
          if (++depth > MAX_COMMENT_DEPTH) Failed = true;
        } else if (c == ')') {
          --depth;
        } else if (!InComment(text, c)) {
          Failed = true;
        } else if (c == '\\' && At < End) {
          if (InComment(text, *At)) {
            ++At;
          } else {
            Failed = true;
          }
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

  // Up to `max` digits as a number, `digits` of them; a longer run leaves
  // the rest for the next part.
  int Digits(std::size_t max, std::size_t& digits) {
    int value = 0;
    digits = 0;
    while (!Failed && digits < max && At < End && IsDigit(*At)) {
      value = value * 10 + (*At++ - '0');
      ++digits;
    }
    return value;
  }

  // A month's name in any case, in full or of three letters and maybe a
  // dot: its number, or 0.
  int Month() {
    const unsigned char* start = At;
    while (!Failed && At < End && IsLetter(*At)) ++At;
    const std::size_t n = static_cast<std::size_t>(At - start);
    if (n < 3) return 0;
    if (n == 3 && At < End && *At == '.') ++At;
    // Each date looks for its month: most names fail at the first letter.
    for (std::size_t m = 0; m < MonthFullNames.size(); ++m) {
      const char* name = MonthFullNames[m];
      std::size_t i = 0;
      while (i < n && name[i] == static_cast<char>(start[i] | 0x20)) ++i;
      if (i == n && (n == 3 || name[i] == '\0')) return static_cast<int>(m) + 1;
      if (i >= 3) return 0;
    }
    return 0;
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

// True when the date exists: the day is one of its month, the time one of
// a day (with a leap second).
bool Exists(const DATE_TIME& date) {
  return date.Day >= 1 && date.Day <= DaysInMonth(date.Year, date.Month) &&
         date.Hour <= 23 && date.Minute <= 59 && date.Second <= 60;
}

// The date's time of day on its day, as if it were UTC.
std::int64_t WallSeconds(const DATE_TIME& date) {
  return DaysSince1970(date.Year, date.Month, date.Day) * 86400 +
         date.Hour * 3600 + date.Minute * 60 + date.Second;
}

// The minutes of a zone of `digits` digits of value `value`: one or two
// are hours; from three on, the last two are minutes.
int ZoneMinutes(int value, std::size_t digits) {
  return digits <= 2 ? value * 60 : value / 100 * 60 + value % 100;
}

// Takes the zone of `sign` and `digits` digits of `value` into how far
// `west` and `east` of UTC a date may be read, in minutes; one or two
// digits also as minutes.
void Widen(unsigned char sign, int value, std::size_t digits, int& west,
           int& east) {
  const int hours = ZoneMinutes(value, digits);
  for (const int minutes : {hours, digits <= 2 ? value : hours}) {
    const int zone = sign == '-' ? -minutes : minutes;
    if (-zone > west) west = -zone;
    if (zone > east) east = zone;
  }
}

// False when a sign in the bytes from `at` to `end` has no digit behind
// it; each zone among them is taken into `west` and `east` (see Widen).
bool ScanZones(const unsigned char* at, const unsigned char* end, int& west,
               int& east) {
  for (; at < end; ++at) {
    if (*at != '+' && *at != '-') continue;
    const unsigned char sign = *at;
    int value = 0;
    std::size_t digits = 0;
    while (digits < 5 && at + 1 < end && IsDigit(at[1])) {
      value = value * 10 + (*++at - '0');
      ++digits;
    }
    if (digits == 0) return false;
    Widen(sign, value, digits, west, east);
  }
  return true;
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

  if (!Exists(date)) return false;
  date.Seconds = WallSeconds(date) - date.Zone * 60;
  date.Earliest = date.Latest = date.Seconds;
  return true;
}

bool ReadServerDate(const char* text, std::size_t length, DATE_TIME& date) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  DATE_READER r{bytes, bytes + length};
  std::size_t digits = 0;
  // In front of the day a server takes a digit or a comma, even in a
  // comment, for where the date begins.
  r.SkipBlanks(NO_NUMBER);
  // The day name: any word (letters, bytes above 127), a dot and a comma,
  // each of them optional.
  while (r.At < r.End && (IsLetter(*r.At) || *r.At >= 0x80)) ++r.At;
  if (r.At < r.End && *r.At == '.') ++r.At;
  r.SkipBlanks(NO_NUMBER);
  if (r.At < r.End && *r.At == ',') {
    ++r.At;
    r.SkipBlanks(NO_NUMBER);
  }

  date.Day = r.Digits(2, digits);
  if (digits == 0) return false;
  r.SkipBlanks(ANY_BYTE);
  date.Month = r.Month();
  if (date.Month == 0) return false;
  r.SkipBlanks(ANY_BYTE);
  date.Year = r.Digits(4, digits);
  if (digits < 2) return false;
  date.Year += date.Year < 50 ? 2000 : date.Year < 1000 ? 1900 : 0;
  r.SkipBlanks(ANY_BYTE);

  date.Hour = r.Digits(2, digits);
  if (digits == 0) return false;
  r.SkipBlanks(ANY_BYTE);
  r.Expect(':');
  r.SkipBlanks(ANY_BYTE);
  date.Minute = r.Digits(2, digits);
  if (digits == 0) return false;
  // From here on a comment may run to the end of the text.
  bool unclosed = false;
  r.SkipBlanks(ANY_BYTE, &unclosed);
  date.Second = 0;
  if (!unclosed && r.At < r.End && *r.At == ':') {
    ++r.At;
    r.SkipBlanks(ANY_BYTE);
    date.Second = r.Digits(2, digits);
    if (digits == 0) return false;
    r.SkipBlanks(ANY_BYTE, &unclosed);
  }

  // The zones, one after another, blanks and comments between them: the
  // last one counts. A server reads no further at a byte that begins no
  // zone (and then takes UTC), and refuses a sign without a digit. A date
  // without a zone it reads in its own: then the zone is not certain.
  int zone = 0;
  bool any = false, sure = true;
  int west = 12 * 60, east = 14 * 60;  // how far from UTC, in minutes
  while (!unclosed && !r.Failed && r.At < r.End) {
    const unsigned char c = *r.At;
    if (c == '+' || c == '-') {
      ++r.At;
      const int value = r.Digits(5, digits);
      if (digits == 0) return false;
      // Six digits or more are no zone: the server reads nothing further.
      if (r.At < r.End && IsDigit(*r.At)) {
        sure = false;
        break;
      }
      const int minutes = ZoneMinutes(value, digits);
      zone = c == '-' ? -minutes : minutes;
      Widen(c, value, digits, west, east);
      // One or two digits are hours, or minutes when a comment follows.
      if (digits <= 2) sure = false;
    } else if (IsLetter(c)) {
      std::array<char, 4> word{};
      const std::size_t n = r.Word(word);
      bool known = false;
      for (const ZONE_NAME& name : ZoneNames) {
        if (n <= 3 && SameName(word, name.Name)) {
          known = true;
          zone = name.Minutes;
        }
      }
      // Another name, a military letter among them, a server may read in
      // ways of its own, and read on behind it past anything: every sign
      // further on must have a digit, and every zone may count.
      if (!known) {
        sure = false;
        if (!ScanZones(r.At, r.End, west, east)) return false;
        break;
      }
    } else {
      sure = false;
      break;
    }
    any = true;
    r.SkipBlanks(ANY_BYTE, &unclosed);
  }
  if (r.Failed || !Exists(date)) return false;

  date.Zone = zone;
  const std::int64_t wall = WallSeconds(date);
  date.Seconds = wall - zone * 60;
  if (any && sure) {
    date.Earliest = date.Latest = date.Seconds;
  } else {
    date.Earliest = wall - east * 60;
    date.Latest = wall + west * 60;
  }
  return true;
}

namespace {

// Three letters lower-cased into one number; 0 when one is no letter.
std::uint32_t NameKey(const unsigned char* name) {
  if (!IsLetter(name[0]) || !IsLetter(name[1]) || !IsLetter(name[2])) return 0;
  return static_cast<std::uint32_t>(name[0] | 0x20) << 16 |
         static_cast<std::uint32_t>(name[1] | 0x20) << 8 |
         static_cast<std::uint32_t>(name[2] | 0x20);
}

// The NameKey of each name of `names`.
template <std::size_t N>
constexpr std::array<std::uint32_t, N> KeysOf(
    const std::array<const char*, N>& names) {
  std::array<std::uint32_t, N> keys{};
  for (std::size_t i = 0; i < N; ++i) {
    keys[i] = static_cast<std::uint32_t>(names[i][0]) << 16 |
              static_cast<std::uint32_t>(names[i][1]) << 8 |
              static_cast<std::uint32_t>(names[i][2]);
  }
  return keys;
}
constexpr std::array<std::uint32_t, 7> DayKeys = KeysOf(DayNames);
constexpr std::array<std::uint32_t, 12> MonthKeys = KeysOf(MonthNames);

// The two digits at `at` as a number, or -1 where one is no digit.
int TwoDigits(const unsigned char* at) {
  const unsigned tens = at[0] - static_cast<unsigned>('0');
  const unsigned ones = at[1] - static_cast<unsigned>('0');
  return tens <= 9 && ones <= 9 ? static_cast<int>(tens * 10 + ones) : -1;
}

// The four digits at `at` as a number, or -1 where one is no digit.
int FourDigits(const unsigned char* at) {
  const int high = TwoDigits(at), low = TwoDigits(at + 2);
  return high < 0 || low < 0 ? -1 : high * 100 + low;
}

bool IsBlankByte(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool ReadCommonDate(const char* text, std::size_t length, DATE_TIME& date) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = at + length;
  while (at < end && IsBlankByte(*at)) ++at;
  while (end > at && IsBlankByte(end[-1])) --end;
  // The comment of letters behind the zone, and the blanks in front of it.
  if (end - at > 2 && end[-1] == ')') {
    const unsigned char* open = end - 2;
    while (open > at && IsLetter(*open)) --open;
    if (*open != '(' || open == end - 2) return false;
    end = open;
    while (end > at && IsBlankByte(end[-1])) --end;
  }
  // The day name and its ", ".
  if (at < end && IsLetter(*at)) {
    if (end - at < 5 || at[3] != ',' || at[4] != ' ') return false;
    const std::uint32_t key = NameKey(at);
    std::size_t d = 0;
    while (d < DayKeys.size() && DayKeys[d] != key) ++d;
    if (d == DayKeys.size()) return false;
    at += 5;
  }
  // "D" or "DD", then "Mmm YYYY HH:MM:SS +ZZZZ" or "Mmm YYYY HH:MM +ZZZZ".
  const std::size_t day = end - at > 1 && at[1] == ' ' ? 1 : 2;
  const std::size_t rest = static_cast<std::size_t>(end - at) - day;
  if (static_cast<std::size_t>(end - at) <= day || (rest != 24 && rest != 21) ||
      at[day] != ' ')
    return false;
  date.Day = day == 1 ? (IsDigit(at[0]) ? at[0] - '0' : -1) : TwoDigits(at);
  at += day + 1;
  const std::uint32_t month = NameKey(at);
  std::size_t m = 0;
  while (m < MonthKeys.size() && MonthKeys[m] != month) ++m;
  date.Month = m < MonthKeys.size() ? static_cast<int>(m) + 1 : 0;
  const bool seconds = rest == 24;
  const unsigned char* zone = at + (seconds ? 18 : 15);
  if (date.Month == 0 || at[3] != ' ' || at[8] != ' ' || at[11] != ':' ||
      (seconds && at[14] != ':') || zone[-1] != ' ' ||
      (zone[0] != '+' && zone[0] != '-'))
    return false;
  date.Year = FourDigits(at + 4);
  date.Hour = TwoDigits(at + 9);
  date.Minute = TwoDigits(at + 12);
  date.Second = seconds ? TwoDigits(at + 15) : 0;
  const int hhmm = FourDigits(zone + 1);
  if (date.Day < 0 || date.Year < 1000 || date.Hour < 0 || date.Minute < 0 ||
      date.Second < 0 || hhmm < 0 || !Exists(date))
    return false;
  const int minutes = hhmm / 100 * 60 + hhmm % 100;
  date.Zone = zone[0] == '-' ? -minutes : minutes;
  date.Seconds = WallSeconds(date) - date.Zone * 60;
  date.Earliest = date.Latest = date.Seconds;
  return true;
}

bool ReadRemembered(DATE_MEMO& memo, const char* text, std::size_t length,
                    DATE_TIME& date) {
  static_assert(std::tuple_size_v<decltype(memo.Slots)> == 2);
  for (const std::size_t i : {memo.Recent, memo.Recent ^ 1}) {
    const DATE_MEMO::SLOT& slot = memo.Slots[i];
    if (slot.Used && slot.Length == length &&
        std::memcmp(slot.Text.data(), text, length) == 0) {
      memo.Recent = i;
      date = slot.Date;
      return slot.Read;
    }
  }
  const bool read = memo.Reader(text, length, date);
  if (length <= DATE_MEMO_TEXT) {
    memo.Recent ^= 1;
    DATE_MEMO::SLOT& slot = memo.Slots[memo.Recent];
    std::memcpy(slot.Text.data(), text, length);
    slot.Length = length;
    slot.Used = true;
    slot.Read = read;
    slot.Date = date;
  }
  return read;
}

}  // namespace vortle
