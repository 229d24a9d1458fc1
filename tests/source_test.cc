// The message sources of mail containers: mbox files (each variant),
// Maildir and MH folders, gzip'd, xz'd and zstd'd files. The containers
// are made by Python's mailbox module (tests/mail_writer.py), a writer that
// is not this program (the zstd command compresses the .zst files), and each must give byte for byte the batch of a packet of
// the same messages. What the variants do on their own (quoting,
// Content-Length, From lines), folders that are empty or hold a message
// that cannot be read, inputs that are not what their letter says and
// damaged compressed files have tests of their own, in the program's
// process and through the built program.

#include "source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "rnews.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::Packet;
using testing::ParseRnews;
using testing::Progress;
using testing::RunCommand;
using testing::RunResult;
using testing::RunVortle;
using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;
using testing::Stdin;

const std::string SourceDir = VORTLE_SOURCE_DIR;
const std::string Writer = SourceDir + "/tests/mail_writer.py";

std::string Example(const std::string& name) {
  return ScratchDir::ReadFile(SourceDir + "/examples/" + name);
}

// A mail that no bundled configuration takes for a digest.
std::string Ordinary(int n) {
  return "From: someone" + std::to_string(n) +
         "@example.net\nSubject: Lunch on day " + std::to_string(n) +
         "\nMessage-Id: <lunch" + std::to_string(n) +
         "@example.net>\n\nShall we meet at noon?\n\n-- \nSomeone\n";
}

// A classic digest whose articles hold lines that begin with "From ",
// behind a blank line and not, and quoted ones.
const std::string FromDigest =
    "From: list-request@example.org\n"
    "Subject: Info-Gears Digest V1 #7\n"
    "Date: Tue, 22 Dec 2026 08:00:00 +0000\n"
    "Message-Id: <gears.v1n7@example.org>\n"
    "\n"
    "Today's Topics: two\n" +
    std::string(70, '-') +
    "\n\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "From: Ann <ann@example.net>\n"
    "Subject: Gear ratios\n"
    "\n"
    "From the manual:\n"
    "\n"
    "From now on, three to one.\n"
    ">From a quoted line\n"
    ">>From a line quoted twice\n"
    "\n" +
    std::string(30, '-') +
    "\n\n"
    "Date: Mon, 21 Dec 2026 10:00:00 +0000\n"
    "From: Bob <bob@example.net>\n"
    "Subject: Re: Gear ratios\n"
    "\n"
    "Agreed.\n"
    "\n" +
    std::string(30, '-') +
    "\n\n"
    "End of Info-Gears Digest V1 #7\n"
    "******************************\n";

// Mixed mail: ordinary mails between the digests of three layouts.
std::vector<std::string> MixedMail() {
  return {Ordinary(1), Example("info-widgets.txt"), Ordinary(2),
          Example("birdwatch-digest.txt"), Example("gardeners-digest.txt"),
          Ordinary(3)};
}

// The same with the digest whose lines begin with "From ": for the
// containers that keep such lines as they are.
std::vector<std::string> MailWithFromLines() {
  std::vector<std::string> mail = MixedMail();
  mail.insert(mail.begin() + 2, FromDigest);
  return mail;
}

// Writes `messages` with tests/mail_writer.py as `kind` at dir/`name`;
// returns what the writer printed. Fails without python3: never skipped.
std::string WriteMailbox(const ScratchDir& dir, const std::string& kind,
                         const std::string& name,
                         const std::vector<std::string>& messages) {
  std::vector<std::string> args = {Writer, kind, dir.Path(name)};
  for (std::size_t i = 0; i < messages.size(); ++i)
    args.push_back(dir.Write("m" + std::to_string(i), messages[i]));
  RunResult r = RunCommand(dir, "python3", args, dir.Path(""));
  EXPECT_EQ(0, r.status) << "python3 " << kind << ": " << r.err;
  return r.out;
}

// The splitter run in this process on the input at `path` (a file or a
// folder), as SplitInProcess runs it on bytes.
SplitResult SplitPath(const ScratchDir& dir, const std::string& config,
                      const std::string& path,
                      const std::vector<std::string>& options) {
  // SplitInProcess writes its input into dir/in; a link there names the
  // container instead, file or folder.
  const std::string in = dir.Path("in");
  std::filesystem::remove_all(in);
  std::filesystem::create_symlink(path, in);
  Run = RunState{};
  const std::string cfg = dir.Write("cfg", config);
  const std::string out = dir.Path("out");
  Run.IniFile = cfg.c_str();
  Run.InFile = in.c_str();
  Run.OutFile = out.c_str();
  for (const std::string& option : options) {
    if (option == "-B") Run.InputType = MBOX;
    if (option == "-R") Run.InputType = MBOXRD;
    if (option == "-C") Run.InputType = MBOXCL2;
    if (option == "-F") Run.InputType = FOLDER;
    if (option == "-T") Run.InputType = TEXT;
    if (option == "-N") Run.Entries = SERVER_ENTRIES;
    if (option == "--fixed-time") Run.FixedNow = 1798156800;
    if (option == "--small-buffer")
      Input.SetCapacity(INPUT_STREAM::MIN_CAPACITY, 61);
  }
  SplitResult result;
  char* progress = nullptr;
  std::size_t progress_size = 0;
  ProgressStream = open_memstream(&progress, &progress_size);
  result.failure = RunPhases();
  result.read_error = Input.Failed();
  if (Output != nullptr) {
    Run.Sink->Flush();
    std::fclose(Output);
    Output = nullptr;
  }
  Input.Close();
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
  std::fclose(ProgressStream);
  ProgressStream = stderr;
  result.progress.assign(progress, progress_size);
  std::free(progress);
  result.batch = dir.Read("out");
  Run.IniFile = Run.InFile = Run.OutFile = "";
  return result;
}

