// The mbox file (-M): every message behind a From line, in mboxrd quoting,
// appended to a named mbox under its locks, or written to the standard
// output.
//
// One message, as the file holds it:
//   From alice@example.net Sun Dec 20 10:11:12 2026\n
//   <the mail's lines, each ">*From " line with one more ">">
//   \n                       only when the mail's last line has no LF
//   \n                       the blank line that ends it
// A named mbox that does not end in a blank line gets the line ends that
// make one in front of the first message: what it held stays byte for
// byte.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The search for lines that may need quoting takes 64 bytes at a time,
// with AVX2 where the processor has it, chosen at run time.
#if defined(__SSE2__) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define VORTLE_MBOX_SIMD 1
#include <immintrin.h>
#else
#define VORTLE_MBOX_SIMD 0
#endif

#include "files.h"
#include "line_reader.h"
#include "sink.h"
#include "sink_gather.h"

namespace vortle {
namespace {

// How long the run waits for another program to let go of the mbox, and
// how often it looks again.
constexpr int LOCK_WAIT_SECONDS = 10;
constexpr long LOCK_POLL_NS = 100'000'000;
// A lock file older than this is left over from a program that died, on
// whatever host it ran.
constexpr std::time_t STALE_LOCK_SECONDS = 300;

// The named mbox and its locks, for the whole run.
struct MBOX_FILE {
  int Fd = -1;  // the mbox, opened by OpenNamed; -1 for the standard output
  std::array<char, 4096> LockName{};
  bool DotLocked = false;  // LockName is our lock file
  // Where the file ended when the run began, and where the last message
  // known to be written whole ends: a failed write cuts the file back
  // there, so that no half message stays.
  OFFSET Start = 0, Complete = 0;
  // The line ends that the file's old end needs to end in a blank line.
  const char* Separator = "";
};
MBOX_FILE Mbox;

// The whole messages that wait, by where they end (as GATHER::Queued
// counts); a gather with as many is written first.
struct MESSAGE_ENDS {
  std::array<OFFSET, 1024> Ends;
  std::size_t Count = 0;
  OFFSET Begin = 0;  // where the message being put begins
};
MESSAGE_ENDS Ends;

GATHER Gather;

// Where the mboxrd quoting stands in the message being put: at a line
// start, inside the ">"s that begin a line, or `Matched` bytes into a
// "From " behind them, bytes not yet handed on.
struct QUOTE_STATE {
  bool Candidate = true;
  std::size_t Matched = 0;
  char Last = '\n';  // the message's last byte handed on
};
QUOTE_STATE Quote;

constexpr char FROM_[] = "From ";
constexpr std::size_t FROM_LENGTH = sizeof FROM_ - 1;

// The file offset that `queued` bytes of the run reach.
OFFSET FileOffset(OFFSET queued) { return Mbox.Start + queued; }

// The messages written whole so far count as delivered: Complete moves
// behind the last of them. Called once nothing of the whole messages
// waits any more, written or dropped.
void CountWhole() {
  std::size_t whole = 0;
  while (whole < Ends.Count && Ends.Ends[whole] <= Gather.Written) ++whole;
  if (whole > 0) Mbox.Complete = FileOffset(Ends.Ends[whole - 1]);
  Ends.Count = 0;
}

// Writes what waits. On a failed write, now or before, the file is cut
// back behind the last message written whole.
void WriteGather() {
  Gather.Write();
  CountWhole();
  if (Gather.Error != 0 && Mbox.Fd >= 0 &&
      ftruncate(Mbox.Fd, Mbox.Complete) != 0) {
    // Nothing better to do: the error reported says the file is bad.
  }
}

void Flush() { WriteGather(); }

#if VORTLE_MBOX_SIMD
// The lines from `i` on (i at least 1) that begin with "F" or ">", looked
// for in blocks of 64 bytes from i - 1 on: a bit for each LF of a block,
// moved on by one, meets the bit of an "F" or ">" behind it; a LF in a
// block's last byte is judged by the byte behind the block. Sets `i` to
// the first such line's start and returns true, or sets it behind the
// last whole block and returns false. With SSE2, and with AVX2 where the
// processor has it.
bool NextCandidateSse2(const char* bytes, std::size_t& i, std::size_t count) {
  const __m128i lf_bytes = _mm_set1_epi8('\n');
  const __m128i f_bytes = _mm_set1_epi8('F');
  const __m128i quote_bytes = _mm_set1_epi8('>');
  for (; i + 63 <= count; i += 64) {
    std::uint64_t lf = 0, start = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(bytes + i - 1 + 16 * k));
      lf |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(v, lf_bytes))))
            << (16 * k);
      start |= static_cast<std::uint64_t>(static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_or_si128(
                       _mm_cmpeq_epi8(v, f_bytes),
                       _mm_cmpeq_epi8(v, quote_bytes)))))
               << (16 * k);
    }
    const std::uint64_t found = (lf << 1) & start;
    if (found != 0) {
      i = i - 1 + static_cast<std::size_t>(__builtin_ctzll(found));
      return true;
    }
    if ((lf >> 63) != 0 && i + 63 < count &&
        (bytes[i + 63] == 'F' || bytes[i + 63] == '>')) {
      i += 63;
      return true;
    }
  }
  return false;
}

