// The mail sinks keep their state in fixed buffers too: a whole packet of
// digests goes through the real walk into an mbox file and into a Maildir
// without one call of operator new. This binary replaces the global
// operator new to count.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files.h"
#include "frame.h"
#include "line_reader.h"
#include "mail_output.h"
#include "phases.h"
#include "process.h"
#include "run.h"
#include "write.h"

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
using testing::MaildirMessages;
using testing::ReadMbox;
using testing::ScratchDir;

void Set(std::array<char, LINE_SIZE>& value, const char* text) {
  std::snprintf(value.data(), value.size(), "%s", text);
}

// A digest whose articles have From lines in their bodies, to be quoted,
// and some of them no header lines of their own, to be lent.
std::string Digest(int number, int articles) {
  std::string d = "From: List <list@example.org>\nSubject: Widgets Digest #" +
                  std::to_string(number) +
                  "\nDate: Tue, 22 Dec 2026 08:00:00 +0000\nMessage-Id: <d" +
                  std::to_string(number) + "@example.org>\n\nContents\n" +
                  std::string(70, '-') + "\n\n";
  for (int i = 0; i < articles; ++i) {
    if (i % 3 == 0) {
      d += "No header lines here.\n\n";
    } else {
      d += "From: a" + std::to_string(i) + "@example.com\nSubject: Re: " +
           std::to_string(i) + "\nDate: Mon, 21 Dec 2026 10:00:00 -0500\n\n";
    }
    d += "From the shop:\n>From a quote\nSome text\n\n" +
         std::string(30, '-') + "\n\n";
  }
  return d + "End of Widgets Digest\n****\n";
}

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

// Both mail sinks: the mbox file and the Maildir.
class MailAllocation : public ::testing::TestWithParam<OUTPUT_TYPE> {};

TEST_P(MailAllocation, WholePacketWithoutOperatorNew) {
  Configure();
  ScratchDir dir;
  const std::string packet = Frame(Digest(1, 40)) +
                             Frame("Subject: lunch\n\nSee you.\n") +
                             Frame(Digest(2, 25));
  const std::string in = dir.Write("in", packet);
  const std::string out = dir.Path("out");
  vortle::Run.OutputType = GetParam();
  vortle::Run.InFile = in.c_str();
  vortle::Run.OutFile = out.c_str();
  ChooseWays();
  ASSERT_FALSE(OpenOutput().Failed());
  Input.Attach(open(in.c_str(), O_RDONLY));
  ProgressStream = std::fopen("/dev/null", "w");
  ASSERT_NE(nullptr, ProgressStream);

  Allocations = 0;
  Counting = true;
  const FAILURE failure = SplitInput();
  Counting = false;
  EXPECT_FALSE(failure.Failed());
  EXPECT_EQ(0, Allocations.load());
  std::fclose(ProgressStream);
  ProgressStream = stderr;

  if (Output != nullptr) std::fclose(Output);
  Output = nullptr;
  Input.Close();
  const std::size_t delivered =
      GetParam() == MBOX_OUTPUT ? ReadMbox(dir, out).messages.size()
                                : MaildirMessages(out).size();
  EXPECT_EQ(65u, delivered);
  vortle::Run = RunState{};
}

INSTANTIATE_TEST_SUITE_P(Sinks, MailAllocation,
                         ::testing::Values(MBOX_OUTPUT, MAILDIR_OUTPUT));

}  // namespace
}  // namespace vortle
