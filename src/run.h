#pragma once
// What the steps of a run hand to each other: the command line, the
// positions in the input, the line buffer, the article window and the
// article found last.

#include <array>
#include <cstddef>
#include <cstdint>

#include "ascii.h"
#include "failure.h"
#include "regexp/regexp.h"

namespace vortle {

using regexp::regex_t;

// A byte position in the input. 64 bits, so packets past 2 GiB frame right.
using OFFSET = std::int64_t;

// SOUP is also what no letter names: without one, the input's shape
// decides (source.h).
enum INPUT_TYPE : int {
  YARN = 0,
  SOUP = 1,
  TEXT = 2,
  MBOX = 3,     // From lines, every byte kept
  MBOXRD = 4,   // From lines, one ">" taken from each quoted From line
  MBOXCL2 = 5,  // Content-Length, checked against the From lines
  FOLDER = 6,   // a Maildir or an MH folder, by its shape
  MAILDIR = 7,
  MH = 8,
};

// How the digests of a run are cut into articles: the configured Split.
enum SPLIT_MODE : int {
  SPLIT_BREAKS = 0,  // by the configured breaks alone
  SPLIT_MIME = 1,    // by MIME structure where a digest declares one
  SPLIT_AUTO = 2,    // by what each message's structure shows (auto.h)
};

// How every entry of the batch is laid out; chosen once per run.
enum ENTRY_KIND : int {
  READER_ENTRIES = 0,  // the synthetic lines that offline readers import
  SERVER_ENTRIES = 1,  // whole articles that a news server takes (-N)
};

// Where the entries go; chosen once per run. A mail folder takes each
// article as a mail of its own, whatever -N says.
enum OUTPUT_TYPE : int {
  BATCH_OUTPUT = 0,    // an rnews batch
  MBOX_OUTPUT = 1,     // an mbox file, appended to (-M)
  MAILDIR_OUTPUT = 2,  // a Maildir, a file a message (-D)
};

constexpr int VERSION_MINOR = VORTLE_VERSION_MINOR;  // project() in CMake

// One line as read: at most LINE_SIZE - 1 bytes, line end included, then NUL.
constexpr std::size_t LINE_SIZE = 2050;
constexpr int WINDOW_LINES = 5;
constexpr std::size_t WINDOW_SIZE = 10250;
static_assert(WINDOW_SIZE == WINDOW_LINES * LINE_SIZE);
// The digest's Subject and Date lines, each behind "X-Digest-" and with a
// line end of its own, whole, and a NUL.
constexpr std::size_t DIGEST_LINE_SIZE = 2 * (9 + LINE_SIZE) + 1;

// One line of the article window: where it lies in the input, how many of
// its bytes the window holds (up to its first NUL) and how many were read.
struct LINE_INFO {
  OFFSET Start = 0;
  std::size_t Length = 0;
  std::size_t Read = 0;
  bool Ended = false;  // its last byte is a line end (LF or CR)
};

// One article, as a cutter hands it to the writer.
struct ARTICLE {
  OFFSET MsgStart = 0;  // its first byte
  OFFSET MsgEnd = 0;    // behind its last byte that the entry copies
  OFFSET MsgNext = 0;   // where the search for the next article begins
};

// The two breaks that cut a digest, compiled, with what the first position
// of each needs: lines where none can begin are not searched.
struct BREAKS {
  regex_t* First = nullptr;  // ends the preamble
  regex_t* Next = nullptr;   // ends an article
  const regexp::FIRST_TEST* FirstTest = nullptr;
  const regexp::FIRST_TEST* NextTest = nullptr;
};

// A layout of plain-text digests that Split=auto knows by its structure: a
// block of Layout... keys in the configuration (auto.h reads them).
struct DIGEST_LAYOUT {
  std::array<char, LINE_SIZE> Name{}, FirstBreak{}, Break{}, Closing{},
      Stuffed{}, NeedsTest{};
  regex_t FirstBreakBuffer{}, BreakBuffer{}, ClosingBuffer{};
  regexp::FIRST_TEST FirstBreakTest{}, BreakTest{};
  BREAKS Breaks;
};
constexpr std::size_t MAX_LAYOUTS = 16;

// Bytes of an article that its entry leaves out: the blanks that indent
// its header lines, the "- " of a stuffed line. In the order of the input.
struct HOLE {
  OFFSET At = 0;
  std::size_t Length = 0;
};
constexpr std::size_t MAX_HOLES = 512;

struct DIGEST_CUTTER;
extern const DIGEST_CUTTER WindowCutter;  // window.cc
struct MESSAGE_SOURCE;
struct ENTRY_LAYOUT;
struct ENTRY_SINK;

// A message id that news servers take: at most 250 bytes, its brackets
// included.
constexpr std::size_t MAX_ID_LENGTH = 250;
// A MIME boundary: 1 to 70 bytes, then NUL.
constexpr std::size_t BOUNDARY_SIZE = 71;

// What the current digest's header block gives the steps that need its
// fields: read once per message, as far as the digest test needs, and for
// a digest to its end (headers.cc), so complete once ReadDigestHeaders has
// returned. The reader layout's part keeps its place in RunState
// (DigestLine, MessageId); the other parts are read only for a run that
// takes them.
struct DIGEST_FIELDS {
  // The server layout's (-N), what it lends an article that lacks its own:
  // the first From, Subject and Date with a value, unfolded, without the
  // blanks around them; empty when there is none.
  std::array<char, LINE_SIZE> From{}, Subject{}, Date{};
  // Whether Date may be lent; the date of the run is lent otherwise.
  bool DateUsable = false;
  // The run's clock when the digest's header block was read, and its date
  // as a server reads it.
  std::int64_t Now = 0;
  std::array<char, 64> NowDate{};
  // The synthetic ids: "<vortle.<place>.<Key in hex>@<Domain>>", from the
  // first id that a server takes, else from the bytes of the block.
  std::uint64_t Key = 0;
  std::array<char, MAX_ID_LENGTH> Domain{};

