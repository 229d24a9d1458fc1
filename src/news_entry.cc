#include "news_entry.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "date.h"
#include "line_reader.h"
#include "run.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vortle {
namespace {

// Header lines of an article that are looked at; a longer header block
// goes on as the body. The blank line that ends the block is no header
// line: 200 header lines and their blank line are a whole block.
constexpr std::size_t MAX_HEADER_LINES = 200;
// A server refuses an article dated more than a day ahead of its clock;
// an hour less leaves room for the clocks of two machines.
constexpr std::int64_t MAX_SECONDS_AHEAD = 23 * 3600;
// Nor does it read a date before 1970.
constexpr int FIRST_YEAR = 1970;
// Each header line takes at most a renaming text, itself without its CRs,
// and its LF (joined to the next line); then come the synthetic lines, the
// blank line and the body.
static_assert(ENTRY_SEGMENTS >= 3 * (MAX_HEADER_LINES + 1) + 8);
static_assert(ENTRY_TEXT_SIZE >=
              11 * (MAX_HEADER_LINES + 1) + 8 * LINE_SIZE + 1024);

// The fields that a server takes once only, whatever the case of the name,
// and refuses an article without.
enum FIELD : int { PATH, NEWSGROUPS, MESSAGE_ID, FROM, SUBJECT, DATE, OTHER };
constexpr std::array<const char*, OTHER> FieldNames = {
    "Path", "Newsgroups", "Message-ID", "From", "Subject", "Date"};
constexpr std::array<std::size_t, OTHER> FieldLengths = {4, 10, 10, 4, 7, 4};

enum LINE_KIND { BLANK, CONTINUATION, FIELD_LINE, NO_HEADER };

// What a line at the start of an article is, as a server judges it.
struct LINE_CLASS {
  LINE_KIND Kind = NO_HEADER;
  FIELD Field = OTHER;
  // A field's value: behind the blanks after its colon, up to its line end
  // without trailing white space.
  const char* Value = nullptr;
  const char* ValueEnd = nullptr;
};

// One header line of the article, as the first pass found it.
struct HEADER_LINE {
  OFFSET Start = 0, End = 0;  // the whole line, its line end included
  std::size_t Crs = 0;        // CR bytes at its end, left out
  bool Ended = true;          // it ends in a LF, which is kept
  bool Rename = false;        // "X-Original-" goes in front of its name
};

// A value gathered from a field's lines, unfolded: each line without its
// line end and the CRs in front of it, the blanks that begin a
// continuation line kept. A value too long for it is cut, and noted.
struct VALUE_TEXT {
  std::array<char, LINE_SIZE> Text{};
  std::size_t Length = 0;
  bool Cut = false;

  // Empties it; what Text held beyond is never read.
  void Clear() {
    Length = 0;
    Cut = false;
    Text[0] = '\0';
  }
  void Add(const char* bytes, std::size_t count) {
    std::size_t room = Text.size() - 1 - Length;
    if (count > room) {
      count = room;
      Cut = true;
    }
    std::memcpy(Text.data() + Length, bytes, count);
    Length += count;
    Text[Length] = '\0';
  }
  // Ends the line added last: its LF and the CRs in front of it go.
  void EndLine() {
    if (Length > 0 && Text[Length - 1] == '\n') --Length;
    while (Length > 0 && Text[Length - 1] == '\r') --Length;
    Text[Length] = '\0';
  }
  // Takes back what was added since it held `length` bytes, `cut` or not.
  void CutBack(std::size_t length, bool cut) {
    Length = length;
    Cut = cut;
    Text[length] = '\0';
  }
};

std::array<HEADER_LINE, MAX_HEADER_LINES + 1> Lines;
// A value being gathered, of the digest's fields or of an article's Date.
VALUE_TEXT Value;
// The From and Date values of a mail entry's envelope.
VALUE_TEXT SenderValue, DateValue;

}  // namespace

bool PlainEnvelope = false;
bool PlainHeaderPass = false;

