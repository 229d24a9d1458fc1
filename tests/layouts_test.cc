// The digests that people receive, cut by the one bundled configuration
// examples/digests.cfg (Split=auto): every layout into exactly its
// messages, as a packet and as text, with no masthead, topics, footer or
// trailer among the entries and no line of a message lost; ordinary mails
// between them leave no trace; the news server's entries keep each
// message's own fields; and the older configurations give on the same
// digests what they gave before auto existed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "layout_digests.h"
#include "process.h"
#include "rnews.h"
#include "split_run.h"

namespace vortle {
namespace {

using testing::Banner;
using testing::Entry;
using testing::Frame;
using testing::LayoutDigest;
using testing::ParseRnews;
using testing::Progress;
using testing::RunResult;
using testing::RunVortle;
using testing::SameBytes;
using testing::ScratchDir;
using testing::SplitInProcess;
using testing::SplitResult;

const std::string Examples = std::string(VORTLE_SOURCE_DIR) + "/examples/";
const std::string Auto = Examples + "digests.cfg";

std::string ReadConfig(const std::string& path) {
  return ScratchDir::ReadFile(path);
}

// The lines of `text`, each with its line end.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

// The value of the last "key=" line of a configuration (a key assigned
// twice keeps its last value), without its line end.
std::string ConfigValue(const std::string& config, const std::string& key) {
  std::string value;
  for (const std::string& line : LinesOf(config)) {
    if (line.compare(0, key.size() + 1, key + "=") == 0)
      value = line.substr(key.size() + 1,
                          line.find_first_of("\r\n") - key.size() - 1);
  }
  return value;
}

// The layouts of a configuration that are tried only for a message that
// the header test accepts: the Layout= names of blocks with
// LayoutNeedsTest=yes.
std::vector<std::string> LayoutsThatNeedTheTest(const std::string& config) {
  std::vector<std::string> names;
  std::string layout;
  for (const std::string& line : LinesOf(config)) {
    const std::string bare = line.substr(0, line.find_first_of("\r\n"));
    if (bare.compare(0, 7, "Layout=") == 0) layout = bare.substr(7);
    if (bare == "LayoutNeedsTest=yes") names.push_back(layout);
  }
  return names;
}

std::vector<std::string> LayoutNames(const std::string& config) {
  std::vector<std::string> names;
  for (const std::string& line : LinesOf(config)) {
    if (line.compare(0, 7, "Layout=") == 0)
      names.push_back(line.substr(7, line.find_first_of("\r\n") - 7));
  }
  return names;
}

// The configuration's lines that describe its layouts.
std::string LayoutLines(const std::string& config) {
  std::string lines;
  for (const std::string& line : LinesOf(config)) {
    if (line.compare(0, 6, "Layout") == 0) lines += line;
  }
  return lines;
}

// `line` begins with `name`, letters compared without regard to case.
bool SameNameNoCase(const std::string& line, const std::string& name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char a = line[i] >= 'A' && line[i] <= 'Z' ? line[i] + 32 : line[i];
    const char b = name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i];
    if (a != b) return false;
  }
  return true;
}

// The header lines of a message: up to its first blank line.
std::vector<std::string> HeaderLines(const std::string& message) {
  std::vector<std::string> block;
  for (const std::string& line : LinesOf(message)) {
    if (line == "\n" || line == "\r\n") break;
    block.push_back(line);
  }
  return block;
}

// The first header line of `message` that begins with `name`, compared
// with case, line end included; empty for none.
std::string FieldLine(const std::string& message, const std::string& name) {
  for (const std::string& line : HeaderLines(message)) {
    if (line.compare(0, name.size(), name) == 0) return line;
  }
  return "";
}

// The value of that line: behind the name and one blank, without the line
// end.
std::string FieldValue(const std::string& message, const std::string& name) {
  const std::string line = FieldLine(message, name);
  if (line.empty()) return "";
  return line.substr(name.size() + 1,
                     line.find_first_of("\r\n") - name.size() - 1);
}

// The digest's id: between "<" and ">" of its first Message-Id line, the
// name in any case.
std::string DigestId(const std::string& message) {
  for (const std::string& line : HeaderLines(message)) {
    if (SameNameNoCase(line, "Message-Id:")) {
      const std::size_t open = line.find('<');
      return line.substr(open + 1, line.find('>') - open - 1);
    }
  }
  return "";
}

bool HasField(const std::string& article, const std::string& name) {
  for (const std::string& line : HeaderLines(article)) {
    if (SameNameNoCase(line, name)) return true;
  }
  return false;
}

std::string Counter(std::size_t n) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%03zu", n);
  return digits;
}

