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
    const void* lf = std::memchr(bytes + i, '\n', count - i);
    if (lf == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
    Quote.Candidate = true;
  }
  // A "From " that these bytes end inside waits, all of it.
  const bool waits = Quote.Candidate && Quote.Matched > 0;
  put(bytes + from, (waits ? match : count) - from);
  if (count > 0) Quote.Last = bytes[count - 1];
}

// "From <address> <date>" and a LF, the date as asctime writes it, in UTC.
void PutFromLine() {
  static constexpr char DAYS[] = "SunMonTueWedThuFriSat";
  static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::time_t seconds = static_cast<std::time_t>(Run.EnvelopeDate);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) utc = std::tm{};
  std::array<char, LINE_SIZE + 64> line;
  const int n = std::snprintf(
      line.data(), line.size(), "From %s %.3s %.3s %2d %02d:%02d:%02d %d\n",
      Run.EnvelopeFrom[0] != '\0' ? Run.EnvelopeFrom.data() : "MAILER-DAEMON",
      DAYS + 3 * (utc.tm_wday % 7), MONTHS + 3 * (utc.tm_mon % 12),
      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
  if (n > 0)
    Gather.PutText(line.data(),
                   static_cast<std::size_t>(n) < line.size()
                       ? static_cast<std::size_t>(n)
                       : line.size() - 1);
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