namespace {

// FNV-1a, 64 bits: a stable name for a digest, the same in every run.
std::uint64_t Hash(std::uint64_t hash, const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
constexpr std::uint64_t HASH_START = 0xcbf29ce484222325ULL;

// Judges the first `length` bytes of a line. A field line is a name of
// printable bytes, a colon and a blank (a space or a tab); servers refuse
// anything else in a header block, and any line with a NUL.
LINE_CLASS Classify(const char* line, std::size_t length) {
  LINE_CLASS result;
  // The line was read last: the reader knows where its first NUL lies.
  if (Input.LastLineNul() < length) return result;
  std::size_t end = length;
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  if (end == 0) {
    // Only an empty line ends a header block; a CR alone, without the LF
    // that the data ended before, is no line end.
    if (length > 0 && line[length - 1] == '\n') result.Kind = BLANK;
    return result;
  }
  std::size_t first = 0;
  while (first < end && IsWhite(static_cast<unsigned char>(line[first])))
    ++first;
  if (first == end) return result;
  if (IsFoldedLine(line, end)) {
    result.Kind = CONTINUATION;
    return result;
  }
  std::size_t colon = 0;
  while (colon < end && line[colon] != ':') {
    unsigned char c = static_cast<unsigned char>(line[colon]);
    if (c < 33 || c > 126) return result;
    ++colon;
  }
  if (colon == 0 || colon + 1 >= end ||
      !IsBlank(static_cast<unsigned char>(line[colon + 1])))
    return result;
  result.Kind = FIELD_LINE;
  for (int f = 0; f < OTHER; ++f) {
    if (colon == FieldLengths[f] && SameNoCase(line, FieldNames[f], colon))
      result.Field = static_cast<FIELD>(f);
  }
  const char* value = line + colon + 1;
  const char* value_end = line + end;
  while (value < value_end && IsBlank(static_cast<unsigned char>(*value)))
    ++value;
  while (value_end > value &&
         IsWhite(static_cast<unsigned char>(value_end[-1])))
    --value_end;
  result.Value = value;
  result.ValueEnd = value_end;
  return result;
}

// The readers of dates as servers and mail readers read them, each of the
// shape that mailers nearly always write at once.
bool ReadServerDateSoon(const char* text, std::size_t length, DATE_TIME& date) {
  return ReadCommonDate(text, length, date) ||
         ReadServerDate(text, length, date);
}
bool ReadDateSoon(const char* text, std::size_t length, DATE_TIME& date) {
  return ReadCommonDate(text, length, date) || ReadDate(text, length, date);
}

// The dates that servers and mail readers read, each remembered for the
// next article that carries the same text.
DATE_MEMO ServerDates{ReadServerDateSoon}, MailDates{ReadDateSoon};

// What `reader` gives for the `length` bytes at `text`: remembered in
// `memo`, whose reader gives the same, or read in full each time in the
// plain way (PlainHeaderPass).
bool ReadDateOf(DATE_MEMO& memo,
                bool (*reader)(const char*, std::size_t, DATE_TIME&),
                const char* text, std::size_t length, DATE_TIME& date) {
  if (PlainHeaderPass) return reader(text, length, date);
  return ReadRemembered(memo, text, length, date);
}

// True when a server reads the `length` bytes at `text` as a Date and
// takes an article with it: a date as servers read them, not before 1970,
// not too far ahead of the run's clock `now` in any zone the server may
// read it in, and not the second before 1970, which a server takes for a
// date that it could not read.
bool IsServerDate(const char* text, std::size_t length, std::int64_t now) {
  DATE_TIME date;
  return ReadDateOf(ServerDates, ReadServerDate, text, length, date) &&
         date.Year >= FIRST_YEAR && date.Latest <= now + MAX_SECONDS_AHEAD &&
         (date.Earliest > -1 || date.Latest < -1);
}

// True when the digest's Date may be lent as it is: a server takes it, and
// it is a date of the mail format (from 1970 on), which every reader reads
// alike; a server reads some others in a zone of its own choosing.
bool IsLendableDate(const char* text, std::size_t length, std::int64_t now) {
  DATE_TIME date;
  return ReadDateOf(MailDates, ReadDate, text, length, date) &&
         date.Year >= FIRST_YEAR && IsServerDate(text, length, now);
}

// The gathered Value into `to`, without the blanks around it; returns its
// length, 0 with `to` left alone when nothing is left.
std::size_t TakeValue(std::array<char, LINE_SIZE>& to) {
  const char* from = Value.Text.data();
  const char* end = from + Value.Length;
  while (from < end && IsWhite(static_cast<unsigned char>(*from))) ++from;
  while (end > from && IsWhite(static_cast<unsigned char>(end[-1]))) --end;
  const std::size_t n = static_cast<std::size_t>(end - from);
  if (n == 0) return 0;
  std::memcpy(to.data(), from, n);
  to[n] = '\0';
  return n;
}

// The date of the run formatted last, and its second: the digests of a
// run mostly begin in the same second.
struct NOW_TEXT {
  std::int64_t Seconds = 0;
  std::array<char, 64> Text{};  // empty: none yet
};

NOW_TEXT Formatted;

// The date of the run, as servers read dates.
void FormatNow(std::int64_t now, std::array<char, 64>& text) {
  if (Formatted.Text[0] == '\0' || now != Formatted.Seconds) {
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::strftime(Formatted.Text.data(), Formatted.Text.size(),
                  "%a, %d %b %Y %H:%M:%S +0000", &utc);
    Formatted.Seconds = now;
  }
  text = Formatted.Text;
}

// Where the gathering of the lent fields stands between two pieces of the
// digest's header block: its own From, Subject, Date and message id (names
// in any case), each field with its continuation lines.
struct LENT_READ {
  // The bytes of the block so far, which name a digest without a usable id.
  std::uint64_t Block = HASH_START;
  bool HasId = false;
  // The field whose value Value gathers, or null.
  std::array<char, LINE_SIZE>* Gathering = nullptr;
  // The Date taken, judged once the clock is read: its length, and whether
  // it was cut.
  std::size_t DateLength = 0;
  bool DateCut = false;
};

LENT_READ Lent;

void TakeGathered() {
  if (Lent.Gathering == nullptr) return;
  const std::size_t n = TakeValue(*Lent.Gathering);
  if (Lent.Gathering == &Run.DigestFields.Date) {
    Lent.DateLength = n;
    Lent.DateCut = Value.Cut;
  }
  Lent.Gathering = nullptr;
}

// The article's header block, judged line by line: how many lines it has
// (the blank line that ends it counted), which are renamed, which of the
// fields it carries, and where its body begins.
struct HEADER_BLOCK {
  std::size_t Count = 0;
  std::array<bool, OTHER> Seen{};
  bool Blank = false;    // it ends in a blank line
  bool Unended = false;  // its last line has no line end
  OFFSET End = 0;        // behind its last line
};

// Reads the piece of a line that begins at `from`, at most up to `limit`,
// where it lies in the input buffer; returns its length (0 when nothing is
// left).
std::size_t ReadPiece(OFFSET from, OFFSET limit, const char*& piece) {
  Input.ReadLineInPlace(piece, LINE_SIZE - 1);
  OFFSET end = Input.Tell();
  if (end > limit) end = limit;
  return end > from ? static_cast<std::size_t>(end - from) : 0;
}

// CR bytes in front of the end of a piece (its LF left out), added to
// `crs` when the piece is all CRs.
std::size_t CountCrs(const char* piece, std::size_t length, bool ended,
                     std::size_t crs) {
  std::size_t tail = ended ? length - 1 : length;
  std::size_t run = 0;
  while (run < tail && piece[tail - 1 - run] == '\r') ++run;
  return run == tail ? crs + run : run;
}

// One of the fields that a server takes once, while its lines are read:
// whether it is usable is known once the line behind it is no
// continuation line.
struct OPEN_FIELD {
  std::size_t Line = 0;   // its first line in Lines
  FIELD Field = OTHER;    // OTHER: none is open
  bool HasValue = false;  // a byte other than white space behind its colon
  bool Folded = false;    // it has continuation lines
  bool ValidId = false;   // its first line holds an id that servers take
};

// A Date's value as gathered, unfolded (see VALUE_TEXT): where it lies,
// and whether it was cut.
struct DATE_VALUE {
  const char* Text = nullptr;
  std::size_t Length = 0;
  bool Cut = false;
};

DATE_VALUE GatheredDate() {
  return {Value.Text.data(), Value.Length, Value.Cut};
}

// Decides on the open field of `block`, and closes it; `date` is the
// value of an open Date. The entry's own Path and Newsgroups give way,
// since they decide where the article goes; of the others, the first
// usable one counts: with a value, a Message-ID that servers take and that
// is not folded (they refuse a folded one), a Date that they read.
void CloseField(OPEN_FIELD& field, HEADER_BLOCK& block, std::int64_t now,
                const DATE_VALUE& date) {
  if (field.Field == OTHER) return;
  bool usable = field.HasValue;
  if (field.Field == MESSAGE_ID) usable = field.ValidId && !field.Folded;
  if (field.Field == DATE) {
    usable = usable && !date.Cut && IsServerDate(date.Text, date.Length, now);
  }
  if (field.Field == PATH || field.Field == NEWSGROUPS || !usable ||
      block.Seen[field.Field]) {
    Lines[field.Line].Rename = true;
  } else {
    block.Seen[field.Field] = true;
  }
  field.Field = OTHER;
}

// True when one of the `length` bytes at `bytes` is no white space.
bool HasText(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsWhite(static_cast<unsigned char>(bytes[i]))) return true;
  }
  return false;
}

