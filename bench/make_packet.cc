// Writes a deterministic SOUP packet of ordinary mails and digests, for
// measuring the splitter on big input:
//   make_packet <megabytes> <out> [<style>[-real]]
//               [soup|mbox|mboxcl2|maildir]
// with <style> classic, vol-issue or mime. The same messages also as an
// mbox file (each behind a From line, a blank line behind it), the same
// with a Content-Length field in each header block that gives the length
// of its text (mboxcl2), or as a Maildir (each a file of cur/).
// Every third message is an ordinary mail; the others are digests of 10 to
// 40 articles of 5 to 60 lines: classic ones (each article behind a line of
// 30 dashes), those of list managers ("Gardeners Digest, Vol N, Issue M",
// each article behind 30 dashes and a "Message: N" line, and a footer), or
// the classic digests' articles as MIME digests of the kind list managers
// send, for examples/mime.cfg.
// A style with "-real" behind its name writes the same layouts with mail
// like real mail in them (RealText below): about a third of the messages
// ordinary mails, drawn at random; replies that quote, signatures behind
// "-- ", lists and other lines that begin with a dash without being a
// break, PGP-signed texts, multipart/alternative mails, some mails,
// articles and whole digests with CR LF line ends, and a few lines longer
// than the splitter's line buffer. The figures of what was written go to
// the standard error stream: how many digests, articles and mails, and
// the share of lines that begin with a dash.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::uint64_t Seed = 0x9E3779B97F4A7C15u;

// A fixed generator, so that every run measures the same bytes.
std::uint32_t Next() {
  Seed ^= Seed << 13;
  Seed ^= Seed >> 7;
  Seed ^= Seed << 17;
  return static_cast<std::uint32_t>(Seed >> 16);
}

// What was written, for the standard error stream.
struct FIGURES {
  long digests = 0, articles = 0, mails = 0;
  long lines = 0, dash_lines = 0;
  long long_lines = 0;  // longer than the splitter's 2049 bytes a line
  long crlf_messages = 0, crlf_articles = 0;
};
FIGURES Figures;

const char* const Words[] = {
    "the",    "widget", "sprocket", "of",     "and",    "a",         "to",
    "brass",  "gear",   "list",     "shop",   "spring", "catalogue", "old",
    "new",    "turned", "lathe",    "in",     "is",     "that",      "which",
    "polish", "steel",  "wheel",    "tooth",  "size",   "ask",       "anyone",
    "still",  "make",   "bought",   "Monday", "never",  "cloth"};
constexpr int WORD_COUNT = sizeof(Words) / sizeof(Words[0]);

void AddTextLine(std::string& out) {
  int width = 30 + static_cast<int>(Next() % 45);
  std::size_t start = out.size();
  if (Next() % 7 == 0) out += "> ";
  while (out.size() - start < static_cast<std::size_t>(width)) {
    out += Words[Next() % WORD_COUNT];
    out += ' ';
  }
  out.back() = '\n';
}

void AddParagraphs(std::string& out, int lines) {
  for (int i = 0; i < lines; ++i) {
    if (i > 0 && Next() % 6 == 0) out += '\n';
    AddTextLine(out);
  }
}

std::string Mail(long n) {
  std::string m = "From: member" + std::to_string(n % 97) +
                  "@example.net\nTo: you@example.org\nSubject: Question " +
                  std::to_string(n) +
                  "\nDate: Tue, 22 Dec 2026 09:00:00 +0000\n"
                  "Message-ID: <m" +
                  std::to_string(n) + "@example.net>\n\n";
  AddParagraphs(m, 10 + static_cast<int>(Next() % 40));
  return m;
}

// The pieces that a layout's plain and real-mail digests share, byte for
// byte. `extra`: header lines of the real-mail digests, each with its LF.

std::string ClassicHead(long n, const std::string& extra) {
  return "From: info-widgets-request@lists.example.org\n"
         "To: info-widgets@lists.example.org\n"
         "Subject: Info-Widgets Digest V9 #" +
         std::to_string(n) +
         "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\n"
         "Message-Id: <digest.v9n" +
         std::to_string(n) + "@lists.example.org>\n" + extra +
         "\nToday's Topics:\n\n";
}

std::string ClassicEnd(long n) {
  return "End of Info-Widgets Digest V9 #" + std::to_string(n) + "\n" +
         std::string(40, '*') + "\n";
}

