#include "window_plain.h"

#include <array>
#include <cstring>

#include "line_reader.h"
#include "regexp/testing/match_reference.h"
#include "run.h"
#include "window.h"

namespace vortle {

bool PlainOverBudget = false;

namespace {

// The calls left to the run: the budget is the run's, not a search's, so
// that a run of many costly searches ends within the fuzzers' time.
long CallsLeft = PLAIN_RUN_CALLS;

// Up to five lines, each as far as the matcher sees it, and a NUL.
struct PLAIN_WINDOW {
  std::array<char, WINDOW_SIZE + 1> Text{};
  std::size_t Length = 0;
  std::array<LINE_INFO, WINDOW_LINES> Lines{};
  int Count = 0;
};
PLAIN_WINDOW W;

// Appends the line just read into Run.Line, which began at `start`,
// dropping the oldest line of a full window first.
void Push(OFFSET start) {
  const std::size_t read = Run.LineLength;
  const void* nul = std::memchr(Run.Line.data(), '\0', read);
  const std::size_t seen =
      nul == nullptr ? read
                     : static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                Run.Line.data());
  if (W.Count == WINDOW_LINES) {
    const std::size_t drop = W.Lines[0].Length;
    std::memmove(W.Text.data(), W.Text.data() + drop, W.Length - drop);
    W.Length -= drop;
    for (int i = 1; i < WINDOW_LINES; ++i) W.Lines[i - 1] = W.Lines[i];
    --W.Count;
  }
  const char last = read > 0 ? Run.Line[read - 1] : '\0';
  W.Lines[W.Count++] = {start, seen, read, last == '\n' || last == '\r'};
  std::memcpy(W.Text.data() + W.Length, Run.Line.data(), seen);
  W.Length += seen;
  W.Text[W.Length] = '\0';
}

bool Search(regex_t& pattern, const char* subject) {
  if (PlainOverBudget) return false;
  const int found =
      regexp::re_match_plain_within(&pattern, subject, CallsLeft, &CallsLeft);
  if (found < 0) PlainOverBudget = true;
  return found == 1;
}

// Searches the window from byte `from` on for an article break; on a match
// the article ends where it begins and the next search begins where it
// ends.
bool FindBreak(std::size_t from, ARTICLE& article) {
  regex_t& pattern = *Run.Breaks->Next;
  if (!Search(pattern, W.Text.data() + from)) return false;
  OFFSET unused = 0;
  LineOffset(W.Lines.data(), W.Count,
             static_cast<std::size_t>(pattern.Start - W.Text.data()),
             article.MsgEnd);
  article.MsgNext = LineOffset(
      W.Lines.data(), W.Count,
      static_cast<std::size_t>(pattern.End - W.Text.data()), unused);
  return true;
}

bool Begin(ARTICLE& article) {
  W.Count = 0;
  W.Length = 0;
  OFFSET start = 0;
  while (ReadDigestLine(start) == INSIDE) {
    Push(start);
    if (Search(*Run.Breaks->First, W.Text.data())) {
      article.MsgNext = Input.Tell();
      return true;
    }
  }
  return false;
}

bool Next(ARTICLE& article) {
  if (!Input.Seek(article.MsgNext)) return false;
  article = ARTICLE{};
  OFFSET start = 0;
  do {
    if (ReadDigestLine(start) != INSIDE) return false;
  } while (IsBlankText(Run.Line.data(), Run.LineLength));
  article.MsgStart = start;
  W.Count = 0;
  W.Length = 0;
  Push(start);
  for (;;) {
    const LINE_PLACE place = ReadDigestLine(start);
    if (place == OUTSIDE) {
      article.MsgNext = article.MsgEnd = start;
      return true;
    }
    Push(start);
    bool found = FindBreak(0, article);
    // A break that does not move past the article's first byte is looked
    // for once more without the first line.
    if (found && article.MsgNext <= article.MsgStart)
      found = W.Count > 1 && FindBreak(W.Lines[0].Length, article);
    if (found) return true;
    if (place == LAST) {
      article.MsgNext = article.MsgEnd = Input.Tell();
      return true;
    }
  }
}

}  // namespace

const DIGEST_CUTTER PlainWindowCutter = {Begin, Next};

void StartPlainRun() {
  PlainOverBudget = false;
  CallsLeft = PLAIN_RUN_CALLS;
}

}  // namespace vortle