// The envelope value that a line of `field` adds to while a mail entry's
// header block is scanned: the From's and the Date's until the entry keeps
// one of the field, so that each holds the one kept; else null.
VALUE_TEXT* EnvelopeValue(FIELD field, const HEADER_BLOCK& block) {
  if (field == FROM && !block.Seen[FROM]) return &SenderValue;
  if (field == DATE && !block.Seen[DATE]) return &DateValue;
  return nullptr;
}

// ScanHeaderBlock piece by piece, each read through the line reader: the
// plain way, and the way of every block that ScanHeld leaves.
HEADER_BLOCK ScanLines(const ARTICLE& article, bool envelope) {
  HEADER_BLOCK block;
  block.End = article.MsgStart;
  OPEN_FIELD field;
  if (!Input.Seek(article.MsgStart)) return block;
  while (block.End < article.MsgEnd) {
    // The first piece of a line tells what it is; the whole line is read
    // before it counts, for a NUL and the CRs at its end.
    // The blanks that a layout indents a header line with are no part of
    // it (Split=auto notes them as a hole).
    const OFFSET begin = BehindHole(block.End);
    if (begin != block.End && !Input.Seek(begin)) break;
    OFFSET end = begin;
    const char* piece = nullptr;
    std::size_t n = ReadPiece(end, article.MsgEnd, piece);
    if (n == 0) break;
    LINE_CLASS kind = Classify(piece, n);
    // A line that belongs to no header block, and one more than the block
    // takes, end it without being read further.
    if (kind.Kind == NO_HEADER ||
        (kind.Kind == CONTINUATION && block.Count == 0) ||
        (kind.Kind != BLANK && block.Count == MAX_HEADER_LINES))
      break;
    const bool opens = kind.Kind == FIELD_LINE && kind.Field != OTHER;
    const bool continues = kind.Kind == CONTINUATION && field.Field != OTHER;
    // Any other line ends the open field, whether it joins the block or
    // ends it.
    if (kind.Kind != CONTINUATION)
      CloseField(field, block, Run.DigestFields.Now, GatheredDate());
    // What this line adds to the open field, or to the one it opens; a
    // Date gathers its value for the date reader.
    const bool gather =
        (opens && kind.Field == DATE) || (continues && field.Field == DATE);
    const std::size_t gathered = continues ? Value.Length : 0;
    const bool cut = continues && Value.Cut;
    if (opens) Value.Clear();
    const char* from = opens ? kind.Value : piece;
    const std::size_t skip = static_cast<std::size_t>(from - piece);
    // Only the fields that a server takes once are judged by their text.
    const bool judged = opens || continues;
    bool text = judged && HasText(from, n - skip);
    bool valid_id =
        opens && kind.Field == MESSAGE_ID &&
        IsValidMessageId(kind.Value,
                         static_cast<std::size_t>(kind.ValueEnd - kind.Value));
    if (gather) Value.Add(from, n - skip);
    // The envelope's value takes the line from behind the field's colon,
    // blanks and line ends as they are, as KeptValues reads it.
    VALUE_TEXT* kept = nullptr;
    std::size_t kept_length = 0;
    bool kept_cut = false;
    if (envelope && judged) {
      kept = EnvelopeValue(opens ? kind.Field : field.Field, block);
      if (kept != nullptr) {
        const std::size_t name = opens ? FieldLengths[kind.Field] + 1 : 0;
        if (opens) kept->Clear();
        kept_length = kept->Length;
        kept_cut = kept->Cut;
        kept->Add(piece + name, n - name);
      }
    }
    bool ended = piece[n - 1] == '\n';
    std::size_t crs = CountCrs(piece, n, ended, 0);
    bool nul = false;
    end += static_cast<OFFSET>(n);
    while (!ended && !nul) {
      n = ReadPiece(end, article.MsgEnd, piece);
      if (n == 0) break;
      nul = std::memchr(piece, '\0', n) != nullptr;
      ended = piece[n - 1] == '\n';
      crs = CountCrs(piece, n, ended, crs);
      end += static_cast<OFFSET>(n);
      if (judged && HasText(piece, n)) {
        // An id goes on in no later piece: the first one held it whole.
        valid_id = false;
        text = true;
      }
      if (gather) Value.Add(piece, n);
      if (kept != nullptr) kept->Add(piece, n);
    }
    if (gather) Value.EndLine();
    if (kept != nullptr) kept->EndLine();
    if (nul) {
      // Not a line of the block: the open field ends without it.
      if (continues) {
        Value.Length = gathered;
        Value.Cut = cut;
        Value.Text[gathered] = '\0';
        if (kept != nullptr) kept->CutBack(kept_length, kept_cut);
      }
      break;
    }
    HEADER_LINE& header = Lines[block.Count];
    header = {begin, end, crs, ended, false};
    if (opens) field = {block.Count, kind.Field, text, false, valid_id};
    if (continues) {
      field.Folded = true;
      field.HasValue = field.HasValue || text;
    }
    ++block.Count;
    block.End = end;
    block.Unended = !ended;
    if (kind.Kind == BLANK) {
      block.Blank = true;
      break;
    }
  }
  CloseField(field, block, Run.DigestFields.Now, GatheredDate());
  return block;
}