// `mime`: a MIME-Version line in front of the Content-Type; `extra`
// behind it.
std::string ListHead(long n, bool mime, const std::string& extra) {
  return "From: gardeners-request@lists.example.org\n"
         "Subject: Gardeners Digest, Vol 12, Issue " +
         std::to_string(n) +
         "\nTo: gardeners@lists.example.org\n"
         "Date: Tue, 22 Dec 2026 12:00:02 +0000\n"
         "Message-ID: <mailman." +
         std::to_string(n) + ".gardeners@lists.example.org>\n" +
         (mime ? "MIME-Version: 1.0\n" : "") +
         "Content-Type: text/plain; charset=\"us-ascii\"\n" + extra +
         "\nSend Gardeners mailing list submissions to\n"
         "\tgardeners@lists.example.org\n\nToday's Topics:\n\n";
}

std::string ListFooter(long n) {
  return "\n\n" + std::string(30, '-') +
         "\n\nSubject: Digest Footer\n\n"
         "_______________________________________________\n"
         "Gardeners mailing list\n\n\n" +
         std::string(30, '-') + "\n\nEnd of Gardeners Digest, Vol 12, Issue " +
         std::to_string(n) + "\n" + std::string(40, '*') + "\n";
}

// The outer and inner boundaries of MIME digest `n`.
std::string Outer(long n) { return "===============" + std::to_string(n) + "0=="; }
std::string Inner(long n) { return "===============" + std::to_string(n) + "1=="; }

// Up to the table of contents' first line.
std::string MimeHead(long n, const std::string& extra) {
  return "From: info-widgets-request@lists.example.org\n"
         "To: info-widgets@lists.example.org\n"
         "Subject: Info-Widgets Digest, Vol 9, Issue " +
         std::to_string(n) +
         "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\n"
         "Message-Id: <digest.v9n" +
         std::to_string(n) +
         "@lists.example.org>\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"" +
         Outer(n) + "\"\n" + extra + "\n--" + Outer(n) +
         "\nContent-Type: text/plain; charset=\"us-ascii\"\n"
         "Content-Description: Today's Topics\n\nToday's Topics:\n\n";
}

// Behind the table of contents, up to the first article's part.
std::string MimeDigestPart(long n) {
  return "\n--" + Outer(n) + "\nContent-Type: multipart/digest; boundary=\"" +
         Inner(n) + "\"\nMIME-Version: 1.0\n\n";
}

std::string MimeArticlePart(long n) {
  return "--" + Inner(n) + "\nContent-Type: message/rfc822\nMIME-Version: 1.0\n\n";
}

std::string MimeFooter(long n) {
  return "--" + Inner(n) + "--\n\n--" + Outer(n) +
         "\nContent-Type: text/plain; charset=\"us-ascii\"\n"
         "Content-Description: Digest Footer\n\n"
         "Info-Widgets mailing list\ninfo-widgets@lists.example.org\n\n--" +
         Outer(n) + "--\n";
}

std::string ClassicDigest(long n) {
  std::string d = ClassicHead(n, "");
  int articles = 10 + static_cast<int>(Next() % 31);
  Figures.articles += articles;
  for (int i = 0; i < articles; ++i) {
    d += "  Topic number " + std::to_string(i + 1) + "\n";
  }
  d += "\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    d += "Date: Mon, 21 Dec 2026 10:11:12 +0000\nFrom: writer" +
         std::to_string(Next() % 500) + "@example.com\nSubject: Topic number " +
         std::to_string(i + 1) + "\nMessage-ID: <a" + std::to_string(n) + "." +
         std::to_string(i) + "@example.com>\n\n";
    AddParagraphs(d, 5 + static_cast<int>(Next() % 56));
    d += "\n" + std::string(30, '-') + "\n\n";
  }
  return d + ClassicEnd(n);
}

