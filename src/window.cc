#include "window.h"

#include <algorithm>
#include <cstring>

#include "line_reader.h"
#include "line_scan.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_match;
using regexp::re_match_from;

// The steps below that every line read near a break passes through are
// inlined into the loops that read it (always_inline): there their calls
// cost about as much as their work.

// Where the window's text stands while it is searched, and the byte that
// its terminating NUL covers in the input buffer.
struct OPEN_WINDOW {
  char* Text = nullptr;
  char* Terminator = nullptr;
  char Saved = '\0';
};
OPEN_WINDOW Window;

// Empties the window for lines read from `from` on: nothing in front of
// them is searched.
void ClearWindow(OFFSET from) {
  Run.LinesInBuffer = 0;
  Run.LinesWithNul = 0;
  Run.SearchFrom = from;
}

// Appends a line that began at `start`: `read` bytes, the matcher seeing
// `seen` of them (up to a NUL). A full window first drops its
// oldest line, by its recorded length: a piece of a long line has no LF to
// cut at. The lines stay where they lie in the input buffer.
[[gnu::always_inline]] inline void PushLine(OFFSET start, std::size_t read,
                                            std::size_t seen, bool ended) {
  if (Run.LinesInBuffer == WINDOW_LINES) {
    if (Run.LineInfo[0].Length != Run.LineInfo[0].Read) --Run.LinesWithNul;
    // Behind a piece of a long line, the next line's start becomes the
    // window's: a line start now where it was none. Search it all again.
    if (!Run.LineInfo[0].Ended) Run.SearchFrom = 0;
    for (int i = 1; i < WINDOW_LINES; ++i)
      Run.LineInfo[i - 1] = Run.LineInfo[i];
    --Run.LinesInBuffer;
  }
  Run.LineInfo[Run.LinesInBuffer++] = {start, seen, read, ended};
  if (seen != read) ++Run.LinesWithNul;
}