// The batch of a SOUP packet of `messages`: what every container of the
// same messages must give.
std::string PacketBatch(const std::string& config,
                        const std::vector<std::string>& messages,
                        const std::vector<std::string>& options) {
  ScratchDir dir;
  SplitResult r = SplitInProcess(dir, config, Packet(messages), options);
  EXPECT_FALSE(r.failure.Failed());
  return r.batch;
}

struct ContainerCase {
  const char* name;
  const char* kind;  // for mail_writer.py
  bool from_lines;   // the mail holds the digest with "From " lines
  std::vector<std::string> options;
};

const ContainerCase ContainerCases[] = {
    // mbox, told by "From " at its first byte, or named
    {"mbox", "mbox", false, {}},
    {"mbox -B", "mbox", false, {"-B"}},
    {"mbox -B, small buffer", "mbox", false, {"-B", "--small-buffer"}},
    // the variants that give back every byte of the lines "From " begins
    {"mboxrd -R", "mboxrd", true, {"-R"}},
    {"mboxrd -R, small buffer", "mboxrd", true, {"-R", "--small-buffer"}},
    {"mboxcl2 -C", "mboxcl2", true, {"-C"}},
    // compressed, told by the magic number; the mbox inside by its "From "
    {"gzip'd mbox", "mbox.gz", false, {}},
    {"gzip'd mbox -B", "mbox.gz", false, {"-B"}},
    {"xz'd mbox", "mbox.xz", false, {}},
    {"zstd'd mbox", "mbox.zst", false, {}},
    {"zstd'd mbox -B", "mbox.zst", false, {"-B"}},
    // folders, told by their shape, or named
    {"Maildir", "maildir", true, {}},
    {"Maildir -F", "maildir", true, {"-F"}},
    {"Maildir -F, small buffer", "maildir", true, {"-F", "--small-buffer"}},
    {"MH", "mh", true, {}},
    {"MH -F", "mh", true, {"-F"}},
};

const char* const Configs[] = {"classic.cfg", "mime.cfg", "vol-issue.cfg"};

TEST(Containers, GiveThePacketsBatch) {
  for (const ContainerCase& t : ContainerCases) {
    std::vector<std::string> mail =
        t.from_lines ? MailWithFromLines() : MixedMail();
    ScratchDir dir;
    const std::string printed = WriteMailbox(dir, t.kind, "box", mail);
    if (std::string(t.kind) == "maildir") {
      // The messages in the order of their files' names.
      std::vector<std::string> ordered;
      std::size_t from = 0;
      for (std::size_t end; (end = printed.find('\n', from)) != printed.npos;
           from = end + 1)
        ordered.push_back(mail[std::stoul(printed.substr(from, end - from))]);
      ASSERT_EQ(mail.size(), ordered.size());
      mail = ordered;
    }
    for (const char* config : Configs) {
      for (bool server : {false, true}) {
        SCOPED_TRACE(std::string(t.name) + ", " + config +
                     (server ? ", -N" : ""));
        std::vector<std::string> options = t.options;
        options.push_back("--fixed-time");
        if (server) options.push_back("-N");
        const std::string want =
            PacketBatch(Example(config), mail, {"--fixed-time", server ? "-N" : ""});
        // Each configuration takes its digest's articles, and only them.
        ASSERT_LE(3u, ParseRnews(want).entries.size());
        SplitResult got =
            SplitPath(dir, Example(config), dir.Path("box"), options);
        EXPECT_FALSE(got.failure.Failed()) << got.failure.Kind;
        EXPECT_TRUE(SameBytes(want, got.batch));
      }
    }
  }
}