std::string ListDigest(long n) {
  std::string d = ListHead(n, false, "");
  int articles = 10 + static_cast<int>(Next() % 31);
  Figures.articles += articles;
  for (int i = 0; i < articles; ++i) {
    d += "   " + std::to_string(i + 1) + ". Topic number " +
         std::to_string(i + 1) + " (Writer)\n";
  }
  d += "\n\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    if (i > 0) d += "\n\n" + std::string(30, '-') + "\n\n";
    d += "Message: " + std::to_string(i + 1) +
         "\nDate: Mon, 21 Dec 2026 10:11:12 +0000\nFrom: writer" +
         std::to_string(Next() % 500) +
         "@example.com\nTo: gardeners@lists.example.org\n"
         "Subject: [Gardeners] Topic number " +
         std::to_string(i + 1) + "\nMessage-ID: <g" + std::to_string(n) + "." +
         std::to_string(i) + "@example.com>\n\n";
    AddParagraphs(d, 5 + static_cast<int>(Next() % 56));
  }
  return d + ListFooter(n);
}

// The same articles as ClassicDigest(n), from the same numbers, as the
// message/rfc822 parts of a multipart/digest inside a multipart/mixed with
// a table of contents and a footer.
std::string MimeDigest(long n) {
  std::string d = MimeHead(n, "");
  int articles = 10 + static_cast<int>(Next() % 31);
  Figures.articles += articles;
  for (int i = 0; i < articles; ++i) {
    d += "  Topic number " + std::to_string(i + 1) + "\n";
  }
  d += MimeDigestPart(n);
  for (int i = 0; i < articles; ++i) {
    d += MimeArticlePart(n) +
         "Date: Mon, 21 Dec 2026 10:11:12 +0000\nFrom: writer" +
         std::to_string(Next() % 500) + "@example.com\nSubject: Topic number " +
         std::to_string(i + 1) + "\nMessage-ID: <a" + std::to_string(n) + "." +
         std::to_string(i) + "@example.com>\n\n";
    AddParagraphs(d, 5 + static_cast<int>(Next() % 56));
    d += "\n";
  }
  return d + MimeFooter(n);
}

// Mail like real mail. Its texts are made of the words, names and topics
// below; a line begins with a dash only where a construct below puts one,
// so that the share of such lines is set by how often each is drawn. No
// line is a break of its digest's layout: no line of exactly 30 or 70
// dashes, none that begins "--=" or "Message: ", and no text line begins
// with "From " (an mbox writer would have to quote it).

const char* const Vocabulary[] = {
    "the",    "widget",  "sprocket", "of",       "and",       "a",
    "to",     "brass",   "gear",     "list",     "shop",      "spring",
    "old",    "new",     "turned",   "lathe",    "in",        "is",
    "that",   "which",   "polish",   "steel",    "wheel",     "tooth",
    "size",   "ask",     "anyone",   "still",    "make",      "bought",
    "Monday", "never",   "cloth",    "we",       "it",        "was",
    "for",    "with",    "but",      "I",        "you",       "have",
    "not",    "on",      "at",       "this",     "there",     "would",
    "could",  "bench",   "drill",    "filing",   "bearing",   "spindle",
    "chuck",  "collet",  "workshop", "grease",   "handle",    "bolt",
    "thread", "pitch",   "metric",   "imperial", "catalogue", "supplier",
    "price",  "order",   "week",     "meeting",  "club",      "shed",
    "thanks", "perhaps", "probably", "exactly",  "somewhere", "again",
    "before", "after",   "because",  "if",       "when",      "then"};
constexpr int VOCABULARY_COUNT = sizeof(Vocabulary) / sizeof(Vocabulary[0]);

const char* const FirstNames[] = {"Tamsin", "Odell",   "Brisa",  "Corvin",
                                  "Halka",  "Jessamy", "Lorcan", "Mireth",
                                  "Pell",   "Quenby",  "Rowan",  "Sabra",
                                  "Tobiah", "Wenna",   "Yestin", "Zillah"};
const char* const LastNames[] = {"Hollowell", "Marrable", "Ousby",    "Pennick",
                                 "Quarles",   "Rudgwick", "Stannard", "Thorley",
                                 "Varcoe",    "Wimbush",  "Yelland",  "Ashdown",
                                 "Brackley"};
constexpr int FIRST_COUNT = sizeof(FirstNames) / sizeof(FirstNames[0]);
constexpr int LAST_COUNT = sizeof(LastNames) / sizeof(LastNames[0]);