// What one look at the first `limit` bytes of a line finds: where its LF
// lies, or else its first NUL, which makes it no header line; and where
// the first byte lies that ends a field's name: a colon, or a byte that no
// name holds (outside 33 to 126, the LF and the NUL among them).
struct LINE_BYTES {
  std::size_t Lf = 0;    // or `limit` where there is none
  std::size_t Stop = 0;  // or `limit` where there is none
  bool Nul = false;      // a NUL comes first: Lf is then left at `limit`
};

// The bytes of `line` from `limit` up to `readable` may be loaded but are
// not looked at: a header line is looked at 16 bytes at a time where the
// machine has the instructions for it.
LINE_BYTES ScanLineBytes(const char* line, std::size_t limit,
                         std::size_t readable) {
  LINE_BYTES found;
  found.Lf = found.Stop = limit;
  bool stopped = false;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i colons = _mm_set1_epi8(':');
  const __m128i low = _mm_set1_epi8(33);
  const __m128i high = _mm_set1_epi8(126);
  const __m128i zeros = _mm_setzero_si128();
  for (; i < limit && i + 16 <= readable; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    const unsigned in = limit - i < 16 ? (1u << (limit - i)) - 1 : 0xFFFFu;
    if (!stopped) {
      // The bytes above 127 are negative, below 33 as signed bytes.
      const __m128i name_end = _mm_or_si128(
          _mm_cmpeq_epi8(v, colons),
          _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, high)));
      const unsigned stop =
          static_cast<unsigned>(_mm_movemask_epi8(name_end)) & in;
      if (stop != 0) {
        found.Stop = i + static_cast<std::size_t>(__builtin_ctz(stop));
        stopped = true;
      }
    }
    // The first LF or NUL ends the look; a name ends at either.
    const unsigned ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, lf_bytes), _mm_cmpeq_epi8(v, zeros)))) &
        in;
    if (ends != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(ends));
      if (line[at] == '\n') {
        found.Lf = at;
      } else {
        found.Nul = true;
      }
      return found;
    }
  }
#endif
  for (; i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (!stopped && (c == ':' || c < 33 || c > 126)) {
      found.Stop = i;
      stopped = true;
    }
    if (c == '\n') {
      found.Lf = i;
      return found;
    }
    if (c == '\0') {
      found.Nul = true;
      return found;
    }
  }
  return found;
}

// The `count` bytes at `bytes` (1 to 8) as one word, each with bit 5
// set: for the bytes that a field name holds (33 to 126), the same word
// for a letter in either case and for "-" as it is, and no other.
std::uint64_t FoldedWord(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, count);
  return word | 0x2020202020202020ULL;
}

// True when the name at `name`, of as many bytes as `lower` (lower case
// letters and "-", 4 to 16 of them), is `lower` in any case: two words
// that overlap where it is shorter than 8 or 16 bytes.
template <std::size_t N>
bool IsNamed(const char* name, const char (&lower)[N]) {
  constexpr std::size_t length = N - 1;
  static_assert(length >= 4 && length <= 16);
  constexpr std::size_t word = length >= 8 ? 8 : 4;
  return FoldedWord(name, word) == FoldedWord(lower, word) &&
         FoldedWord(name + length - word, word) ==
             FoldedWord(lower + length - word, word);
}

// The field that a name of `length` bytes at `name`, each of them 33 to
// 126, is: by its length and first letter, then the whole name without
// regard to case.
FIELD FieldNamed(const char* name, std::size_t length) {
  switch (length) {
    case 4:
      if (IsNamed(name, "from")) return FROM;
      if (IsNamed(name, "date")) return DATE;
      if (IsNamed(name, "path")) return PATH;
      return OTHER;
    case 7:
      return IsNamed(name, "subject") ? SUBJECT : OTHER;
    case 10:
      if (AsciiLower(static_cast<unsigned char>(name[0])) == 'm')
        return IsNamed(name, "message-id") ? MESSAGE_ID : OTHER;
      return IsNamed(name, "newsgroups") ? NEWSGROUPS : OTHER;
    default:
      return OTHER;
  }
}