// The classic digest with "From " lines, as what the letter reads it as.
TEST(Containers, QuotingAsEachVariantReadsIt) {
  const std::string config = Example("classic.cfg");
  // Quoted once by mailbox.mbox, and never unquoted by the default reading.
  std::string once = FromDigest;
  for (const char* line : {"\nFrom the manual", "\nFrom now on"}) {
    once.replace(once.find(line), 1, "\n>");
  }
  ScratchDir dir;
  WriteMailbox(dir, "mbox", "mbox", {Ordinary(1), FromDigest});
  WriteMailbox(dir, "mboxrd", "mboxrd", {Ordinary(1), FromDigest});
  struct Row {
    const char* name;
    const char* file;
    const char* letter;
    std::string delivered;  // the digest the articles come from
  };
  const Row rows[] = {
      {"mbox, every byte kept", "mbox", "-B", once},
      {"mboxrd, one > taken off", "mboxrd", "-R", FromDigest},
      // An mbox written without the extra quotes, read as mboxrd: the
      // quoted lines lose one > that the writer never put there.
      {"mbox read as mboxrd", "mbox", "-R", [&] {
         std::string text = FromDigest;
         text.replace(text.find("\n>From a quoted"), 2, "\n");
         text.replace(text.find("\n>>From a line"), 3, "\n>");
         return text;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string want = PacketBatch(config, {Ordinary(1), row.delivered}, {});
    ASSERT_EQ(2u, ParseRnews(want).entries.size());
    SplitResult got = SplitPath(dir, config, dir.Path(row.file), {row.letter});
    EXPECT_FALSE(got.failure.Failed());
    EXPECT_TRUE(SameBytes(want, got.batch));
  }
}

// mbox files written here byte by byte, each against the packet of the
// messages it must yield.
struct MboxCase {
  const char* name;
  std::string mbox;
  std::vector<std::string> messages;
  const char* letter;
  std::string warning;  // on the progress stream, behind the progress text
};

const std::string Digest = Example("info-widgets.txt");

std::vector<MboxCase> MboxCases() {
  const std::string sep = "From list@example.org Mon Dec 21 08:00:00 2026\n";
  // A digest with a From line that ends its article's paragraph, not behind
  // a blank line.
  std::string inside = Digest;
  inside.replace(inside.find("Alice\n"), 6, "Alice\nFrom the shop\n");
  // The same behind a blank line, unquoted: a new message begins there.
  std::string split = Digest;
  const std::size_t at = split.find("Alice\n") + 6;
  const std::string cut = split.substr(0, at);
  std::string rest = "From the shop\n" + split.substr(at);
  std::string rest_message = rest.substr(rest.find('\n') + 1);
  // A line of more than 2049 bytes whose second piece begins with "From ".
  std::string long_line = Digest;
  long_line.replace(long_line.find("Alice\n"), 6,
                    "Alice\n\n" + std::string(2049, 'x') + "From x\n");
  const std::string body = Digest.substr(Digest.find("\n\n") + 2);
  const std::string head = Digest.substr(0, Digest.find("\n\n") + 1);
  auto counted = [&](long long count) {
    return head + "Content-Length: " + std::to_string(count) + "\n\n" + body;
  };
  std::string cl_from = counted(static_cast<long long>(body.size()) + 15);
  cl_from.insert(cl_from.size(), "\nFrom the shop\n");
  const std::string cl_wrong = counted(12);
  return {
      // separators
      {"two messages", sep + Ordinary(1) + "\n" + sep + Digest + "\n",
       {Ordinary(1), Digest}, "-B", ""},
      {"From - lines of mail clients", "From - Mon Dec 21 08:00:00 2026\n" +
           Ordinary(1) + "\nFrom - Mon Dec 21 08:00:01 2026\n" + Digest + "\n",
       {Ordinary(1), Digest}, "-B", ""},
      {"a blank line of CR LF in front of a From line",
       sep + Ordinary(1) + "\r\n" + sep + Digest,
       {Ordinary(1), Digest}, "-B", ""},
      {"no blank line behind the last message", sep + Digest,
       {Digest}, "-B", ""},
      {"an empty message", sep + "\n" + sep + Digest + "\n", {"", Digest},
       "-B", ""},
      {"a From line not behind a blank line", sep + inside + "\n",
       {inside}, "-B", ""},
      {"an unquoted From line behind a blank line",
       sep + cut + "\n" + rest + "\n", {cut, rest_message}, "-B", ""},
      {"a long line's piece that begins with From", sep + long_line + "\n",
       {long_line}, "-B", ""},
      {"an empty file", "", {}, "-B", ""},
      // Content-Length
      {"a Content-Length that agrees, a From line in the text",
       sep + Ordinary(1) + "\n" + sep + cl_from + "\n",
       {Ordinary(1), cl_from}, "-C", ""},
      {"a Content-Length that agrees at the end", sep + counted(
           static_cast<long long>(body.size())),
       {counted(static_cast<long long>(body.size()))}, "-C", ""},
      {"a Content-Length that disagrees",
       sep + Ordinary(1) + "\n" + sep + cl_wrong + "\n",
       {Ordinary(1), cl_wrong}, "-C",
       "Warning: the Content-Length of the message at byte " +
           std::to_string(sep.size() + Ordinary(1).size() + 1) +
           " does not end it at a \"From \" line; the next one ends it.\n"},
      {"a Content-Length past the end",
       sep + counted(static_cast<long long>(body.size()) + 1),
       {counted(static_cast<long long>(body.size()) + 1)}, "-C",
       "Warning: the Content-Length of the message at byte 0 does not end "
       "it at a \"From \" line; the next one ends it.\n"},
  };
}

TEST(Mbox, MessagesAsTheFromLinesSay) {
  const std::string config = Example("classic.cfg");
  for (const MboxCase& t : MboxCases()) {
    for (const char* buffer : {"", "--small-buffer"}) {
      SCOPED_TRACE(std::string(t.name) + " " + buffer);
      ScratchDir dir;
      const std::string want = PacketBatch(config, t.messages, {});
      SplitResult named = SplitPath(dir, config, dir.Write("box", t.mbox),
                                    {t.letter, buffer});
      EXPECT_FALSE(named.failure.Failed());
      EXPECT_TRUE(SameBytes(want, named.batch));
      // A warning comes before the entries of its message.
      EXPECT_EQ(t.warning + Progress(ParseRnews(want).entries.size()),
                named.progress);
    }
  }
}

// The quick search for the next From line against the plain reading, line
// by line (MboxByLinesSource and its siblings), on mboxes made at random
// of the lines that matter: From lines behind blank lines of LF and of CR
// LF and not, "From" lines of other shapes, quoted From lines and runs of
// ">", lines longer than the reader's pieces, Content-Length fields that
// agree and that do not, a last line without a LF; read through the full
// buffer and through the smallest, in reads of a few bytes, so that the
// lines that matter fall across every refill, and messages longer than
// half the buffer.

// The walk of `source` over `mbox`: each message's place and its bytes as
// Input then reads them, the warnings printed and the failure noted.
std::string WalkMbox(const MESSAGE_SOURCE& source, const std::string& mbox,
                     std::size_t capacity, std::size_t chunk) {
  Run = RunState{};
  Run.InFile = "box";
  std::FILE* file = std::tmpfile();
  EXPECT_NE(nullptr, file);
  if (file == nullptr) return "";
  std::fwrite(mbox.data(), 1, mbox.size(), file);
  std::fflush(file);
  Input.Attach(dup(fileno(file)));
  std::fclose(file);
  if (capacity != 0) Input.SetCapacity(capacity, chunk);
  char* progress = nullptr;
  std::size_t progress_size = 0;
  ProgressStream = open_memstream(&progress, &progress_size);
  std::string walk;
  source.Start();
  while (source.Next()) {
    walk += "message at " + std::to_string(Run.MessageStart) + " to " +
            std::to_string(Run.MessageNext) + ": ";
    EXPECT_EQ(Run.MessageStart, Input.Tell());
    EXPECT_EQ(Run.MessageNext - Run.MessageStart, Run.MessageSize);
    std::string bytes(static_cast<std::size_t>(Run.MessageSize), '\0');
    bytes.resize(Input.Read(bytes.data(), bytes.size()));
    walk += bytes + "\n";
    ++Run.MsgCounter;
  }
  walk += "failure " + std::to_string(Run.InputFailure.Kind) +
          (Input.Failed() ? ", read error" : "");
  Input.Close();
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
  std::fclose(ProgressStream);
  ProgressStream = stderr;
  walk += "\nprinted: " + std::string(progress, progress_size);
  std::free(progress);
  return walk;
}

// One line of the kinds that matter, ending in LF (or CR LF, or nothing
// when `last`).
std::string RandomLine(std::mt19937& random, bool last) {
  auto pick = [&](std::size_t n) { return random() % n; };
  const std::string lines[] = {
      "From someone@example.net Mon Dec 21 08:00:00 2026",
      "From - Mon Dec 21 08:00:01 2026",
      "",
      std::string(1 + pick(3), '>') + "From the past",
      "From",
      "From:x",
      "> quoted text",
      ">>",
      ">F",
      "Fr",
      // Longer than a piece, with "From " in its second piece
      std::string(2040 + pick(20), 'x') + "From x",
      // ">"s around what the first piece holds, then "From "
      std::string(2040 + pick(10), '>') + "From y",
      "a\rFrom z",
      std::string(1, '\0') + "From nul",
  };
  const std::size_t kind = pick(std::size(lines) + 2);
  const std::string line =
      kind < std::size(lines)
          ? lines[kind]
          : "Text of the message, " + std::to_string(pick(1000));
  if (last && pick(2) == 0) return line;
  return line + (pick(5) == 0 ? "\r\n" : "\n");
}

// An mbox of a few messages, most behind From lines and blank lines, some
// with a Content-Length (the right one, or not), some long: up to about
// `size` bytes.
std::string RandomMbox(std::mt19937& random, std::size_t size) {
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  std::string mbox;
  while (mbox.size() < size) {
    mbox += pick(4) == 0 ? "From - Tue Dec 22 09:00:00 2026\n"
                         : "From list@example.org Tue Dec 22 09:00:00 2026\n";
    std::string body;
    const int lines = pick(8) == 0 ? 400 + pick(400) : pick(12);
    for (int i = 0; i < lines; ++i) body += RandomLine(random, false);
    if (pick(3) == 0) {
      // A header block with a Content-Length: right, off by a little, or
      // not a number.
      const long long count = static_cast<long long>(body.size());
      const int kind = pick(4);
      const std::string value = kind == 0   ? std::to_string(count + 1)
                                : kind == 1 ? "none"
                                            : std::to_string(count);
      mbox += "Subject: x\nContent-Length: " + value + "\n\n";
    }
    mbox += body;
    // The separator's blank line, of CR LF, or none.
    const int blank = pick(6);
    mbox += blank == 0 ? "" : blank == 1 ? "\r\n" : "\n";
  }
  if (pick(4) == 0) mbox += RandomLine(random, true);
  return mbox;
}

TEST(Mbox, QuickSearchAgreesWithTheLineByLineReading) {
  struct Variant {
    const char* name;
    const MESSAGE_SOURCE& quick;
    const MESSAGE_SOURCE& by_lines;
  };
  const Variant variants[] = {
      {"mbox", MboxSource, MboxByLinesSource},
      {"mboxrd", MboxrdSource, MboxrdByLinesSource},
      {"mboxcl2", Mboxcl2Source, Mboxcl2ByLinesSource},
  };
  struct Reading {
    std::size_t capacity, chunk;
  };
  const std::size_t small = INPUT_STREAM::MIN_CAPACITY;
  const Reading readings[] = {{0, 0}, {small, 0}, {small, 61}, {small, 1000}};
  std::mt19937 random(24);
  for (int round = 0; round < 150; ++round) {
    const std::string mbox =
        RandomMbox(random, round % 3 == 0 ? 3 * small : 2000);
    for (const Variant& v : variants) {
      for (const Reading& r : readings) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + v.name +
                     ", buffer " + std::to_string(r.capacity) + ", reads " +
                     std::to_string(r.chunk));
        const std::string want =
            WalkMbox(v.by_lines, mbox, r.capacity, r.chunk);
        const std::string got = WalkMbox(v.quick, mbox, r.capacity, r.chunk);
        ASSERT_TRUE(SameBytes(want, got));
      }
    }
  }
}