const char* const Topics[] = {"Spring catalogue prices",
                              "Lathe chuck keeps slipping",
                              "Brass gears from the old shop",
                              "Meeting on Thursday",
                              "Collet sizes, metric or imperial",
                              "Which polish for steel?",
                              "Wheel bearings",
                              "Sprocket sizes again",
                              "For sale: turned handles",
                              "Club accounts",
                              "Grease for a spindle",
                              "Thread pitch gauge wanted",
                              "Shed heater",
                              "Drilling brass cleanly"};
constexpr int TOPIC_COUNT = sizeof(Topics) / sizeof(Topics[0]);

const char* const Days[] = {"Mon, 21 Dec 2026", "Sun, 20 Dec 2026",
                            "Sat, 19 Dec 2026", "Fri, 18 Dec 2026"};

struct PERSON {
  std::string name, address;
};

PERSON Person() {
  const char* first = FirstNames[Next() % FIRST_COUNT];
  const char* last = LastNames[Next() % LAST_COUNT];
  PERSON p{std::string(first) + " " + last, ""};
  for (const char* c = first; *c != '\0'; ++c)
    p.address += static_cast<char>(*c | 0x20);
  p.address += '.';
  for (const char* c = last; *c != '\0'; ++c)
    p.address += static_cast<char>(*c | 0x20);
  p.address += "@example.com";
  return p;
}

// Each draw of the generator in a statement of its own, so that the
// bytes do not hang on the order a compiler evaluates operands in.
std::string Subject() {
  std::string subject = Next() % 3 == 0 ? "Re: " : "";
  return subject + Topics[Next() % TOPIC_COUNT];
}

std::string Time() {
  const unsigned hour = Next() % 24;
  const unsigned minute = Next() % 60;
  const unsigned second = Next() % 60;
  char time[32];
  std::snprintf(time, sizeof time, " %02u:%02u:%02u +0000", hour, minute,
                second);
  return Days[Next() % 4] + std::string(time);
}

// Sentences of the vocabulary, wrapped as a mail reader wraps them, each
// line behind `prefix` ("" for the writer's own text, "> " or ">> " for
// what a reply quotes).
void AddParagraph(std::string& out, const char* prefix, int sentences) {
  const std::size_t bare = std::strlen(prefix);
  const std::size_t width = 60 + Next() % 17;
  std::string line = prefix;
  for (int s = 0; s < sentences; ++s) {
    const int words = 4 + static_cast<int>(Next() % 12);
    for (int w = 0; w < words; ++w) {
      std::string word = Vocabulary[Next() % VOCABULARY_COUNT];
      if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] ^= 0x20;
      if (w + 1 == words) {
        word += Next() % 6 == 0 ? "?" : ".";
      } else if (Next() % 9 == 0) {
        word += ',';
      }
      if (line.size() > bare && line.size() + 1 + word.size() > width) {
        out += line + '\n';
        line = prefix;
      }
      if (line.size() > bare) line += ' ';
      line += word;
    }
  }
  if (line.size() > bare) out += line + '\n';
}

// A reply's opening: the attribution and the text it quotes, sometimes
// with the quote of a quote inside.
void AddQuote(std::string& out) {
  const std::string time = Time();
  out += "On " + time + ", " + Person().name + " wrote:\n";
  if (Next() % 3 == 0) {
    const std::string day = Days[Next() % 4];
    out += "> On " + day + ", " + Person().name + " wrote:\n";
    AddParagraph(out, ">> ", 1 + static_cast<int>(Next() % 3));
    out += ">\n";
  }
  AddParagraph(out, "> ", 1 + static_cast<int>(Next() % 4));
  out += '\n';
}

// A list of a few words per item, each behind "- " (some behind "* ").
void AddList(std::string& out) {
  const char* bullet = Next() % 5 == 0 ? "* " : "- ";
  const int items = 2 + static_cast<int>(Next() % 5);
  for (int i = 0; i < items; ++i) {
    std::string item = bullet;
    const int words = 1 + static_cast<int>(Next() % 6);
    for (int w = 0; w < words; ++w) {
      if (w > 0) item += ' ';
      item += Vocabulary[Next() % VOCABULARY_COUNT];
    }
    out += item + '\n';
  }
}

// Lines that begin with dashes inside a text and end nothing: an aside
// behind "-- ", a rule of dashes (never 30 or 70 of them), or a rule
// with a word in it.
void AddDashLine(std::string& out) {
  static const int RULES[] = {5, 8, 12, 20, 24, 40, 60, 72};
  switch (Next() % 3) {
    case 0:
      out += "-- ";
      AddParagraph(out, "", 1);
      break;
    case 1:
      out += std::string(RULES[Next() % 8], '-') + '\n';
      break;
    default:
      out += "---- " + std::string(Vocabulary[Next() % VOCABULARY_COUNT]) +
             " ----\n";
  }
}