// Appends the line just read, which began at `start`; the reader knows
// where its first NUL lies.
[[gnu::always_inline]] inline void AddToWindow(OFFSET start, const char* text,
                                               std::size_t length) {
  PushLine(
      start, length, Input.LastLineNul(),
      length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'));
}

// When nothing before the input's position is left to search, passes over
// the lines in which no break whose first test is `test` can begin, as if
// each had been read into the window and searched in vain: the window then
// holds the last of them. Only a test that wants a line start and a byte
// of a set tells that much from a line's bytes alone.
// The line the pass over quiet lines stopped in front of because it may
// begin a break of `Test`: judged once, searched when it is read. Only
// ever a reason to search, so a stale one costs a search at most.
struct TESTED_LINE {
  OFFSET Start = -1;
  const regexp::FIRST_TEST* Test = nullptr;
};
TESTED_LINE Tested;

// Lines a pass over quiet lines went past, from `From` on up to the
// input's position, not yet in the window; whether it stopped in front of
// a line that a search is due for, nothing in front of it being left to
// search.
struct QUIET_RUN {
  OFFSET From = 0;
  std::size_t Passed = 0;
  bool AtPrefix = false;
  // Whether one of the lines passed may hold a NUL.
  bool Nul = false;
};

QUIET_RUN PassQuietLines(const regexp::FIRST_TEST& test) {
  if (!Run.QuietLines || !test.Known || !test.UseSet || !test.LineStart)
    return {};
  if (Run.LinesInBuffer == 0 || Run.LinesWithNul != 0 ||
      Run.SearchFrom != Input.Tell())
    return {};
  // A line passed is judged by its own bytes alone, which holds only while
  // the lines that leave the window for it leave no new line start behind:
  // the line behind a piece of a long line begins a line for the matcher
  // once it is the window's first, and that window must be searched.
  for (int i = 0; i < Run.LinesInBuffer; ++i) {
    if (!Run.LineInfo[i].Ended) return {};
  }
  QUIET_RUN quiet;
  quiet.From = Input.Tell();
  quiet.Passed = Input.SkipLines(test.Set.data(), Run.MessageNext, &test);
  quiet.AtPrefix = Input.StoppedAtPrefix();
  if (quiet.AtPrefix) Tested = {Input.Tell(), &test};
  quiet.Nul = Input.MayHavePassedNul();
  return quiet;
}

// Puts the lines `quiet` passed into the window, as if each had been
// appended in turn and searched in vain: the window then holds the last of
// them.
void FillWindow(const QUIET_RUN& quiet) {
  const std::size_t passed = quiet.Passed;
  if (passed == 0) return;
  std::array<OFFSET, WINDOW_LINES> starts;
  // The lines kept lie end to end, looked at for a NUL as their starts are
  // found: a look per line only where one holds one.
  const bool nul_free = !Input.LastStarts(quiet.From, passed, starts);
  const OFFSET end = Input.Tell();
  const std::size_t keep = passed < starts.size() ? passed : starts.size();
  const OFFSET first = starts[(passed - keep) % starts.size()];
  const char* held = Input.Held(first, end);
  // As if each had been appended in turn: the window's lines that stay
  // move to its front once, and the kept lines follow them. None of those
  // that leave holds a NUL or ends without a line end (see above).
  const int stay = static_cast<int>(
      std::min<std::size_t>(Run.LinesInBuffer, WINDOW_LINES - keep));
  for (int i = 0; i < stay; ++i)
    Run.LineInfo[i] = Run.LineInfo[Run.LinesInBuffer - stay + i];
  Run.LinesInBuffer = stay;
  std::size_t slot = (passed - keep) % starts.size();
  for (std::size_t k = passed - keep; k < passed; ++k) {
    const OFFSET start = starts[slot];
    if (++slot == starts.size()) slot = 0;
    const OFFSET next = k + 1 < passed ? starts[slot] : end;
    const std::size_t length = static_cast<std::size_t>(next - start);
    const char* text = held + (start - first);
    const void* nul = nul_free ? nullptr : std::memchr(text, '\0', length);
    const std::size_t seen =
        nul == nullptr
            ? length
            : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
    Run.LineInfo[Run.LinesInBuffer++] = {start, seen, length, true};
    if (seen != length) ++Run.LinesWithNul;
  }
  // A piece of a long line that left the window asks for a search of all.
  if (Run.SearchFrom != 0) Run.SearchFrom = end;
}

void SkipQuietLines(const regexp::FIRST_TEST& test) {
  FillWindow(PassQuietLines(test));
}

// What BreakAhead did: found the break; searched the five lines in vain,
// leaving the window as the window's own searches of them would; or
// nothing, leaving it all to the window.
enum AHEAD { AHEAD_FOUND, AHEAD_NONE, AHEAD_DECLINED };

// At a line that a pass over quiet lines stopped in front of for a search,
// with nothing in front of it left to search: the searches that the window
// would make as it takes that line and the next ones, up to its five, each
// from that line to the end of the last, made where the lines lie, without
// the window. When one finds the break, the article ends where the window
// would end it, and the input stands behind the line that completed the
// match, as there. When none does, the window holds the five lines, its
// search goes on where the last one would have it go on, and the input
// stands behind them, as there. Declined, with nothing moved, where a
// line is one the window takes another way: with a NUL in it, longer than
// a line buffer, the digest's last, or not wholly held. The lines `quiet`
// passed stand in front of it in the window: a NUL in one of them has the
// window searched whole, the window's way (the oldest, which leaves the
// window for it, is not told apart).
AHEAD BreakAhead(ARTICLE& article, const QUIET_RUN& quiet) {
  if (Input.Eof() || Input.Failed()) return AHEAD_DECLINED;
  const OFFSET from = Input.Tell();
  const OFFSET held_to = Input.HeldTo();
  char* text = Input.Held(from, held_to);
  if (text == nullptr) return AHEAD_DECLINED;
  if (quiet.Nul) return AHEAD_DECLINED;
  // Every line must end in front of this: the window reads no further
  // without a look at the file or the digest's end.
  const OFFSET bound = held_to < Run.MessageNext ? held_to : Run.MessageNext;
  if (bound <= from) return AHEAD_DECLINED;
  const std::size_t room = static_cast<std::size_t>(bound - from);
  regex_t& pattern = *Run.Breaks->Next;
  // The lines from `from` on as the window would hold them.
  std::array<LINE_INFO, WINDOW_LINES> lines;
  std::size_t end = 0;
  const char* tried = nullptr;  // where the last search would go on
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::size_t most =
        room - end < LINE_SIZE - 1 ? room - end : LINE_SIZE - 1;
    std::size_t nul = most, cr = most;
    const std::size_t lf = ScanLine(text + end, 0, most, most, nul, cr);
    if (lf == most || nul != most) return AHEAD_DECLINED;
    lines[k] = {from + static_cast<OFFSET>(end), lf + 1, lf + 1, true};
    end += lf + 1;
    if (end >= room) return AHEAD_DECLINED;
    const char saved = text[end];
    text[end] = '\0';
    const bool found =
        re_match_from(&pattern, text, text, text + end, &tried) == 1;
    text[end] = saved;
    if (!found) continue;
    // Where the window would end the article; the lines lie end to end
    // as the window sees them, so the match's end is its offset there.
    OFFSET body = 0;
    LineOffset(lines.data(), static_cast<int>(k + 1),
               static_cast<std::size_t>(pattern.Start - text), body);
    const OFFSET next = from + (pattern.End - text);
    if (next <= article.MsgStart) return AHEAD_DECLINED;
    article.MsgEnd = body;
    article.MsgNext = next;
    Input.Seek(from + static_cast<OFFSET>(end));
    return AHEAD_FOUND;
  }
  // The window's searches failed; the next goes on where the last would
  // have it go on. The lines in front of the five have left the window,
  // and none of the five holds a NUL.
  std::copy(lines.begin(), lines.end(), Run.LineInfo.begin());
  Run.LinesInBuffer = WINDOW_LINES;
  Run.LinesWithNul = 0;
  Run.SearchFrom = tried != nullptr ? from + (tried - text) : from;
  Input.Seek(from + static_cast<OFFSET>(end));
  return AHEAD_NONE;
}