// The 64 lanes of two byte comparisons as bits, the first one's low.
__attribute__((target("avx2"))) inline std::uint64_t Mask64(__m256i low,
                                                             __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
             << 32;
}

__attribute__((target("avx2"))) bool NextCandidateAvx2(const char* bytes,
                                                       std::size_t& i,
                                                       std::size_t count) {
  const __m256i lf_bytes = _mm256_set1_epi8('\n');
  const __m256i f_bytes = _mm256_set1_epi8('F');
  const __m256i quote_bytes = _mm256_set1_epi8('>');
  for (; i + 63 <= count; i += 64) {
    const __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i - 1));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 31));
    const std::uint64_t lf = Mask64(_mm256_cmpeq_epi8(low, lf_bytes),
                                    _mm256_cmpeq_epi8(high, lf_bytes));
    const std::uint64_t start =
        Mask64(_mm256_or_si256(_mm256_cmpeq_epi8(low, f_bytes),
                               _mm256_cmpeq_epi8(low, quote_bytes)),
               _mm256_or_si256(_mm256_cmpeq_epi8(high, f_bytes),
                               _mm256_cmpeq_epi8(high, quote_bytes)));
    const std::uint64_t found = (lf << 1) & start;
    if (found != 0) {
      i = i - 1 + static_cast<std::size_t>(__builtin_ctzll(found));
      return true;
    }
    if ((lf >> 63) != 0 && i + 63 < count &&
        (bytes[i + 63] == 'F' || bytes[i + 63] == '>')) {
      i += 63;
      return true;
    }
  }
  return false;
}

// Found once at start-up.
const bool HasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// The first place from `i` on (but not 0, whose line start the caller
// knows) where a line begins with "F" or ">", the only lines that may need
// quoting; `count` when there is none. Most lines begin otherwise: the
// bytes are looked at 64 at a time where the machine can.
std::size_t NextCandidate(const char* bytes, std::size_t i, std::size_t count) {
  if (i == 0) i = 1;
#if VORTLE_MBOX_SIMD
  if (HasAvx2 ? NextCandidateAvx2(bytes, i, count)
              : NextCandidateSse2(bytes, i, count))
    return i;
#endif
  for (; i < count; ++i) {
    if (bytes[i - 1] == '\n' && (bytes[i] == 'F' || bytes[i] == '>'))
      return i;
  }
  return count;
}

