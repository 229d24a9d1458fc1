#include "split_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "files.h"
#include "line_reader.h"
#include "news_entry.h"
#include "phases.h"
#include "rnews.h"
#include "run.h"
#include "write.h"

namespace vortle {
namespace fuzz {
namespace {

// The newsgroup of every configuration. It holds no 'N', so the text
// "NewsGroups: <group>\nMessage-Id: <" cannot overlap itself, and its first
// occurrence in an entry is the one the writer put there.
constexpr const char* GROUP = "fuzz.digest";

struct CONFIGURATION {
  const char* Name;
  const char* Text;   // the configuration file
  INPUT_TYPE Packet;  // the frame byte order when the input is a packet
  bool Mime = false;  // cuts by MIME structure: one of MIME_CONFIGURATIONS
};

// The fixed configurations every input is split with.
const CONFIGURATION Configurations[] = {
    // Articles between lines of 30 dashes.
    {"30 dashes",
     "FindHeader=Subject:\nFindDigest=digest\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^-{30}$\nArticleBreak=^-{30}$\n",
     SOUP},
    // The bundled classic configuration: a break over several lines, with an
    // end marker inside it or behind a trailer line.
    {"classic",
     "FindHeader=Subject:\nFindDigest=Digest\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^-{70}$\n"
     "ArticleBreak=^-{30}$$*(\\e.|End of .*Digest.*$\\e)\n",
     SOUP},
    // Markers both ways round: a start marker behind a closing line, and an
    // end marker in front of a start marker, which makes MsgEnd pass
    // MsgNext. Every message with a Subject line is a digest.
    {"markers",
     "FindHeader=Subject:\nFindDigest=^\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^=+$|^$$\n"
     "ArticleBreak=^Bye\\.$\\s^-+$|^$-{5}$$\\eFrom:|\\e%+\\s$\n",
     YARN},
    // Breaks that can match empty text, or end before the article begins.
    {"empty breaks",
     "FindHeader=Subject:\nFindDigest=.\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^x*$\nArticleBreak=x*|\\e-+\n",
     SOUP},
    // MIME structure, and 30 dashes for a digest that has none or a broken
    // one. Every message with a Subject line is a digest. SOUP, as
    // mime_fuzz frames its packets.
    {"mime",
     "FindHeader=Subject:\nFindDigest=^\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^-{30}$\nArticleBreak=^-{30}$\nSplit=mime\n",
     SOUP, true},
    // MIME structure, with the bundled configuration's breaks behind it.
    {"mime, bundled breaks",
     "FindHeader=Subject:\nFindDigest=^\nNewsGroup=fuzz.digest\n"
     "FirstArticleBreak=^Content-Type: message/rfc822.*$(.+$)*[[:space:]]$\n"
     "ArticleBreak=^--=+\\w+=*(--$$*--=+\\w+=*$\\e.|$(.+$)*$\\e.)\n"
     "Split=mime\n",
     SOUP, true},
};
constexpr std::size_t CONFIGURATION_COUNT =
    sizeof Configurations / sizeof Configurations[0];

// Where reports go: the standard error stream, which the splitter's
// progress text does not reach.
std::FILE* Report = stderr;

[[noreturn]] void Fail(const char* configuration, const std::string& what) {
  std::fprintf(Report, "split_check: configuration \"%s\": %s\n", configuration,
               what.c_str());
  std::fflush(Report);
  std::abort();
}

}  // namespace

int MemoryFile(const char* name, std::string_view bytes) {
  int fd = memfd_create(name, 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) !=
                            static_cast<ssize_t>(bytes.size())) {
    std::perror("write");
    std::abort();
  }
  return fd;
}

bool LoadConfigurationText(std::string_view config) {
  int fd = MemoryFile("cfg", config);
  std::array<char, 64> path;
  std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  Run = RunState{};
  Run.IniFile = path.data();
  const bool loaded = !LoadConfiguration().Failed();
  close(fd);
  Run.IniFile = "";
  return loaded;
}

namespace {

// The run state right after each configuration was loaded and compiled.
struct LOADED {
  std::array<RunState, CONFIGURATION_COUNT> States;
};

LOADED& Loaded() {
  static LOADED* loaded = [] {
    // The progress text of every entry would drown the fuzzer's own output.
    ProgressStream = std::fopen("/dev/null", "w");
    if (ProgressStream == nullptr) std::abort();
    auto* l = new LOADED;
    for (std::size_t i = 0; i < CONFIGURATION_COUNT; ++i) {
      if (!LoadConfigurationText(Configurations[i].Text)) std::abort();
      l->States[i] = Run;
    }
    return l;
  }();
  return *loaded;
}

// The messages of a packet, framed independently of the splitter: each
// behind its 4-byte length, and cut at the end of the input.
std::vector<std::string_view> Frames(std::string_view input, INPUT_TYPE type) {
  std::vector<std::string_view> frames;
  std::size_t at = 0;
  while (input.size() - at >= 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(input.data() + at);
    const std::uint64_t length =
        type == YARN ? std::uint64_t{b[3]} << 24 | std::uint64_t{b[2]} << 16 |
                           std::uint64_t{b[1]} << 8 | b[0]
                     : std::uint64_t{b[0]} << 24 | std::uint64_t{b[1]} << 16 |
                           std::uint64_t{b[2]} << 8 | b[3];
    at += 4;
    const std::uint64_t left = input.size() - at;
    frames.push_back(input.substr(at, length < left ? length : left));
    if (length >= left) break;
    at += static_cast<std::size_t>(length);
  }
  return frames;
}

std::string Counter(std::size_t n) {
  std::array<char, 24> digits;
  std::snprintf(digits.data(), digits.size(), "%03zu", n);
  return digits.data();
}

// A body is whole lines as the line reader returns them from the article's
// first byte on (each up to its LF, or a piece of LINE_SIZE - 1 bytes), and
// its first line is not blank: blank lines before an article belong to none.
// Only a body that ends where the input ends (`at_end`) may end inside a
// line: a last line without LF is kept where the data ends.
void CheckLines(const char* name, const std::string& where,
                std::string_view body, bool at_end) {
  bool first = true;
  while (!body.empty()) {
    std::size_t line = body.find('\n');
    line = line == std::string_view::npos ? body.size() : line + 1;
    if (line > LINE_SIZE - 1) line = LINE_SIZE - 1;
    if (line == body.size() && body.back() != '\n' && line != LINE_SIZE - 1 &&
        !at_end)
      Fail(name, where + "the body ends inside a line");
    if (first) {
      // What the splitter sees of a line ends at its first NUL.
      const std::string_view seen =
          body.substr(0, line).substr(0, body.substr(0, line).find('\0'));
      bool blank = true;
      for (char c : seen)
        blank = blank && IsWhite(static_cast<unsigned char>(c));
      if (blank) Fail(name, where + "the body begins with a blank line");
      first = false;
    }
    body.remove_prefix(line);
  }
}

// Checks one entry: the digest lines, the newsgroup line, the id line with
// the entry's number, then a body that lies whole inside one digest, not
// before the digest of the entry before. `digest` advances to that digest.
void CheckEntry(const char* name, const std::string& entry, std::size_t number,
                std::string_view input,
                const std::vector<std::string_view>& digests,
                std::size_t& digest) {
  const std::string where = "entry " + std::to_string(number) + ": ";
  const std::string marker =
      std::string("NewsGroups: ") + GROUP + "\nMessage-Id: <" + Counter(number);
  const std::size_t at = entry.find(marker);
  if (at == std::string::npos) Fail(name, where + "no newsgroup and id lines");
  const std::string_view head(entry.data(), at);
  if (!head.empty() && head.rfind("X-Digest-Subject:", 0) != 0 &&
      head.rfind("X-Digest-Date:", 0) != 0)
    Fail(name,
         where + "text in front of the newsgroup line is no X-Digest line");
  if (head.size() > DIGEST_LINE_SIZE - 1)
    Fail(name, where + "the X-Digest lines are longer than their buffer");

  const std::size_t id = at + marker.size();
  const std::size_t close = entry.find('>', id);
  if (close == std::string::npos || close + 1 >= entry.size() ||
      entry[close + 1] != '\n')
    Fail(name, where + "the id line does not end in \">\\n\"");
  if (entry.find_first_of(std::string_view("<> \t\n\r\f", 7), id) < close)
    Fail(name, where + "the message id holds a byte that ends an id");

  const std::string_view body(entry.data() + close + 2,
                              entry.size() - close - 2);
  // A body can only end inside a line as the tail of the input's last data.
  const bool at_end = !digests.empty() &&
                      digests.back().data() + digests.back().size() ==
                          input.data() + input.size() &&
                      input.ends_with(body);
  CheckLines(name, where, body, at_end);
  for (std::size_t d = digest; d < digests.size(); ++d) {
    if (digests[d].find(body) != std::string_view::npos) {
      digest = d;
      return;
    }
  }
  Fail(name, where + "the body (" + std::to_string(body.size()) +
                 " bytes) is no piece of one digest of the input");
}

// Checks one news-server entry (-N) as a server judges it: a header block
// of "name: value" (or "name:" and a tab) and continuation lines, each
// ended by a LF alone, closed by a blank line, without a NUL, with each of
// the six fields that a server takes once exactly once and not blank, its
// continuation lines counted, and a valid id.
void CheckServerEntry(const char* name, const std::string& entry,
                      std::size_t number) {
  const std::string where = "server entry " + std::to_string(number) + ": ";
  const std::size_t blank = entry.find("\n\n");
  if (blank == std::string::npos) Fail(name, where + "no blank line");
  const std::string_view header(entry.data(), blank + 1);
  if (header.find('\0') != std::string_view::npos)
    Fail(name, where + "a NUL in the header block");
  static const char* const Fields[] = {"path", "newsgroups", "message-id",
                                       "from", "subject",    "date"};
  int seen[6] = {};
  // The field being read: which of the six (-1 for another), and its value
  // so far, its continuation lines joined.
  int field = -1;
  std::string value;
  auto close_field = [&] {
    if (field < 0) return;
    while (!value.empty() && IsWhite(static_cast<unsigned char>(value.back())))
      value.pop_back();
    std::size_t first = 0;
    while (first < value.size() &&
           IsWhite(static_cast<unsigned char>(value[first])))
      ++first;
    value.erase(0, first);
    if (value.empty()) Fail(name, where + "an empty " + Fields[field]);
    if (field == 2 && !IsValidMessageId(value.data(), value.size()))
      Fail(name, where + "an id servers refuse: " + value);
    field = -1;
  };
  for (std::size_t at = 0; at < header.size();) {
    const std::size_t end = header.find('\n', at);
    const std::string_view line = header.substr(at, end - at);
    if (!line.empty() && line.back() == '\r')
      Fail(name, where + "a header line ends in CR LF");
    if (line.empty() || line[0] == ' ' || line[0] == '\t') {
      if (at == 0 || line.find_first_not_of(" \t") == std::string_view::npos)
        Fail(name, where + "a continuation line out of place");
      value += line;
    } else {
      close_field();
      // A name, a colon, and a blank (a space or a tab) behind it.
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos ||
          colon + 1 >= line.size() ||
          (line[colon + 1] != ' ' && line[colon + 1] != '\t'))
        Fail(name, where + "no \"name: \" header line: " + std::string(line));
      for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 33 || c > 126) Fail(name, where + "a bad field name");
      }
      std::string lower;
      for (std::size_t i = 0; i < colon; ++i)
        lower +=
            static_cast<char>(AsciiLower(static_cast<unsigned char>(line[i])));
      for (int f = 0; f < 6; ++f) {
        if (lower != Fields[f]) continue;
        ++seen[f];
        field = f;
        value.assign(line.substr(colon + 1));
      }
    }
    at = end + 1;
  }
  close_field();
  for (int f = 0; f < 6; ++f) {
    if (seen[f] != 1)
      Fail(name, where + std::to_string(seen[f]) + " times " + Fields[f]);
  }
}

}  // namespace

