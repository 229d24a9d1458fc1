// Which container an input is when no letter names one: what can be told
// from a named file without reading it as a stream.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "run.h"
#include "source.h"

namespace vortle {
namespace {

bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder with cur/ and new/ folders in it.
bool IsMaildir(const char* folder) {
  std::array<char, 4096> path;
  for (const char* sub : {"cur", "new"}) {
    int n = std::snprintf(path.data(), path.size(), "%s/%s", folder, sub);
    if (n < 0 || static_cast<std::size_t>(n) >= path.size()) return false;
    if (!IsDirectory(path.data())) return false;
  }
  return true;
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// A folder that MH's tools made (they keep .mh_sequences in it), or that
// holds a message of a numbered name. A folder of other files is neither:
// it is read as the packet it was named as, and fails as today.
bool IsMhFolder(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".mh_sequences") == 0 ||
        IsNumber(entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// "From " at the first byte of a named plain file. A packet cannot begin
// so unless its first message is over 1 GB long (0x46726F6D bytes).
bool NamedFileIsMbox(const char* name) {
  // A FIFO or a device is not even opened: looking would take its bytes,
  // and an open of a FIFO, however brief, lets a waiting writer write
  // into a pipe that is then closed under it.
  struct stat info;
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<unsigned char, 5> head;
  ssize_t n = -1;
  // Replaced by something else since: left alone as well.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  return n > 0 && BeginsAsMbox(head.data(), static_cast<std::size_t>(n));
}

}  // namespace

bool BeginsAsMbox(const unsigned char* head, std::size_t length) {
  return length >= 5 && std::memcmp(head, "From ", 5) == 0;
}

INPUT_TYPE InputShape(INPUT_TYPE type) {
  if (type != SOUP && type != FOLDER) return type;
  const char* name = Run.InFile;
  // The standard input is read once it is copied (files.cc).
  if (std::strcmp(name, "-") == 0) return type == FOLDER ? MH : SOUP;
  if (type == FOLDER) return IsMaildir(name) ? MAILDIR : MH;
  if (IsDirectory(name)) {
    if (IsMaildir(name)) return MAILDIR;
    if (IsMhFolder(name)) return MH;
    return SOUP;
  }
  return NamedFileIsMbox(name) ? MBOX : SOUP;
}

}  // namespace vortle