  // The MIME cutter's (Split=mime): true when the block's first
  // Content-Type declares a multipart type with a boundary of 1 to 70
  // bytes, which Boundary then holds.
  bool Multipart = false;
  bool MultipartDigest = false;  // multipart/digest: its parts are messages
  bool Message = false;  // message/rfc822: it wraps another message
  std::array<char, BOUNDARY_SIZE> Boundary{};
  std::size_t BoundaryLength = 0;
};

// Everything the steps of a run hand to each other. One instance: Run.
struct RunState {
  // The command line; the names point at the argument strings.
  const char* IniFile = "";
  const char* InFile = "";
  const char* OutFile = "";
  INPUT_TYPE InputType = SOUP;
  ENTRY_KIND Entries = READER_ENTRIES;
  OUTPUT_TYPE OutputType = BATCH_OUTPUT;
  // Closed when the run began: "-" then names nothing, and neither does a
  // name that leads to one of them (/dev/stdout, /dev/fd/2).
  bool StdinClosed = false, StdoutClosed = false, StderrClosed = false;

  // The ways of the run's stages, chosen once from the above (phases.cc):
  // where messages come from, how an entry is laid out, where it goes.
  const MESSAGE_SOURCE* Source = nullptr;
  const ENTRY_LAYOUT* Layout = nullptr;
  const ENTRY_SINK* Sink = nullptr;

  // What ended the input early without a read error of Input: a damaged
  // compressed file, a folder's message that cannot be opened, an input
  // that is not what its letter says. Reported behind the walk's entries.
  FAILURE InputFailure;

  // The current message, whatever its container; for a packet MessageNext
  // is where the next frame begins.
  OFFSET MessageStart = 0, MessageSize = 0, MessageNext = 0;
  // The article found last.
  ARTICLE Article;

  // The last line read and its length as read (a NUL in it is data).
  std::array<char, LINE_SIZE> Line{};
  std::size_t LineLength = 0;