// ScanHeaderBlock where the input buffer holds the block: each line is
// looked at once where it lies, and judged as ScanLines judges its one
// piece. False, with `block` to be thrown away, at a line longer than a
// piece or one that the bytes held end in before the article does: the
// pieces of those are for ScanLines.
bool ScanHeld(const ARTICLE& article, bool envelope, HEADER_BLOCK& block) {
  const OFFSET held_to = Input.HeldTo();
  const char* held = Input.Held(article.MsgStart, held_to);
  if (held == nullptr) return false;
  const OFFSET to = article.MsgEnd < held_to ? article.MsgEnd : held_to;
  block = HEADER_BLOCK{};
  block.End = article.MsgStart;
  OPEN_FIELD field;
  // The value of an open Date with one line yet, where it lies: it goes
  // into Value as ScanLines gathers it only once a line continues it.
  DATE_VALUE date;
  bool date_gathered = false;
  const bool holes = Run.HoleCount > 0;
  while (block.End < article.MsgEnd) {
    // The blanks that a layout indents a header line with are no part of
    // it (Split=auto notes them as a hole).
    const OFFSET begin = holes ? BehindHole(block.End) : block.End;
    if (begin >= article.MsgEnd) break;
    if (begin >= to) return false;
    const char* line = held + (begin - article.MsgStart);
    const std::size_t room = static_cast<std::size_t>(to - begin);
    const std::size_t limit = room < LINE_SIZE - 1 ? room : LINE_SIZE - 1;
    const LINE_BYTES bytes =
        ScanLineBytes(line, limit, static_cast<std::size_t>(held_to - begin));
    // A NUL in its first piece ends the block in front of a line.
    if (bytes.Nul) break;
    const bool ended = bytes.Lf < limit;
    // Only the article's end cuts a line short.
    if (!ended && (limit < room || to < article.MsgEnd)) return false;
    const std::size_t n = ended ? bytes.Lf + 1 : limit;
    const std::size_t lf = ended ? 1 : 0;
    std::size_t crs = 0;
    while (crs < n - lf && line[n - lf - 1 - crs] == '\r') ++crs;

    // The line's kind, as Classify judges it.
    LINE_KIND kind = NO_HEADER;
    FIELD name = OTHER;
    std::size_t value = 0, value_end = 0;
    const std::size_t end = n - lf - (crs > 0 ? 1 : 0);
    const std::size_t colon = bytes.Stop;
    if (end == 0) {
      if (ended) kind = BLANK;
    } else if (IsBlank(static_cast<unsigned char>(line[0]))) {
      std::size_t first = 1;
      while (first < end && IsWhite(static_cast<unsigned char>(line[first])))
        ++first;
      if (first < end) kind = CONTINUATION;
    } else if (colon > 0 && colon + 1 < end && line[colon] == ':' &&
               IsBlank(static_cast<unsigned char>(line[colon + 1]))) {
      kind = FIELD_LINE;
      name = FieldNamed(line, colon);
      value = colon + 2;
      while (value < end && IsBlank(static_cast<unsigned char>(line[value])))
        ++value;
      value_end = end;
      while (value_end > value &&
             IsWhite(static_cast<unsigned char>(line[value_end - 1])))
        --value_end;
    }

    // From here on as ScanLines goes on with a line of one piece.
    if (kind == NO_HEADER || (kind == CONTINUATION && block.Count == 0) ||
        (kind != BLANK && block.Count == MAX_HEADER_LINES))
      break;
    const bool opens = kind == FIELD_LINE && name != OTHER;
    const bool continues = kind == CONTINUATION && field.Field != OTHER;
    if (kind != CONTINUATION && field.Field != OTHER)
      CloseField(field, block, Run.DigestFields.Now,
                 date_gathered ? GatheredDate() : date);
    if (opens && name == DATE) {
      // Value would hold it without its line end and the CRs in front.
      date = {line + value, n - lf - crs - value, false};
      date_gathered = false;
    }
    if (continues && field.Field == DATE) {
      if (!date_gathered) {
        Value.Clear();
        Value.Add(date.Text, date.Length);
        date_gathered = true;
      }
      Value.Add(line, n);
      Value.EndLine();
    }
    // A continuation line has text: one of white space alone is none.
    const bool text = opens ? value < value_end : continues;
    const bool valid_id = opens && name == MESSAGE_ID &&
                          IsValidMessageId(line + value, value_end - value);
    if (envelope && (opens || continues)) {
      VALUE_TEXT* kept = EnvelopeValue(opens ? name : field.Field, block);
      if (kept != nullptr) {
        const std::size_t skip = opens ? FieldLengths[name] + 1 : 0;
        if (opens) kept->Clear();
        kept->Add(line + skip, n - skip);
        kept->EndLine();
      }
    }
    Lines[block.Count] = {begin, begin + static_cast<OFFSET>(n), crs, ended,
                          false};
    if (opens) field = {block.Count, name, text, false, valid_id};
    if (continues) {
      field.Folded = true;
      field.HasValue = true;
    }
    ++block.Count;
    block.End = begin + static_cast<OFFSET>(n);
    block.Unended = !ended;
    if (kind == BLANK) {
      block.Blank = true;
      break;
    }
  }
  CloseField(field, block, Run.DigestFields.Now,
             date_gathered ? GatheredDate() : date);
  return true;
}

// With `envelope`, also gathers the envelope's values (EnvelopeValue).
HEADER_BLOCK ScanHeaderBlock(const ARTICLE& article, bool envelope) {
  HEADER_BLOCK block;
  if (!PlainHeaderPass && ScanHeld(article, envelope, block)) return block;
  return ScanLines(article, envelope);
}

// A synthetic header line: `name` (with its ": "), the value and the line
// end `eol` ("\n" or "\r\n"), copied into the entry's text at once where
// they fit whole.
template <std::size_t N>
void AppendField(ENTRY& entry, const char (&name)[N], const char* value,
                 const char* eol) {
  constexpr std::size_t length = N - 1;
  const std::size_t count = std::strlen(value);
  const std::size_t ends = eol[0] == '\r' ? 2 : 1;
  const std::size_t from = entry.TextLength;
  if (length + count + ends > entry.Text.size() - from ||
      !AddText(entry, from, from + length + count + ends)) {
    AppendString(entry, name);
    AppendString(entry, value);
    AppendString(entry, eol);
    return;
  }
  char* to = entry.Text.data() + from;
  std::memcpy(to, name, length);
  std::memcpy(to + length, value, count);
  to[length + count] = eol[0];
  if (ends == 2) to[length + count + 1] = eol[1];
  entry.TextLength = from + length + count + ends;
}

