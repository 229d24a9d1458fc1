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

// Where the mboxrd quoting stands in the message being put.
FROM_QUOTING Quote;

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
  Quote.Put(Gather, bytes, count, false);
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
  Quote.Start();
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
  Quote.Start();
  for (std::size_t i = 0; i < entry.SegmentCount; ++i) {
    const SEGMENT& segment = entry.Segments[i];
    if (segment.IsText) {
      Quote.Put(Gather, entry.Text.data() + segment.From,
                static_cast<std::size_t>(segment.To - segment.From), true);
      continue;
    }
    const FAILURE failure = PutInput(segment, PutQuotedInput);
    if (failure.Failed()) {
      DropMessage();
      return failure;
    }
  }
  Quote.End(Gather);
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
