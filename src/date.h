#pragma once
// Dates as mail and news header fields write them: "Mon, 21 Dec 2026
// 08:00:00 +0000", and the older forms that mail still carries: two- and
// three-digit years, zone names (UT, GMT, EST ... PDT and the military
// letters), blanks and comments between any two parts. And dates as news
// servers read them, which takes in more.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortle {

// What a date says. Seconds counts from 1970-01-01 00:00:00 UTC, the zone
// taken off; ReadDate has made a two-digit year 1950 to 2049, a
// three-digit one 1900 plus it.
struct DATE_TIME {
  int Year = 0, Month = 0, Day = 0;  // Month 1 to 12
  int Hour = 0, Minute = 0, Second = 0;
  int Zone = 0;  // minutes east of UTC; 0 for the military letters
  std::int64_t Seconds = 0;
  // The first and the last second that a reader may take the date for:
  // both Seconds where the zone is certain, further apart where a server
  // reads it in a zone of its own choice (see ReadServerDate).
  std::int64_t Earliest = 0, Latest = 0;
};

// True when the `length` bytes at `text` are one whole date: an optional
// day name and comma, the day of the month, the month's name, the year,
// hh:mm or hh:mm:ss, and the zone (+hhmm, -hhmm or a name), with blanks
// and comments between the parts and around them; names in any case. The
// date must exist (no 31 Feb, no 24:00); the day name is not checked
// against it. `date` is then filled; otherwise it is left unspecified.
bool ReadDate(const char* text, std::size_t length, DATE_TIME& date);

// True when a news server reads the `length` bytes at `text` as a date,
// of any year: every date that ReadDate reads but those with a digit or
// comma in a comment in front of the day, and laxer ones. In front of the
// day, any word and a dot; a month's name in full too, or of three letters
// and a dot; years of two to four digits by their value (below 50: 2000
// plus it, below 1000: 1900 plus it); hours, minutes and seconds of one or
// two digits; no zone, or one glued to the time; zones of a sign and one to
// five digits (the last two minutes from three on), one after another, the
// last counting; and behind them anything but a sign without a digit
// where a zone may stand, which is anywhere behind a name not ReadDate's.
// The date must exist, as for ReadDate. `date` is then filled: Earliest and
// Latest are Seconds where the zone is certain; where a server reads it in a
// zone of its own choice (none given, a name not ReadDate's, one or two digits,
// text it does not read), Seconds takes the last zone given, or UTC, and the
// two take in every zone from 14 hours ahead of UTC to 12 behind and each zone
// the text gives. Otherwise `date` is left unspecified.
bool ReadServerDate(const char* text, std::size_t length, DATE_TIME& date);

// True when the `length` bytes at `text` are a date in the shape that
// mailers nearly always write, read at once: blanks, an optional day name
// of three letters and ", ", a day of one or two digits, " ", a month's
// name of three letters, " ", a year of four digits from 1000 on, " ",
// hh:mm or hh:mm:ss, " ", a zone of a sign and four digits, an optional
// comment of letters ("(UTC)"), blanks; names in any case. `date` is then
// filled as ReadDate and ReadServerDate both fill it for such a text.
// False for any other text, and for a date that does not exist; `date` is
// then left unspecified, and the readers must read the text in full.
bool ReadCommonDate(const char* text, std::size_t length, DATE_TIME& date);

// Texts up to this long are remembered by a DATE_MEMO; a longer one is
// read each time. Dates as mailers write them take about 40 bytes.
constexpr std::size_t DATE_MEMO_TEXT = 96;

// What one of the readers above gave for the last two texts it read, and
// the reader: the articles of a digest mostly carry one Date text after
// another, and the digest's own comes between them.
struct DATE_MEMO {
  bool (*Reader)(const char* text, std::size_t length, DATE_TIME& date);
  struct SLOT {
    std::array<char, DATE_MEMO_TEXT> Text{};
    std::size_t Length = 0;
    bool Used = false;  // it holds a text
    bool Read = false;  // what Reader returned for it
    DATE_TIME Date;     // and what it filled then
  };
  std::array<SLOT, 2> Slots{};
  // The slot that answered or was filled last: looked at first, and kept
  // when a new text takes the other one.
  std::size_t Recent = 0;
};

// What memo.Reader returns for the `length` bytes at `text`, and the
// `date` it fills: remembered where `memo` holds the same bytes, else read
// and then remembered in place of the one that answered less recently.
// `date` is left as the reader leaves it, unspecified where it returns
// false.
bool ReadRemembered(DATE_MEMO& memo, const char* text, std::size_t length,
                    DATE_TIME& date);

}  // namespace vortle