// A text of 3,000 to 9,000 bytes on one line, longer than the splitter's
// line buffer: a list of links pasted in a row, or a paragraph that its
// writer's program never wrapped.
void AddLongLine(std::string& out) {
  const std::size_t end = out.size() + 3000 + Next() % 6001;
  if (Next() % 2 == 0) {
    out += "Links:";
    while (out.size() < end) {
      out += " https://www.example.org/archive/" +
             std::to_string(2000 + Next() % 27) + "/";
      out += Vocabulary[Next() % VOCABULARY_COUNT];
      out += '-';
      out += Vocabulary[Next() % VOCABULARY_COUNT];
      out += "-" + std::to_string(Next() % 100000) + ".html";
    }
  } else {
    while (out.size() < end) {
      out += Vocabulary[Next() % VOCABULARY_COUNT];
      out += Next() % 10 == 0 ? ". " : " ";
    }
    out.back() = '.';
  }
  out += '\n';
}

// The message a top-posted reply carries below it, behind a rule that
// mail programs write.
void AddOriginal(std::string& out) {
  static const char* const RULES[] = {"-----Original Message-----",
                                      "---- Original Message ----",
                                      "-------- Original Message --------",
                                      "---------- Forwarded message ---------"};
  out += '\n';
  out += RULES[Next() % 4];
  const PERSON from = Person();
  out += "\nFrom: " + from.name + " <" + from.address + ">\nSent: " + Time();
  out += "\nTo: " + Person().address;
  out += "\nSubject: " + Subject() + "\n\n";
  AddParagraph(out, "", 1 + static_cast<int>(Next() % 5));
}

void AddSignature(std::string& out) {
  const PERSON p = Person();
  out += "-- \n" + p.name + "\n";
  switch (Next() % 3) {
    case 0:
      out += "Workshop " + std::to_string(1 + Next() % 40) + ", Mill Lane\n";
      break;
    case 1:
      out += "https://www.example.org/~" + p.address.substr(0, 5) + "/\n";
      break;
    default:
      break;
  }
}

// The text clear-signed: every line that begins with a dash escaped
// behind "- ", and the armour around it.
void Sign(std::string& text) {
  std::string signed_text =
      "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[at] == '-') signed_text += "- ";
    signed_text.append(text, at, end - at);
    at = end;
  }
  static const char BASE64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  signed_text += "-----BEGIN PGP SIGNATURE-----\n\n";
  for (int l = 0; l < 4; ++l) {
    for (int c = 0; c < 64; ++c) signed_text += BASE64[Next() % 64];
    signed_text += '\n';
  }
  signed_text += "=";
  for (int c = 0; c < 4; ++c) signed_text += BASE64[Next() % 64];
  signed_text += "\n-----END PGP SIGNATURE-----\n";
  text = signed_text;
}

// A writer's text: perhaps the quote it replies to, paragraphs with now
// and then a list, an aside or a rule, perhaps a line too long for the
// line buffer and a message quoted below, mostly a signature, now and
// then signed.
std::string RealText() {
  std::string text;
  if (Next() % 2 == 0) AddQuote(text);
  const int paragraphs = 1 + static_cast<int>(Next() % 10);
  for (int p = 0; p < paragraphs; ++p) {
    if (p > 0) text += '\n';
    const std::uint32_t kind = Next() % 100;
    if (kind < 2) {
      AddList(text);
    } else if (kind < 4) {
      AddDashLine(text);
    } else {
      AddParagraph(text, "", 1 + static_cast<int>(Next() % 6));
    }
  }
  if (Next() % 100 == 0) {
    text += '\n';
    AddLongLine(text);
  }
  if (Next() % 12 == 0) AddOriginal(text);
  if (Next() % 20 < 9) {
    text += '\n';
    AddSignature(text);
  }
  if (Next() % 30 == 0) Sign(text);
  return text;
}