// Hands on `count` bytes of the message, input where it lies or text to be
// copied, with one more ">" in front of every "From " that begins a line
// behind ">"s alone: the ">" goes right in front of the "F", which is the
// same. Only the bytes of a "From " that the end of the bytes cuts are
// held back; being "From " itself, they are handed on as text once the
// bytes behind them tell whether the line is a From line.
void PutQuoted(const char* bytes, std::size_t count, bool text) {
  auto put = [text](const char* from, std::size_t n) {
    if (n == 0) return;
    if (text) {
      Gather.PutText(from, n);
    } else {
      Gather.PutPiece(from, n);
    }
  };
  // Held back by earlier bytes: they stand in front of these.
  std::size_t held = Quote.Candidate ? Quote.Matched : 0;
  std::size_t from = 0;   // the bytes in front of it are handed on
  std::size_t match = 0;  // where these bytes' part of a "From " begins
  std::size_t i = 0;
  while (i < count) {
    if (Quote.Candidate) {
      const char c = bytes[i];
      if (Quote.Matched == 0 && c == '>') {
        ++i;
        continue;
      }
      if (c == FROM_[Quote.Matched]) {
        if (Quote.Matched == 0) match = i;
        ++i;
        if (++Quote.Matched < FROM_LENGTH) continue;
        put(bytes + from, match - from);
        Gather.PutText(">", 1);
        Gather.PutText(FROM_, held);
        held = 0;
        from = match;
        Quote.Candidate = false;
        Quote.Matched = 0;
        continue;
      }
      // No From line: what was held back goes out as it was, in front of
      // these bytes, of which none is handed on yet.
      Gather.PutText(FROM_, held);
      held = 0;
      Quote.Candidate = false;
      Quote.Matched = 0;
    }
    i = NextCandidate(bytes, i, count);
    if (i == count) break;
    Quote.Candidate = true;
  }
  // A line that the next bytes begin.
  if (!Quote.Candidate && count > 0 && bytes[count - 1] == '\n')
    Quote.Candidate = true;
  // A "From " that these bytes end inside waits, all of it.
  const bool waits = Quote.Candidate && Quote.Matched > 0;
  put(bytes + from, (waits ? match : count) - from);
  if (count > 0) Quote.Last = bytes[count - 1];
}

// Writes `value` in `digits` digits, zeros or `pad` in front, to `to`.
char* PutDigits(char* to, long long value, int digits, char pad = '0') {
  for (int i = digits - 1; i >= 0; --i) {
    to[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  for (int i = 0; i < digits - 1 && to[i] == '0'; ++i) to[i] = pad;
  return to + digits;
}

// "From <address> <date>" and a LF, the date as asctime writes it, in UTC:
// "Sun Dec 20 10:11:12 2026". Once a message: the date is worked out by
// hand, which costs a fraction of the C library's time and printf.
void PutFromLine() {
  static constexpr char DAYS[] = "ThuFriSatSunMonTueWed";  // from 1970-01-01
  static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::int64_t seconds = Run.EnvelopeDate;
  std::int64_t days = seconds / 86400, in_day = seconds % 86400;
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  // The civil date of a day count, by eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;  // 1 to 12
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t weekday = ((days % 7) + 7) % 7;

  std::array<char, LINE_SIZE + 64> line;
  char* at = line.data();
  std::memcpy(at, "From ", 5);
  at += 5;
  const char* from = Run.EnvelopeFrom[0] != '\0' ? Run.EnvelopeFrom.data()
                                                 : "MAILER-DAEMON";
  const std::size_t length = strnlen(from, LINE_SIZE - 1);
  std::memcpy(at, from, length);
  at += length;
  *at++ = ' ';
  std::memcpy(at, DAYS + 3 * weekday, 3);
  at += 3;
  *at++ = ' ';
  std::memcpy(at, MONTHS + 3 * (month - 1), 3);
  at += 3;
  *at++ = ' ';
  at = PutDigits(at, day, 2, ' ');
  *at++ = ' ';
  at = PutDigits(at, in_day / 3600, 2);
  *at++ = ':';
  at = PutDigits(at, in_day / 60 % 60, 2);
  *at++ = ':';
  at = PutDigits(at, in_day % 60, 2);
  *at++ = ' ';
  at = PutDigits(at, year, year > 9999 ? 5 : 4);
  *at++ = '\n';
  Gather.PutText(line.data(), static_cast<std::size_t>(at - line.data()));
}

// Input bytes of the message being put, quoted where they lie.
void PutQuotedInput(const char* bytes, std::size_t count) {
  PutQuoted(bytes, count, false);
}

// Takes back the message being put: what waits of it is dropped, and what
// a write let out of it is cut off the file (the standard output cannot be
// cut).
void DropMessage() {
  if (Gather.Written <= Ends.Begin) {
    // All of it waits, behind whole messages that stay: the pieces end
    // where it begins.
    OFFSET keep = Ends.Begin - Gather.Written;
    std::size_t pieces = 0;
    while (pieces < Gather.Count && keep > 0) {
      iovec& piece = Gather.Pieces[pieces++];
      if (static_cast<OFFSET>(piece.iov_len) > keep)
        piece.iov_len = static_cast<std::size_t>(keep);
      keep -= static_cast<OFFSET>(piece.iov_len);
    }
    Gather.Count = pieces;
    Gather.Queued = Ends.Begin;
    return;
  }
  // A full gather wrote itself: what came before the message is out.
  Gather.Drop();
  CountWhole();
  if (Mbox.Fd >= 0 && ftruncate(Mbox.Fd, Mbox.Complete) != 0) {
    // The run stops on the failure that called this: nothing more to do.
  }
}

void Start() {
  Gather.Start(fileno(Output));
  Ends = MESSAGE_ENDS{};
  Quote = QUOTE_STATE{};
  // The standard output, whatever it is, is written from where it stands;
  // a named mbox is appended to behind its old end.
  if (Output == stdout) {
    Mbox.Fd = -1;
    Mbox.Start = Mbox.Complete = 0;
  } else {
    Gather.PutText(Mbox.Separator, std::strlen(Mbox.Separator));
  }
  Input.BeforeRefill(Flush);
}

FAILURE Put(const ENTRY& entry) {
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  if (Ends.Count == Ends.Ends.size()) WriteGather();
  Ends.Begin = Gather.Queued;
  PutFromLine();
  Quote = QUOTE_STATE{};
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      PutQuoted(entry.Text.data() + segment.From,
                static_cast<std::size_t>(segment.To - segment.From), true);
      continue;
    }
    const FAILURE failure = PutInput(segment, PutQuotedInput);
    if (failure.Failed()) {
      DropMessage();
      return failure;
    }
  }
  // A "From " cut short by the message's end is no From line.
  if (Quote.Candidate && Quote.Matched > 0)
    Gather.PutText(FROM_, Quote.Matched);
  if (Quote.Last != '\n') Gather.PutText("\n", 1);
  Gather.PutText("\n", 1);
  Ends.Ends[Ends.Count++] = Gather.Queued;
  if (Gather.Error != 0) return {WRITE_FAILED, Gather.Error};
  return {};
}