// Makes the window one NUL-terminated text, each line as far as the
// matcher sees it (up to its first NUL): where the lines lie in the input
// buffer when none holds a NUL, with a NUL put behind them; otherwise a
// copy in Run.Buffer. Null when the buffer no longer holds them, which the
// buffer's size rules out. CloseWindow must follow before the next read.
[[gnu::always_inline]] inline const char* OpenWindow() {
  const LINE_INFO& first = Run.LineInfo[0];
  const LINE_INFO& last = Run.LineInfo[Run.LinesInBuffer - 1];
  const OFFSET end = last.Start + static_cast<OFFSET>(last.Read);
  if (Run.LinesWithNul == 0) {
    char* text = Input.Held(first.Start, end);
    if (text == nullptr) return nullptr;
    Window.Text = text;
    Window.Terminator = text + (end - first.Start);
    Window.Saved = *Window.Terminator;
    *Window.Terminator = '\0';
    return text;
  }
  std::size_t length = 0;
  for (int i = 0; i < Run.LinesInBuffer; ++i) {
    const LINE_INFO& line = Run.LineInfo[i];
    const char* bytes =
        Input.Held(line.Start, line.Start + static_cast<OFFSET>(line.Length));
    if (bytes == nullptr) return nullptr;
    std::memcpy(Run.Buffer.data() + length, bytes, line.Length);
    length += line.Length;
  }
  Run.Buffer[length] = '\0';
  Window.Text = Run.Buffer.data();
  Window.Terminator = nullptr;
  return Window.Text;
}

[[gnu::always_inline]] inline void CloseWindow() {
  if (Window.Terminator != nullptr) *Window.Terminator = Window.Saved;
  Window = OPEN_WINDOW{};
}

// Searches the open window from `subject` on with `pattern`.
bool Search(regex_t& pattern, const char* subject) {
  return subject != nullptr && re_match(&pattern, subject) == 1;
}

// Whether a break whose first test is `test` can begin in the `length`
// bytes at `text`, a line just added to the window (`line_start`: behind a
// line end, or the window's first): false only where the test rules out
// each of its positions.
[[gnu::always_inline]] inline bool CanBeginIn(const regexp::FIRST_TEST& test,
                                              OFFSET start, const char* text,
                                              std::size_t length,
                                              bool line_start) {
  if (!test.Known || !test.UseSet) return true;
  auto in_set = [&test](char c) { return InSet(test.Set.data(), c); };
  if (!test.LineStart) {
    for (std::size_t i = 0; i < length; ++i) {
      if (in_set(text[i])) return true;
    }
    return false;
  }
  if (line_start && length > 0 && in_set(text[0]) &&
      ((Tested.Start == start && Tested.Test == &test) ||
       regexp::re_line_may_begin(test, text, length)))
    return true;
  // The reader knows where the line's first CR lies.
  return SetByteBehindCr(test.Set.data(), text, Input.LastLineCr(), length);
}

