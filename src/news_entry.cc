#include "news_entry.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "line_reader.h"
#include "run.h"

namespace vortle {
namespace {

constexpr std::size_t MAX_ID_LENGTH = 250;
// Header lines of an article that are looked at; a longer header block
// goes on as the body.
constexpr std::size_t MAX_HEADER_LINES = 200;
// Each header line takes at most a renaming text, itself without its CRs,
// and its LF (joined to the next line); then come the synthetic lines, the
// blank line and the body.
static_assert(ENTRY_SEGMENTS >= 3 * MAX_HEADER_LINES + 8);
static_assert(ENTRY_TEXT_SIZE >= 11 * MAX_HEADER_LINES + 8 * LINE_SIZE + 1024);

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

// What the digest lends its articles, read at each digest's first article.
struct DIGEST_FIELDS {
  std::array<char, LINE_SIZE> From{}, Subject{}, Date{};
  // The synthetic ids: "<vortle.<place>.<Key in hex>@<Domain>>".
  std::uint64_t Key = 0;
  std::array<char, MAX_ID_LENGTH> Domain{};
};

DIGEST_FIELDS Digest;
std::array<HEADER_LINE, MAX_HEADER_LINES> Lines;

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

bool IsAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Letters, digits and the other atext bytes, in runs joined by single dots.
bool IsDotAtom(const char* text, std::size_t length) {
  if (length == 0 || text[0] == '.' || text[length - 1] == '.') return false;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.' ? text[i + 1] == '.' : !IsAtext(c)) return false;
  }
  return true;
}

// FNV-1a, 64 bits: a stable name for a digest, the same in every run.
std::uint64_t Hash(std::uint64_t hash, const char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    hash ^= static_cast<unsigned char>(bytes[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}
constexpr std::uint64_t HASH_START = 0xcbf29ce484222325ULL;

bool SameNameNoCase(const char* name, std::size_t length, const char* field,
                    std::size_t field_length) {
  if (field_length != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiLower(static_cast<unsigned char>(name[i])) !=
        AsciiLower(static_cast<unsigned char>(field[i])))
      return false;
  }
  return true;
}

// Judges the first `length` bytes of a line. A field line is a name of
// printable bytes, a colon and a space; servers refuse anything else in a
// header block, and any line with a NUL.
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
  if (IsBlank(static_cast<unsigned char>(line[0]))) {
    result.Kind = CONTINUATION;
    return result;
  }
  std::size_t colon = 0;
  while (colon < end && line[colon] != ':') {
    unsigned char c = static_cast<unsigned char>(line[colon]);
    if (c < 33 || c > 126) return result;
    ++colon;
  }
  if (colon == 0 || colon + 1 >= end || line[colon + 1] != ' ') return result;
  result.Kind = FIELD_LINE;
  for (int f = 0; f < OTHER; ++f) {
    if (SameNameNoCase(line, colon, FieldNames[f], FieldLengths[f]))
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

void CopyValue(std::array<char, LINE_SIZE>& to, const LINE_CLASS& line) {
  std::size_t n = static_cast<std::size_t>(line.ValueEnd - line.Value);
  std::memcpy(to.data(), line.Value, n);
  to[n] = '\0';
}

// The digest's own From, Subject, Date and message id, from its header
// block (names in any case). A digest without a usable id is named by the
// bytes of its header block instead.
void ReadDigestFields() {
  Digest = DIGEST_FIELDS{};
  std::uint64_t block = HASH_START;
  bool has_id = false;
  if (Input.Seek(Run.DigestStart)) {
    while (ReadLine() && IsInDigest() && !IsEmptyLine()) {
      block = Hash(block, Run.Line.data(), Run.LineLength);
      LINE_CLASS line = Classify(Run.Line.data(), Run.LineLength);
      if (line.Kind != FIELD_LINE || line.Value == line.ValueEnd) continue;
      std::size_t length = static_cast<std::size_t>(line.ValueEnd - line.Value);
      if (line.Field == FROM && Digest.From[0] == '\0')
        CopyValue(Digest.From, line);
      if (line.Field == SUBJECT && Digest.Subject[0] == '\0')
        CopyValue(Digest.Subject, line);
      if (line.Field == DATE && Digest.Date[0] == '\0')
        CopyValue(Digest.Date, line);
      if (line.Field == MESSAGE_ID && !has_id &&
          IsValidMessageId(line.Value, length)) {
        has_id = true;
        Digest.Key = Hash(HASH_START, line.Value, length);
        const char* at =
            static_cast<const char*>(std::memchr(line.Value, '@', length));
        std::size_t domain = static_cast<std::size_t>(line.ValueEnd - at) - 2;
        std::memcpy(Digest.Domain.data(), at + 1, domain);
        Digest.Domain[domain] = '\0';
      }
    }
  }
  if (!has_id) {
    Digest.Key = block;
    std::snprintf(Digest.Domain.data(), Digest.Domain.size(), "digest.invalid");
  }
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

HEADER_BLOCK ScanHeaderBlock(const ARTICLE& article) {
  HEADER_BLOCK block;
  block.End = article.MsgStart;
  if (!Input.Seek(article.MsgStart)) return block;
  while (block.End < article.MsgBodyEnd && block.Count < Lines.size()) {
    // The first piece of a line tells what it is; the whole line is read
    // before it counts, for a NUL and the CRs at its end.
    OFFSET end = block.End;
    const char* piece = nullptr;
    std::size_t n = ReadPiece(end, article.MsgBodyEnd, piece);
    if (n == 0) break;
    LINE_CLASS kind = Classify(piece, n);
    bool usable = kind.Kind == FIELD_LINE && kind.Value < kind.ValueEnd &&
                  (kind.Field != MESSAGE_ID ||
                   IsValidMessageId(kind.Value, static_cast<std::size_t>(
                                                    kind.ValueEnd - kind.Value)));
    bool ended = piece[n - 1] == '\n';
    std::size_t crs = CountCrs(piece, n, ended, 0);
    bool nul = false;
    end += static_cast<OFFSET>(n);
    while (!ended && !nul) {
      n = ReadPiece(end, article.MsgBodyEnd, piece);
      if (n == 0) break;
      nul = std::memchr(piece, '\0', n) != nullptr;
      ended = piece[n - 1] == '\n';
      crs = CountCrs(piece, n, ended, crs);
      end += static_cast<OFFSET>(n);
    }
    if (kind.Kind == NO_HEADER || nul ||
        (kind.Kind == CONTINUATION && block.Count == 0))
      break;
    HEADER_LINE& header = Lines[block.Count++];
    header = {block.End, end, crs, ended, false};
    block.End = end;
    block.Unended = !ended;
    if (kind.Kind == BLANK) {
      block.Blank = true;
      break;
    }
    if (kind.Kind == FIELD_LINE && kind.Field != OTHER) {
      // The entry's own Path and Newsgroups decide where the article goes;
      // of the others, the first usable one counts.
      if (kind.Field == PATH || kind.Field == NEWSGROUPS || !usable ||
          block.Seen[kind.Field]) {
        header.Rename = true;
      } else {
        block.Seen[kind.Field] = true;
      }
    }
  }
  return block;
}

// The date of a digest without one, as servers read dates.
void Now(std::array<char, 64>& text) {
  std::time_t now = Run.FixedNow != 0 ? static_cast<std::time_t>(Run.FixedNow)
                                       : std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S +0000", &utc);
}

// A synthetic header line: `name` (with its ": "), the value and a LF.
void AppendField(ENTRY& entry, const char* name, const char* value) {
  AppendString(entry, name);
  AppendString(entry, value);
  AppendTextBytes(entry, "\n", 1);
}

void ComposeServerEntry(const ARTICLE& article, ENTRY& entry) {
  if (Run.ArticleInDigest <= 1) ReadDigestFields();
  const HEADER_BLOCK block = ScanHeaderBlock(article);
  const long long place = static_cast<long long>(Run.ArticleInDigest);

  AppendField(entry, "Path: ",
              Run.Path[0] != '\0' ? Run.Path.data() : "not-for-mail");
  AppendField(entry, "Newsgroups: ", Run.NewsGroup.data());
  if (!block.Seen[MESSAGE_ID]) {
    // The digest's name and the article's place in it: the same digest
    // gives the same ids in whatever packet it comes again.
    std::array<char, MAX_ID_LENGTH + 64> id{};
    const unsigned long long key = Digest.Key;
    int n = std::snprintf(id.data(), id.size(), "<vortle.%lld.%016llx@%s>",
                          place, key, Digest.Domain.data());
    if (n < 0 || static_cast<std::size_t>(n) > MAX_ID_LENGTH)
      std::snprintf(id.data(), id.size(),
                    "<vortle.%lld.%016llx@digest.invalid>", place, key);
    AppendField(entry, "Message-ID: ", id.data());
  }
  if (!block.Seen[FROM]) {
    AppendField(
        entry, "From: ",
        Digest.From[0] != '\0' ? Digest.From.data() : "unknown@digest.invalid");
  }
  if (!block.Seen[SUBJECT]) {
    if (Digest.Subject[0] != '\0') {
      AppendText(entry, "Subject: Part %lld of %s\n", place,
                 Digest.Subject.data());
    } else {
      AppendText(entry, "Subject: Part %lld of a digest\n", place);
    }
  }
  if (!block.Seen[DATE]) {
    std::array<char, 64> now{};
    if (Digest.Date[0] == '\0') Now(now);
    AppendField(entry, "Date: ",
                Digest.Date[0] != '\0' ? Digest.Date.data() : now.data());
  }
  if (Digest.Subject[0] != '\0')
    AppendField(entry, "X-Digest-Subject: ", Digest.Subject.data());
  if (Digest.Date[0] != '\0')
    AppendField(entry, "X-Digest-Date: ", Digest.Date.data());
  // Which of the article's fields the digest lent it.
  if (!block.Seen[FROM] || !block.Seen[SUBJECT] || !block.Seen[DATE]) {
    AppendText(
        entry, "X-Digest-Added:%s%s%s\n", block.Seen[FROM] ? "" : " From",
        block.Seen[SUBJECT] ? "" : " Subject", block.Seen[DATE] ? "" : " Date");
  }

  for (std::size_t i = 0; i < block.Count; ++i) {
    const HEADER_LINE& line = Lines[i];
    if (line.Rename) AppendTextBytes(entry, "X-Original-", 11);
    const OFFSET lf = line.Ended ? 1 : 0;
    AppendPiece(entry, line.Start,
                line.End - lf - static_cast<OFFSET>(line.Crs));
    AppendPiece(entry, line.End - lf, line.End);
  }
  // A text that does not begin with header lines, or whose header lines
  // stop without a blank line, gets one: its text is then the body.
  if (!block.Blank) {
    if (block.Unended) AppendTextBytes(entry, "\n", 1);
    AppendTextBytes(entry, "\n", 1);
  }
  AppendPiece(entry, block.End, article.MsgBodyEnd);
}

}  // namespace

const ENTRY_LAYOUT ServerLayout = {ComposeServerEntry};

bool IsValidMessageId(const char* id, std::size_t length) {
  if (length < 5 || length > MAX_ID_LENGTH || id[0] != '<' ||
      id[length - 1] != '>')
    return false;
  const char* at = static_cast<const char*>(std::memchr(id, '@', length));
  if (at == nullptr) return false;
  std::size_t left = static_cast<std::size_t>(at - id) - 1;
  std::size_t right = length - left - 3;
  return IsDotAtom(id + 1, left) && IsDotAtom(at + 1, right);
}

}  // namespace vortle