// The line end of a mail entry: that of the article's first line, so that
// the lines added join the article's own alike. The scan of the header
// block knows it, unless the article begins with no header line.
const char* MailLineEnd(const ARTICLE& article, const HEADER_BLOCK& block) {
  if (block.Count > 0)
    return Lines[0].Ended && Lines[0].Crs > 0 ? "\r\n" : "\n";
  const char* piece = nullptr;
  if (!Input.Seek(article.MsgStart)) return "\n";
  const std::size_t n = ReadPiece(article.MsgStart, article.MsgEnd, piece);
  return n >= 2 && piece[n - 1] == '\n' && piece[n - 2] == '\r' ? "\r\n"
                                                                 : "\n";
}

// Adds the input bytes from `from` up to `to` to `value`.
void AddInput(VALUE_TEXT& value, OFFSET from, OFFSET to) {
  if (!Input.Seek(from)) return;
  while (from < to) {
    const char* bytes = nullptr;
    const std::size_t got =
        Input.Take(bytes, static_cast<std::size_t>(to - from));
    if (got == 0) return;
    value.Add(bytes, got);
    from += static_cast<OFFSET>(got);
  }
}

// Whether the header line at `start` is a field `name` (with its colon,
// lower case): in a header block, a line that begins so is no other.
bool LineIsField(OFFSET start, const char* name, std::size_t length) {
  const char* bytes = nullptr;
  if (!Input.Seek(start) || Input.Take(bytes, length) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiLower(static_cast<unsigned char>(bytes[i])) !=
        static_cast<unsigned char>(name[i]))
      return false;
  }
  return true;
}

// The values of the article's From and Date that the entry keeps as they
// are (of each field the one line not renamed), unfolded into `from` and
// `date` from behind the colon; each flag tells whether the entry keeps
// one. Reads those lines again where the scan left them in the input
// buffer: the plain way of what the scan gathers (EnvelopeValue), which
// PlainEnvelope chooses.
void KeptValues(const HEADER_BLOCK& block, VALUE_TEXT& from, bool& has_from,
                VALUE_TEXT& date, bool& has_date) {
  bool want_from = block.Seen[FROM], want_date = block.Seen[DATE];
  has_from = has_date = false;
  for (std::size_t i = 0; i < block.Count && (want_from || want_date); ++i) {
    const HEADER_LINE& line = Lines[i];
    if (line.Rename) continue;
    VALUE_TEXT* value = nullptr;
    if (want_from && LineIsField(line.Start, "from:", 5)) {
      value = &from;
      want_from = false;
      has_from = true;
    } else if (want_date && LineIsField(line.Start, "date:", 5)) {
      value = &date;
      want_date = false;
      has_date = true;
    } else {
      continue;
    }
    value->Clear();
    AddInput(*value, line.Start + 5, line.End);
    value->EndLine();
    for (std::size_t k = i + 1; k < block.Count; ++k) {
      const char* first = nullptr;
      if (!Input.Seek(Lines[k].Start) || Input.Take(first, 1) != 1 ||
          !IsBlank(static_cast<unsigned char>(*first)))
        break;
      AddInput(*value, Lines[k].Start, Lines[k].End);
      value->EndLine();
    }
  }
}

// Steps over the quoted strings and the comments of a header value: true
// when the byte at `i` is outside both, and so part of its plain text.
struct VALUE_WALK {
  bool Quoted = false;
  int Comment = 0;  // comments nest

  bool Plain(const char* text, std::size_t length, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (Quoted || Comment > 0) {
      // A backslash takes the next byte as it is.
      if (c == '\\' && i + 1 < length) {
        ++i;
      } else if (Quoted && c == '"') {
        Quoted = false;
      } else if (Comment > 0 && c == '(') {
        ++Comment;
      } else if (Comment > 0 && c == ')') {
        --Comment;
      }
      return false;
    }
    if (c == '"') Quoted = true;
    if (c == '(') Comment = 1;
    return !Quoted && Comment == 0;
  }
};

// Whether a byte may stand in the address of an mbox's From line, which
// ends at the first blank.
bool IsAddressByte(unsigned char c) { return c > 32 && c < 127; }

// The address of a From value into `to`: what stands between its angle
// brackets, else its first word with an "@", else its first word; a
// comment is no part of a word. A value without one, or with empty
// brackets, gives "MAILER-DAEMON", the sender of old for mail of no one.
void AddressOf(const char* text, std::size_t length,
               std::array<char, LINE_SIZE>& to) {
  std::size_t kept = 0;
  auto keep = [&to, &kept](unsigned char c) {
    if (IsAddressByte(c) && kept + 1 < to.size())
      to[kept++] = static_cast<char>(c);
  };
  // The angle brackets first: a name may stand in front of them.
  bool angle = false;
  VALUE_WALK walk;
  for (std::size_t i = 0; i < length && !angle; ++i) {
    if (!walk.Plain(text, length, i) || text[i] != '<') continue;
    angle = true;
    for (++i; i < length && text[i] != '>'; ++i)
      keep(static_cast<unsigned char>(text[i]));
  }
  // Else the words: the first one is kept in front, and a later one is
  // built behind it and moved to the front when it has an "@".
  if (!angle) {
    walk = VALUE_WALK{};
    std::size_t first = 0, start = 0;  // the first word's end; this one's
    bool at_sign = false, found = false;
    for (std::size_t i = 0; i <= length && !found; ++i) {
      bool ends = i == length;
      if (!ends) {
        const bool outside = walk.Comment == 0;
        const bool plain = walk.Plain(text, length, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!outside) continue;
        // A comment that begins ends the word; so does a blank or a comma
        // outside a quoted string, whose quotes and blanks are left out.
        ends = walk.Comment > 0 || (plain && (IsWhite(c) || c == ','));
        if (!ends) {
          if (c == '@') at_sign = true;
          if (c != '"') keep(c);
          continue;
        }
      }
      if (kept == start) continue;  // no word
      if (at_sign) {
        std::memmove(to.data(), to.data() + start, kept - start);
        kept -= start;
        found = true;
      } else if (first == 0) {
        first = start = kept;
      } else {
        kept = start;
      }
    }
    if (!found) kept = first;
  }
  if (kept == 0) {
    std::snprintf(to.data(), to.size(), "MAILER-DAEMON");
    return;
  }
  to[kept] = '\0';
}

