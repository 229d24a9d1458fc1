// The cost of one article-break search: a compiled pattern against a window
// of five input lines, as the splitter runs it once per line of a digest.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "regexp/regexp.h"
#include "regexp/testing/match_reference.h"

namespace regexp {
namespace {

// Five lines of an ordinary article body; none of the break patterns below
// matches anywhere in it, so every search tries every start position.
const std::string MAIL_WINDOW =
    "I tried the patch you posted last week and it builds fine here, but\n"
    "the resolver still times out when the modem line drops -- see the log\n"
    "below. Has anyone else seen this with the 2.1 release? I would rather\n"
    "not go back to the old version, since it handled the spool so badly.\n"
    "Thanks in advance for any pointers, and regards to the whole list.\n";

// Searches `subject` with `pattern` once per iteration, by `search`: by
// default as a first search of the text, since a failure is remembered by
// its text and the same text fails again at once.
void Search(benchmark::State& state, const char* pattern,
            const std::string& subject,
            int (*search)(regex_t*, const char*) = re_match_unremembered) {
  regex_t r{};
  if (const char* error = re_compile_pattern(pattern, &r)) {
    state.SkipWithError(error);
    return;
  }
  int matched = 0;
  for (auto _ : state) {
    matched = search(&r, subject.c_str());
    benchmark::DoNotOptimize(matched);
    benchmark::DoNotOptimize(r.Start);
  }
  state.counters["matched"] = matched;
  state.counters["window_bytes"] = static_cast<double>(subject.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(subject.size()));
}

void BM_MailWindow(benchmark::State& state, const char* pattern) {
  Search(state, pattern, MAIL_WINDOW);
}
BENCHMARK_CAPTURE(BM_MailWindow, dashes, "^-+$");
BENCHMARK_CAPTURE(BM_MailWindow, dashes30_blanks, R"(^-{30}\s*$)");
BENCHMARK_CAPTURE(BM_MailWindow, message_number, "^Message: [0-9]+$");
BENCHMARK_CAPTURE(BM_MailWindow, from, "^From:");
BENCHMARK_CAPTURE(BM_MailWindow, dashes_or_end, "^-{30}$|^End of .*Digest");

// The separator line of every article searched again: answered by the
// failure remembered for the same text.
void BM_SameTextAgain(benchmark::State& state) {
  Search(state, R"(^-{30}$$*(\e.|End of .*Digest.*$\e))",
         std::string(30, '-') + "\n\n", re_match);
}
BENCHMARK(BM_SameTextAgain);

// The break found, as once in every article: by the direct steps that the
// bundled breaks take, and by the interpreter that runs every other code.
const std::string BREAK_WINDOW = "Thanks in advance, and regards to all.\n\n" +
                                 std::string(30, '-') +
                                 "\n\nDate: Mon, 21 Dec 2026 10:11:12 +0000\n";
constexpr const char* CLASSIC_BREAK = R"(^-{30}$$*(\e.|End of .*Digest.*$\e))";

int Interpreted(regex_t* buffer, const char* s) {
  const char* tried = nullptr;
  return re_match_from_interpreted(buffer, s, s, &tried);
}

void BM_BreakFound(benchmark::State& state) {
  Search(state, CLASSIC_BREAK, BREAK_WINDOW);
}
BENCHMARK(BM_BreakFound);

void BM_BreakFoundInterpreted(benchmark::State& state) {
  Search(state, CLASSIC_BREAK, BREAK_WINDOW, Interpreted);
}
BENCHMARK(BM_BreakFoundInterpreted);

// The same searches by the plain interpreter, which tries every position
// and every repetition by a call of its own: what the shortcuts save.
void BM_MailWindowPlain(benchmark::State& state, const char* pattern) {
  Search(state, pattern, MAIL_WINDOW, re_match_plain);
}
BENCHMARK_CAPTURE(BM_MailWindowPlain, dashes, "^-+$");
BENCHMARK_CAPTURE(BM_MailWindowPlain, dashes30_blanks, R"(^-{30}\s*$)");
BENCHMARK_CAPTURE(BM_MailWindowPlain, message_number, "^Message: [0-9]+$");
BENCHMARK_CAPTURE(BM_MailWindowPlain, from, "^From:");
BENCHMARK_CAPTURE(BM_MailWindowPlain, dashes_or_end, "^-{30}$|^End of .*Digest");

// The longest window the splitter builds: five lines of 2049 bytes, line
// feed included.
std::string LongWindow(const std::string& unit) {
  std::string line;
  while (line.size() < 2048) line += unit;
  line.resize(2048);
  line += '\n';
  std::string window;
  for (int i = 0; i < 5; ++i) window += line;
  return window;
}

// The bundled configuration's article break at its costliest window of
// such lines: dashes throughout, so every line start passes the first
// thirty dashes and fails at the line end. Its one unbounded repetition of a
// single byte sits behind an anchor; a few hundredths of a millisecond.
void BM_WorstCase_BundledBreak(benchmark::State& state) {
  Search(state, R"(^-{30}$$*(\e.|End of .*Digest.*$\e))", LongWindow("-"));
}
BENCHMARK(BM_WorstCase_BundledBreak)->Unit(benchmark::kMicrosecond);

// One unanchored repetition, from the fuzzed marker configuration: at every
// start position of lines that never end right behind 255 '%', it takes up
// to 255 repetitions and gives them back one by one. The rest behind it
// runs a marker, so each count is tried or replayed on its own: about
// 20 ms.
void BM_WorstCase_UnanchoredPlus(benchmark::State& state) {
  Search(state, R"(\e%+\s$)", LongWindow(std::string(2047, '%') + "y"));
}
BENCHMARK(BM_WorstCase_UnanchoredPlus)->Unit(benchmark::kMillisecond);

// Three unbounded repetitions in a row that never reach their last
// element: backtracking alone tries each ".*" at all its lengths inside
// the other ones (a quarter of a second per window); with the matcher's
// table each rest is run once per position.
void BM_WorstCase_DotStars(benchmark::State& state) {
  Search(state, "^.*x.*y.*z$", LongWindow("xy"));
}
BENCHMARK(BM_WorstCase_DotStars)->Unit(benchmark::kMillisecond);

// Three stars over one letter: backtracking alone tries up to 255
// repetitions of each inside the others, at each of the five line starts,
// for most of a second per window.
void BM_WorstCase_AnchoredStars(benchmark::State& state) {
  Search(state, "^a*a*a*b", LongWindow("a"));
}
BENCHMARK(BM_WorstCase_AnchoredStars)->Unit(benchmark::kMillisecond);

// The same without the anchor, at every start position of the window:
// tens of minutes for backtracking alone.
void BM_WorstCase_UnanchoredStars(benchmark::State& state) {
  Search(state, "a*a*a*b", LongWindow("a"));
}
BENCHMARK(BM_WorstCase_UnanchoredStars)->Unit(benchmark::kMillisecond);

// How that cost grows with the subject, `range(0)` letters: linear with
// the table, as a cube of the length without.
void BM_WorstCase_Stars(benchmark::State& state) {
  Search(state, "a*a*a*b",
         std::string(static_cast<std::size_t>(state.range(0)), 'a'));
}
BENCHMARK(BM_WorstCase_Stars)
    ->Unit(benchmark::kMillisecond)
    ->Arg(64)
    ->Arg(128)
    ->Arg(192)
    ->Arg(1024)
    ->Arg(10245);

// Backtracking alone on the growing subjects, for comparison.
void BM_WorstCase_StarsPlain(benchmark::State& state) {
  Search(state, "a*a*a*b",
         std::string(static_cast<std::size_t>(state.range(0)), 'a'),
         re_match_plain);
}
BENCHMARK(BM_WorstCase_StarsPlain)
    ->Unit(benchmark::kMillisecond)
    ->Arg(64)
    ->Arg(128)
    ->Arg(192);

}  // namespace
}  // namespace regexp

BENCHMARK_MAIN();
