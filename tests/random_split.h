#pragma once
// Random configurations and inputs of the kinds users write and receive,
// for the tests and the fuzz target that run the splitter with and without
// its shortcuts and compare the batches. The breaks begin with blanks,
// classes or markers that may match the line end in front, hold anchors in
// the middle, span up to five lines and repeat pieces that may match
// nothing; the inputs have lines longer than the line buffer, CR-only and
// CR LF line ends, NUL bytes, MIME digests, and frames cut short. Some are
// split into news-server entries (-N) or an mbox (-M), and some of those
// have articles with header lines of the kinds those layouts judge.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame.h"
#include "regexp/regexp.h"

namespace vortle {
namespace testing {

// Where the choices come from: a seeded engine, or the bytes of a fuzz
// input, which read as zeros once they run out.
class CHOOSER {
 public:
  explicit CHOOSER(std::uint64_t seed) : engine_(seed) {}
  CHOOSER(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size), bytes_(true) {}

  // A number from 0 to n - 1.
  unsigned Pick(unsigned n) {
    if (n <= 1) return 0;
    if (!bytes_) return static_cast<unsigned>(engine_() % n);
    unsigned value = 0;
    for (unsigned range = 1; range < n; range <<= 8)
      value = value << 8 | (at_ < size_ ? data_[at_++] : 0u);
    return value % n;
  }
  bool Chance(unsigned percent) { return Pick(100) < percent; }
  template <std::size_t N>
  const char* From(const char* const (&menu)[N]) {
    return menu[Pick(N)];
  }
  // How many choices were read (bytes of a fuzz input).
  std::size_t Used() const { return at_; }

 private:
  std::mt19937_64 engine_{0};
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, at_ = 0;
  bool bytes_ = false;
};

// A configuration with its options and an input to split.
struct RANDOM_CASE {
  std::string config, input;
  std::vector<std::string> options;  // -T or -Y, -N, -M
};

// A break: a beginning, one to three pieces with line ends between them,
// an ending, sometimes two such as alternatives.
inline std::string RandomBreakPart(CHOOSER& c) {
  static const char* const Starts[] = {
      "^", "^", "^", "", "\\s^", "\\s", "[[:space:]]", "[[:space:]]^", "$",
      " *^", "[ \t]*", "$*^", "\\s[[:space:]]*^", "[^a-z]", "^\\s"};
  static const char* const Pieces[] = {
      "-{30}", "-{5}", "-+", "=+", "-*", "- --", "From:", "Message:? [0-9]+",
      "End of .*Digest", "\\*+", "_{5,}", "x*", ".*", "[-=]+", "(-|=)+",
      "\\w+", "#", "\xe9", "-{70}", "--BB", "Date:", "(^ *$){3}", "( *$)*"};
  static const char* const Joins[] = {
      "$", "$", "$$*", "$(^ *$){3}", "$(.+$)*", "[[:space:]]*", "$^", "",
      "[ \t]*$", "$*"};
  static const char* const Ends[] = {"",      "",   "\\e", "\\e.", "$",
                                     "$\\e", "$$", "[ \t]*$", "\\e$"};
  std::string part = c.From(Starts);
  part += c.From(Pieces);
  for (unsigned n = c.Pick(3); n > 0; --n) {
    part += c.From(Joins);
    part += c.From(Pieces);
  }
  part += c.From(Ends);
  return part;
}

// A break pattern that compiles; "^-+$" when a few tries gave none.
inline std::string RandomBreak(CHOOSER& c) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string pattern = RandomBreakPart(c);
    switch (c.Pick(5)) {
      case 0:
        pattern += "|" + RandomBreakPart(c);
        break;
      case 1:
        pattern = "(" + pattern + "|" + RandomBreakPart(c) + ")";
        break;
      default:
        break;
    }
    regexp::regex_t compiled{};
    if (regexp::re_compile_pattern(pattern.c_str(), &compiled) == nullptr)
      return pattern;
  }
  return "^-+$";
}

// A line of `length` bytes (line end not counted), its head and tail of
// dashes, equals signs or letters, so that its pieces begin and end the
// ways breaks look for.
inline std::string LongLine(CHOOSER& c, std::size_t length) {
  static const char* const Fill = "xyz-= ab";
  static const char* const Edges[] = {"", "-", "==", "------------------------------",
                                      "- --", "From:", "x", "Message: 4"};
  std::string line = c.From(Edges);
  const std::string tail = c.From(Edges);
  while (line.size() + tail.size() < length) line += Fill[c.Pick(8)];
  line += tail;
  line.resize(length, 'x');
  return line;
}

