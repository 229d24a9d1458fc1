// Writes a deterministic SOUP packet of ordinary mails and digests, for
// measuring the splitter on big input:
//   make_packet <megabytes> <out> [classic|vol-issue|mime]
//               [soup|mbox|mboxcl2|maildir]
// The same messages also as an mbox file (each behind a From line, a blank
// line behind it), the same with a Content-Length field in each header
// block that gives the length of its text (mboxcl2), or as a Maildir (each
// a file of cur/).
// Every third message is an ordinary mail; the others are digests of 10 to
// 40 articles of 5 to 60 lines: classic ones (each article behind a line of
// 30 dashes), those of list managers ("Gardeners Digest, Vol N, Issue M",
// each article behind 30 dashes and a "Message: N" line, and a footer), or
// the classic digests' articles as MIME digests of the kind list managers
// send, for examples/mime.cfg.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::string ClassicDigest(long n) {
  std::string d =
      "From: info-widgets-request@lists.example.org\n"
      "To: info-widgets@lists.example.org\n"
      "Subject: Info-Widgets Digest V9 #" +
      std::to_string(n) +
      "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\n"
      "Message-Id: <digest.v9n" +
      std::to_string(n) + "@lists.example.org>\n\nToday's Topics:\n\n";
  int articles = 10 + static_cast<int>(Next() % 31);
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
  d += "End of Info-Widgets Digest V9 #" + std::to_string(n) + "\n" +
       std::string(40, '*') + "\n";
  return d;
}

std::string ListDigest(long n) {
  std::string d =
      "From: gardeners-request@lists.example.org\n"
      "Subject: Gardeners Digest, Vol 12, Issue " +
      std::to_string(n) +
      "\nTo: gardeners@lists.example.org\n"
      "Date: Tue, 22 Dec 2026 12:00:02 +0000\n"
      "Message-ID: <mailman." +
      std::to_string(n) +
      ".gardeners@lists.example.org>\n"
      "Content-Type: text/plain; charset=\"us-ascii\"\n\n"
      "Send Gardeners mailing list submissions to\n"
      "\tgardeners@lists.example.org\n\nToday's Topics:\n\n";
  int articles = 10 + static_cast<int>(Next() % 31);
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
  d += "\n\n" + std::string(30, '-') +
       "\n\nSubject: Digest Footer\n\n"
       "_______________________________________________\n"
       "Gardeners mailing list\n\n\n" +
       std::string(30, '-') + "\n\nEnd of Gardeners Digest, Vol 12, Issue " +
       std::to_string(n) + "\n" + std::string(40, '*') + "\n";
  return d;
}

// The same articles as ClassicDigest(n), from the same numbers, as the
// message/rfc822 parts of a multipart/digest inside a multipart/mixed with
// a table of contents and a footer.
std::string MimeDigest(long n) {
  const std::string outer = "===============" + std::to_string(n) + "0==";
  const std::string inner = "===============" + std::to_string(n) + "1==";
  std::string d =
      "From: info-widgets-request@lists.example.org\n"
      "To: info-widgets@lists.example.org\n"
      "Subject: Info-Widgets Digest, Vol 9, Issue " +
      std::to_string(n) +
      "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\n"
      "Message-Id: <digest.v9n" +
      std::to_string(n) +
      "@lists.example.org>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"" +
      outer + "\"\n\n--" + outer +
      "\nContent-Type: text/plain; charset=\"us-ascii\"\n"
      "Content-Description: Today's Topics\n\nToday's Topics:\n\n";
  int articles = 10 + static_cast<int>(Next() % 31);
  for (int i = 0; i < articles; ++i) {
    d += "  Topic number " + std::to_string(i + 1) + "\n";
  }
  d += "\n--" + outer + "\nContent-Type: multipart/digest; boundary=\"" +
       inner + "\"\nMIME-Version: 1.0\n\n";
  for (int i = 0; i < articles; ++i) {
    d += "--" + inner +
         "\nContent-Type: message/rfc822\nMIME-Version: 1.0\n\n"
         "Date: Mon, 21 Dec 2026 10:11:12 +0000\nFrom: writer" +
         std::to_string(Next() % 500) + "@example.com\nSubject: Topic number " +
         std::to_string(i + 1) + "\nMessage-ID: <a" + std::to_string(n) + "." +
         std::to_string(i) + "@example.com>\n\n";
    AddParagraphs(d, 5 + static_cast<int>(Next() % 56));
    d += "\n";
  }
  d += "--" + inner + "--\n\n--" + outer +
       "\nContent-Type: text/plain; charset=\"us-ascii\"\n"
       "Content-Description: Digest Footer\n\n"
       "Info-Widgets mailing list\ninfo-widgets@lists.example.org\n\n--" +
       outer + "--\n";
  return d;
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
    // Every message has a header block: the field goes at its end.
    const std::size_t blank = message.find("\n\n") + 1;
    const std::string field = "Content-Length: " +
                              std::to_string(message.size() - blank - 1) +
                              "\n";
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

}  // namespace

int main(int argc, char** argv) {
  const std::string style = argc > 3 ? argv[3] : "classic";
  const std::string format = argc > 4 ? argv[4] : "soup";
  if (argc < 3 || argc > 5 ||
      (style != "classic" && style != "vol-issue" && style != "mime") ||
      (format != "soup" && format != "mbox" && format != "mboxcl2" &&
       format != "maildir")) {
    std::fputs("Usage: make_packet <megabytes> <out> [classic|vol-issue|mime] "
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
    std::string message = n % 3 == 0             ? Mail(n)
                          : style == "classic"   ? ClassicDigest(n)
                          : style == "vol-issue" ? ListDigest(n)
                                                 : MimeDigest(n);
    if (format == "soup") PutFrame(out, message);
    if (format == "mbox" || format == "mboxcl2")
      PutMbox(out, message, format == "mboxcl2");
    if (format == "maildir" && !PutMaildir(argv[2], n, message)) {
      std::perror(argv[2]);
      return 1;
    }
    written += 4 + static_cast<long long>(message.size());
  }
  return out == nullptr || std::fclose(out) == 0 ? 0 : 1;
}
