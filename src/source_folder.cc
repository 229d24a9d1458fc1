// Mail folders: a Maildir (the message files of cur/ and new/, in the
// order of their names, which begin with the delivery time) and an MH
// folder (the files with numbers for names, in numeric order). Each
// message file is read where it lies, attached to Input while its message
// is split; one is open at a time. It is read whole as it is opened, with
// one read where it fits the buffer (which tells its size), behind the
// bytes of the files before it while they fit too: the sink then delivers
// what points into them at a refill, as for one long input. The
// messages' offsets run on from file to file.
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
  OFFSET Next = 0;        // where the next file's bytes begin
  // The kind's folders, opened at the first pass and read again at each.
  std::array<DIR*, 2> Dirs{};
  std::size_t FolderLength = 0;  // of Run.InFile
  std::array<char, PATH_SIZE> Path;  // of a folder, or a file not opened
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
// left out, then by name), by name in a Maildir; then by folder. Whether
// name `a` of folder `a_sub` comes before `b` of `b_sub`.
bool NameBefore(const char* a, std::size_t a_sub, const char* b,
                std::size_t b_sub) {
  const char* x = a;
  const char* y = b;
  if (S.Kind == MH_FOLDER) {
    while (*x == '0' && x[1] != '\0') ++x;
    while (*y == '0' && y[1] != '\0') ++y;
    const std::size_t lx = std::strlen(x), ly = std::strlen(y);
    if (lx != ly) return lx < ly;
  }
  const int order = std::strcmp(x, y);
  if (order != 0) return order < 0;
  const int names = std::strcmp(a, b);
  if (names != 0) return names < 0;
  return a_sub < b_sub;
}

bool Before(const NAME_SLOT& a, const NAME_SLOT& b) {
  return NameBefore(a.Name.data(), a.Sub, b.Name.data(), b.Sub);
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

// `name` of folder `sub` into `slot`.
void Fill(NAME_SLOT& slot, const char* name, std::size_t sub) {
  std::size_t length = std::strlen(name);
  if (length > slot.Name.size() - 1) length = slot.Name.size() - 1;
  std::memcpy(slot.Name.data(), name, length);
  slot.Name[length] = '\0';
  slot.Sub = sub;
}

// Keeps `name` of folder `sub` if it is among the BATCH_NAMES smallest
// seen in this pass. Most names are handed out already or do not make the
// batch: they are compared where they lie, and only a name kept is copied.
void Offer(const char* name, std::size_t sub) {
  if (S.HaveLast && !NameBefore(S.Last.Name.data(), S.Last.Sub, name, sub))
    return;
  if (S.Count < BATCH_NAMES) {
    S.Order[S.Count] = static_cast<std::uint16_t>(S.Count);
    Fill(S.Slots[S.Count], name, sub);
    SiftUp(S.Count++);
    return;
  }
  NAME_SLOT& top = S.Slots[S.Order[0]];
  if (!NameBefore(name, sub, top.Name.data(), top.Sub)) return;
  Fill(top, name, sub);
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

// Whether MakePath(sub, name) fits, without writing it: a file is opened
// by its name in its folder, and its path is written only to report it.
bool PathFits(const char* sub, const char* name) {
  const std::size_t sub_length = std::strlen(sub);
  return S.FolderLength + (sub_length > 0 ? sub_length + 1 : 0) + 1 +
             std::strlen(name) <
         S.Path.size();
}

void CloseFolders() {
  for (DIR*& dir : S.Dirs) {
    if (dir != nullptr) closedir(dir);
    dir = nullptr;
  }
}

// One pass over the folder: the next batch of names, sorted. False when
// none is left, or the folder cannot be read (noted in Run.InputFailure).
bool FillBatch() {
  S.Count = S.At = 0;
  std::size_t count = 0;
  const char* const* subs = Subs(count);
  for (std::size_t sub = 0; sub < count; ++sub) {
    DIR*& dir = S.Dirs[sub];
    if (dir != nullptr) {
      rewinddir(dir);  // it reads the folder as it is now
    } else {
      dir = MakePath(subs[sub], nullptr) ? opendir(S.Path.data()) : nullptr;
      if (dir == nullptr) {
        Run.InputFailure = {INPUT_CANNOT_OPEN, errno, S.Path.data()};
        return false;
      }
    }
    while (const dirent* entry = readdir(dir)) {
      if (IsMessageEntry(dir, entry)) Offer(entry->d_name, sub);
    }
  }
  // The heap sorted in place: the greatest to the back, one at a time.
  for (std::size_t end = S.Count; end > 1; --end) {
    std::swap(S.Order[0], S.Order[end - 1]);
    SiftDown(0, end - 1);
  }
  return S.Count > 0;
}

void Start(FOLDER_KIND kind) {
  CloseFolders();  // of a walk that stopped early
  S = FOLDER_STATE{};
  S.Kind = kind;
  S.FolderLength = std::strlen(Run.InFile);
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
    // The bytes of the buffer stay as they are: the next file's go behind
    // them, or the sink delivers what points into them first.
    Input.CloseFile();
    S.Attached = false;
  }
  while (!S.Done) {
    if (S.At == S.Count && !FillBatch()) break;
    const NAME_SLOT& slot = S.Slots[S.Order[S.At++]];
    S.Last = slot;
    S.HaveLast = true;
    std::size_t count = 0;
    const char* const* subs = Subs(count);
    const char* name = slot.Name.data();
    const int fd = PathFits(subs[slot.Sub], name)
                       ? openat(dirfd(S.Dirs[slot.Sub]), name, O_RDONLY)
                       : (errno = ENAMETOOLONG, -1);
    if (fd < 0) {
      const int error = errno;
      MakePath(subs[slot.Sub], name);
      Run.InputFailure = {INPUT_CANNOT_OPEN, error, S.Path.data()};
      break;
    }
    OFFSET size = Input.AttachFile(fd, S.Next);
    if (size < 0) {
      // The file fills the buffer, or is no file to read.
      struct stat info;
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Gone to another type since the pass: not a message, and what
        // its read said is forgotten.
        Input.Close();
        continue;
      }
      size = info.st_size;
    }
    S.Attached = true;
    Run.MessageStart = S.Next;
    Run.MessageSize = size;
    Run.MessageNext = S.Next = S.Next + size;
    return true;
  }
  S.Done = true;
  CloseFolders();
  return false;
}

void StartMaildir() { Start(MAILDIR_FOLDER); }
void StartMh() { Start(MH_FOLDER); }

}  // namespace

const MESSAGE_SOURCE MaildirSource = {StartMaildir, Next, false, false};
const MESSAGE_SOURCE MhSource = {StartMh, Next, false, false};

}  // namespace vortle