// MH numbers in numeric order: 10 and 11 behind 2, as no name order has it.
TEST(Folders, MhMessagesInNumericOrder) {
  std::vector<std::string> mail;
  for (int i = 1; i <= 11; ++i) {
    std::string digest = Digest;
    const std::string id = "<digest.v3n42@lists.example.org>";
    digest.replace(digest.find(id), id.size(),
                   "<digest" + std::to_string(i) + "@example.org>");
    mail.push_back(digest);
  }
  ScratchDir dir;
  WriteMailbox(dir, "mh", "mh", mail);
  const std::string config = Example("classic.cfg");
  const std::string want = PacketBatch(config, mail, {});
  ASSERT_EQ(33u, ParseRnews(want).entries.size());
  SplitResult got = SplitPath(dir, config, dir.Path("mh"), {});
  EXPECT_FALSE(got.failure.Failed());
  EXPECT_TRUE(SameBytes(want, got.batch));
}

// The messages of a folder in the order of their names, against a plain
// sort of all of them, through batches of every size down to the least
// (two names of any length): names from one byte to the longest, MH
// numbers with leading zeros and more digits than any number holds, the
// same name in new/ and in cur/, and entries that are no messages.
TEST(Folders, MessagesInTheOrderOfTheirNames) {
  struct Name {
    std::string sub, name;
  };
  // The order of the manual: by name, then new/ before cur/; in an MH
  // folder by number, leading zeros left out, then by name.
  auto maildir_before = [](const Name& a, const Name& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.sub == "new" && b.sub == "cur";
  };
  auto mh_before = [](const Name& a, const Name& b) {
    auto number = [](const std::string& name) {
      const std::size_t zeros = name.find_first_not_of('0');
      return zeros == std::string::npos ? std::string("0") : name.substr(zeros);
    };
    const std::string x = number(a.name), y = number(b.name);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
    return a.name < b.name;
  };
  std::mt19937 random(8);
  auto pick = [&](std::size_t n) { return random() % n; };
  const std::string letters =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.,:_-=";
  for (int round = 0; round < 12; ++round) {
    const bool mh = round % 2 == 1;
    ScratchDir dir;
    std::vector<Name> names;
    std::set<std::string> taken;
    for (const char* sub : {"new", "cur", "tmp"})
      std::filesystem::create_directories(
          dir.Path(mh ? "f" : std::string("f/") + sub));
    for (int i = 0; i < 60; ++i) {
      std::string name;
      if (mh) {
        name = std::string(pick(4) == 0 ? pick(3) : 0, '0') +
               std::to_string(pick(pick(2) == 0 ? 30 : 100000));
        if (pick(10) == 0) name = std::string(40 + pick(200), '9');
      } else {
        const std::size_t length = pick(3) == 0 ? 1 + pick(255) : 1 + pick(30);
        for (std::size_t k = 0; k < length; ++k)
          name += letters[pick(k == 0 ? letters.size() - 6 : letters.size())];
      }
      std::vector<std::string> subs = {mh ? "" : pick(2) == 0 ? "new" : "cur"};
      // Now and then the same name in the other folder too.
      if (!mh && pick(5) == 0) subs.push_back(subs[0] == "new" ? "cur" : "new");
      for (const std::string& sub : subs) {
        const std::string path = (mh ? "f/" : "f/" + sub + "/") + name;
        if (!taken.insert(path).second) continue;
        dir.Write(path, "message " + path + "\n");
        names.push_back({sub, name});
      }
    }
    // No messages: hidden names, a name of another shape, a folder.
    dir.Write(mh ? "f/,7" : "f/cur/.hidden", "no message\n");
    dir.Write(mh ? "f/7x" : "f/tmp/1", "no message\n");
    std::filesystem::create_directory(dir.Path(mh ? "f/70" : "f/new/sub"));
    if (mh) {
      std::sort(names.begin(), names.end(), mh_before);
    } else {
      std::sort(names.begin(), names.end(), maildir_before);
    }
    std::string want;
    for (const Name& n : names)
      want += "message f/" + (n.sub.empty() ? "" : n.sub + "/") + n.name + "\n";
    const std::string folder = dir.Path("f");
    for (std::size_t room : {0, 512, 700, 2000, 6000}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", room " +
                   std::to_string(room));
      vortle::Run = RunState{};
      vortle::Run.InFile = folder.c_str();
      SetFolderNameRoom(room);
      const MESSAGE_SOURCE& source = mh ? MhSource : MaildirSource;
      source.Start();
      std::string got;
      while (source.Next()) {
        std::string bytes(static_cast<std::size_t>(vortle::Run.MessageSize),
                          '\0');
        bytes.resize(Input.Read(bytes.data(), bytes.size()));
        got += bytes;
      }
      SetFolderNameRoom(0);
      Input.Close();
      vortle::Run.InFile = "";
      EXPECT_FALSE(vortle::Run.InputFailure.Failed());
      EXPECT_TRUE(SameBytes(want, got));
    }
  }
}

