// Entries written with -N, fed to a private INN through its own rnews:
// the server takes every one of them, every article read back holds its
// entry's text, and the same digests fed again store nothing twice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inn_server.h"
#include "process.h"
#include "rnews.h"

namespace vortle {
namespace {

using testing::InnFeed;
using testing::InnServer;
using testing::ParseRnews;
using testing::RunResult;
using testing::RunVortle;
using testing::ScratchDir;

const std::string Examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";

// The value of the first header line of `entry` named `name` (with case).
std::string Field(const std::string& entry, const std::string& name) {
  for (std::size_t at = 0; at < entry.size() && entry[at] != '\n';) {
    std::size_t end = entry.find('\n', at);
    if (entry.compare(at, name.size() + 2, name + ": ") == 0)
      return entry.substr(at + name.size() + 2, end - at - name.size() - 2);
    at = end + 1;
  }
  return "";
}

// The Message-ID of an entry, whatever the case of the field's name.
std::string IdOf(const std::string& entry) {
  for (const char* name : {"Message-ID", "Message-Id", "message-id",
                           "MESSAGE-ID", "Message-id"}) {
    std::string id = Field(entry, name);
    if (!id.empty()) return id;
  }
  return "";
}

// What the server gives back, without what it adds: its name in front of
// the Path and its Xref line.
std::string Unstored(std::string text) {
  const std::string host = std::string(InnServer::PATH_HOST) + "!";
  if (text.compare(0, 6 + host.size(), "Path: " + host) == 0)
    text.erase(6, host.size());
  std::size_t xref = text.find("\nXref: ");
  if (xref != std::string::npos && xref < text.find("\n\n"))
    text.erase(xref + 1, text.find('\n', xref + 1) - xref);
  return text;
}

class news_feed_test : public testing::InnTest {
 protected:

  // The entries that the program writes with -N for `args`.
  std::vector<std::string> Entries(const std::vector<std::string>& args) {
    std::vector<std::string> with_n = args;
    with_n.push_back("-N");
    RunResult r = RunVortle(dir, with_n);
    EXPECT_EQ(0, r.status) << r.err;
    testing::RnewsBatch batch = ParseRnews(r.out);
    EXPECT_EQ("", batch.failure);
    batch_ = r.out;
    return batch.entries;
  }

  // Feeds the batch written last; rnews must report no refusal, and innd
  // must store `stored` articles.
  void FeedExpecting(std::size_t stored) {
    InnFeed feed = server.Feed(batch_);
    EXPECT_EQ(0, feed.status) << feed.err;
    EXPECT_EQ(std::vector<std::string>{}, feed.refused) << feed.err;
    EXPECT_EQ(stored, feed.Stored().size());
  }

  // Reads every entry's article back by its id, over one connection, and
  // compares it with the entry.
  void ExpectStored(const std::vector<std::string>& entries) {
    std::string error;
    auto reader = server.Reader(&error);
    ASSERT_TRUE(reader) << error;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i + 1));
      const std::string id = IdOf(entries[i]);
      ASSERT_NE("", id);
      std::string text;
      ASSERT_EQ(0u, reader->Command("ARTICLE " + id).rfind("220 ", 0))
          << id;
      ASSERT_TRUE(reader->ReadBlock(&text)) << reader->Error();
      EXPECT_EQ(entries[i], Unstored(text));
    }
  }

  ScratchDir dir;
  std::string batch_;
};

// Every bundled configuration on its own sample and on the packet that
// holds them all: every entry is taken and comes back as it went in.
TEST_F(news_feed_test, TakesEveryBundledSample) {
  struct Sample {
    const char* config;
    const char* text;
  };
  const Sample samples[] = {
      {"classic.cfg", "info-widgets.txt"},
      {"vol-issue.cfg", "gardeners-digest.txt"},
      {"mime.cfg", "birdwatch-digest.txt"},
      {"template.cfg", "harbour-tidings.txt"},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.config);
    // A server of its own for each: the configurations cut the digests
    // of lists.soup each their own way.
    ASSERT_TRUE(server.Start());
    const std::string config = Examples + s.config;
    std::vector<std::string> entries =
        Entries({config, Examples + s.text, "-", "-T"});
    ASSERT_FALSE(entries.empty());
    ASSERT_TRUE(server.NewGroup(Field(entries[0], "Newsgroups")));
    FeedExpecting(entries.size());
    ExpectStored(entries);

    // The same digest again, inside the packet with the others: what was
    // taken is not taken twice, and the digest gives the same ids there.
    std::vector<std::string> again =
        Entries({config, Examples + "lists.soup", "-"});
    std::size_t known = 0;
    for (const std::string& e : again) {
      for (const std::string& first : entries) known += IdOf(e) == IdOf(first);
    }
    if (std::string(s.text) != "info-widgets.txt") {
      EXPECT_EQ(entries.size(), known);
    }
    FeedExpecting(again.size() - known);
    ExpectStored(again);
  }
}