// The first byte of the `length` bytes at `text` from `from` on that is no
// address byte or is one of the quote, the parenthesis, the bracket and the
// comma that AddressOf's walk looks at; `length` where there is none. The
// bytes up to `readable` may be loaded, 16 at a time where the machine has
// the instructions for it.
std::size_t WordEnd(const char* text, std::size_t from, std::size_t length,
                    std::size_t readable) {
  std::size_t end = from;
#if defined(__SSE2__)
  for (; end < length && end + 16 <= readable; end += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + end));
    // The bytes above 127 are negative, below 33 as signed bytes.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(33)),
                                _mm_cmpgt_epi8(v, _mm_set1_epi8(126)));
    for (const char c : {'"', '(', '<', ','})
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (length - end < 16) bits |= ~((1u << (length - end)) - 1);
    if (bits != 0) return end + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  for (; end < length; ++end) {
    const unsigned char c = static_cast<unsigned char>(text[end]);
    if (!IsAddressByte(c) || c == '"' || c == '(' || c == '<' || c == ',')
      break;
  }
  return end;
}

// The address of a From value that is a single word of address bytes
// with nothing but white space around it, as most are
// ("bob@example.org"), into `to`: that word, which is what AddressOf finds
// in it, without its walk. False, with `to` left alone, for any other
// value: a quote, a comment, a bracket or a comma, a second word. The
// bytes up to `readable` may be loaded.
bool OneWordAddress(const char* text, std::size_t length, std::size_t readable,
                    std::array<char, LINE_SIZE>& to) {
  std::size_t from = 0;
  while (from < length && IsWhite(static_cast<unsigned char>(text[from])))
    ++from;
  const std::size_t end = WordEnd(text, from, length, readable);
  if (end == from || end - from >= to.size()) return false;
  for (std::size_t i = end; i < length; ++i) {
    if (!IsWhite(static_cast<unsigned char>(text[i]))) return false;
  }
  std::memcpy(to.data(), text + from, end - from);
  to[end - from] = '\0';
  return true;
}

// The envelope of a mail entry in Run: the address of its From and the
// time of its Date, the article's own where the entry keeps them, else
// those lent.
void SetEnvelope(const HEADER_BLOCK& block) {
  bool has_from = block.Seen[FROM], has_date = block.Seen[DATE];
  if (PlainEnvelope)
    KeptValues(block, SenderValue, has_from, DateValue, has_date);
  if (has_from) {
    if (PlainEnvelope ||
        !OneWordAddress(SenderValue.Text.data(), SenderValue.Length,
                        SenderValue.Text.size(), Run.EnvelopeFrom))
      AddressOf(SenderValue.Text.data(), SenderValue.Length, Run.EnvelopeFrom);
  } else {
    const char* from = Run.DigestFields.From[0] != '\0' ? Run.DigestFields.From.data()
                                              : "unknown@digest.invalid";
    AddressOf(from, std::strlen(from), Run.EnvelopeFrom);
  }
  DATE_TIME date;
  Run.EnvelopeDate = Run.DigestFields.Now;
  if (has_date) {
    if (ReadDateOf(MailDates, ReadDate, DateValue.Text.data(), DateValue.Length,
                   date))
      Run.EnvelopeDate = date.Seconds;
  } else if (Run.DigestFields.DateUsable &&
             ReadDateOf(MailDates, ReadDate, Run.DigestFields.Date.data(),
                        std::strlen(Run.DigestFields.Date.data()), date)) {
    Run.EnvelopeDate = date.Seconds;
  }
}