// The text as a mail program sends it beside its HTML, quoted-printable,
// each paragraph a <p> and each line at most 76 bytes with a soft break
// ("=" at its end).
std::string Alternative(const std::string& boundary) {
  const std::string text = RealText();
  std::string html =
      "<html><head><meta http-equiv=3D\"Content-Type\" content=3D\"text/html; "
      "=\ncharset=3Dutf-8\"></head><body><div dir=3D\"ltr\">\n";
  std::string line = "<p>";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const bool end =
        c == '\n' && (at + 1 == text.size() || text[at + 1] == '\n');
    if (end) {
      html += line + "</p>\n";
      line = "<p>";
      ++at;
      continue;
    }
    if (line.size() >= 74) {
      html += line + "=\n";
      line.clear();
    }
    line += c == '\n' ? ' ' : c == '=' ? '~' : c;
  }
  if (line.size() > 3) html += line + "</p>\n";
  html += "</div></body></html>\n";
  return "--" + boundary +
         "\nContent-Type: text/plain; charset=\"utf-8\"\n"
         "Content-Transfer-Encoding: 8bit\n\n" +
         text + "\n--" + boundary +
         "\nContent-Type: text/html; charset=\"utf-8\"\n"
         "Content-Transfer-Encoding: quoted-printable\n\n" +
         html + "\n--" + boundary + "--\n";
}

// Every line end CR LF; an article that came with CR LF keeps its own.
void ToCrLf(std::string& message) {
  std::string crlf;
  crlf.reserve(message.size() + message.size() / 30);
  for (const char c : message) {
    if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += c;
  }
  message = crlf;
}

std::string RealMail(long n) {
  const PERSON from = Person();
  std::string m;
  const int hops = 1 + static_cast<int>(Next() % 3);
  for (int h = 0; h < hops; ++h) {
    m += "Received: from mx" + std::to_string(Next() % 9) +
         ".example.net (mx.example.net [192.0.2.";
    m += std::to_string(Next() % 250) +
         "])\n\tby mail.example.org with ESMTPS id ";
    m += std::to_string(Next()) + "\n\tfor <you@example.org>; " +
         "Tue, 22 Dec 2026 09:0" + std::to_string(h) + ":00 +0000\n";
  }
  const std::string subject = Subject();
  m += "From: " + from.name + " <" + from.address + ">\nTo: you@example.org\n";
  if (Next() % 4 == 0) m += "Cc: " + Person().address + "\n";
  m += "Subject: " + subject + "\nDate: " + Time() + "\nMessage-ID: <m" +
       std::to_string(n) + "@example.net>\n";
  if (subject[0] == 'R') {
    m += "In-Reply-To: <m" + std::to_string(n / 2) +
         "@example.net>\nReferences: <m" + std::to_string(n / 4) +
         "@example.net>\n\t<m" + std::to_string(n / 2) + "@example.net>\n";
  }
  m += "MIME-Version: 1.0\n";
  if (Next() % 4 == 0) {
    const std::string boundary = "alt-" + std::to_string(Next());
    m += "Content-Type: multipart/alternative; boundary=\"" + boundary +
         "\"\nUser-Agent: Lathe Mail 3.1\n\n" + Alternative(boundary);
  } else {
    m += "Content-Type: text/plain; charset=\"utf-8\"\n"
         "Content-Transfer-Encoding: 8bit\nUser-Agent: Lathe Mail 3.1\n\n" +
         RealText();
  }
  if (Next() % 8 == 0) {
    ToCrLf(m);
    ++Figures.crlf_messages;
  }
  return m;
}

// One article of a plain-text digest: `fields` are the header lines that
// its layout writes, a few more may follow; now and then the article
// keeps the CR LF line ends it came with.
std::string RealArticle(std::string fields, bool alternative) {
  if (Next() % 3 == 0)
    fields += "In-Reply-To: <r" + std::to_string(Next()) + "@example.com>\n";
  std::string a;
  if (alternative && Next() % 6 == 0) {
    const std::string boundary = "alt-" + std::to_string(Next());
    a = fields +
        "MIME-Version: 1.0\nContent-Type: multipart/alternative; "
        "boundary=\"" +
        boundary + "\"\n\n" + Alternative(boundary);
  } else {
    a = fields + "\n" + RealText();
  }
  if (Next() % 15 == 0) {
    ToCrLf(a);
    ++Figures.crlf_articles;
  }
  ++Figures.articles;
  return a;
}