// Lets go of the lock file, if the run holds one.
void Unlock() {
  if (!Mbox.DotLocked) return;
  unlink(Mbox.LockName.data());
  Mbox.DotLocked = false;
}

FAILURE Finish() {
  WriteGather();
  if (Gather.Error != 0) {
    Unlock();
    return {WRITE_FAILED, Gather.Error};
  }
  // A delivery is done when it is on the disk; the standard output may be
  // a pipe, which has no disk.
  const int error = Mbox.Fd >= 0 && fsync(Mbox.Fd) != 0 ? errno : 0;
  Unlock();
  if (error != 0) return {WRITE_FAILED, error};
  if (std::fflush(Output) != 0 || std::ferror(Output))
    return {WRITE_FAILED, errno};
  return {};
}

// Sleeps one poll, and tells whether `deadline` (CLOCK_MONOTONIC) is not
// yet past.
bool WaitBefore(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec > deadline.tv_sec ||
      (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
    return false;
  timespec pause{0, LOCK_POLL_NS};
  nanosleep(&pause, nullptr);
  return true;
}

// True when the lock file `name` was left by a program that is gone: the
// process it names is not running (or is this one, from an earlier run in
// the same process), or it is older than any delivery takes.
bool IsStale(const char* name) {
  struct stat file;
  if (stat(name, &file) != 0) return false;
  if (std::time(nullptr) - file.st_mtime > STALE_LOCK_SECONDS) return true;
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<char, 32> text{};
  const ssize_t n = read(fd, text.data(), text.size() - 1);
  close(fd);
  if (n <= 0) return false;
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
    pid = pid * 10 + (text[i] - '0');
  if (pid <= 0 || pid > 0x3fffffff) return false;
  if (pid == getpid()) return true;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Makes "<name>.lock" the way mail programs do: created only if it is not
// there, with the process id in it. A lock file that another program holds
// is waited for; where the folder takes no new file (its permissions, a
// file system mounted read-only), the run goes on without one.
FAILURE DotLock(const timespec& deadline) {
  const int n = std::snprintf(Mbox.LockName.data(), Mbox.LockName.size(),
                              "%s.lock", Run.OutFile);
  if (n < 0 || static_cast<std::size_t>(n) >= Mbox.LockName.size())
    return {};
  for (;;) {
    const int fd = open(Mbox.LockName.data(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::array<char, 32> text;
      const int length =
          std::snprintf(text.data(), text.size(), "%ld\n",
                        static_cast<long>(getpid()));
      if (write(fd, text.data(), static_cast<std::size_t>(length)) < 0) {
        // An empty lock file locks as well; its age makes it stale.
      }
      close(fd);
      Mbox.DotLocked = true;
      return {};
    }
    if (errno != EEXIST) return {};
    if (IsStale(Mbox.LockName.data())) {
      unlink(Mbox.LockName.data());
      continue;
    }
    if (!WaitBefore(deadline)) return {MBOX_LOCKED, 0, Run.OutFile};
  }
}

// The lock file goes whatever way the run ends, but for a signal that
// kills it; the next run then finds it stale.
void UnlockAtExit() { Unlock(); }

// What the old end of the file `fd` of `size` bytes needs to end in a
// blank line: nothing when it is empty or does.
const char* SeparatorFor(int fd, OFFSET size) {
  if (size == 0) return "";
  std::array<char, 2> tail{};
  const OFFSET from = size >= 2 ? size - 2 : 0;
  const ssize_t n = pread(fd, tail.data(), static_cast<std::size_t>(size - from), from);
  if (n <= 0) return "\n\n";
  if (tail[static_cast<std::size_t>(n) - 1] != '\n') return "\n\n";
  if (n == 2 && tail[0] == '\n') return "";
  return "\n";
}

// Opens the named mbox for appending, only when it is a regular file (or
// not there yet: it is made), and locks it: flock on the file and a lock
// file beside it, each waited for while another program holds it.
FAILURE OpenNamed() {
  static bool registered = false;
  if (!registered) registered = std::atexit(UnlockAtExit) == 0;
  Mbox = MBOX_FILE{};
  // Looked at before the open: opening a named pipe would wait for its
  // reader.
  struct stat file;
  if (stat(Run.OutFile, &file) == 0) {
    if (IsTheInput(file)) return {OUTPUT_IS_INPUT, 0, Run.OutFile};
    if (!S_ISREG(file.st_mode)) return {OUTPUT_NOT_MBOX, 0, Run.OutFile};
  }
  // Mailboxes are private; O_NONBLOCK keeps a pipe that took the name's
  // place since from stopping the open.
  const int fd = open(Run.OutFile,
                      O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC,
                      0600);
  if (fd < 0) return {OUTPUT_CANNOT_OPEN, errno, Run.OutFile};
  auto fail = [fd](FAILURE failure) {
    close(fd);
    Unlock();
    return failure;
  };
  if (fstat(fd, &file) != 0) return fail({OUTPUT_CANNOT_OPEN, errno, Run.OutFile});
  if (IsTheInput(file)) return fail({OUTPUT_IS_INPUT, 0, Run.OutFile});
  if (!S_ISREG(file.st_mode)) return fail({OUTPUT_NOT_MBOX, 0, Run.OutFile});
  fcntl(fd, F_SETFL, O_RDWR | O_APPEND);

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += LOCK_WAIT_SECONDS;
  // The kernel's lock first, then the lock file, as mail programs take
  // them. A file system without flock locks nothing: the run goes on.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    if (!WaitBefore(deadline)) return fail({MBOX_LOCKED, 0, Run.OutFile});
  }
  const FAILURE locked = DotLock(deadline);
  if (locked.Failed()) return fail(locked);

  // Under the locks: the file's end no longer moves.
  if (fstat(fd, &file) != 0) return fail({OUTPUT_CANNOT_OPEN, errno, Run.OutFile});
  Mbox.Start = Mbox.Complete = static_cast<OFFSET>(file.st_size);
  Mbox.Separator = SeparatorFor(fd, Mbox.Start);
  Output = fdopen(fd, "ab");
  if (Output == nullptr) return fail({OUTPUT_CANNOT_OPEN, errno, Run.OutFile});
  Mbox.Fd = fd;
  return {};
}

}  // namespace

const ENTRY_SINK MboxSink = {Start, Put, Flush, Finish, OpenNamed, false};

}  // namespace vortle
