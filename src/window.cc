#include "window.h"

#include <cstring>

#include "line_reader.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_match;

// The window holds each line as far as the matcher sees it, up to its first
// NUL, so positions map to input offsets line by line.
void ClearWindow() {
  Run.LinesInBuffer = 0;
  Run.BufferLength = 0;
  Run.Buffer[0] = '\0';
}

// Appends the line just read, which began at `start`. A full window first
// drops its oldest line, by its recorded length: a piece of a long line has
// no LF to cut at.
void AddToWindow(OFFSET start) {
  if (Run.LinesInBuffer == WINDOW_LINES) {
    std::size_t drop = Run.LineInfo[0].Length;
    Run.BufferLength -= drop;
    std::memmove(Run.Buffer.data(), Run.Buffer.data() + drop, Run.BufferLength);
    for (int i = 1; i < WINDOW_LINES; ++i)
      Run.LineInfo[i - 1] = Run.LineInfo[i];
    --Run.LinesInBuffer;
  }
  LINE_INFO& info = Run.LineInfo[Run.LinesInBuffer++];
  info.Start = start;
  info.Read = Run.LineLength;
  info.Length = ::strnlen(Run.Line.data(), Run.LineLength);
  std::memcpy(Run.Buffer.data() + Run.BufferLength, Run.Line.data(),
              info.Length);
  Run.BufferLength += info.Length;
  Run.Buffer[Run.BufferLength] = '\0';
}

// The input offset of a position in the window: the start of the line it
// lies in plus its place in that line. The end of the window belongs to the
// last line. `body_end` becomes the offset behind the last whole line that
// ends at or before that position.
OFFSET WindowOffset(const char* position, OFFSET& body_end) {
  std::size_t k = static_cast<std::size_t>(position - Run.Buffer.data());
  int i = 0;
  for (; i + 1 < Run.LinesInBuffer && k >= Run.LineInfo[i].Length; ++i)
    k -= Run.LineInfo[i].Length;
  const LINE_INFO& line = Run.LineInfo[i];
  body_end = line.Start + (k == line.Read ? static_cast<OFFSET>(k) : 0);
  return line.Start + static_cast<OFFSET>(k);
}

// Searches `subject`, a tail of the window, for an article break. On a
// match the article ends where the break begins (its MsgEnd): its body is
// the whole lines up to there. The next search begins where the break ends.
bool FindBreak(const char* subject, ARTICLE& article) {
  if (!re_match(&Run.ArticleBreakBuffer, subject)) return false;
  OFFSET unused = 0;
  WindowOffset(Run.ArticleBreakBuffer.Start, article.MsgBodyEnd);
  article.MsgNext = WindowOffset(Run.ArticleBreakBuffer.End, unused);
  return true;
}

// The preamble: its bounds do not matter, only that the break was seen.
// The first article is looked for from the line behind the one that
// completed the match.
bool SkipPreamble(ARTICLE& article) {
  ClearWindow();
  OFFSET start = 0;
  while (ReadDigestLine(start) == INSIDE) {
    AddToWindow(start);
    if (re_match(&Run.FirstArticleBreakBuffer, Run.Buffer.data())) {
      article.MsgNext = Input.Tell();
      return true;
    }
  }
  return false;
}

bool NextArticle(ARTICLE& article) {
  return Input.Seek(article.MsgNext) && FindMsgStart() == 1;
}

}  // namespace

const DIGEST_CUTTER WindowCutter = {SkipPreamble, NextArticle};

int FindMsgStart() {
  ARTICLE& article = Run.Article;
  article = ARTICLE{};
  OFFSET start = 0;
  // The digest's last line never opens an article: standing alone behind a
  // break it is a trailer's end.
  do {
    if (ReadDigestLine(start) != INSIDE) return 0;
  } while (IsEmptyLine());

  article.MsgStart = start;
  ClearWindow();
  AddToWindow(start);
  for (;;) {
    LINE_PLACE place = ReadDigestLine(start);
    if (place == OUTSIDE) {
      article.MsgNext = article.MsgBodyEnd = start;
      break;
    }
    AddToWindow(start);
    if (FindBreak(Run.Buffer.data(), article)) {
      if (article.MsgNext > article.MsgStart) break;
      // A break that would not move past the article's first byte (one that
      // matches empty text, or ends its match early with a marker) would
      // find this article again for ever. Look once more without the first
      // line: a break there ends the article; otherwise read on.
      if (Run.LinesInBuffer > 1 &&
          FindBreak(Run.Buffer.data() + Run.LineInfo[0].Length, article))
        break;
    }
    // The digest's last line ends the article it continues.
    if (place == LAST) {
      article.MsgNext = article.MsgBodyEnd = Input.Tell();
      break;
    }
  }
  return 1;
}

}  // namespace vortle