// Folders of many messages and of large ones, through the full buffer and
// the smallest: each file read behind the ones before, across the end of
// the buffer, or larger than the buffer; an empty file among them.
TEST(Folders, LargeAndManyMessagesGiveThePacketsBatch) {
  std::vector<std::string> mail;
  for (int i = 0; i < 40; ++i) {
    std::string digest = Digest;
    const std::string id = "<digest.v3n42@lists.example.org>";
    digest.replace(digest.find(id), id.size(),
                   "<digest" + std::to_string(i) + "@example.org>");
    // Some digests grow by a long article, past the smallest buffer or
    // past the full one.
    const std::size_t lines = i % 13 == 5 ? 9000 : i % 4 == 1 ? 700 : i % 3;
    std::string filler;
    for (std::size_t k = 0; k < lines; ++k)
      filler += "Line " + std::to_string(k) + " of a long article.\n";
    digest.insert(digest.find("Alice\n") + 6, filler);
    mail.push_back(digest);
    if (i % 9 == 4) mail.push_back("");
  }
  ScratchDir dir;
  WriteMailbox(dir, "mh", "mh", mail);
  const std::string config = Example("classic.cfg");
  const std::string want = PacketBatch(config, mail, {});
  ASSERT_EQ(3 * 40u, ParseRnews(want).entries.size());
  for (const char* buffer : {"", "--small-buffer"}) {
    SCOPED_TRACE(buffer);
    SplitResult got = SplitPath(dir, config, dir.Path("mh"), {buffer});
    EXPECT_FALSE(got.failure.Failed());
    EXPECT_TRUE(SameBytes(want, got.batch));
  }
}