  // The configured values and the compiled patterns.
  std::array<char, LINE_SIZE> FindDigest{}, FindHeader{}, NewsGroup{},
      FirstArticleBreak{}, ArticleBreak{}, Closing{}, Split{}, Path{};
  regex_t FindDigestBuffer{}, FirstArticleBreakBuffer{}, ArticleBreakBuffer{},
      ClosingBuffer{};
  // What the first position of a break needs: lines where none can begin
  // are not searched.
  regexp::FIRST_TEST FirstArticleBreakTest{}, ArticleBreakTest{};
  SPLIT_MODE SplitMode = SPLIT_BREAKS;  // what Split names
  // The configured breaks, and those that cut the current digest: the
  // configured ones unless Split=auto chose a layout's. Set for each digest.
  BREAKS ConfiguredBreaks;
  const BREAKS* Breaks = nullptr;
  // The layouts of the configuration, in its order; used by Split=auto.
  std::array<DIGEST_LAYOUT, MAX_LAYOUTS> Layouts;
  std::size_t LayoutCount = 0;
  // The current message passed the configured digest test (or the input is
  // one digest, -T); Split=auto also cuts others that show a digest.
  bool DigestTested = false;
  // What the entry of the current article leaves out (none unless
  // Split=auto found some).
  std::array<HOLE, MAX_HOLES> Holes;
  std::size_t HoleCount = 0;
  // How a digest is cut by its breaks. Tests put the plain cutter here, and
  // turn off the pass over lines in which nothing can begin, to check the
  // shortcuts against the way without them.
  const DIGEST_CUTTER* BreaksCutter = &WindowCutter;
  bool QuietLines = true;
  // The time lent to entries whose digest has no date: the clock's when 0.
  // Tests that compare two runs fix it.
  std::int64_t FixedNow = 0;

  // What every article of the current digest inherits from its headers. A
  // NUL in a copied line is kept, hence the explicit length. The reader
  // layout's X-Digest lines, and the id of the digest read last that had
  // one: a digest without one keeps it.
  std::array<char, DIGEST_LINE_SIZE> DigestLine{};
  std::size_t DigestLineLength = 0;
  std::array<char, LINE_SIZE> MessageId{};
  // The rest of the record of the digest's header block.
  DIGEST_FIELDS DigestFields;

  // The window of up to five consecutive lines that the breaks are searched
  // in; its first byte lies at input offset LineInfo[0].Start.
  // The window's lines are searched where they lie in the input buffer;
  // Buffer holds a copy only while one of them holds a NUL.
  std::array<char, WINDOW_SIZE> Buffer{};
  int LinesInBuffer = 0;
  int LinesWithNul = 0;
  // Where the next search of the window begins: every position before it
  // failed on its own bytes, and fails however many lines follow.
  OFFSET SearchFrom = 0;
  std::array<LINE_INFO, WINDOW_LINES> LineInfo{};

  // Entries written so far in the run. Wide, so that ids never repeat.
  std::int64_t MsgCounter = 0;
  // The current article's place in its digest, from 1.
  std::int64_t ArticleInDigest = 0;

  // The envelope of the entry composed last, which the mail layout sets
  // for a sink that frames mail (the From line of an mbox): the sender's
  // address, NUL-terminated, and the date of the mail in seconds since
  // 1970, UTC.
  std::array<char, LINE_SIZE> EnvelopeFrom{};
  std::int64_t EnvelopeDate = 0;
};

extern RunState Run;  // defined in run.cc

// Makes the configured breaks those that cut: once the configuration is
// read, and for each digest before its way of cutting is chosen.
inline void UseConfiguredBreaks() {
  Run.ConfiguredBreaks = {&Run.FirstArticleBreakBuffer,
                          &Run.ArticleBreakBuffer, &Run.FirstArticleBreakTest,
                          &Run.ArticleBreakTest};
  Run.Breaks = &Run.ConfiguredBreaks;
}

}  // namespace vortle
