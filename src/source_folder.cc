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
// The names are taken in batches without a list that grows: one pass over
// the folder keeps the names greater than the last one handed out, packed
// in a fixed room, and sorts them. When the room is full, the greater half
// of what it holds waits for a later pass, and so does every name from
// the least of those on. A folder whose names all fit is read in one pass;
// a greater one takes a pass for every roomful, about.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// A batch: up to BATCH_NAMES names in NAME_ROOM bytes, each with its NUL.
// As much as 1024 names of NAME_SIZE took, for some 5000 of the length
// that mail tools give them.
constexpr std::size_t NAME_ROOM = 192 * 1024;
constexpr std::size_t BATCH_NAMES = 8192;
// Any name fits beside another in the least room a test may set.
constexpr std::size_t MIN_NAME_ROOM = 2 * NAME_SIZE;
static_assert(NAME_ROOM >= MIN_NAME_ROOM);
constexpr std::size_t PATH_SIZE = 4096;

enum FOLDER_KIND { MAILDIR_FOLDER, MH_FOLDER };

// The folders whose files are messages: "" is the MH folder itself.
constexpr std::array<const char*, 2> MaildirSubs = {"new", "cur"};
constexpr std::array<const char*, 1> MhSubs = {""};

struct NAME_SLOT {
  std::array<char, NAME_SIZE> Name;
  std::size_t Length;  // without its NUL
  std::size_t Sub;     // which of the kind's folders holds it
};

// A name where it lies, as the order compares it.
struct NAME_VIEW {
  const char* Text;
  std::size_t Length;
  std::size_t Sub;
};

// A name of the batch.
struct NAME_REF {
  std::uint32_t At;      // where it begins in FOLDER_STATE.Names
  std::uint16_t Length;  // without its NUL
  std::uint16_t Sub;
};
static_assert(NAME_ROOM <= UINT32_MAX && NAME_SIZE <= UINT16_MAX);

struct FOLDER_STATE {
  FOLDER_KIND Kind = MH_FOLDER;
  // The batch: Refs[0, Count), in the order found while a pass fills it,
  // then sorted; their names take Names[0, Used). At is the next one to
  // hand out.
  std::array<char, NAME_ROOM> Names;
  std::array<NAME_REF, BATCH_NAMES> Refs;
  std::size_t Count = 0, At = 0, Used = 0;
  NAME_SLOT Last;  // the greatest name handed out, once HaveLast
  bool HaveLast = false;
  // The names from Ceiling on wait for a later pass, once HaveCeiling.
  NAME_SLOT Ceiling;
  bool HaveCeiling = false;
  bool LastBatch = false;  // the batch holds every name left
  bool Done = false;
  bool Attached = false;  // Input reads a message file of the folder
  OFFSET Next = 0;        // where the next file's bytes begin
  // The kind's folders, opened at the first pass and read again at each.
  std::array<DIR*, 2> Dirs{};
  std::size_t FolderLength = 0;      // of Run.InFile
  std::array<char, PATH_SIZE> Path;  // of a folder, or a file not opened
};
FOLDER_STATE S;
// The room for names; tests make it small (SetFolderNameRoom).
std::size_t NameRoom = NAME_ROOM;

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

