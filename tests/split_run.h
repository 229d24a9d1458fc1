#pragma once
// The splitter run in the test's own process, the way the program runs it
// on named files, and what such tests build their packets and batches with.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"
#include "failure.h"
#include "files.h"
#include "frame.h"
#include "line_reader.h"
#include "news_entry.h"
#include "phases.h"
#include "process.h"
#include "run.h"
#include "sink.h"
#include "write.h"
#include "window_plain.h"

namespace vortle {
namespace testing {

// One batch entry: the batch line announces exactly the bytes behind it.
inline std::string Entry(const std::string& text) {
  return "#! rnews " + std::to_string(text.size()) + "\n" + text;
}

// `text` with every line feed behind a carriage return.
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The progress text after `count` entries; it never ends a line.
inline std::string Progress(std::size_t count) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i)
    text += "\rWriting " + std::to_string(i) + " messages.";
  return text;
}

// Equal bytes, or where they first differ: a whole batch can be megabytes.
inline ::testing::AssertionResult SameBytes(const std::string& want,
                                            const std::string& got) {
  if (want == got) return ::testing::AssertionSuccess();
  if (want.size() + got.size() < 4000) {
    return ::testing::AssertionFailure()
           << "\nwant " << ::testing::PrintToString(want) << "\n got "
           << ::testing::PrintToString(got);
  }
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  std::size_t from = at < 80 ? 0 : at - 80;
  return ::testing::AssertionFailure()
         << "sizes " << want.size() << " and " << got.size()
         << ", first difference at byte " << at << "\nwant ..."
         << ::testing::PrintToString(want.substr(from, 160)) << "\n got ..."
         << ::testing::PrintToString(got.substr(from, 160));
}

// A splitter that never moves on would write without end; a cap on the
// size of every file the process writes ends such a run with a signal.
class FileSizeCap {
 public:
  FileSizeCap() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = 64u << 20;  // far above the largest batch here
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < cap.rlim_cur) {
      cap.rlim_cur = saved_.rlim_max;
    }
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit saved_{};
};

// What an in-process run of the splitter left: its failure, whether the
// input reported a read error, the batch and the progress text.
struct SplitResult {
  FAILURE failure;
  bool read_error = false;
  std::string batch, progress;
  // With --plain: a search of the plain interpreter ran out of calls, and
  // the batch says nothing.
  bool over_budget = false;
};

// Runs the splitter in this process as the program runs it on the files
// "cfg" and "in" of `dir`, writing "out": the same steps from loading the
// configuration to flushing the batch, without the process around them.
// The options -T, -Y, -N, -M and -D count, and --plain cuts by the breaks
// without a shortcut (the plain window cutter, no pass over quiet lines)
// and reads the header blocks of -N and -M piece by piece (PlainHeaderPass);
// --fixed-time lends a fixed time instead of the clock's, --small-buffer
// reads the input through the smallest buffer in short reads, --new-out
// removes "out" first (an mbox is delivered into, not written afresh).
inline SplitResult SplitInProcess(const ScratchDir& dir,
                                  const std::string& config,
                                  const std::string& input,
                                  const std::vector<std::string>& options) {
  const std::string cfg = dir.Write("cfg", config);
  const std::string in = dir.Write("in", input);
  const std::string out = dir.Path("out");
  Run = RunState{};
  Run.IniFile = cfg.c_str();
  Run.InFile = in.c_str();
  Run.OutFile = out.c_str();
  const bool plain_headers = PlainHeaderPass;
  for (const std::string& option : options) {
    if (option == "-T") Run.InputType = TEXT;
    if (option == "-Y") Run.InputType = YARN;
    if (option == "-N") Run.Entries = SERVER_ENTRIES;
    // "out" is then an mbox file, or a Maildir folder.
    if (option == "-M") Run.OutputType = MBOX_OUTPUT;
    if (option == "-D") Run.OutputType = MAILDIR_OUTPUT;
    // Both ways of a comparison lend the same time.
    if (option == "--fixed-time") Run.FixedNow = 1798156800;
    // The input buffer's smallest size, filled by reads of 61 bytes at
    // most: refills on small inputs, and reads that end anywhere.
    if (option == "--small-buffer")
      Input.SetCapacity(INPUT_STREAM::MIN_CAPACITY, 61);
    if (option == "--new-out") std::remove(out.c_str());
    if (option == "--plain") {
      Run.BreaksCutter = &PlainWindowCutter;
      Run.QuietLines = false;
      PlainHeaderPass = true;
    }
  }
  StartPlainRun();
  SplitResult result;
  char* progress = nullptr;
  std::size_t progress_size = 0;
  ProgressStream = open_memstream(&progress, &progress_size);
  {
    FileSizeCap cap;
    result.failure = RunPhases();
    result.read_error = Input.Failed();
    if (Output != nullptr) {
      Run.Sink->Flush();  // as the program does before it reports a failure
      std::fclose(Output);
      Output = nullptr;
    }
  }
  Input.Close();
  Input.SetCapacity(INPUT_STREAM::FULL_CAPACITY);
  PlainHeaderPass = plain_headers;
  result.over_budget = PlainOverBudget;
  std::fclose(ProgressStream);
  ProgressStream = stderr;
  result.progress.assign(progress, progress_size);
  std::free(progress);
  // A Maildir is no file: its tests read its messages.
  if (Run.OutputType != MAILDIR_OUTPUT) result.batch = dir.Read("out");
  // The names pointed into this call's strings.
  Run.IniFile = Run.InFile = Run.OutFile = "";
  return result;
}

}  // namespace testing
}  // namespace vortle