// Whatever lies in a folder beside its messages is no message.
TEST(Folders, OtherFilesAreIgnored) {
  ScratchDir dir;
  const std::vector<std::string> mail = {Digest, Ordinary(1)};
  WriteMailbox(dir, "mh", "mh", mail);
  WriteMailbox(dir, "maildir", "md", mail);
  const std::string config = Example("classic.cfg");
  dir.Write("mh/,3", Digest);  // a removed message, as MH's tools leave it
  dir.Write("mh/4x", Digest);
  std::filesystem::create_directory(dir.Path("mh/5"));  // a subfolder
  dir.Write("md/tmp/1798.M1P1.x", Digest);  // still being delivered
  dir.Write("md/cur/.hidden", Digest);
  dir.Write("md/extra", Digest);
  const std::string want = PacketBatch(config, mail, {});
  ASSERT_EQ(3u, ParseRnews(want).entries.size());
  for (const char* folder : {"mh", "md"}) {
    SCOPED_TRACE(folder);
    SplitResult got = SplitPath(dir, config, dir.Path(folder), {});
    EXPECT_FALSE(got.failure.Failed());
    EXPECT_TRUE(SameBytes(want, got.batch));
  }
}

TEST(Folders, EmptyFoldersGiveNoEntry) {
  ScratchDir dir;
  WriteMailbox(dir, "mh", "mh", {});
  WriteMailbox(dir, "maildir", "md", {});
  std::filesystem::create_directory(dir.Path("bare"));
  const std::string config = Example("classic.cfg");
  struct Row {
    const char* folder;
    const char* letter;
  };
  for (const Row& row : {Row{"mh", ""}, Row{"md", ""}, Row{"mh", "-F"},
                         Row{"md", "-F"}, Row{"bare", "-F"}}) {
    SCOPED_TRACE(std::string(row.folder) + " " + row.letter);
    SplitResult got = SplitPath(dir, config, dir.Path(row.folder), {row.letter});
    EXPECT_FALSE(got.failure.Failed());
    EXPECT_EQ("", got.batch);
    EXPECT_EQ("", got.progress);
  }
}