// The reader layout's entries of `digest`, numbered on from `number`: the
// digest's Subject and Date lines renamed, the configured group, the
// number and the digest's id, then the article.
std::string ReaderEntries(const LayoutDigest& digest, const std::string& group,
                          std::size_t& number) {
  const std::string subject = FieldLine(digest.message, "Subject:");
  const std::string date = FieldLine(digest.message, "Date:");
  std::string entries;
  for (const std::string& article : digest.articles) {
    entries += Entry((subject.empty() ? "" : "X-Digest-" + subject) +
                     (date.empty() ? "" : "X-Digest-" + date) + "NewsGroups: " +
                     group + "\nMessage-Id: <" + Counter(++number) +
                     DigestId(digest.message) + ">\n" + article);
  }
  return entries;
}

// The article as a news server takes it: the CR in front of the LF of its
// header lines and of the blank line behind them goes; the body keeps its.
std::string ServerArticle(const std::string& article) {
  std::string out;
  bool header = true;
  for (std::string line : LinesOf(article)) {
    if (header) {
      header = line != "\n" && line != "\r\n";
      while (line.size() >= 2 && line[line.size() - 2] == '\r')
        line.erase(line.size() - 2, 1);
    }
    out += line;
  }
  return out;
}

// The key of the lent ids in a batch of -N entries: the 16 hexadecimal
// digits behind the first "<vortle.1."; empty without one.
std::string KeyOf(const std::string& batch) {
  const std::size_t at = batch.find("<vortle.1.");
  if (at == std::string::npos) return "";
  const std::string key = batch.substr(at + 10, 16);
  if (key.size() != 16 ||
      key.find_first_not_of("0123456789abcdef") != std::string::npos)
    return "";
  return key;
}

// The news server's entries of `digest`, alone in its run: Path and group,
// an id of the digest's `key` where the article has none, the digest's
// Subject and Date, then the article with its own From, Subject, Date and
// Message-ID. Every article of these rows has its own From, Subject and
// Date: nothing else is lent.
std::string ServerEntries(const LayoutDigest& digest, const std::string& group,
                          const std::string& path, const std::string& key) {
  const std::string id = DigestId(digest.message);
  const std::string domain = id.substr(id.find('@') + 1);
  std::string entries;
  for (std::size_t i = 0; i < digest.articles.size(); ++i) {
    const std::string& article = digest.articles[i];
    for (const char* name : {"From:", "Subject:", "Date:"})
      EXPECT_TRUE(HasField(article, name)) << name << " in\n" << article;
    entries +=
        Entry("Path: " + path + "\nNewsgroups: " + group + "\n" +
              (HasField(article, "Message-ID:")
                   ? ""
                   : "Message-ID: <vortle." + std::to_string(i + 1) + "." +
                         key + "@" + domain + ">\n") +
              "X-Digest-Subject: " + FieldValue(digest.message, "Subject:") +
              "\nX-Digest-Date: " + FieldValue(digest.message, "Date:") + "\n" +
              ServerArticle(article));
  }
  return entries;
}

LayoutDigest CrLf(const LayoutDigest& digest) {
  LayoutDigest crlf = digest;
  crlf.name += ", CR LF";
  crlf.message = testing::WithCrLf(digest.message);
  for (std::string& article : crlf.articles)
    article = testing::WithCrLf(article);
  return crlf;
}

// Every layout's digest, with LF and with CR LF line ends.
std::vector<LayoutDigest> Rows() {
  std::vector<LayoutDigest> rows;
  for (const LayoutDigest& digest : testing::AllLayoutDigests()) {
    rows.push_back(digest);
    rows.push_back(CrLf(digest));
  }
  return rows;
}

// The ordinary mail that packets begin with, here.
const std::string Lunch = testing::OrdinaryMails()[0];

class layouts_test : public ::testing::Test {
 protected:
  void SetUp() override {
    config = ReadConfig(Auto);
    ASSERT_NE("", config) << "no examples/digests.cfg";
    group = ConfigValue(config, "NewsGroup");
    path = ConfigValue(config, "Path");
    if (path.empty()) path = "not-for-mail";
  }

  // The batch of an in-process run that must complete with `entries`
  // entries.
  std::string Split(const std::string& cfg, const std::string& input,
                    const std::vector<std::string>& options,
                    std::size_t entries) {
    SplitResult r = SplitInProcess(dir, cfg, input, options);
    EXPECT_FALSE(r.read_error);
    EXPECT_EQ(NO_FAILURE, r.failure.Kind);
    EXPECT_EQ(Progress(entries), r.progress);
    return r.batch;
  }

  ScratchDir dir;
  std::string config, group, path;
};