// A digest of the generated packet: `articles` articles of which some
// carry their own id and header block and some do not, optionally with
// CR LF lines, a footer, and no Message-Id of its own.
std::string Digest(int number, int articles, bool crlf, bool own_id) {
  std::string d = "From: list-request@lists.example.org\n"
                  "Subject: Widgets Digest " +
                  std::to_string(number) +
                  "\nDate: Mon, 30 Nov 2026 08:00:00 +0000\n";
  if (own_id)
    d += "Message-Id: <digest." + std::to_string(number) +
         "@lists.example.org>\n";
  d += "\nContents\n" + std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    const std::string n = std::to_string(number) + "." + std::to_string(i);
    switch (i % 4) {
      case 0:  // a whole article
        d += "From: a" + n + "@example.net\nSubject: Topic " + n +
             "\nDate: Sun, 29 Nov 2026 10:11:12 +0000\nMessage-ID: <a" + n +
             "@example.net>\n\nText of " + n + "\n.\n..starts with dots\n";
        break;
      case 1:  // no id of its own; gatewayed from news
        d += "Path: news.example.net!not-for-mail\nNewsgroups: comp.misc\n"
             "From: b" + n + "@example.net\nSubject: Re: Topic " + n +
             "\n\nReply " + n + "\n";
        break;
      case 2:  // no header lines at all
        d += "A note without headers, " + n + "\n";
        break;
      case 3:  // an id servers refuse, and an empty Subject
        d += "Subject: \nFrom: c" + n + "@example.net\nMessage-ID: <" + n +
             ">\n\nText\n";
        break;
    }
    d += "\n" + std::string(30, '-') + "\n\n";
  }
  d += "Footer: this line looks like a header\nbut the rest does not\n\n" +
       std::string(30, '-') + "\n\nEnd of Widgets Digest\n*****\n";
  if (!crlf) return d;
  std::string with_cr;
  for (char c : d) {
    if (c == '\n') with_cr += '\r';
    with_cr += c;
  }
  return with_cr;
}

std::string Frame(const std::string& message) {
  const std::size_t n = message.size();
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         message;
}

// Thousands of articles of every shape; then the same digests again, in
// another order and beside a new one: only the new one's are stored.
TEST_F(news_feed_test, TakesALargeGeneratedPacket) {
  const std::string config =
      "FindHeader=Subject:\nFindDigest=Digest\nNewsGroup=local.widgets\n"
      "FirstArticleBreak=^-{70}$\n"
      "ArticleBreak=^-{30}$$*(\\e.|End of .*Digest.*$\\e)\n";
  dir.Write("cfg", config);
  ASSERT_TRUE(server.Start());
  std::string packet, again;
  for (int d = 1; d <= 120; ++d) {
    const std::string digest = Frame(Digest(d, 24, d % 3 == 0, d % 5 != 0));
    packet += digest;
    again = digest + again;
  }
  dir.Write("packet", packet);
  ASSERT_TRUE(server.NewGroup("local.widgets"));
  std::vector<std::string> entries = Entries({"cfg", "packet", "-"});
  ASSERT_EQ(120u * 25u, entries.size());
  FeedExpecting(entries.size());
  ExpectStored(entries);
  EXPECT_EQ(entries.size(), server.ListGroup("local.widgets").size());

  dir.Write("again", Frame(Digest(121, 8, true, false)) + again);
  std::vector<std::string> second = Entries({"cfg", "again", "-"});
  ASSERT_EQ(entries.size() + 9, second.size());
  FeedExpecting(9);
  EXPECT_EQ(entries.size() + 9, server.ListGroup("local.widgets").size());
}

}  // namespace
}  // namespace vortle