// A message file that cannot be opened stops the run; the entries of the
// messages before it stay.
TEST(Folders, MessageThatCannotBeReadStopsTheRun) {
  ScratchDir dir;
  WriteMailbox(dir, "mh", "mh", {Digest, Ordinary(1)});
  std::filesystem::create_symlink(dir.Path("nowhere"), dir.Path("mh/3"));
  dir.Write("mh/4", Digest);
  const std::string config = Example("classic.cfg");
  SplitResult got = SplitPath(dir, config, dir.Path("mh"), {});
  EXPECT_EQ(INPUT_CANNOT_OPEN, got.failure.Kind);
  EXPECT_EQ(ENOENT, got.failure.Error);
  EXPECT_TRUE(SameBytes(PacketBatch(config, {Digest}, {}), got.batch));

  RunResult r = RunVortle(dir, {"cfg", "mh", "out"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(Banner + Progress(3) +
                "\nCannot open \"mh/3\": No such file or directory\n",
            r.err);
  EXPECT_EQ(3u, ParseRnews(dir.Read("out")).entries.size());
}

// Damaged compressed files: the entries of what could be read stay, and
// the run ends with status 1.
TEST(Compressed, DamageStopsTheRunBehindTheEntriesBeforeIt) {
  ScratchDir dir;
  // The mbox of many digests, so that the damage lies behind some.
  std::vector<std::string> mail;
  for (int i = 0; i < 40; ++i) {
    mail.push_back(Digest);
    mail.push_back(Ordinary(i));
  }
  WriteMailbox(dir, "mbox.gz", "gz", mail);
  WriteMailbox(dir, "mbox.xz", "xz", mail);
  WriteMailbox(dir, "mbox.zst", "zst", mail);
  const std::string gz = dir.Read("gz"), xz = dir.Read("xz");
  const std::string zst = dir.Read("zst");
  // zstd hands on a block (up to 128 KB of data) only once it is whole,
  // and the last block of a frame only once its checksum matches; these
  // mails fit in one block: damage that leaves entries before it lies in
  // the second of two frames, the first half of the mail in each.
  const std::vector<std::string> first(mail.begin(),
                                       mail.begin() + mail.size() / 2);
  const std::vector<std::string> second(mail.begin() + mail.size() / 2,
                                        mail.end());
  WriteMailbox(dir, "mbox.zst", "zst1", first);
  WriteMailbox(dir, "mbox.zst", "zst2", second);
  const std::string zst1 = dir.Read("zst1"), zst2 = dir.Read("zst2");
  const std::size_t in_second = zst1.size() + zst2.size() / 2;
  std::string zst_damaged = zst1 + zst2;
  zst_damaged[in_second] = static_cast<char>(zst_damaged[in_second] ^ 0x55);
  std::string zst_bad_check = zst1 + zst2;
  zst_bad_check.back() = static_cast<char>(zst_bad_check.back() ^ 1);
  std::string damaged = gz;
  damaged[gz.size() / 2] = static_cast<char>(damaged[gz.size() / 2] ^ 0x55);
  std::string bad_crc = gz;
  bad_crc[gz.size() - 6] = static_cast<char>(bad_crc[gz.size() - 6] ^ 1);
  // How many of the entries arrive: some (the damage lies inside the
  // data), or all (it lies in the trailer, behind the data).
  enum ARRIVE { SOME, ALL };
  struct Row {
    const char* name;
    std::string bytes;
    FAILURE_KIND kind;
    ARRIVE arrive;
  };
  const Row rows[] = {
      {"gzip cut short", gz.substr(0, gz.size() / 2), COMPRESSED_ENDED, SOME},
      {"gzip without its trailer", gz.substr(0, gz.size() - 4),
       COMPRESSED_ENDED, ALL},
      {"gzip damaged", damaged, COMPRESSED_DAMAGED, SOME},
      {"gzip with a wrong check", bad_crc, COMPRESSED_DAMAGED, ALL},
      {"gzip with bytes behind it", gz + "junk", COMPRESSED_DAMAGED, ALL},
      {"xz cut short", xz.substr(0, xz.size() / 2), COMPRESSED_ENDED, SOME},
      {"zstd cut short", (zst1 + zst2).substr(0, in_second), COMPRESSED_ENDED,
       SOME},
      {"zstd without its checksum", zst.substr(0, zst.size() - 4),
       COMPRESSED_ENDED, ALL},
      {"zstd damaged", zst_damaged, COMPRESSED_DAMAGED, SOME},
      {"zstd with a wrong check", zst_bad_check, COMPRESSED_DAMAGED, SOME},
      {"zstd with bytes behind it", zst + "junk", COMPRESSED_DAMAGED, ALL},
  };
  const std::string config = Example("classic.cfg");
  const std::size_t all = 3 * mail.size() / 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SplitResult got = SplitInProcess(dir, config, row.bytes, {});
    EXPECT_EQ(row.kind, got.failure.Kind);
    const testing::RnewsBatch batch = ParseRnews(got.batch);
    EXPECT_EQ("", batch.failure);
    if (row.arrive == ALL) {
      EXPECT_EQ(all, batch.entries.size());
    } else {
      EXPECT_LT(0u, batch.entries.size());
      EXPECT_GT(all, batch.entries.size());
    }
  }
  // Two members, as gzip writes a file it appends to, are one stream.
  const std::string want = PacketBatch(config, mail, {});
  const std::string two = dir.Read("gz") + [&] {
    WriteMailbox(dir, "mbox.gz", "gz2", {Digest});
    return dir.Read("gz2");
  }();
  // Two zstd frames, as cat writes two .zst files, are one stream too.
  SplitResult frames = SplitInProcess(dir, config, zst1 + zst2, {});
  EXPECT_FALSE(frames.failure.Failed()) << frames.failure.Kind;
  EXPECT_TRUE(SameBytes(want, frames.batch));
  mail.push_back(Digest);
  SplitResult got = SplitInProcess(dir, config, two, {});
  EXPECT_FALSE(got.failure.Failed());
  EXPECT_TRUE(SameBytes(PacketBatch(config, mail, {}), got.batch));
}

// Through the built program: the standard input and pipes, every message
// and status, inputs that are not what their letter says.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("cfg", Example("classic.cfg"));
    WriteMailbox(dir, "mbox", "box.mbox", {Ordinary(1), Digest});
    WriteMailbox(dir, "mbox.gz", "box.gz", {Ordinary(1), Digest});
    WriteMailbox(dir, "mbox.zst", "box.zst", {Ordinary(1), Digest});
    dir.Write("packet", Packet({Ordinary(1), Digest}));
    want = dir.Read("packet.out");
  }
  ScratchDir dir;
  std::string want;
};