// The configuration this test is about, as its users meet it.
TEST_F(layouts_test, TheConfigurationNamesItsLayouts) {
  EXPECT_EQ("auto", ConfigValue(config, "Split"));
  EXPECT_EQ("local.digests", group);
  const std::vector<std::string> names = LayoutNames(config);
  for (const char* layout :
       {"list-manager", "yahoo", "google", "rfc1153", "rfc934"}) {
    SCOPED_TRACE(layout);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), layout));
  }
}

// Each layout, alone as text and behind an ordinary mail in a packet: its
// messages and nothing else, each whole, in order.
TEST_F(layouts_test, EachLayoutIsCutIntoItsMessages) {
  for (const LayoutDigest& digest : Rows()) {
    SCOPED_TRACE(digest.name);
    std::size_t number = 0;
    const std::string want = ReaderEntries(digest, group, number);
    ASSERT_EQ("", ParseRnews(want).failure);
    const std::size_t n = digest.articles.size();
    EXPECT_TRUE(SameBytes(want, Split(config, digest.message, {"-T"}, n)))
        << "text";
    EXPECT_TRUE(SameBytes(
        want, Split(config, Frame(Lunch) + Frame(digest.message), {}, n)))
        << "packet";
  }
}

// A digest that the header test refuses is still cut where its structure
// shows one: a multipart/digest, however it travels, and a layout that
// does not ask for the test. (A forwarded multipart/mixed whose own Subject
// passes the test is a digest only where the forwarding mail passes it.)
TEST_F(layouts_test, StructureShowsTheDigest) {
  const std::vector<std::string> tested = LayoutsThatNeedTheTest(config);
  for (const LayoutDigest& row : Rows()) {
    if (std::find(tested.begin(), tested.end(), row.layout) != tested.end())
      continue;
    if (row.layout == "mime" &&
        row.message.find("multipart/digest") == std::string::npos)
      continue;
    LayoutDigest digest = row;
    const bool crlf = digest.message.find("\r\n") != std::string::npos;
    digest.message = testing::WithSubject(
        digest.message, crlf ? "Subject: Notes from the plots\r\n"
                             : "Subject: Notes from the plots\n");
    SCOPED_TRACE(digest.name);
    std::size_t number = 0;
    const std::string want = ReaderEntries(digest, group, number);
    EXPECT_TRUE(SameBytes(want, Split(config, Frame(digest.message), {},
                                      digest.articles.size())));
  }
}