// A digest's articles: their writers and subjects, drawn before the
// table of contents lists them.
struct CONTENTS {
  int count = 0;
  PERSON writers[40];
  std::string subjects[40];
};

CONTENTS Contents() {
  CONTENTS c;
  c.count = 10 + static_cast<int>(Next() % 31);
  for (int i = 0; i < c.count; ++i) {
    c.writers[i] = Person();
    c.subjects[i] = Subject();
  }
  return c;
}

// Ends a digest: sometimes all of it travelled with CR LF line ends.
std::string RealDigestEnd(std::string d) {
  if (Next() % 10 == 0) {
    ToCrLf(d);
    ++Figures.crlf_messages;
  }
  return d;
}

std::string RealClassicDigest(long n) {
  const CONTENTS c = Contents();
  std::string d = ClassicHead(n,
                              "List-Id: <info-widgets.lists.example.org>\n"
                              "Precedence: bulk\n");
  for (int i = 0; i < c.count; ++i) d += "  " + c.subjects[i] + "\n";
  d += "\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < c.count; ++i) {
    d += RealArticle("Date: " + Time() + "\nFrom: " + c.writers[i].name + " <" +
                         c.writers[i].address + ">\nSubject: " + c.subjects[i] +
                         "\nMessage-ID: <a" + std::to_string(n) + "." +
                         std::to_string(i) + "@example.com>\n",
                     false);
    d += "\n" + std::string(30, '-') + "\n\n";
  }
  return RealDigestEnd(d + ClassicEnd(n));
}

std::string RealListDigest(long n) {
  const CONTENTS c = Contents();
  std::string d = ListHead(n, true,
                           "List-Id: Gardeners <gardeners.lists.example.org>\n"
                           "Precedence: list\n");
  for (int i = 0; i < c.count; ++i) {
    d += "   " + std::to_string(i + 1) + ". " + c.subjects[i] + " (" +
         c.writers[i].name + ")\n";
  }
  d += "\n\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < c.count; ++i) {
    if (i > 0) d += "\n\n" + std::string(30, '-') + "\n\n";
    d += "Message: " + std::to_string(i + 1) + "\n";
    d +=
        RealArticle("Date: " + Time() + "\nFrom: " + c.writers[i].name + " <" +
                        c.writers[i].address +
                        ">\nTo: gardeners@lists.example.org\n"
                        "Subject: [Gardeners] " +
                        c.subjects[i] + "\nMessage-ID: <g" + std::to_string(n) +
                        "." + std::to_string(i) + "@example.com>\n",
                    false);
  }
  return RealDigestEnd(d + ListFooter(n));
}

std::string RealMimeDigest(long n) {
  const CONTENTS c = Contents();
  std::string d = MimeHead(n,
                           "List-Id: <info-widgets.lists.example.org>\n"
                           "Precedence: list\n");
  for (int i = 0; i < c.count; ++i) {
    d += "   " + std::to_string(i + 1) + ". " + c.subjects[i] + " (" +
         c.writers[i].name + ")\n";
  }
  d += MimeDigestPart(n);
  for (int i = 0; i < c.count; ++i) {
    d += MimeArticlePart(n);
    d += RealArticle("Date: " + Time() + "\nFrom: " + c.writers[i].name + " <" +
                         c.writers[i].address + ">\nSubject: " + c.subjects[i] +
                         "\nMessage-ID: <a" + std::to_string(n) + "." +
                         std::to_string(i) + "@example.com>\n",
                     true);
    d += "\n";
  }
  return RealDigestEnd(d + MimeFooter(n));
}