TEST_F(Program, StandardInputAndPipes) {
  RunResult r = RunVortle(dir, {"cfg", "packet", "packet.out"});
  ASSERT_EQ(0, r.status);
  want = dir.Read("packet.out");
  ASSERT_EQ(3u, ParseRnews(want).entries.size());
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Stdin in;
  };
  const std::string mbox = dir.Read("box.mbox"), gz = dir.Read("box.gz");
  const std::string zst = dir.Read("box.zst");
  Stdin fifo;
  fifo.fifos = {{"fifo", gz}};
  const Row rows[] = {
      {"mbox file", {"cfg", "box.mbox", "-"}, {}},
      {"gzip file", {"cfg", "box.gz", "-"}, {}},
      {"mbox on the standard input", {"cfg", "-", "-"}, Stdin::Bytes(mbox)},
      {"mbox through a pipe", {"cfg", "-", "-"}, Stdin::Pipe(mbox)},
      {"mbox through a pipe, -B", {"-B", "cfg", "-", "-"}, Stdin::Pipe(mbox)},
      {"gzip through a pipe", {"cfg", "-", "-"}, Stdin::Pipe(gz)},
      {"gzip through a named pipe", {"cfg", "fifo", "-"}, fifo},
      {"zstd file", {"cfg", "box.zst", "-"}, {}},
      {"zstd on the standard input", {"cfg", "-", "-"}, Stdin::Bytes(zst)},
      {"zstd through a pipe", {"cfg", "-", "-"}, Stdin::Pipe(zst)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    r = RunVortle(dir, row.args, row.in);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner + Progress(3), r.err);
    EXPECT_TRUE(SameBytes(want, r.out));
  }
}

TEST_F(Program, InputsThatAreNotWhatTheLetterSays) {
  std::filesystem::create_directory(dir.Path("folder"));
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"-B", "cfg", "packet", "out"},
       "The input \"packet\" is no mbox file: it does not begin with a "
       "\"From \" line.\n"},
      {{"-R", "cfg", "cfg", "out"},
       "The input \"cfg\" is no mbox file: it does not begin with a "
       "\"From \" line.\n"},
      {{"-C", "cfg", "-", "out"},
       "The input \"-\" is no mbox file: it does not begin with a "
       "\"From \" line.\n"},
      {{"-F", "cfg", "box.mbox", "out"},
       "The input \"box.mbox\" is no mail folder: it is not a directory.\n"},
      // Read as what the letter says, a folder fails as any directory.
      {{"-B", "cfg", "folder", "out"}, "Error reading input: Is a directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    RunResult r = RunVortle(dir, row.args, Stdin::Bytes(dir.Read("packet")));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + row.err, r.err);
    EXPECT_EQ("", dir.Read("out"));
  }
}

TEST_F(Program, DamagedCompressedInput) {
  // Cut in the trailer (gzip's length, zstd's checksum), behind the data.
  for (const char* name : {"box.gz", "box.zst"}) {
    SCOPED_TRACE(name);
    const std::string packed = dir.Read(name);
    dir.Write("cut", packed.substr(0, packed.size() - 3));
    std::string damaged = packed;
    damaged[12] = static_cast<char>(0xFF);
    RunResult r = RunVortle(dir, {"cfg", "cut", "out"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Banner + Progress(3) +
                  "\nError reading input: the compressed data ends early; "
                  "the file is cut short.\n",
              r.err);
    EXPECT_EQ(3u, ParseRnews(dir.Read("out")).entries.size());
    r = RunVortle(dir, {"cfg", "-", "out"}, Stdin::Pipe(damaged));
    EXPECT_EQ(1, r.status);
    // The reason in the parentheses is the decoder's.
    const std::string prefix =
        Banner + "Error reading input: the compressed data is damaged (";
    EXPECT_EQ(prefix, r.err.substr(0, prefix.size()));
    EXPECT_EQ(").\n", r.err.substr(r.err.size() - 3));
  }
}


}  // namespace
}  // namespace vortle
