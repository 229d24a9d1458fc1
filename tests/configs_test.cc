// The bundled configurations on their bundled samples, through the built
// program: how many articles each digest layout yields, where each article
// begins, and that no separator, boundary or numbering line ends up inside
// an article.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "rnews.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::ParseRnews;
using testing::Progress;
using testing::WithCrLf;
using testing::RnewsBatch;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string Examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";
using testing::Banner;

std::string Example(const std::string& name) {
  return ScratchDir::ReadFile(Examples + name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The value of the first line of `text` that begins with `prefix`.
std::string ValueOf(const std::string& text, const std::string& prefix) {
  for (const std::string& line : Lines(text)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return line.substr(prefix.size());
    }
  }
  return "";
}

struct ConfigCase {
  const char* config;  // in examples/
  const char* sample;  // the digest alone, as plain text
  // A SOUP packet that holds the sample among others; none for a sample
  // that the test frames behind the messages of lists.soup itself.
  const char* packet;
  std::vector<std::string> first_lines;  // of the articles, in order
  std::vector<std::string> never;        // lines that belong to no article
};

const ConfigCase ConfigCases[] = {
    // 70 dashes, then articles between lines of 30 dashes, then a trailer
    {"classic.cfg",
     "info-widgets.txt",
     "packet.soup",
     {"Date: Sun, 20 Dec 2026 10:11:12 +0000",
      "Date: Sun, 20 Dec 2026 12:30:00 +0000",
      "Date: Sun, 20 Dec 2026 18:05:41 +0000"},
     {std::string(70, '-'), std::string(30, '-'),
      "End of Info-Widgets Digest V3 #42", "Today's Topics:"}},
    // "Message: N" in front of every article; the footer is one more
    {"vol-issue.cfg",
     "gardeners-digest.txt",
     "lists.soup",
     {"Date: Mon, 02 Mar 2026 09:14:55 +0000",
      "Date: Mon, 02 Mar 2026 18:40:07 +0000",
      "Date: Tue, 03 Mar 2026 07:02:31 +0000", "Subject: Digest Footer"},
     {std::string(70, '-'), std::string(30, '-'), "Message: 1", "Message: 2",
      "Message: 3", "End of Gardeners Digest, Vol 12, Issue 3",
      "Today's Topics:"}},
    // cut by MIME structure: the three embedded messages, each from its
    // own first header line; masthead, contents and footer are text parts
    {"mime.cfg",
     "birdwatch-digest.txt",
     "lists.soup",
     {"Date: Tue, 03 Mar 2026 15:40:12 +0000",
      "Date: Tue, 03 Mar 2026 17:05:49 +0000",
      "Date: Wed, 04 Mar 2026 05:31:02 +0000"},
     {"--===============1559084213877020468==",
      "--===============1559084213877020468==--",
      "--===============7204918263548103390==",
      "--===============7204918263548103390==--",
      "Content-Type: message/rfc822", "MIME-Version: 1.0", "Today's Topics:",
      "Content-Description: Digest Footer", "Birdwatch mailing list"}},
    // boundary lines of a hyphen and no space; stuffed lines stay as they are
    {"rfc934.cfg",
     "rfc934-digest.txt",
     nullptr,
     {"Date: Mon, 02 Mar 2026 08:12:40 +0000",
      "Date: Mon, 02 Mar 2026 11:47:03 +0000",
      "Date: Tue, 03 Mar 2026 07:30:19 +0000"},
     {std::string(30, '-'), "Vic,", "Una",
      "messages in one piece.  Xena's advice is the one to keep."}},
    // the template as it stands
    {"template.cfg",
     "harbour-tidings.txt",
     "lists.soup",
     {"From: Lena Oar <lena@example.com>", "From: Milo Keel <milo@example.org>",
      "From: Nora Scull <nora@example.net>"},
     {std::string(40, '='), "End of Harbour Tidings digest no. 88",
      "In this issue:"}},
};

// A line without the carriage return of its CR LF end.
std::string Bare(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The digest `sample`, split as plain text with the configuration of `t`:
// one entry per expected first line, each carrying the digest's Subject
// and the configured group, and each article a piece of the sample that
// begins where expected and holds no line that belongs to no article.
RunResult ExpectArticles(const ScratchDir& dir, const ConfigCase& t,
                         const std::string& sample) {
  // The digest's header block: up to its first blank line.
  const std::string header = sample.substr(
      0, std::min(sample.find("\n\n"), sample.find("\n\r\n")) + 1);
  const std::string group = ValueOf(Example(t.config), "NewsGroup=");
  EXPECT_NE("", group);
  dir.Write("sample", sample);
  RunResult r = RunVortle(dir, {Examples + t.config, "sample", "-", "-T"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(Banner + Progress(t.first_lines.size()), r.err);
  RnewsBatch batch = ParseRnews(r.out);
  EXPECT_EQ("", batch.failure);
  EXPECT_EQ(t.first_lines.size(), batch.entries.size());

  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    SCOPED_TRACE("article " + std::to_string(i + 1));
    const std::string& entry = batch.entries[i];
    // The synthetic lines come first; the article follows the id line.
    EXPECT_EQ("X-Digest-Subject: " + ValueOf(header, "Subject: "),
              Lines(entry)[0]);
    EXPECT_EQ(group, ValueOf(entry, "NewsGroups: "));
    const std::size_t id = entry.find("\nMessage-Id: <");
    if (id == std::string::npos) {
      ADD_FAILURE() << "no id line";
      continue;
    }
    const std::string article = entry.substr(entry.find('\n', id + 1) + 1);
    if (i < t.first_lines.size()) {
      EXPECT_EQ(t.first_lines[i], Bare(Lines(article)[0]));
    }
    // Copied unchanged, in one piece, from the sample.
    EXPECT_NE(std::string::npos, sample.find(article));
    for (const std::string& line : Lines(article)) {
      for (const std::string& never : t.never) EXPECT_NE(never, Bare(line));
    }
  }
  return r;
}

using testing::Frame;

TEST(configs_test, EachLayoutSplitsIntoItsArticles) {
  ScratchDir dir;
  for (const ConfigCase& t : ConfigCases) {
    SCOPED_TRACE(t.config);
    const std::string sample = Example(t.sample);
    RunResult r = ExpectArticles(dir, t, sample);

    // In a packet, the digest is found among the other mails, and the
    // other digests are none for this configuration: the same batch.
    const std::string packet =
        t.packet != nullptr
            ? Examples + t.packet
            : dir.Write("packet", Example("lists.soup") + Frame(sample));
    RunResult packed = RunVortle(dir, {Examples + t.config, packet, "-"});
    EXPECT_EQ(0, packed.status);
    EXPECT_EQ(r.err, packed.err);
    EXPECT_EQ(r.out, packed.out);
  }
}

// Mail kept with CR LF line ends splits the same way.
TEST(configs_test, CrLfLineEndsSplitAlike) {
  ScratchDir dir;
  for (const ConfigCase& t : ConfigCases) {
    SCOPED_TRACE(t.config);
    ExpectArticles(dir, t, WithCrLf(Example(t.sample)));
  }
}

// lists.soup is an ordinary mail and then the three samples, byte for byte.
TEST(configs_test, ListsPacketHoldsTheSamples) {
  const std::string packet = Example("lists.soup");
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at + 4 <= packet.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(packet.data() + at);
    const std::size_t length = std::uint32_t{b[0]} << 24 |
                               std::uint32_t{b[1]} << 16 |
                               std::uint32_t{b[2]} << 8 | b[3];
    messages.push_back(packet.substr(at + 4, length));
    at += 4 + length;
  }
  EXPECT_EQ(packet.size(), at);
  ASSERT_EQ(4u, messages.size());
  EXPECT_EQ(Example("gardeners-digest.txt"), messages[1]);
  EXPECT_EQ(Example("birdwatch-digest.txt"), messages[2]);
  EXPECT_EQ(Example("harbour-tidings.txt"), messages[3]);
}

}  // namespace
}  // namespace vortle
