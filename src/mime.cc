#include "mime.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "header_block.h"
#include "line_reader.h"
#include "run.h"

namespace vortle {
namespace {

// What a Content-Type field declares, as far as cutting needs to know.
enum MEDIA : std::uint8_t {
  MEDIA_UNSTATED,   // no Content-Type field: the default of the part
  MEDIA_MULTIPART,  // multipart/ anything but digest
  MEDIA_DIGEST,     // multipart/digest: its parts are messages by default
  MEDIA_MESSAGE,    // message/rfc822: one embedded message
  MEDIA_OTHER,      // text, message/partial, images, application data...
};

// Where the reader of a Content-Type value stands.
enum CT_STATE : std::uint8_t {
  CT_TYPE,         // in type "/" subtype, up to the first ";"
  CT_NAME,         // in a parameter's name, up to its "="
  CT_VALUE,        // behind the "=", before the value
  CT_BARE,         // in a value written as a bare token
  CT_QUOTED,       // in a quoted value
  CT_QUOTED_PAIR,  // behind a backslash in a quoted value
  CT_AFTER_VALUE,  // behind a value, up to the next ";"
};

// "multipart/digest" is the longest type compared; "boundary" the only
// parameter name. Longer texts are counted, not stored.
constexpr std::size_t TYPE_SIZE = 16;
constexpr std::size_t NAME_SIZE = 8;
static_assert(TYPE_SIZE == sizeof "multipart/digest" - 1);
static_assert(NAME_SIZE == sizeof "boundary" - 1);

// A Content-Type value, read a byte at a time as its lines arrive, so that
// a field folded over any number of lines needs no room of its own. Type
// and parameter names are kept in lower case; comments are skipped.
struct CONTENT_TYPE {
  CT_STATE State = CT_TYPE;
  std::size_t Comment = 0;   // depth of the comments the reader is in
  bool CommentPair = false;  // behind a backslash in a comment
  std::array<char, TYPE_SIZE> Type{};
  std::size_t TypeLength = 0;
  std::array<char, NAME_SIZE> Name{};
  std::size_t NameLength = 0;
  bool InBoundary = false;   // the value being read is the boundary
  bool HasBoundary = false;  // the first boundary parameter was read
  std::array<char, BOUNDARY_SIZE> Boundary{};
  std::size_t BoundaryLength = 0;  // up to BOUNDARY_SIZE: one too many
};

// The header block of a part, or of the digest, as far as it was read.
struct PART {
  CONTENT_TYPE Type;
  bool Typed = false;       // a Content-Type field was found
  bool InType = false;      // the line just read continues that field
  bool MimeFields = false;  // a field named Content-... or MIME-Version
  // Split=auto: where the block's first line that begins with FindHeader
  // lies, which the configured digest test is asked about if need be; -1
  // for none.
  OFFSET TestAt = -1;
};

// One level of multipart: the boundary that cuts it into parts.
struct MIME_LEVEL {
  std::array<char, BOUNDARY_SIZE> Boundary{};
  std::size_t Length = 0;
  bool Digest = false;  // multipart/digest: a part is a message by default
  bool Seen = false;    // a delimiter of this boundary was read
  // While none was: where the first line that is not blank lies (-1 for
  // none yet), the start of its text if the boundary never comes.
  OFFSET ContentStart = -1;
};

// The cutter's working state; FindMimeArticles starts it afresh for every
// digest. Levels[Depth - 1] is the innermost open multipart.
struct MIME_STATE {
  std::array<MIME_LEVEL, MIME_DEPTH> Levels{};
  int Depth = 0;
  // The line read last: where it begins, whether it begins a line of the
  // input (the line in front of it ended with LF, so a delimiter may stand
  // there) and where it lies in the digest.
  OFFSET LineStart = 0;
  bool LineBegins = true, NextBegins = true;
  LINE_PLACE Place = INSIDE;
  // The first article, found while the cutter was chosen.
  ARTICLE First;
  bool FirstPending = false;
  // Split=auto: embedded messages that are digests are cut too, and for a
  // message that the configured test did not accept, only the parts of a
  // multipart/digest are articles.
  bool Auto = false;
  bool DigestOnly = false;
  bool InDigest = false;  // the article found last is a digest's part
};

MIME_STATE M;
// The digest's own header block, as headers.cc hands its pieces over.
PART DigestPart;

// The length of the line just read without its line end, LF or CR LF.
std::size_t TextLength() {
  std::size_t n = Run.LineLength;
  if (n > 0 && Run.Line[n - 1] == '\n') --n;
  if (n > 0 && Run.Line[n - 1] == '\r') --n;
  return n;
}

// ---- The Content-Type reader

void AppendValue(CONTENT_TYPE& ct, char c) {
  if (!ct.InBoundary || ct.BoundaryLength == ct.Boundary.size()) return;
  if (ct.BoundaryLength < ct.Boundary.size() - 1)
    ct.Boundary[ct.BoundaryLength] = c;
  ++ct.BoundaryLength;
}

void EndValue(CONTENT_TYPE& ct) {
  if (ct.InBoundary) ct.HasBoundary = true;
  ct.InBoundary = false;
}

void StartName(CONTENT_TYPE& ct) {
  ct.State = CT_NAME;
  ct.NameLength = 0;
}

void Feed(CONTENT_TYPE& ct, unsigned char c) {
  if (ct.Comment > 0) {
    if (ct.CommentPair) {
      ct.CommentPair = false;
    } else if (c == '\\') {
      ct.CommentPair = true;
    } else if (c == '(') {
      ++ct.Comment;
    } else if (c == ')') {
      --ct.Comment;
    }
    return;
  }
  switch (ct.State) {
    // White space and comments may stand anywhere in "type/subtype".
    case CT_TYPE:
      if (c == ';') {
        StartName(ct);
      } else if (c == '(') {
        ct.Comment = 1;
      } else if (!IsWhite(c)) {
        if (ct.TypeLength < ct.Type.size())
          ct.Type[ct.TypeLength] = static_cast<char>(AsciiLower(c));
        ++ct.TypeLength;
      }
      return;
    case CT_NAME:
      if (c == '=') {
        // The first boundary parameter counts, as a reader of the digest
        // would take it; a later one is ignored.
        ct.InBoundary =
            !ct.HasBoundary && ct.NameLength == ct.Name.size() &&
            std::memcmp(ct.Name.data(), "boundary", ct.Name.size()) == 0;
        ct.State = CT_VALUE;
      } else if (c == ';') {
        StartName(ct);
      } else if (c == '(') {
        ct.Comment = 1;
      } else if (!IsWhite(c)) {
        if (ct.NameLength < ct.Name.size())
          ct.Name[ct.NameLength] = static_cast<char>(AsciiLower(c));
        ++ct.NameLength;
      }
      return;
    case CT_VALUE:
      if (c == '"') {
        ct.State = CT_QUOTED;
      } else if (c == ';') {
        EndValue(ct);
        StartName(ct);
      } else if (c == '(') {
        ct.Comment = 1;
      } else if (!IsWhite(c)) {
        ct.State = CT_BARE;
        AppendValue(ct, static_cast<char>(c));
      }
      return;
    // A bare value ends at white space, ";" or a comment. Bytes that a
    // token may not hold, such as "=", are taken: mailers write them.
    case CT_BARE:
      if (c == ';') {
        EndValue(ct);
        StartName(ct);
      } else if (IsWhite(c) || c == '(') {
        EndValue(ct);
        ct.State = CT_AFTER_VALUE;
        if (c == '(') ct.Comment = 1;
      } else {
        AppendValue(ct, static_cast<char>(c));
      }
      return;
    case CT_QUOTED:
      if (c == '\\') {
        ct.State = CT_QUOTED_PAIR;
      } else if (c == '"') {
        EndValue(ct);
        ct.State = CT_AFTER_VALUE;
      } else {
        AppendValue(ct, static_cast<char>(c));
      }
      return;
    case CT_QUOTED_PAIR:
      AppendValue(ct, static_cast<char>(c));
      ct.State = CT_QUOTED;
      return;
    case CT_AFTER_VALUE:
      if (c == ';') {
        StartName(ct);
      } else if (c == '(') {
        ct.Comment = 1;
      }
      return;
  }
}

// The type read is `type`, or with `prefix` begins with it and goes on.
// `type` is at most TYPE_SIZE bytes, all of which are stored.
bool TypeIs(const CONTENT_TYPE& ct, const char* type, bool prefix) {
  const std::size_t n = std::strlen(type);
  return (prefix ? ct.TypeLength > n : ct.TypeLength == n) &&
         std::memcmp(ct.Type.data(), type, n) == 0;
}

// Ends the field and returns what it declares. A value left open at the
// end of the field (a quote never closed) counts as read.
MEDIA EndField(CONTENT_TYPE& ct) {
  EndValue(ct);
  if (TypeIs(ct, "multipart/digest", false)) return MEDIA_DIGEST;
  if (TypeIs(ct, "multipart/", true)) return MEDIA_MULTIPART;
  if (TypeIs(ct, "message/rfc822", false)) return MEDIA_MESSAGE;
  return MEDIA_OTHER;
}

// A delimiter needs at least one byte of boundary; more than 70 are more
// than a boundary may have, and the digest is then read by its breaks.
bool HasUsableBoundary(const CONTENT_TYPE& ct) {
  return ct.HasBoundary && ct.BoundaryLength > 0 &&
         ct.BoundaryLength < ct.Boundary.size();
}

// Split=auto: notes where the line just read lies when it is the block's
// first that begins with the configured FindHeader.
void NoteTestLine(PART& part) {
  const char* header = Run.FindHeader.data();
  const std::size_t n = std::strlen(header);
  if (part.TestAt < 0 && M.LineBegins && Run.LineLength >= n &&
      std::memcmp(Run.Line.data(), header, n) == 0)
    part.TestAt = M.LineStart;
}

// Split=auto: whether the configured digest test accepts the block of
// `part`: FindDigest matches its FindHeader line from its first space on,
// as the test of a message's own header block does. The input is left
// where it stood.
bool PassesTest(const PART& part) {
  const OFFSET at = Input.Tell();
  bool passes = false;
  if (part.TestAt >= 0 && Input.Seek(part.TestAt) && ReadLine()) {
    const char* text = std::strchr(Run.Line.data(), ' ');
    if (text == nullptr) text = Run.Line.data();
    passes = regexp::re_match(&Run.FindDigestBuffer, text) == 1;
  }
  Input.Seek(at);
  return passes;
}

// Takes the line just read, which `begins` a line or not, as a line of a
// header block. A field begins at a line start that is not a blank; a
// folded line, or the rest of a long line, continues it. Only the first
// Content-Type field is read.
void ReadHeaderLine(PART& part, bool begins) {
  const char* line = Run.Line.data();
  std::size_t length = TextLength();
  std::size_t from = 0;
  if (!ContinuesField(begins, line, length)) {
    part.InType = false;
    if (HasFieldName(line, length, "Content-") ||
        HasFieldName(line, length, "MIME-Version:"))
      part.MimeFields = true;
    if (!part.Typed && HasFieldName(line, length, "Content-Type:")) {
      part.Typed = part.InType = true;
      from = std::strlen("Content-Type:");
    }
  }
  if (!part.InType) return;
  for (std::size_t i = from; i < length; ++i)
    Feed(part.Type, static_cast<unsigned char>(line[i]));
}

// ---- Lines and delimiters

// The byte that begins every delimiter line, as a set for SkipLines.
constexpr std::array<std::uint8_t, 32> DASH = [] {
  std::array<std::uint8_t, 32> set{};
  set['-' >> 3] = static_cast<std::uint8_t>(1u << ('-' & 7));
  return set;
}();

// Reads the next line of the digest; false when none is left. A line that
// is not the digest's is left unread, so that asking again gives the same
// answer and M.LineStart says where the digest's text ends.
bool NextLine() {
  M.LineBegins = M.NextBegins;
  M.Place = ReadDigestLine(M.LineStart);
  if (M.Place == OUTSIDE) {
    Input.Seek(M.LineStart);
    return false;
  }
  M.NextBegins = Run.Line[Run.LineLength - 1] == '\n';
  return true;
}

// Puts the line just read back, to be read again.
void Unread() {
  Input.Seek(M.LineStart);
  M.NextBegins = M.LineBegins;
}

// The level whose boundary delimits at the line just read, innermost
// first, or -1. A delimiter is a whole line: "--", the boundary, then
// nothing but blanks up to its line end; "--" behind the boundary makes it
// a close delimiter. A piece of a longer line begins no line and is none.
int DelimiterLevel(bool& close) {
  if (!M.LineBegins || Run.LineLength < 3) return -1;
  const char* line = Run.Line.data();
  if (line[0] != '-' || line[1] != '-') return -1;
  // A line without LF is whole only as the last one of the data.
  if (line[Run.LineLength - 1] != '\n' && M.Place != LAST) return -1;
  const std::size_t length = TextLength();
  for (int k = M.Depth - 1; k >= 0; --k) {
    const MIME_LEVEL& level = M.Levels[k];
    std::size_t at = 2 + level.Length;
    if (at > length ||
        std::memcmp(line + 2, level.Boundary.data(), level.Length) != 0)
      continue;
    close = at + 2 <= length && line[at] == '-' && line[at + 1] == '-';
    if (close) at += 2;
    while (at < length && IsBlank(static_cast<unsigned char>(line[at]))) ++at;
    if (at == length) return k;
  }
  return -1;
}

// ---- The walk

// Opens a level for a multipart with the usable boundary of `length`
// bytes at `boundary`, which fits the level's; `digest` for a
// multipart/digest.
void Push(const char* boundary, std::size_t length, bool digest) {
  MIME_LEVEL& level = M.Levels[M.Depth++];
  level = MIME_LEVEL{};
  std::memcpy(level.Boundary.data(), boundary, length);
  level.Length = length;
  level.Digest = digest;
}

// Split=auto: opens a level for the multipart of an embedded message whose
// header block `part` was read, when it is a digest: a multipart/digest,
// or a multipart that the configured test accepts. False, with nothing
// opened, for any other message.
bool OpenEmbedded(PART& part) {
  const MEDIA media = part.Typed ? EndField(part.Type) : MEDIA_UNSTATED;
  if ((media != MEDIA_DIGEST && media != MEDIA_MULTIPART) ||
      !HasUsableBoundary(part.Type) || M.Depth >= MIME_DEPTH ||
      (media == MEDIA_MULTIPART && !PassesTest(part)))
    return false;
  Push(part.Type.Boundary.data(), part.Type.BoundaryLength,
       media == MEDIA_DIGEST);
  return true;
}

bool ReadArticle(ARTICLE& article, OFFSET start);

// Split=auto: the embedded message of a message part, whose header lines
// follow; a digest is opened as a level of its own, any other message is
// an article.
bool ReadEmbedded(ARTICLE& article) {
  PART part;
  OFFSET first = -1;
  bool body = false;
  bool close = false;
  while (NextLine()) {
    if (DelimiterLevel(close) >= 0) {
      Unread();
      break;
    }
    if (first < 0) {
      if (IsEmptyLine()) continue;
      first = M.LineStart;
    }
    if (M.LineBegins && IsEmptyLine()) {
      body = true;
      break;
    }
    NoteTestLine(part);
    ReadHeaderLine(part, M.LineBegins);
  }
  if (first < 0) return false;
  if (body && OpenEmbedded(part)) return false;
  return ReadArticle(article, first);
}

// The article that begins at `start`, a line already read, and runs up to
// the next delimiter line of any open level, or to the end of the digest,
// its last line included. The line break in front of the delimiter stays
// in the article: it ends the message's last line.
bool ReadArticle(ARTICLE& article, OFFSET start) {
  article.MsgStart = start;
  bool close = false;
  for (;;) {
    // Most of a digest is the lines of its messages, of which only one
    // that begins with a dash can be a delimiter: those go by unread.
    if (M.NextBegins && Run.QuietLines)
      Input.SkipLines(DASH.data(), Run.MessageNext, nullptr);
    if (!NextLine() || DelimiterLevel(close) >= 0) break;
  }
  article.MsgEnd = article.MsgNext = M.LineStart;
  return true;
}

// The article that begins at the first line that is not blank from the
// input's position on, inside the current part; false when the part ends
// first.
bool ArticleAfterBlankLines(ARTICLE& article) {
  bool close = false;
  while (NextLine()) {
    if (DelimiterLevel(close) >= 0) {
      Unread();
      return false;
    }
    if (!IsEmptyLine()) return ReadArticle(article, M.LineStart);
  }
  return false;
}

// The part that begins behind the delimiter line just read: its header
// block up to the first blank line decides. A message is an article; a
// multipart opens a level, or, when it cannot be followed, is written
// whole as one article; any other part belongs to no article.
bool ReadPart(ARTICLE& article) {
  PART part;
  bool body = false;  // the header block ended with a blank line
  OFFSET first = -1;  // its first line
  bool close = false;
  while (NextLine()) {
    if (DelimiterLevel(close) >= 0) {
      Unread();
      break;
    }
    if (M.LineBegins && IsEmptyLine()) {
      body = true;
      break;
    }
    if (first < 0) first = M.LineStart;
    ReadHeaderLine(part, M.LineBegins);
  }
  MEDIA media = part.Typed ? EndField(part.Type) : MEDIA_UNSTATED;
  M.InDigest = M.Levels[M.Depth - 1].Digest;
  if (media == MEDIA_UNSTATED) {
    if (!M.Levels[M.Depth - 1].Digest) return false;  // text/plain
    // A part of a digest without one MIME field: a message written right
    // behind the delimiter, its header lines taken for the part's.
    if (first >= 0 && !part.MimeFields) return ReadArticle(article, first);
    media = MEDIA_MESSAGE;
  }
  if (!body) return false;
  switch (media) {
    case MEDIA_MESSAGE:
      return M.Auto ? ReadEmbedded(article) : ArticleAfterBlankLines(article);
    case MEDIA_MULTIPART:
    case MEDIA_DIGEST:
      if (HasUsableBoundary(part.Type) && M.Depth < MIME_DEPTH) {
        Push(part.Type.Boundary.data(), part.Type.BoundaryLength,
             media == MEDIA_DIGEST);
        return false;
      }
      return ArticleAfterBlankLines(article);
    default:
      return false;
  }
}

// Notes, for a multipart whose boundary has not come yet, where the first
// line that is not blank lies.
void NoteContent() {
  MIME_LEVEL& inner = M.Levels[M.Depth - 1];
  if (!inner.Seen && inner.ContentStart < 0 && !IsEmptyLine())
    inner.ContentStart = M.LineStart;
}

// The innermost multipart, nested in a part, ends at the line just read (a
// delimiter of an enclosing level, or the end of the digest) without one
// delimiter of its own: it cannot be cut, and its text is one article. The
// level is closed either way.
bool UncutPart(ARTICLE& article) {
  const MIME_LEVEL& inner = M.Levels[M.Depth - 1];
  if (M.Depth < 2 || inner.Seen) return false;
  --M.Depth;
  if (inner.ContentStart < 0) return false;
  article.MsgStart = inner.ContentStart;
  article.MsgEnd = article.MsgNext = M.LineStart;
  return true;
}

// True when the article just found is one to hand out; otherwise the walk
// goes on behind it, as it would once the article was written.
bool Wanted(const ARTICLE& article) {
  if (!M.DigestOnly || M.InDigest) return true;
  Input.Seek(article.MsgNext);
  M.NextBegins = true;
  return false;
}

// Reads on from the input, which stands at a line start in the text of
// the innermost open level, to the next article, and fills `article`.
// False at the end of the digest or behind the close delimiter of its
// outermost multipart: the epilogue belongs to no article.
bool FindArticle(ARTICLE& article) {
  while (M.Depth > 0) {
    const bool more = NextLine();
    bool close = false;
    const int level = more ? DelimiterLevel(close) : -1;
    if (more && level < 0) {
      NoteContent();
      continue;
    }
    if ((!more || level < M.Depth - 1) && UncutPart(article)) {
      M.InDigest = false;
      if (Wanted(article)) return true;
      continue;
    }
    if (!more) return false;
    M.Levels[level].Seen = true;
    // A delimiter of an enclosing level ends the levels inside it, whether
    // or not their close delimiters came.
    M.Depth = close ? level : level + 1;
    if (!close && ReadPart(article) && Wanted(article)) return true;
  }
  return false;
}

// Split=auto: a message whose type is message/rfc822 wraps another, whose
// header block the input stands at; opens the outermost level for that
// one's multipart, looking through wrappers inside wrappers. False when
// what is wrapped is no multipart that can be cut.
bool OpenWrapped() {
  M.NextBegins = true;
  for (int wrappers = 0; wrappers < MIME_DEPTH; ++wrappers) {
    PART part;
    bool body = false;
    while (NextLine()) {
      if (M.LineBegins && IsEmptyLine()) {
        body = true;
        break;
      }
      ReadHeaderLine(part, M.LineBegins);
    }
    if (!body || !part.Typed) return false;
    CONTENT_TYPE type = part.Type;
    const MEDIA media = EndField(type);
    if (media == MEDIA_MESSAGE) continue;
    if ((media != MEDIA_MULTIPART && media != MEDIA_DIGEST) ||
        !HasUsableBoundary(type))
      return false;
    Push(type.Boundary.data(), type.BoundaryLength, media == MEDIA_DIGEST);
    return true;
  }
  return false;
}

// Opens the outermost level for the multipart type that the digest's
// header block declared, and goes to its `body`; false when it declared
// none that can be cut.
bool OpenDigest(OFFSET body) {
  const DIGEST_FIELDS& digest = Run.DigestFields;
  if (M.Auto && digest.Message) return Input.Seek(body) && OpenWrapped();
  if (!digest.Multipart) return false;
  Push(digest.Boundary.data(), digest.BoundaryLength, digest.MultipartDigest);
  M.NextBegins = true;
  return Input.Seek(body);
}

bool BeginMime(ARTICLE& article) {
  article.MsgNext = M.First.MsgStart;
  M.FirstPending = true;
  return true;
}

bool NextMime(ARTICLE& article) {
  if (M.FirstPending) {
    M.FirstPending = false;
    article = M.First;
    return true;
  }
  // Every article ends at a delimiter line or at the end of the digest;
  // the walk goes on from there.
  if (!Input.Seek(article.MsgNext)) return false;
  M.NextBegins = true;
  return FindArticle(article);
}

}  // namespace

const DIGEST_CUTTER MimeCutter = {BeginMime, NextMime};

void StartDigestType() { DigestPart = PART{}; }

void ReadDigestType(bool begins) { ReadHeaderLine(DigestPart, begins); }

void EndDigestType() {
  DIGEST_FIELDS& digest = Run.DigestFields;
  const MEDIA media =
      DigestPart.Typed ? EndField(DigestPart.Type) : MEDIA_UNSTATED;
  digest.MultipartDigest = media == MEDIA_DIGEST;
  digest.Message = media == MEDIA_MESSAGE;
  digest.Multipart = (media == MEDIA_MULTIPART || media == MEDIA_DIGEST) &&
                     HasUsableBoundary(DigestPart.Type);
  digest.BoundaryLength = digest.Multipart ? DigestPart.Type.BoundaryLength : 0;
  std::memcpy(digest.Boundary.data(), DigestPart.Type.Boundary.data(),
              digest.BoundaryLength);
}

bool FindMimeArticles() {
  const OFFSET body = Input.Tell();
  M = MIME_STATE{};
  M.Auto = Run.SplitMode == SPLIT_AUTO;
  M.DigestOnly = M.Auto && !Run.DigestTested;
  // The walk up to the first article decides; it is kept for Begin, so
  // that no part of the digest is read twice when it is cut this way.
  const bool found = OpenDigest(body) && FindArticle(M.First);
  Input.Seek(body);
  return found;
}

}  // namespace vortle
