// The per-line and per-article path keeps its state in fixed buffers: a
// whole packet of digests goes through the real walk without one call of
// operator new. This binary replaces the global operator new to count.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files.h"
#include "config.h"
#include "frame.h"
#include "line_reader.h"
#include "phases.h"
#include "rnews.h"
#include "run.h"

namespace {

std::atomic<bool> Counting{false};
std::atomic<long> Allocations{0};

void* Allocate(std::size_t size) {
  if (Counting) ++Allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vortle {
namespace {

using regexp::re_compile_pattern;

using testing::Frame;

void Set(std::array<char, LINE_SIZE>& value, const char* text) {
  std::snprintf(value.data(), value.size(), "%s", text);
}

std::string Digest(int number, int articles) {
  std::string d = "Subject: Widgets Digest #" + std::to_string(number) +
                  "\nDate: Tue, 22 Dec 2026\nMessage-Id: <d" +
                  std::to_string(number) + "@example.org>\n\nContents\n" +
                  std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    d += "From: a" + std::to_string(i) +
         "@example.com\nSubject: Re: " + std::to_string(i) +
         "\n\nSome text of the article,\nwith a NUL ";
    d += '\0';
    d += " in it\n\n" + std::string(30, '-') + "\n\n";
  }
  return d + "End of Widgets Digest\n****\n";
}

// A list manager's MIME digest: masthead and contents as text parts, the
// articles as message/rfc822 parts of a nested multipart/digest, a footer.
std::string MimeDigest(int number, int articles) {
  const std::string outer = "==outer" + std::to_string(number) + "==";
  const std::string inner = "==inner" + std::to_string(number) + "==";
  std::string d = "Subject: Widgets Digest #" + std::to_string(number) +
                  "\nMessage-Id: <m" + std::to_string(number) +
                  "@example.org>\nContent-Type: multipart/mixed;\n"
                  "\tboundary=\"" +
                  outer + "\"\n\n--" + outer +
                  "\nContent-Type: text/plain\n\nContents\n--" + outer +
                  "\nContent-Type: multipart/digest; boundary=" + inner +
                  "\n\n";
  for (int i = 0; i < articles; ++i) {
    d += "--" + inner + "\nContent-Type: message/rfc822\n\nFrom: a" +
         std::to_string(i) + "@example.com\n\nSome text with a NUL ";
    d += '\0';
    d += "\n--" + inner + "x\n\n";
  }
  return d + "--" + inner + "--\n--" + outer +
         "\nContent-Type: text/plain\n\nFooter\n--" + outer + "--\n";
}

// The classic layout's configuration, set up the way the configuration
// step leaves it.
void Configure() {
  Run = RunState{};
  Set(Run.FindHeader, "Subject:");
  Set(Run.NewsGroup, "local.widgets");
  ASSERT_EQ(nullptr, re_compile_pattern("Digest", &Run.FindDigestBuffer));
  ASSERT_EQ(nullptr,
            re_compile_pattern("^-{70}$", &Run.FirstArticleBreakBuffer));
  ASSERT_EQ(nullptr, re_compile_pattern("^-{30}$$*(\\e.|End of .*Digest.*$\\e)",
                                        &Run.ArticleBreakBuffer));
}

// Walks `packet` with the configuration in Run, counting allocations from
// the first frame to the end of the walk; returns the batch.
std::string WalkCounting(const std::string& packet, long& allocations) {
  std::FILE* in = std::tmpfile();
  EXPECT_NE(nullptr, in);
  EXPECT_EQ(packet.size(), std::fwrite(packet.data(), 1, packet.size(), in));
  std::fflush(in);
  Input.Attach(dup(fileno(in)));
  std::fclose(in);
  Output = std::tmpfile();
  EXPECT_NE(nullptr, Output);
  // The writer writes to the descriptor: no stream buffer to set up.
  ChooseWays();

  Allocations = 0;
  Counting = true;
  FAILURE failure = SplitInput();
  Counting = false;
  EXPECT_FALSE(failure.Failed());
  allocations = Allocations.load();

  long size = std::ftell(Output);
  std::string batch(static_cast<std::size_t>(size), '\0');
  std::rewind(Output);
  EXPECT_EQ(batch.size(), std::fread(batch.data(), 1, batch.size(), Output));
  std::fclose(Output);
  Output = nullptr;
  Input.Close();
  return batch;
}

// Both entry layouts: the reader's, and the news server's (-N).
class Allocation : public ::testing::TestWithParam<ENTRY_KIND> {};

TEST_P(Allocation, WholePacketWithoutOperatorNew) {
  Configure();
  vortle::Run.Entries = GetParam();
  long allocations = -1;
  const std::string batch = WalkCounting(
      Frame(Digest(1, 40)) + Frame("Subject: lunch\n\nSee you.\n") +
          Frame(Digest(2, 25)),
      allocations);
  EXPECT_EQ(0, allocations);
  testing::RnewsBatch parsed = testing::ParseRnews(batch);
  EXPECT_EQ("", parsed.failure);
  EXPECT_EQ(65u, parsed.entries.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, Allocation,
                         ::testing::Values(READER_ENTRIES, SERVER_ENTRIES));

// The MIME cutter too: its boundaries, levels and parts in fixed buffers.
// The classic digest in the same packet goes to the window cutter.
TEST(Allocation, MimePacketWithoutOperatorNew) {
  Configure();
  vortle::Run.SplitMode = SPLIT_MIME;
  long allocations = -1;
  const std::string batch = WalkCounting(
      Frame(MimeDigest(1, 30)) + Frame(Digest(2, 5)) + Frame(MimeDigest(3, 20)),
      allocations);
  EXPECT_EQ(0, allocations);
  testing::RnewsBatch parsed = testing::ParseRnews(batch);
  EXPECT_EQ("", parsed.failure);
  ASSERT_EQ(55u, parsed.entries.size());
  // Cut by MIME structure, an article is the embedded message alone.
  EXPECT_NE(std::string::npos,
            parsed.entries[0].find(">\nFrom: a0@example.com"));
  EXPECT_EQ(std::string::npos, parsed.entries[0].find("Content-Type"));
}

// Split=auto: the layouts' one reading, the message test and the holes
// of the entries in fixed buffers too. The layouts are digests.cfg's, read
// as the configuration step reads them.
TEST(Allocation, AutoPacketWithoutOperatorNew) {
  const std::string cfg = VORTLE_SOURCE_DIR "/examples/digests.cfg";
  vortle::Run = RunState{};
  vortle::Run.IniFile = cfg.c_str();
  ASSERT_FALSE(LoadConfiguration().Failed());
  vortle::Run.IniFile = "";
  const std::string yahoo =
      "Subject: Allotments digest 7\n\nThere are 2 messages.\n\n" +
      std::string(72, '_') + "\n" + std::string(72, '_') +
      "\n\nMessage: 1\n   Date: Mon, 2 Mar 2026\n   From: a@x\n"
      "Subject: one\n\ntext\n\n" +
      std::string(72, '_') + "\n" + std::string(72, '_') +
      "\n\nMessage: 2\n   Date: Mon, 2 Mar 2026\n   From: b@x\n"
      "Subject: two\n\n- -- stays\n\n" +
      std::string(72, '_') + "\n" + std::string(72, '_') + "\n\n" +
      std::string(72, '-') + "\nLinks\n";
  long allocations = -1;
  const std::string batch = WalkCounting(
      Frame(Digest(1, 40)) + Frame("Subject: lunch\n\nSee you.\n") +
          Frame(MimeDigest(2, 10)) + Frame(yahoo),
      allocations);
  EXPECT_EQ(0, allocations);
  testing::RnewsBatch parsed = testing::ParseRnews(batch);
  EXPECT_EQ("", parsed.failure);
  ASSERT_EQ(52u, parsed.entries.size());
  // The indent of the Yahoo! digest's header lines is left out.
  EXPECT_NE(std::string::npos, parsed.entries[50].find("\nDate: Mon"));
}

}  // namespace
}  // namespace vortle