// True when the line just added, which began at `start`, leaves nothing to
// search: every position before it is ruled out already, and none in it
// can begin a break. Run.SearchFrom then moves behind it, as a search would
// have moved it.
[[gnu::always_inline]] inline bool NothingNew(const regexp::FIRST_TEST& test,
                                              OFFSET start, const char* text,
                                              std::size_t length) {
  if (Run.SearchFrom != start || Run.LinesWithNul != 0) return false;
  const bool line_start =
      Run.LinesInBuffer == 1 || Run.LineInfo[Run.LinesInBuffer - 2].Ended;
  if (CanBeginIn(test, start, text, length, line_start)) return false;
  Run.SearchFrom = start + static_cast<OFFSET>(length);
  return true;
}

// Searches the whole open window `text` with `pattern`, trying only the
// start positions from Run.SearchFrom on: a line appended cannot change
// how the ones before failed. Moves Run.SearchFrom on when nothing matched.
// A window copied for its NUL bytes is searched whole.
[[gnu::always_inline]] inline bool SearchNew(regex_t& pattern,
                                             const char* text) {
  if (text == nullptr) return false;
  const OFFSET first = Run.LineInfo[0].Start;
  if (Window.Terminator == nullptr) {
    Run.SearchFrom = 0;
    return re_match(&pattern, text) == 1;
  }
  const char* from =
      text + (Run.SearchFrom > first ? Run.SearchFrom - first : 0);
  const char* tried = nullptr;
  if (re_match_from(&pattern, text, from, Window.Terminator, &tried) == 1)
    return true;
  Run.SearchFrom = first + (tried - text);
  return false;
}

// The input offset of a position in the open window: the start of the line
// it lies in plus its place in that line. The end of the window belongs to
// the last line. `body_end` becomes the offset behind the last whole line
// that ends at or before that position.
OFFSET WindowOffset(const char* position, OFFSET& body_end) {
  return LineOffset(Run.LineInfo.data(), Run.LinesInBuffer,
                    static_cast<std::size_t>(position - Window.Text),
                    body_end);
}

// Searches `subject`, the whole window (`whole`, from where the last
// search left off) or a tail of it, for an article break. On a match the
// article ends where the break begins (its MsgEnd): its body is the whole
// lines up to there. The next search begins where the break ends.
[[gnu::always_inline]] inline bool FindBreak(const char* subject,
                                             ARTICLE& article, bool whole) {
  regex_t& pattern = *Run.Breaks->Next;
  if (whole ? !SearchNew(pattern, subject) : !Search(pattern, subject))
    return false;
  OFFSET unused = 0;
  WindowOffset(pattern.Start, article.MsgEnd);
  article.MsgNext = WindowOffset(pattern.End, unused);
  return true;
}

// The preamble: its bounds do not matter, only that the break was seen.
// The first article is looked for from the line behind the one that
// completed the match.
bool SkipPreamble(ARTICLE& article) {
  ClearWindow(Input.Tell());
  const regexp::FIRST_TEST& test = *Run.Breaks->FirstTest;
  OFFSET start = 0;
  const char* text = nullptr;
  std::size_t length = 0;
  for (;;) {
    if (Run.LinesInBuffer > 0) SkipQuietLines(test);
    if (ReadDigestLineInPlace(start, text, length) != INSIDE) break;
    AddToWindow(start, text, length);
    if (NothingNew(test, start, text, length)) continue;
    bool found = SearchNew(*Run.Breaks->First, OpenWindow());
    CloseWindow();
    if (found) {
      article.MsgNext = Input.Tell();
      return true;
    }
  }
  return false;
}