void PutFrame(std::FILE* out, const std::string& message) {
  std::uint32_t n = static_cast<std::uint32_t>(message.size());
  unsigned char length[4] = {
      static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
      static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  std::fwrite(length, 1, 4, out);
  std::fwrite(message.data(), 1, message.size(), out);
}

void PutMbox(std::FILE* out, const std::string& message, bool counted) {
  static const char FROM[] = "From digest@example.org Mon Dec 21 08:00:00 2026\n";
  std::fwrite(FROM, 1, sizeof FROM - 1, out);
  if (counted) {
    // Every message has a header block: the field goes at its end, with
    // the line end of the blank line behind it (LF or CR LF).
    const std::size_t lf = message.find("\n\n");
    const std::size_t crlf = message.find("\n\r\n");
    const bool cr = crlf < lf;
    const std::size_t blank = (cr ? crlf : lf) + 1;
    const std::size_t blank_size = cr ? 2 : 1;
    const std::string field =
        "Content-Length: " +
        std::to_string(message.size() - blank - blank_size) +
        (cr ? "\r\n" : "\n");
    std::fwrite(message.data(), 1, blank, out);
    std::fwrite(field.data(), 1, field.size(), out);
    std::fwrite(message.data() + blank, 1, message.size() - blank, out);
  } else {
    std::fwrite(message.data(), 1, message.size(), out);
  }
  std::fputc('\n', out);
}

// One file of cur/ per message, named as a Maildir names it, in order.
bool PutMaildir(const std::string& folder, long n, const std::string& message) {
  char name[64];
  std::snprintf(name, sizeof name, "/cur/%010ld.M0P1Q%ld.bench:2,S",
                1798156800L + n, n);
  std::FILE* out = std::fopen((folder + name).c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(message.data(), 1, message.size(), out);
  return std::fclose(out) == 0;
}

// Counts the lines of a message as written, those that begin with a dash
// and those longer than the splitter reads as one.
void CountLines(const std::string& message) {
  for (std::size_t at = 0; at < message.size();) {
    std::size_t end = message.find('\n', at);
    end = end == std::string::npos ? message.size() : end + 1;
    ++Figures.lines;
    if (message[at] == '-') ++Figures.dash_lines;
    if (end - at > 2049) ++Figures.long_lines;
    at = end;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string style = argc > 3 ? argv[3] : "classic";
  const std::string format = argc > 4 ? argv[4] : "soup";
  const bool real =
      style.size() > 5 && style.compare(style.size() - 5, 5, "-real") == 0;
  if (real) style.resize(style.size() - 5);
  if (argc < 3 || argc > 5 ||
      (style != "classic" && style != "vol-issue" && style != "mime") ||
      (format != "soup" && format != "mbox" && format != "mboxcl2" &&
       format != "maildir")) {
    std::fputs(
        "Usage: make_packet <megabytes> <out> "
        "[classic|vol-issue|mime][-real] "
        "[soup|mbox|mboxcl2|maildir]\n",
        stderr);
    return 1;
  }
  long long target = std::atoll(argv[1]) * 1024 * 1024;
  std::FILE* out = nullptr;
  if (format == "maildir") {
    const std::string folder = argv[2];
    for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
      if (mkdir((folder + sub).c_str(), 0755) != 0) {
        std::perror((folder + sub).c_str());
        return 1;
      }
    }
  } else {
    out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
  }
  long long written = 0;
  for (long n = 1; written < target; ++n) {
    // Real mail has no rhythm: there an ordinary mail is drawn.
    const bool mail = real ? Next() % 3 == 0 : n % 3 == 0;
    std::string message;
    if (mail) {
      message = real ? RealMail(n) : Mail(n);
    } else if (style == "classic") {
      message = real ? RealClassicDigest(n) : ClassicDigest(n);
    } else if (style == "vol-issue") {
      message = real ? RealListDigest(n) : ListDigest(n);
    } else {
      message = real ? RealMimeDigest(n) : MimeDigest(n);
    }
    ++(mail ? Figures.mails : Figures.digests);
    CountLines(message);
    if (format == "soup") PutFrame(out, message);
    if (format == "mbox" || format == "mboxcl2")
      PutMbox(out, message, format == "mboxcl2");
    if (format == "maildir" && !PutMaildir(argv[2], n, message)) {
      std::perror(argv[2]);
      return 1;
    }
    written += 4 + static_cast<long long>(message.size());
  }
  const FIGURES& f = Figures;
  std::fprintf(stderr,
               "%s: %ld digests of %ld articles, %ld ordinary mails; "
               "%ld lines, %.1f%% begin with a dash, %ld longer than 2049 "
               "bytes; CR LF: %ld messages, %ld articles\n",
               argv[2], f.digests, f.articles, f.mails, f.lines,
               100.0 * static_cast<double>(f.dash_lines) /
                   static_cast<double>(f.lines > 0 ? f.lines : 1),
               f.long_lines, f.crlf_messages, f.crlf_articles);
  return out == nullptr || std::fclose(out) == 0 ? 0 : 1;
}