// The order of `a_length` bytes at `a` and `b_length` at `b`, as strcmp
// gives it: the lengths are known, and the sort compares each name a dozen
// times.
int CompareBytes(const char* a, std::size_t a_length, const char* b,
                 std::size_t b_length) {
  const int order =
      std::memcmp(a, b, a_length < b_length ? a_length : b_length);
  if (order != 0) return order;
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// The order of the messages: by number in an MH folder (leading zeros
// left out, then by name), by name in a Maildir; then by folder. Whether
// name `a` comes before `b`.
bool NameBefore(const NAME_VIEW& a, const NAME_VIEW& b) {
  const char* x = a.Text;
  const char* y = b.Text;
  std::size_t x_length = a.Length, y_length = b.Length;
  if (S.Kind == MH_FOLDER) {
    while (x_length > 1 && *x == '0') ++x, --x_length;
    while (y_length > 1 && *y == '0') ++y, --y_length;
    if (x_length != y_length) return x_length < y_length;
  }
  const int order = CompareBytes(x, x_length, y, y_length);
  if (order != 0) return order < 0;
  const int names = CompareBytes(a.Text, a.Length, b.Text, b.Length);
  if (names != 0) return names < 0;
  return a.Sub < b.Sub;
}

NAME_VIEW View(const NAME_REF& ref) {
  return {S.Names.data() + ref.At, ref.Length, ref.Sub};
}
NAME_VIEW View(const NAME_SLOT& slot) {
  return {slot.Name.data(), slot.Length, slot.Sub};
}

bool RefBefore(const NAME_REF& a, const NAME_REF& b) {
  return NameBefore(View(a), View(b));
}

// `length` bytes of `name`, of folder `sub`, into `slot`.
void Fill(NAME_SLOT& slot, const char* name, std::size_t length,
          std::size_t sub) {
  std::memcpy(slot.Name.data(), name, length);
  slot.Name[length] = '\0';
  slot.Length = length;
  slot.Sub = sub;
}

// Makes room in the batch: the greater half of its names waits for a
// later pass, from the least of them, the ceiling, on; the others move to
// the front of Names, in the order they lie there.
void Halve() {
  std::sort(S.Refs.begin(), S.Refs.begin() + S.Count, RefBefore);
  const std::size_t keep = S.Count / 2;
  const NAME_REF& cut = S.Refs[keep];
  Fill(S.Ceiling, S.Names.data() + cut.At, cut.Length, cut.Sub);
  S.HaveCeiling = true;
  std::sort(S.Refs.begin(), S.Refs.begin() + keep,
            [](const NAME_REF& a, const NAME_REF& b) { return a.At < b.At; });
  std::size_t used = 0;
  for (std::size_t i = 0; i < keep; ++i) {
    NAME_REF& ref = S.Refs[i];
    std::memmove(S.Names.data() + used, S.Names.data() + ref.At,
                 std::size_t{ref.Length} + 1);
    ref.At = static_cast<std::uint32_t>(used);
    used += std::size_t{ref.Length} + 1;
  }
  S.Count = keep;
  S.Used = used;
}

// Keeps `name` of folder `sub` for this batch, unless it was handed out
// already or waits for a later pass. Most names are compared where
// readdir leaves them, and only a name kept is copied.
void Offer(const char* name, std::size_t sub) {
  std::size_t length = std::strlen(name);
  if (length > NAME_SIZE - 1) length = NAME_SIZE - 1;
  const NAME_VIEW offered = {name, length, sub};
  if (S.HaveLast && !NameBefore(View(S.Last), offered)) return;
  auto waits = [&] {
    return S.HaveCeiling && !NameBefore(offered, View(S.Ceiling));
  };
  if (waits()) return;
  // The room holds two of any names: a batch of one always has room.
  while (S.Count == BATCH_NAMES || S.Used + length + 1 > NameRoom) {
    Halve();
    if (waits()) return;
  }
  std::memcpy(S.Names.data() + S.Used, name, length);
  S.Names[S.Used + length] = '\0';
  S.Refs[S.Count++] = {static_cast<std::uint32_t>(S.Used),
                       static_cast<std::uint16_t>(length),
                       static_cast<std::uint16_t>(sub)};
  S.Used += length + 1;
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
  // A pass that kept every name it saw left none for another.
  if (S.LastBatch) return false;
  S.Count = S.At = S.Used = 0;
  S.HaveCeiling = false;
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
  std::sort(S.Refs.begin(), S.Refs.begin() + S.Count, RefBefore);
  S.LastBatch = !S.HaveCeiling;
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
    const NAME_REF& ref = S.Refs[S.At++];
    const char* name = S.Names.data() + ref.At;
    Fill(S.Last, name, ref.Length, ref.Sub);
    S.HaveLast = true;
    std::size_t count = 0;
    const char* const* subs = Subs(count);
    const int fd = PathFits(subs[ref.Sub], name)
                       ? openat(dirfd(S.Dirs[ref.Sub]), name, O_RDONLY)
                       : (errno = ENAMETOOLONG, -1);
    if (fd < 0) {
      const int error = errno;
      MakePath(subs[ref.Sub], name);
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

void SetFolderNameRoom(std::size_t bytes) {
  NameRoom = bytes == 0              ? NAME_ROOM
             : bytes < MIN_NAME_ROOM ? MIN_NAME_ROOM
             : bytes > NAME_ROOM     ? NAME_ROOM
                                     : bytes;
}
const MESSAGE_SOURCE MhSource = {StartMh, Next, false, false};

}  // namespace vortle
