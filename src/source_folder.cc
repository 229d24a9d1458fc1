// Mail folders: a Maildir (the message files of cur/ and new/, in the
// order of their names, which begin with the delivery time) and an MH
// folder (the files with numbers for names, in numeric order). Each
// message file is read where it lies, attached to Input while its message
// is split; one is open at a time.
//
// The names are taken in batches of BATCH_NAMES without a list that
// grows: one pass over the folder keeps the smallest names greater than
// the last one handed out, in a fixed heap, and sorts them. A folder of
// more messages takes one more pass for every BATCH_NAMES of them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "line_reader.h"
#include "run.h"
#include "source.h"

namespace vortle {
namespace {

constexpr std::size_t NAME_SIZE = 256;  // NAME_MAX and its NUL
constexpr std::size_t BATCH_NAMES = 1024;
constexpr std::size_t PATH_SIZE = 4096;

enum FOLDER_KIND { MAILDIR_FOLDER, MH_FOLDER };

// The folders whose files are messages: "" is the MH folder itself.
constexpr std::array<const char*, 2> MaildirSubs = {"new", "cur"};
constexpr std::array<const char*, 1> MhSubs = {""};

struct NAME_SLOT {
  std::array<char, NAME_SIZE> Name;
  std::size_t Sub;  // which of the kind's folders holds it
};

struct FOLDER_STATE {
  FOLDER_KIND Kind = MH_FOLDER;
  // The batch: Order[0, Count) are slots, a heap while a pass fills it,
  // then sorted; At is the next one to hand out.
  std::array<NAME_SLOT, BATCH_NAMES> Slots;
  std::array<std::uint16_t, BATCH_NAMES> Order;
  std::size_t Count = 0, At = 0;
  NAME_SLOT Last;  // the greatest name handed out, once HaveLast
  bool HaveLast = false;
  bool Done = false;
  bool Attached = false;  // Input reads a message file of the folder
  std::array<char, PATH_SIZE> Path;  // of the message file opened last
};
FOLDER_STATE S;
static_assert(BATCH_NAMES <= 65536, "Order holds slot numbers in 16 bits");

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

const char* const* Subs(std::size_t& count) {
  if (S.Kind == MAILDIR_FOLDER) {
    count = MaildirSubs.size();
    return MaildirSubs.data();
  }
  count = MhSubs.size();
  return MhSubs.data();
}

// The order of the messages: by number in an MH folder (leading zeros
// left out, then by name), by name in a Maildir; then by folder.
bool Before(const NAME_SLOT& a, const NAME_SLOT& b) {
  const char* x = a.Name.data();
  const char* y = b.Name.data();
  if (S.Kind == MH_FOLDER) {
    while (*x == '0' && x[1] != '\0') ++x;
    while (*y == '0' && y[1] != '\0') ++y;
    const std::size_t lx = std::strlen(x), ly = std::strlen(y);
    if (lx != ly) return lx < ly;
  }
  const int order = std::strcmp(x, y);
  if (order != 0) return order < 0;
  const int names = std::strcmp(a.Name.data(), b.Name.data());
  if (names != 0) return names < 0;
  return a.Sub < b.Sub;
}

bool SlotBefore(std::size_t i, std::size_t j) {
  return Before(S.Slots[S.Order[i]], S.Slots[S.Order[j]]);
}

// Moves Order[i] down the max-heap of `count` until its children are not
// greater.
void SiftDown(std::size_t i, std::size_t count) {
  for (;;) {
    std::size_t largest = i;
    const std::size_t left = 2 * i + 1, right = left + 1;
    if (left < count && SlotBefore(largest, left)) largest = left;
    if (right < count && SlotBefore(largest, right)) largest = right;
    if (largest == i) return;
    std::swap(S.Order[i], S.Order[largest]);
    i = largest;
  }
}

void SiftUp(std::size_t i) {
  while (i > 0 && SlotBefore((i - 1) / 2, i)) {
    std::swap(S.Order[i], S.Order[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
}

// Keeps `name` of folder `sub` if it is among the BATCH_NAMES smallest
// seen in this pass.
void Offer(const char* name, std::size_t sub) {
  NAME_SLOT candidate;
  std::snprintf(candidate.Name.data(), candidate.Name.size(), "%s", name);
  candidate.Sub = sub;
  if (S.HaveLast && !Before(S.Last, candidate)) return;
  if (S.Count < BATCH_NAMES) {
    S.Order[S.Count] = static_cast<std::uint16_t>(S.Count);
    S.Slots[S.Count] = candidate;
    SiftUp(S.Count++);
    return;
  }
  if (!Before(candidate, S.Slots[S.Order[0]])) return;
  S.Slots[S.Order[0]] = candidate;
  SiftDown(0, S.Count);
}

// Whether the entry is a message file: a name of the kind's shape, and a
// file that is not of another type. A name that cannot be looked at is
// kept, so that its open reports why.
bool IsMessageEntry(DIR* dir, const dirent* entry) {
  const char* name = entry->d_name;
  if (S.Kind == MH_FOLDER ? !IsNumber(name) : name[0] == '.') return false;
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dirfd(dir), name, &info, 0) != 0 || S_ISREG(info.st_mode);
}

// `folder`/`sub`/`name` into S.Path, without `name` when null; false when
// it is too long.
bool MakePath(const char* sub, const char* name) {
  const int n = std::snprintf(
      S.Path.data(), S.Path.size(), "%s%s%s%s%s", Run.InFile,
      sub[0] != '\0' ? "/" : "", sub, name != nullptr ? "/" : "",
      name != nullptr ? name : "");
  return n >= 0 && static_cast<std::size_t>(n) < S.Path.size();
}

// One pass over the folder: the next batch of names, sorted. False when
// none is left, or the folder cannot be read (noted in Run.InputFailure).
bool FillBatch() {
  S.Count = S.At = 0;
  std::size_t count = 0;
  const char* const* subs = Subs(count);
  for (std::size_t sub = 0; sub < count; ++sub) {
    DIR* dir = MakePath(subs[sub], nullptr) ? opendir(S.Path.data()) : nullptr;
    if (dir == nullptr) {
      Run.InputFailure = {INPUT_CANNOT_OPEN, errno, S.Path.data()};
      return false;
    }
    while (const dirent* entry = readdir(dir)) {
      if (IsMessageEntry(dir, entry)) Offer(entry->d_name, sub);
    }
    closedir(dir);
  }
  // The heap sorted in place: the greatest to the back, one at a time.
  for (std::size_t end = S.Count; end > 1; --end) {
    std::swap(S.Order[0], S.Order[end - 1]);
    SiftDown(0, end - 1);
  }
  return S.Count > 0;
}

void Start(FOLDER_KIND kind) {
  S = FOLDER_STATE{};
  S.Kind = kind;
  // What OpenInput attached, the folder itself, is not read.
  Input.Close();
  struct stat info;
  if (stat(Run.InFile, &info) != 0 || !S_ISDIR(info.st_mode)) {
    Run.InputFailure = {INPUT_NOT_FOLDER, 0, Run.InFile};
    S.Done = true;
  }
}

bool Next() {
  if (S.Attached) {
    // A read error stays with the stream, and the walk reports it.
    if (Input.Failed()) return false;
    // The bytes of the buffer stay as they are until the next file's
    // first refill, which lets the sink deliver what points into them.
    Input.Close();
    S.Attached = false;
  }
  while (!S.Done) {
    if (S.At == S.Count && !FillBatch()) break;
    const NAME_SLOT& slot = S.Slots[S.Order[S.At++]];
    S.Last = slot;
    S.HaveLast = true;
    std::size_t count = 0;
    const char* const* subs = Subs(count);
    int fd = MakePath(subs[slot.Sub], slot.Name.data())
                 ? open(S.Path.data(), O_RDONLY)
                 : (errno = ENAMETOOLONG, -1);
    if (fd < 0) {
      Run.InputFailure = {INPUT_CANNOT_OPEN, errno, S.Path.data()};
      break;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);  // gone to another type since the pass: not a message
      continue;
    }
    Input.Attach(fd);
    S.Attached = true;
    Run.MessageStart = 0;
    Run.MessageNext = Run.MessageSize = info.st_size;
    return true;
  }
  S.Done = true;
  return false;
}

void StartMaildir() { Start(MAILDIR_FOLDER); }
void StartMh() { Start(MH_FOLDER); }

}  // namespace

const MESSAGE_SOURCE MaildirSource = {StartMaildir, Next, false, false};
const MESSAGE_SOURCE MhSource = {StartMh, Next, false, false};

}  // namespace vortle