// Ordinary mails leave no entry, alone or between digests, and do not
// change the digests' entries; the number runs on across the digests.
TEST_F(layouts_test, OrdinaryMailsLeaveNoTrace) {
  for (const std::string& mail : testing::OrdinaryMails()) {
    SCOPED_TRACE(mail.substr(0, mail.find('\n', mail.find("Subject:"))));
    EXPECT_EQ("", Split(config, Frame(mail), {}, 0));
    EXPECT_EQ("", Split(config, Frame(testing::WithCrLf(mail)), {}, 0));
  }
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    const std::vector<std::string> mails = testing::OrdinaryMails();
    std::string packet, want;
    std::size_t number = 0, i = 0;
    for (LayoutDigest digest : testing::AllLayoutDigests()) {
      if (crlf) digest = CrLf(digest);
      const std::string& mail = mails[i++ % mails.size()];
      packet +=
          Frame(crlf ? testing::WithCrLf(mail) : mail) + Frame(digest.message);
      want += ReaderEntries(digest, group, number);
    }
    packet += Frame(mails[1]);
    EXPECT_TRUE(SameBytes(want, Split(config, packet, {}, number)));
    if (crlf) continue;
    // The built program, once.
    dir.Write("packet", packet);
    RunResult r = RunVortle(dir, {Auto, "packet", "-"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(Banner + Progress(number), r.err);
    EXPECT_TRUE(SameBytes(want, r.out));
  }
}

// A line inside a message that looks like the layout's separator, but
// lacks what follows a separator in that layout, cuts nothing: no line of
// the message is lost.
TEST_F(layouts_test, SeparatorLikeLinesStayInTheirMessage) {
  for (LayoutDigest digest : testing::SeparatorLikeLineDigests()) {
    for (bool crlf : {false, true}) {
      if (crlf) digest = CrLf(digest);
      SCOPED_TRACE(digest.name);
      std::size_t number = 0;
      const std::string want = ReaderEntries(digest, group, number);
      const std::size_t n = digest.articles.size();
      EXPECT_TRUE(SameBytes(want, Split(config, digest.message, {"-T"}, n)))
          << "text";
      EXPECT_TRUE(SameBytes(
          want, Split(config, Frame(Lunch) + Frame(digest.message), {}, n)))
          << "packet";
    }
  }
}

// With -N, each entry keeps its message's own From, Date, Subject and
// Message-ID: nothing lent, no X-Digest-Added line; the indented fields of
// the Yahoo! layout too.
TEST_F(layouts_test, ServerEntriesKeepTheirOwnFields) {
  for (const LayoutDigest& digest : Rows()) {
    SCOPED_TRACE(digest.name);
    const std::size_t n = digest.articles.size();
    // The key names the digest by its id; any 16 digits will do here, the
    // same in every lent id of the digest.
    const std::string text =
        Split(config, digest.message, {"-T", "-N", "--fixed-time"}, n);
    EXPECT_TRUE(
        SameBytes(ServerEntries(digest, group, path, KeyOf(text)), text))
        << "text";
    const std::string packet =
        Split(config, Frame(Lunch) + Frame(digest.message),
              {"-N", "--fixed-time"}, n);
    EXPECT_TRUE(
        SameBytes(ServerEntries(digest, group, path, KeyOf(text)), packet))
        << "packet";
  }
}

// What the older configurations give on these digests, each as text and
// all of them in one packet between ordinary mails: the batches, in a
// file of sections "=== <row> <bytes>" and the bytes, written by the
// program as it was before auto existed.
struct OlderRun {
  std::string name, input;
  std::vector<std::string> options;
};

std::vector<OlderRun> OlderRuns() {
  std::vector<OlderRun> runs;
  std::string packet;
  const std::vector<std::string> mails = testing::OrdinaryMails();
  std::size_t i = 0;
  for (const LayoutDigest& digest : Rows()) {
    // As text with LF alone; the packet holds both.
    if (digest.message.find('\r') == std::string::npos)
      runs.push_back({digest.name + ", text", digest.message, {"-T"}});
    packet += Frame(mails[i++ % mails.size()]) + Frame(digest.message);
  }
  runs.push_back({"all in one packet", packet, {}});
  return runs;
}

const char* const OlderConfigs[] = {"classic.cfg", "mime.cfg", "rfc934.cfg",
                                    "template.cfg", "vol-issue.cfg"};

std::string Sections(
    const std::vector<std::pair<std::string, std::string>>& batches) {
  std::string text;
  for (const auto& [name, batch] : batches)
    text += "=== " + name + " " + std::to_string(batch.size()) + "\n" + batch;
  return text;
}

// The name of the file in the source tree that holds what `config` gave.
std::string OlderBatchesFile(const std::string& config) {
  return std::string(VORTLE_SOURCE_DIR) + "/tests/data/layouts/" + config +
         ".batches";
}

TEST(layouts_older, OlderConfigurationsGiveWhatTheyGave) {
  ScratchDir dir;
  // VORTLE_WRITE_OLDER_BATCHES=1 writes the files instead; only the program
  // as it was before auto may write them.
  const bool write = std::getenv("VORTLE_WRITE_OLDER_BATCHES") != nullptr;
  for (const char* name : OlderConfigs) {
    SCOPED_TRACE(name);
    const std::string cfg = ReadConfig(Examples + name);
    ASSERT_NE("", cfg);
    EXPECT_EQ("", LayoutLines(cfg));
    std::vector<std::pair<std::string, std::string>> batches;
    for (const OlderRun& run : OlderRuns()) {
      SplitResult r = SplitInProcess(dir, cfg, run.input, run.options);
      EXPECT_EQ(NO_FAILURE, r.failure.Kind) << run.name;
      batches.push_back({run.name, r.batch});
    }
    const std::string got = Sections(batches);
    if (write) {
      std::FILE* file = std::fopen(OlderBatchesFile(name).c_str(), "wb");
      ASSERT_NE(nullptr, file);
      std::fwrite(got.data(), 1, got.size(), file);
      std::fclose(file);
      continue;
    }
    EXPECT_TRUE(SameBytes(ScratchDir::ReadFile(OlderBatchesFile(name)), got));
  }
  if (write) GTEST_SKIP() << "written, not compared";
}

// The layouts of digests.cfg copied into an older configuration change
// nothing while its Split is not auto.
TEST_F(layouts_test, LayoutsWithoutAutoChangeNothing) {
  const std::string layouts = LayoutLines(config);
  ASSERT_NE("", layouts);
  for (const char* name : OlderConfigs) {
    SCOPED_TRACE(name);
    const std::string cfg = ReadConfig(Examples + name);
    for (const OlderRun& run : OlderRuns()) {
      SCOPED_TRACE(run.name);
      SplitResult plain = SplitInProcess(dir, cfg, run.input, run.options);
      SplitResult with =
          SplitInProcess(dir, cfg + layouts, run.input, run.options);
      EXPECT_EQ(NO_FAILURE, with.failure.Kind);
      EXPECT_TRUE(SameBytes(plain.batch, with.batch));
      EXPECT_EQ(plain.progress, with.progress);
    }
  }
}

}  // namespace
}  // namespace vortle