// One line of an article or a preamble, without its line end.
inline std::string RandomLine(CHOOSER& c) {
  static const char* const Lines[] = {
      "hello world", "Re: sprockets", "> quoted text", "", "", " ", "\t",
      "-----", "------------------------------",
      "----------------------------------------------------------------------",
      "=====", "- --", "-- ", "From: someone@example.org", "Message: 12",
      "Message 7", "End of Test Digest", "********", "_____", "x", "Date: Mon",
      "--BB", "--BB--", "Content-Type: text/plain", "- - -", "#! rnews 5",
      "\xe9t\xe9", "a\r-----", "\r", "x\r=", "-\r", "=\r=="};
  switch (c.Pick(16)) {
    case 0: {
      static const std::size_t Lengths[] = {2047, 2048, 2049, 2050,
                                            2051, 4097, 4098, 4100};
      return LongLine(c, Lengths[c.Pick(8)]);
    }
    case 1: {
      static const char* const Nul[] = {"ab", "", "-", "=="};
      std::string line = c.From(Nul);
      line += '\0';
      line += c.From(Lines);
      return line;
    }
    default:
      return c.From(Lines);
  }
}

// A digest (or, now and then, an ordinary mail) whose lines end in `eol`,
// or in a mix of line ends.
// A digest without a Date line lends the run's own time to server
// entries: `dated` gives every one a Date, so that two runs compare.
inline std::string RandomMessage(CHOOSER& c, int number, bool mime,
                                 bool dated) {
  const char* const eols[] = {"\n", "\n", "\r\n", "\r\n"};
  const std::string eol = eols[c.Pick(4)];
  const bool mixed = c.Chance(10);
  std::string text;
  auto add = [&](const std::string& line) {
    text += line;
    text += mixed ? std::string(eols[c.Pick(4)]) : eol;
  };
  add("From: list@example.org");
  if (!c.Chance(10))
    add(std::string("Subject: ") + (c.Chance(85) ? "Test digest" : "Lunch") +
        " " + std::to_string(number));
  if (c.Chance(60) || dated) add("Date: Mon, 21 Dec 2026 08:00:00 +0000");
  if (c.Chance(80))
    add("Message-Id: <d" + std::to_string(number) + "@lists.example.org>");
  if (mime) {
    add("MIME-Version: 1.0");
    add(std::string("Content-Type: multipart/") +
        (c.Chance(70) ? "digest" : "mixed") + "; boundary=\"BB\"");
  }
  if (!c.Chance(3)) add("");
  for (unsigned n = c.Pick(5); n > 0; --n) add(RandomLine(c));
  static const char* const Opening[] = {
      "----------------------------------------------------------------------",
      "=====", "-----", "--BB", ""};
  add(c.From(Opening));
  for (unsigned article = c.Pick(5); article > 0; --article) {
    if (mime && c.Chance(70)) {
      add("--BB");
      if (c.Chance(30)) add("Content-Type: message/rfc822");
      if (c.Chance(50)) add("");
    }
    if (c.Chance(70)) add("From: author@example.net");
    if (c.Chance(50)) add("Subject: part " + std::to_string(article));
    if (c.Chance(70)) add("");
    for (unsigned n = c.Pick(8); n > 0; --n) add(RandomLine(c));
    static const char* const Breaks[] = {
        "------------------------------", "-----", "", "=====",
        "Message: 3", "From: next@example.org", "- --", "_____"};
    add(c.From(Breaks));
    if (c.Chance(50)) add("");
  }
  if (mime && c.Chance(70)) add(c.Chance(80) ? "--BB--" : "--BB");
  if (c.Chance(50)) add("End of Test Digest");
  if (c.Chance(50)) add("********************");
  // A last line without its line end, now and then.
  if (c.Chance(15)) text += c.Chance(50) ? "*****" : "-----";
  return text;
}

// Header lines that the server and mail layouts judge, behind an article's
// "Subject: part" line in `text`, each ended as that line is: the fields
// they take once, in any case, with values they take or refuse, folded
// lines, blanks and CRs that are no part of a value, lines that end the
// block, lines about as long as the line buffer, and a block of more lines
// than they look at.
inline void AddHeaderLines(CHOOSER& c, std::string& text) {
  static const char* const Fields[] = {
      "Date: Sun, 20 Dec 2026 10:00:00 +0000",
      "Date: Sun, 20 Dec 2026 10:00:01 +0000",
      "Date: Sun, 20 Dec 2026 10:00:00 +0000 x",
      "Date: Mon, 21 Dec 2026 10:11:12 +0000 (UTC)",
      "date:\t20 Dec 2026 10:00 GMT",
      "DATE: Sun, 20 Dec 2026\n 10:00:00 +0000",
      "Date: Thu, 1 Jan 1970 00:00:00 +0000",
      "Date: Mon, 21 Dec 2099 10:00:00 +0000",
      "Date: 1 Jan 0049 00:00 +0000",
      "Date: yesterday",
      "Date:  \t",
      "Date: Sun, 20 Dec 2026 10:00:00 +0000\r",
      "Message-ID: <a1@example.net>",
      "Message-Id: <b2@example.net>\n (folded)",
      "MESSAGE-ID: no id",
      "Path: relay!not-for-mail",
      "Newsgroups: other.group",
      "From: Alice <alice@example.net>",
      "FROM: \"A, B\" <ab@example.net> (c)",
      "From: bob@example.org",
      "From:\tbob@example.org\n (Bob)",
      "From: ",
      "Subject: another",
      "X-Folded: one\n\ttwo\n three",
      " continued",
      "\tcontinued\r",
      "\t \r",
      "Subject:no-blank",
      ":no name",
      "X-Blanks:  \t value \t ",
      "Received: from x by y;\n\tSun, 20 Dec 2026 10:00:00 +0000"};
  for (std::size_t at = 0;
       (at = text.find("Subject: part ", at)) != std::string::npos;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) break;
    const std::string eol = text[lf - 1] == '\r' ? "\r\n" : "\n";
    std::string lines;
    for (unsigned n = 1 + c.Pick(4); n > 0; --n) {
      std::string line;
      switch (c.Pick(12)) {
        case 0:
          line = "X-Long: " + std::string(2038 + c.Pick(5), 'x');
          break;
        case 1:
          line = std::string("X-Nul: a\0b", 10);
          break;
        case 2:
          if (c.Chance(10)) {
            for (int i = 0; i < 200; ++i)
              line += "X-Filler: " + std::to_string(i) + "\n";
            line += "Date: Sun, 20 Dec 2026 10:00:00 +0000";
            break;
          }
          [[fallthrough]];
        default:
          line = c.From(Fields);
          break;
      }
      for (const char ch : line) {
        if (ch == '\n') {
          lines += eol;
        } else {
          lines += ch;
        }
      }
      lines += eol;
    }
    text.insert(lf + 1, lines);
    at = lf + 1 + lines.size();
  }
}