// Reads the article that begins at the first non-blank line from the
// input's position on into `article`. False when the digest holds no
// further article; otherwise the article ends where the break begins, its
// body (up to MsgEnd) is its whole lines up to there, and the next
// search begins where the break ends (MsgNext). Without a break it runs to
// the digest's last line, that line included.
bool FindArticle(ARTICLE& article) {
  article = ARTICLE{};
  OFFSET start = 0;
  const char* text = nullptr;
  std::size_t length = 0;
  if (!ReadArticleStart(start, text, length)) return false;

  article.MsgStart = start;
  const regexp::FIRST_TEST& test = *Run.Breaks->NextTest;
  ClearWindow(start);
  AddToWindow(start, text, length);
  // A first line in which no break can begin need not be searched again
  // with the next.
  NothingNew(test, start, text, length);
  for (;;) {
    const QUIET_RUN quiet = PassQuietLines(test);
    const AHEAD ahead =
        quiet.AtPrefix ? BreakAhead(article, quiet) : AHEAD_DECLINED;
    if (ahead == AHEAD_FOUND) break;
    if (ahead == AHEAD_DECLINED) FillWindow(quiet);
    LINE_PLACE place = ReadDigestLineInPlace(start, text, length);
    if (place == OUTSIDE) {
      article.MsgNext = article.MsgEnd = start;
      break;
    }
    AddToWindow(start, text, length);
    if (!NothingNew(test, start, text, length)) {
      const char* window = OpenWindow();
      bool found = FindBreak(window, article, true);
      // A break that would not move past the article's first byte (one
      // that matches empty text, or ends its match early with a marker)
      // would find this article again for ever. Look once more without the
      // first line: a break there ends the article; otherwise read on.
      if (found && article.MsgNext <= article.MsgStart) {
        found = Run.LinesInBuffer > 1 &&
                FindBreak(window + Run.LineInfo[0].Length, article, false);
      }
      CloseWindow();
      if (found) break;
    }
    // The digest's last line ends the article it continues.
    if (place == LAST) {
      article.MsgNext = article.MsgEnd = Input.Tell();
      break;
    }
  }
  return true;
}

bool NextArticle(ARTICLE& article) {
  return Input.Seek(article.MsgNext) && FindArticle(article);
}

// What a break of each of several lets through, at once: a line that none
// of them can begin in is quiet for all. Unknown when one tells nothing.
regexp::FIRST_TEST UnionTest(const BREAKS* const* breaks, const bool* live,
                             int count) {
  regexp::FIRST_TEST any;
  any.Known = any.UseSet = any.LineStart = true;
  // The prefixes of all, when each has some and they fit; else none.
  bool prefixes = true;
  for (int i = 0; i < count; ++i) {
    if (!live[i]) continue;
    const regexp::FIRST_TEST& test = *breaks[i]->FirstTest;
    if (!test.Known || !test.UseSet || !test.LineStart) return {};
    for (std::size_t k = 0; k < any.Set.size(); ++k) any.Set[k] |= test.Set[k];
    prefixes = prefixes && test.Prefixes > 0 &&
               any.Prefixes + test.Prefixes <=
                   static_cast<int>(any.Prefix.size());
    for (int p = 0; prefixes && p < test.Prefixes; ++p)
      any.Prefix[static_cast<std::size_t>(any.Prefixes++)] =
          test.Prefix[static_cast<std::size_t>(p)];
  }
  if (!prefixes) any.Prefixes = 0;
  regexp::re_line_follows(any);
  return any;
}

}  // namespace

namespace {

// Where the preamble skips of several breaks stand in one reading.
struct PREAMBLES {
  const BREAKS* const* Breaks = nullptr;
  int Count = 0;
  bool (*Accept)(int which, OFFSET next) = nullptr;
  // Each break's search: still going, where it goes on, or ended by a
  // match whose look behind waits (at the offset where the first article
  // search would begin) until no break in front of it can match.
  std::array<bool, MAX_LAYOUTS> Live{}, Waiting{};
  std::array<OFFSET, MAX_LAYOUTS> From{}, End{};
};

// Looks behind the waiting matches that no break in front of them can
// come before any more, in order: the index of the first accepted, -1
// when none is, -2 when none could be looked at yet. Sets `looked` when the
// input moved.
int Decide(PREAMBLES& p, bool& looked) {
  for (int i = 0; i < p.Count; ++i) {
    if (p.Live[i]) return -2;
    if (!p.Waiting[i]) continue;
    p.Waiting[i] = false;
    looked = true;
    if (p.Accept(i, p.End[i])) return i;
  }
  return -1;
}

}  // namespace