std::string Walk(const char* name, const RunState& state, int fd,
                 INPUT_TYPE type, ENTRY_KIND kind) {
  Run = state;
  Run.InputType = type;
  Run.Entries = kind;
  ChooseWays();
  Input.Attach(fd);
  // The writer writes to the descriptor: an in-memory file.
  Output = fdopen(MemoryFile("batch", ""), "w+");
  if (Output == nullptr) std::abort();
  const FAILURE failure = SplitInput();
  if (failure.Kind == WRITE_FAILED) Fail(name, "write error");
  if (failure.Failed()) Fail(name, "the walk failed");
  std::string batch(static_cast<std::size_t>(lseek(fileno(Output), 0, SEEK_END)),
                    '\0');
  if (pread(fileno(Output), batch.data(), batch.size(), 0) !=
      static_cast<ssize_t>(batch.size()))
    std::abort();
  std::fclose(Output);
  Output = nullptr;
  if (Input.Failed()) Fail(name, "read error on an in-memory input");
  return batch;
}

void SplitAndCheck(const std::uint8_t* data, std::size_t size, bool text,
                   CONFIGURATION_SET set) {
  LOADED& loaded = Loaded();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int fd = MemoryFile("input", input);

  for (std::size_t c = 0; c < CONFIGURATION_COUNT; ++c) {
    const CONFIGURATION& config = Configurations[c];
    if (set == MIME_CONFIGURATIONS && !config.Mime) continue;
    const INPUT_TYPE type = text ? TEXT : config.Packet;
    const std::string batch =
        Walk(config.Name, loaded.States[c], fd, type, READER_ENTRIES);
    const testing::RnewsBatch parsed = testing::ParseRnews(batch);
    if (!parsed.failure.empty())
      Fail(config.Name, "bad batch: " + parsed.failure);
    if (static_cast<std::size_t>(Run.MsgCounter) != parsed.entries.size())
      Fail(config.Name, "the counter disagrees with the entries written");

    const std::vector<std::string_view> digests =
        text ? std::vector<std::string_view>{input}
             : Frames(input, Run.InputType);
    std::size_t digest = 0;
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
      CheckEntry(config.Name, parsed.entries[i], i + 1, input, digests, digest);
    }

    // The same articles as news-server entries.
    const testing::RnewsBatch server = testing::ParseRnews(
        Walk(config.Name, loaded.States[c], fd, type, SERVER_ENTRIES));
    if (!server.failure.empty())
      Fail(config.Name, "bad server batch: " + server.failure);
    if (server.entries.size() != parsed.entries.size())
      Fail(config.Name, "not one server entry for each article");
    for (std::size_t i = 0; i < server.entries.size(); ++i)
      CheckServerEntry(config.Name, server.entries[i], i + 1);
  }
  close(fd);
}

}  // namespace fuzz
}  // namespace vortle