// A configuration, options and an input of about `size` bytes or more;
// `size` 0 for a few messages.
inline RANDOM_CASE RandomCase(CHOOSER& c, std::size_t size = 0) {
  RANDOM_CASE t;
  const bool mime = c.Chance(25);
  static const char* const Firsts[] = {"^-+$", "^=+$", "^-{70}$", "^$",
                                       "^-+[ \t]*$"};
  const std::string first =
      c.Chance(30) ? RandomBreak(c) : std::string(c.From(Firsts));
  t.config = "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=test.random\n"
             "FirstArticleBreak=" +
             first + "\nArticleBreak=" + RandomBreak(c) + "\n";
  if (mime) t.config += "Split=mime\n";
  const unsigned form = c.Pick(4);  // SOUP twice as often
  if (form == 2) t.options.push_back("-Y");
  if (form == 3) t.options.push_back("-T");
  const bool server = c.Chance(30);
  if (server) t.options.push_back("-N");
  unsigned messages = form == 3 ? 1 : 1 + c.Pick(3);
  // The messages and the bytes that each one's frame claims beyond it:
  // framed once every choice is drawn.
  std::vector<std::string> framed;
  std::vector<std::uint32_t> beyond;
  std::size_t framed_size = 0;
  for (unsigned m = 0; m < messages; ++m) {
    std::string message =
        RandomMessage(c, static_cast<int>(m), mime && c.Chance(70), server);
    if (form == 3) {
      // One long digest: the second half of its lines repeated (all of
      // them where the second half is empty).
      t.input = message;
      const std::size_t half = message.find('\n', message.size() / 2);
      const std::string tail =
          half == std::string::npos || half + 1 == message.size()
              ? message
              : message.substr(half + 1);
      while (t.input.size() < size) t.input += tail;
      break;
    }
    if (framed_size + message.size() < size) ++messages;
    // A frame whose length runs past the end of the data, now and then.
    std::uint32_t more = 0;
    if (m + 1 == messages && c.Chance(10)) more = 1 + c.Pick(40);
    framed_size += 4 + message.size();
    framed.push_back(message);
    beyond.push_back(more);
  }
  // Split=auto now and then, with layouts of random breaks: drawn last,
  // so that the cases drawn before it stay what they were.
  if (c.Chance(25)) {
    const std::size_t split = t.config.find("Split=mime\n");
    if (split != std::string::npos) t.config.erase(split);
    t.config += "Split=auto\n";
    for (unsigned n = c.Pick(3); n > 0; --n) {
      t.config += "Layout=random\nLayoutFirstBreak=" +
                  (c.Chance(50) ? RandomBreak(c) : std::string(c.From(Firsts))) +
                  "\nLayoutBreak=" + RandomBreak(c) + "\n";
      if (c.Chance(30)) t.config += "LayoutStuffed=yes\n";
      if (c.Chance(30)) t.config += "LayoutNeedsTest=yes\n";
      if (c.Chance(30)) t.config += "LayoutClosing=^End of\n";
    }
  }
  // An mbox now and then; "out" is made afresh for each run.
  const bool mail = c.Chance(20);
  if (mail) {
    t.options.push_back("-M");
    t.options.push_back("--new-out");
  }
  const bool vary = (server || mail) && c.Chance(50);
  if (vary && form == 3) AddHeaderLines(c, t.input);
  for (std::size_t m = 0; m < framed.size(); ++m) {
    if (vary) AddHeaderLines(c, framed[m]);
    const std::uint32_t n =
        static_cast<std::uint32_t>(framed[m].size()) + beyond[m];
    t.input += FrameLength(n, form == 2) + framed[m];
  }
  return t;
}

}  // namespace testing
}  // namespace vortle
