// The cutter of Split=auto: which way cuts the current message, and which
// of the pieces it yields are messages.

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "auto.h"
#include "line_reader.h"
#include "mime.h"
#include "run.h"
#include "window.h"

namespace vortle {
namespace {

using regexp::re_match;

// Header lines of a piece looked at for the fields that make it a message;
// a longer block is a message only if they show it.
constexpr int MAX_LOOKED_AT = 200;

// How the current message is cut.
struct AUTO_STATE {
  const DIGEST_CUTTER* Inner = nullptr;
  // A piece that begins with a match of this is no message; null for none.
  regex_t* Closing = nullptr;
  regexp::FIRST_TEST ClosingTest{};
  bool Stuffed = false;  // lines that begin "- -" lose their "- "
  // A piece that is no message continues the message in front of it: a
  // line inside a message looked like a break. Not where the boundaries
  // cannot stand inside a message (MIME, stuffed layouts).
  bool Merges = false;
  // The next message, found while the way was chosen or while the one in
  // front of it was looked past, and its holes, noted then.
  ARTICLE Pending;
  bool HasPending = false;
  std::array<HOLE, MAX_HOLES> PendingHoles;
  std::size_t PendingHoleCount = 0;
};

AUTO_STATE A;

// The length of a field's name at the start of the `length` bytes at
// `text`: printable bytes up to a colon, which a blank or the line's end
// follows; 0 when the line is no field line.
std::size_t FieldNameLength(const char* text, std::size_t length) {
  std::size_t colon = 0;
  while (colon < length && text[colon] != ':') {
    const unsigned char c = static_cast<unsigned char>(text[colon]);
    if (c < 33 || c > 126) return 0;
    ++colon;
  }
  if (colon == 0 || colon == length) return 0;
  const unsigned char after =
      colon + 1 < length ? static_cast<unsigned char>(text[colon + 1]) : '\n';
  return IsWhite(after) ? colon : 0;
}

// The fields of which one makes a header block a message's.
bool IsMessageField(const char* name, std::size_t length) {
  static constexpr std::array<std::string_view, 4> Names = {
      "From", "Date", "Subject", "Message-ID"};
  for (const std::string_view field : Names) {
    if (length == field.size() && SameNoCase(name, field.data(), length))
      return true;
  }
  return false;
}

void AddHole(OFFSET at, std::size_t length) {
  if (Run.HoleCount == Run.Holes.size()) return;
  Run.Holes[Run.HoleCount++] = {at, length};
}

// Sets the closing of the way chosen.
void UseClosing(regex_t* closing) {
  A.Closing = closing;
  if (closing != nullptr) A.ClosingTest = regexp::re_first_test(closing);
}

// True when Closing matches the `length` bytes at `line`, a line of the
// input. In most lines no closing can begin, by their own bytes: they need
// no search.
bool IsClosingLine(const char* line, std::size_t length) {
  if (A.Closing == nullptr) return false;
  // The plain way (tests) searches every line.
  const regexp::FIRST_TEST& test = A.ClosingTest;
  if (Run.QuietLines && test.Known && test.UseSet && test.LineStart) {
    // A closing begins at a line start: the line's own (where its bytes
    // may begin one: a header line's "M" is no "Message: 1"), or behind a
    // CR in it.
    const bool may = (InSet(test.Set.data(), line[0]) &&
                      regexp::re_line_may_begin(test, line, length)) ||
                     SetByteBehindCr(test.Set.data(), line, 0, length);
    if (!may) return false;
  }
  std::memcpy(Run.Line.data(), line, length);
  Run.Line[length] = '\0';
  return re_match(A.Closing, Run.Line.data()) == 1;
}

// True when the piece that begins the article matches Closing in its first
// line.
bool BeginsWithClosing(const ARTICLE& article) {
  if (A.Closing == nullptr || !Input.Seek(article.MsgStart)) return false;
  const char* text = nullptr;
  const std::size_t length = Input.ReadLineInPlace(text, LINE_SIZE - 1);
  return length > 0 && IsClosingLine(text, length);
}

// True when the article begins with a header block that holds a From,
// Date, Subject or Message-ID field, and not with a line that Closing
// matches (BeginsWithClosing, from the same reading of its first line).
// Header lines indented at the start of the block (a layout that lines the
// names up) are field lines too, and their blanks are noted as holes.
bool BeginsWithHeaders(const ARTICLE& article) {
  if (!Input.Seek(article.MsgStart)) return false;
  bool message = false;
  bool fields = false;    // a field line was read
  bool indented = true;   // every field line so far was indented
  bool begins = true;     // the piece read next begins a line
  for (int lines = 0; lines < MAX_LOOKED_AT;) {
    const OFFSET start = Input.Tell();
    if (start >= article.MsgEnd) break;
    const char* text = nullptr;
    const std::size_t length = Input.ReadLineInPlace(text, LINE_SIZE - 1);
    if (length == 0) break;
    if (start == article.MsgStart && IsClosingLine(text, length)) return false;
    // A long line's rest belongs to the line it continues.
    const bool piece_begins = begins;
    begins = text[length - 1] == '\n';
    if (!piece_begins) continue;
    ++lines;
    if (IsBlankText(text, length)) break;
    std::size_t blanks = 0;
    while (blanks < length && IsBlank(static_cast<unsigned char>(text[blanks])))
      ++blanks;
    if (blanks > 0 && fields && !indented) continue;  // a folded line
    const std::size_t name = FieldNameLength(text + blanks, length - blanks);
    if (name == 0) {
      // A folded line behind a field; anything else ends the block.
      if (blanks > 0 && fields) continue;
      break;
    }
    if (blanks > 0) {
      AddHole(start, blanks);
    } else {
      indented = false;
    }
    fields = true;
    if (IsMessageField(text + blanks, name)) message = true;
    // Once a field line is not indented, no later line adds a hole: a
    // block known to be a message's need not be read further. The plain
    // way reads it all, for the comparison with this one.
    if (message && !indented && Run.QuietLines) break;
  }
  return message;
}

// The "- " in front of each line of the article that begins "- -": the
// stuffing of RFC 934, which the entry leaves out. Lines in which no "-"
// begins go by unread.
void FindStuffing(const ARTICLE& article) {
  static constexpr std::array<std::uint8_t, 32> DASH = [] {
    std::array<std::uint8_t, 32> set{};
    set['-' >> 3] = static_cast<std::uint8_t>(1u << ('-' & 7));
    return set;
  }();
  const std::size_t before = Run.HoleCount;
  if (!Input.Seek(article.MsgStart)) return;
  bool begins = true;
  while (Input.Tell() < article.MsgEnd) {
    if (begins && Run.QuietLines)
      Input.SkipLines(DASH.data(), article.MsgEnd, nullptr);
    const OFFSET start = Input.Tell();
    if (start >= article.MsgEnd) break;
    const char* text = nullptr;
    const std::size_t length = Input.ReadLineInPlace(text, LINE_SIZE - 1);
    if (length == 0) break;
    if (begins && length >= 3 && start + 3 <= article.MsgEnd &&
        std::memcmp(text, "- -", 3) == 0) {
      // An article with more stuffed lines than there is room for keeps
      // them all, rather than some.
      if (Run.HoleCount == Run.Holes.size()) {
        Run.HoleCount = before;
        return;
      }
      AddHole(start, 2);
    }
    begins = text[length - 1] == '\n';
  }
}

// True when the article is a message, with its holes noted.
bool IsMessage(const ARTICLE& article) {
  Run.HoleCount = 0;
  if (article.MsgEnd <= article.MsgStart || !BeginsWithHeaders(article)) {
    Run.HoleCount = 0;
    return false;
  }
  if (A.Stuffed) FindStuffing(article);
  return true;
}

// The next article of the inner cutter that is a message.
bool NextMessage(ARTICLE& article) {
  while (A.Inner->Next(article)) {
    if (IsMessage(article)) return true;
  }
  return false;
}

// Keeps the article just found a message as the pending one, with its
// holes.
void KeepPending(const ARTICLE& article) {
  A.Pending = article;
  A.HasPending = true;
  A.PendingHoleCount = Run.HoleCount;
  std::copy_n(Run.Holes.begin(), Run.HoleCount, A.PendingHoles.begin());
}

// Cuts with `cutter` from the body at `body`; true when it finds a
// message, which becomes the pending one. With `first`, only the piece right
// behind the preamble may be it: a layout shows by a message there.
bool TryCutter(const DIGEST_CUTTER& cutter, OFFSET body, bool first) {
  A.Inner = &cutter;
  ARTICLE article;
  if (!Input.Seek(body) || !cutter.Begin(article)) return false;
  if (first) {
    if (!cutter.Next(article) || !IsMessage(article)) return false;
  } else if (!NextMessage(article)) {
    return false;
  }
  KeepPending(article);
  return true;
}

// The layouts that may cut the current message, in their order.
std::array<DIGEST_LAYOUT*, MAX_LAYOUTS> Eligible;
std::array<const BREAKS*, MAX_LAYOUTS> EligibleBreaks;

// Cuts by `layout` from now on.
void UseLayout(DIGEST_LAYOUT& layout) {
  A.Inner = Run.BreaksCutter;
  Run.Breaks = &layout.Breaks;
  UseClosing(layout.Closing[0] != '\0' ? &layout.ClosingBuffer : nullptr);
  A.Stuffed = std::strcmp(layout.Stuffed.data(), "yes") == 0;
  A.Merges = !A.Stuffed;
}

// Whether the piece that the window cutter would begin at the first line
// behind `next` that is not blank may be a message: its first line is a
// field line, indented or not, and no closing. Spares reading a piece to
// its end that cannot be one.
bool MayBeMessage(OFFSET next) {
  if (!Input.Seek(next)) return false;
  OFFSET start = 0;
  const char* text = nullptr;
  std::size_t length = 0;
  if (!ReadArticleStart(start, text, length)) return false;
  std::size_t blanks = 0;
  while (blanks < length && IsBlank(static_cast<unsigned char>(text[blanks])))
    ++blanks;
  return FieldNameLength(text + blanks, length - blanks) > 0 &&
         !IsClosingLine(text, length);
}

// The look behind the first match of an eligible layout's first break,
// which ends the preamble at `next`: the layout shows when the piece there
// is a message, which becomes the pending one.
bool ShowsLayout(int which, OFFSET next) {
  UseLayout(*Eligible[which]);
  if (!MayBeMessage(next)) return false;
  ARTICLE article;
  article.MsgNext = next;
  if (!Run.BreaksCutter->Next(article) || !IsMessage(article)) return false;
  KeepPending(article);
  return true;
}

// Chooses the first layout that the body at `body` shows: with the window
// cutter in one reading of the body for all of them, otherwise one after
// the other, each from the body's start, which must give the same.
bool ChooseLayout(OFFSET body) {
  int count = 0;
  for (std::size_t i = 0; i < Run.LayoutCount; ++i) {
    DIGEST_LAYOUT& layout = Run.Layouts[i];
    if (std::strcmp(layout.NeedsTest.data(), "yes") == 0 && !Run.DigestTested)
      continue;
    Eligible[count] = &layout;
    EligibleBreaks[count++] = &layout.Breaks;
  }
  if (Run.BreaksCutter == &WindowCutter) {
    if (!Input.Seek(body)) return false;
    const int which = SkipPreambles(EligibleBreaks.data(), count, ShowsLayout);
    if (which < 0) return false;
    UseLayout(*Eligible[which]);
    return true;
  }
  for (int i = 0; i < count; ++i) {
    UseLayout(*Eligible[i]);
    if (TryCutter(*Run.BreaksCutter, body, true)) return true;
  }
  return false;
}

bool BeginAuto(ARTICLE& article) {
  const OFFSET body = Input.Tell();
  // Field by field: the held holes need no clearing.
  A.Inner = nullptr;
  UseClosing(nullptr);
  A.Stuffed = A.Merges = A.HasPending = false;
  A.PendingHoleCount = 0;
  if (!FindMimeArticles() || !TryCutter(MimeCutter, body, false)) {
    bool chosen = ChooseLayout(body);
    if (!chosen && Run.DigestTested) {
      Run.Breaks = &Run.ConfiguredBreaks;
      UseClosing(Run.Closing[0] != '\0' ? &Run.ClosingBuffer : nullptr);
      A.Stuffed = false;
      A.Merges = true;
      chosen = TryCutter(*Run.BreaksCutter, body, false);
    }
    if (!chosen) {
      Run.Breaks = &Run.ConfiguredBreaks;
      return false;
    }
  }
  article.MsgNext = A.Pending.MsgStart;
  return true;
}

// The pieces behind `message` that are no messages, up to the next message
// (kept pending), a piece that begins with Closing, or the digest's end,
// joined to it. An empty piece holds nothing and joins nothing. Run's
// holes are those of `message` again when it returns: a piece joined is
// no message and has none.
void TakeContinuation(ARTICLE& message) {
  static std::array<HOLE, MAX_HOLES> saved;
  const std::size_t own_count = Run.HoleCount;
  std::copy_n(Run.Holes.begin(), own_count, saved.begin());
  ARTICLE piece = message;
  while (A.Inner->Next(piece)) {
    if (IsMessage(piece)) {
      KeepPending(piece);
      break;
    }
    if (piece.MsgEnd <= piece.MsgStart) continue;
    if (BeginsWithClosing(piece)) break;
    message.MsgEnd = piece.MsgEnd;
    message.MsgNext = piece.MsgNext;
  }
  std::copy_n(saved.begin(), own_count, Run.Holes.begin());
  Run.HoleCount = own_count;
}

bool NextAuto(ARTICLE& article) {
  ARTICLE message = article;
  if (A.HasPending) {
    A.HasPending = false;
    message = A.Pending;
    Run.HoleCount = A.PendingHoleCount;
    std::copy_n(A.PendingHoles.begin(), A.PendingHoleCount, Run.Holes.begin());
  } else if (!NextMessage(message)) {
    Run.HoleCount = 0;
    return false;
  }
  if (A.Merges) TakeContinuation(message);
  article = message;
  return true;
}

}  // namespace

const DIGEST_CUTTER AutoCutter = {BeginAuto, NextAuto};

}  // namespace vortle