// The entry of -N, or with `mail` the same as a mail of its own: no Path
// or Newsgroups line added, and the header lines kept with their line
// ends, the lines added ending as the article's first line does.
void ComposeEntry(const ARTICLE& article, ENTRY& entry, bool mail) {
  const DIGEST_FIELDS& digest = Run.DigestFields;
  const HEADER_BLOCK block = ScanHeaderBlock(article, mail);
  const long long place = static_cast<long long>(Run.ArticleInDigest);
  // A server reads the CR of a CR LF header line as part of its value;
  // a mail reader takes the lines of a mail as they end.
  const char* eol = mail ? MailLineEnd(article, block) : "\n";

  if (!mail) {
    AppendField(entry, "Path: ",
                Run.Path[0] != '\0' ? Run.Path.data() : "not-for-mail", eol);
    AppendField(entry, "Newsgroups: ", Run.NewsGroup.data(), eol);
  }
  if (!block.Seen[MESSAGE_ID]) {
    // The digest's name and the article's place in it: the same digest
    // gives the same ids in whatever packet it comes again.
    std::array<char, MAX_ID_LENGTH + 64> id{};
    const unsigned long long key = digest.Key;
    int n = std::snprintf(id.data(), id.size(), "<vortle.%lld.%016llx@%s>",
                          place, key, digest.Domain.data());
    if (n < 0 || static_cast<std::size_t>(n) > MAX_ID_LENGTH)
      std::snprintf(id.data(), id.size(),
                    "<vortle.%lld.%016llx@digest.invalid>", place, key);
    AppendField(entry, "Message-ID: ", id.data(), eol);
  }
  if (!block.Seen[FROM]) {
    AppendField(
        entry, "From: ",
        digest.From[0] != '\0' ? digest.From.data() : "unknown@digest.invalid",
        eol);
  }
  if (!block.Seen[SUBJECT]) {
    // The line end only behind a line that fitted: alone it would end the
    // header block.
    const bool put =
        digest.Subject[0] != '\0'
            ? AppendText(entry, "Subject: Part %lld of %s", place,
                         digest.Subject.data())
            : AppendText(entry, "Subject: Part %lld of a digest", place);
    if (put) AppendString(entry, eol);
  }
  if (!block.Seen[DATE]) {
    // Only a date that a server reads is lent: it would refuse the
    // article for any other. And only one of the mail format: a reader
    // must read it as the server did.
    AppendField(entry, "Date: ",
                digest.DateUsable ? digest.Date.data() : digest.NowDate.data(),
                eol);
  }
  if (digest.Subject[0] != '\0')
    AppendField(entry, "X-Digest-Subject: ", digest.Subject.data(), eol);
  if (digest.Date[0] != '\0')
    AppendField(entry, "X-Digest-Date: ", digest.Date.data(), eol);
  // Which of the article's fields the digest lent it.
  if (!block.Seen[FROM] || !block.Seen[SUBJECT] || !block.Seen[DATE]) {
    if (AppendText(entry, "X-Digest-Added:%s%s%s",
                   block.Seen[FROM] ? "" : " From",
                   block.Seen[SUBJECT] ? "" : " Subject",
                   block.Seen[DATE] ? "" : " Date"))
      AppendString(entry, eol);
  }

  for (std::size_t i = 0; i < block.Count; ++i) {
    const HEADER_LINE& line = Lines[i];
    if (line.Rename) AppendTextBytes(entry, "X-Original-", 11);
    // Without a CR to leave out, the line goes whole, as the two pieces
    // below would join.
    if (mail || line.Crs == 0) {
      AppendPiece(entry, line.Start, line.End);
      continue;
    }
    const OFFSET lf = line.Ended ? 1 : 0;
    AppendPiece(entry, line.Start,
                line.End - lf - static_cast<OFFSET>(line.Crs));
    AppendPiece(entry, line.End - lf, line.End);
  }
  // A text that does not begin with header lines, or whose header lines
  // stop without a blank line, gets one: its text is then the body.
  if (!block.Blank) {
    if (block.Unended) AppendString(entry, eol);
    AppendString(entry, eol);
  }
  AppendArticle(entry, block.End, article.MsgEnd);
  if (mail) SetEnvelope(block);
}

void ComposeServerEntry(const ARTICLE& article, ENTRY& entry) {
  ComposeEntry(article, entry, false);
}

void ComposeMailEntry(const ARTICLE& article, ENTRY& entry) {
  ComposeEntry(article, entry, true);
}

}  // namespace

const ENTRY_LAYOUT ServerLayout = {ComposeServerEntry, true};
const ENTRY_LAYOUT MailLayout = {ComposeMailEntry, true};

void StartLentFields() {
  Lent = LENT_READ{};
  // The first field with a value counts: an empty one is none yet.
  DIGEST_FIELDS& digest = Run.DigestFields;
  digest.From[0] = digest.Subject[0] = digest.Date[0] = '\0';
}

void ReadLentPiece(bool begins) {
  DIGEST_FIELDS& digest = Run.DigestFields;
  const char* text = Run.Line.data();
  const std::size_t n = Run.LineLength;
  Lent.Block = Hash(Lent.Block, text, n);
  const bool ends = text[n - 1] == '\n';
  // A NUL ends what a field's value can hold.
  const bool nul = Input.LastLineNul() < n;
  if (!begins) {
    if (Lent.Gathering != nullptr && nul) TakeGathered();
    if (Lent.Gathering != nullptr) Value.Add(text, n);
    if (Lent.Gathering != nullptr && ends) Value.EndLine();
    return;
  }
  LINE_CLASS line = Classify(text, n);
  if (line.Kind == CONTINUATION && Lent.Gathering != nullptr) {
    Value.Add(text, n);
    if (ends) Value.EndLine();
    return;
  }
  TakeGathered();
  if (line.Kind != FIELD_LINE) return;
  std::array<char, LINE_SIZE>* field = nullptr;
  if (line.Field == FROM) field = &digest.From;
  if (line.Field == SUBJECT) field = &digest.Subject;
  if (line.Field == DATE) field = &digest.Date;
  // Of each field, the first with a value counts.
  if (field != nullptr && (*field)[0] == '\0') {
    Lent.Gathering = field;
    Value.Clear();
    Value.Add(line.Value, static_cast<std::size_t>(text + n - line.Value));
    if (ends) Value.EndLine();
  }
  std::size_t length = static_cast<std::size_t>(line.ValueEnd - line.Value);
  if (line.Field == MESSAGE_ID && !Lent.HasId &&
      IsValidMessageId(line.Value, length)) {
    Lent.HasId = true;
    digest.Key = Hash(HASH_START, line.Value, length);
    const char* at =
        static_cast<const char*>(std::memchr(line.Value, '@', length));
    std::size_t domain = static_cast<std::size_t>(line.ValueEnd - at) - 2;
    std::memcpy(digest.Domain.data(), at + 1, domain);
    digest.Domain[domain] = '\0';
  }
}

void EndLentFields() {
  TakeGathered();
  DIGEST_FIELDS& digest = Run.DigestFields;
  // Tests that compare two runs fix the clock.
  digest.Now = Run.FixedNow != 0
                   ? Run.FixedNow
                   : static_cast<std::int64_t>(std::time(nullptr));
  FormatNow(digest.Now, digest.NowDate);
  digest.DateUsable =
      Lent.DateLength > 0 && !Lent.DateCut &&
      IsLendableDate(digest.Date.data(), Lent.DateLength, digest.Now);
  if (!Lent.HasId) {
    digest.Key = Lent.Block;
    std::snprintf(digest.Domain.data(), digest.Domain.size(), "digest.invalid");
  }
}

}  // namespace vortle