bool ReadArticleStart(OFFSET& start, const char*& text, std::size_t& length) {
  // The digest's last line never opens an article: standing alone behind a
  // break it is a trailer's end.
  do {
    if (ReadDigestLineInPlace(start, text, length) != INSIDE) return false;
  } while (IsBlankText(text, length));
  return true;
}

int SkipPreambles(const BREAKS* const* breaks, int count,
                  bool (*accept)(int which, OFFSET next)) {
  PREAMBLES p;
  if (count > static_cast<int>(p.Live.size())) count = p.Live.size();
  p.Breaks = breaks;
  p.Count = count;
  p.Accept = accept;
  const OFFSET body = Input.Tell();
  ClearWindow(body);
  int alive = count;
  for (int i = 0; i < count; ++i) {
    p.Live[i] = true;
    p.From[i] = body;
  }
  regexp::FIRST_TEST any = UnionTest(breaks, p.Live.data(), count);
  OFFSET start = 0;
  const char* text = nullptr;
  std::size_t length = 0;
  while (alive > 0) {
    // The lines that no break can begin in go by when every break's search
    // has caught up with the input.
    bool caught_up = Run.LinesInBuffer > 0;
    for (int i = 0; i < count && caught_up; ++i)
      caught_up = !p.Live[i] || p.From[i] == Input.Tell();
    if (caught_up) {
      Run.SearchFrom = Input.Tell();
      SkipQuietLines(any);
      for (int i = 0; i < count; ++i) p.From[i] = Run.SearchFrom;
    }
    if (ReadDigestLineInPlace(start, text, length) != INSIDE) break;
    AddToWindow(start, text, length);
    // Each break searches the window as its own preamble skip would, in
    // their order.
    for (int next = 0; next < count;) {
      const char* window = nullptr;
      bool opened = false;
      int matched = -1;
      for (int i = next; i < count && matched < 0; ++i) {
        if (!p.Live[i]) continue;
        Run.SearchFrom = p.From[i];
        if (!NothingNew(*breaks[i]->FirstTest, start, text, length)) {
          if (!opened) window = OpenWindow();
          opened = true;
          if (SearchNew(*breaks[i]->First, window)) matched = i;
        }
        p.From[i] = Run.SearchFrom;
      }
      if (opened) CloseWindow();
      if (matched < 0) break;
      // A break gets one chance, as alone it would: the piece behind its
      // first match decides, once no break in front of it can match.
      const OFFSET first = Run.LineInfo[0].Start;
      const OFFSET end = Input.Tell();
      p.Live[matched] = false;
      p.Waiting[matched] = true;
      p.End[matched] = end;
      --alive;
      bool looked = false;
      const int chosen = Decide(p, looked);
      if (chosen != -2) return chosen;
      next = matched + 1;
      if (!looked) continue;
      any = UnionTest(breaks, p.Live.data(), count);
      // The look moved the input and used the window: the window's lines
      // are read again, as they were, for the breaks behind this one.
      if (!Input.Seek(first)) return -1;
      ClearWindow(first);
      while (Input.Tell() < end) {
        if (ReadDigestLineInPlace(start, text, length) != INSIDE) return -1;
        AddToWindow(start, text, length);
      }
    }
  }
  // The body ended: no search that still went on matches.
  for (int i = 0; i < count; ++i) p.Live[i] = false;
  bool looked = false;
  return Decide(p, looked);
}

const DIGEST_CUTTER WindowCutter = {SkipPreamble, NextArticle};

OFFSET LineOffset(const LINE_INFO* lines, int count, std::size_t k,
                  OFFSET& body_end) {
  int i = 0;
  for (; i + 1 < count && k >= lines[i].Length; ++i) k -= lines[i].Length;
  const LINE_INFO& line = lines[i];
  body_end = line.Start + (k == line.Read ? static_cast<OFFSET>(k) : 0);
  return line.Start + static_cast<OFFSET>(k);
}

}  // namespace vortle
