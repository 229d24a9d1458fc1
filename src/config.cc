#include "config.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fatal.h"
#include "input.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_compile_pattern;

struct CONFIG_KEY {
  const char* Name;
  std::array<char, LINE_SIZE> RunState::*Value;
  regex_t RunState::*Compiled;  // null for a plain text
  bool Required;
};

// In the order names are compared, keys checked and patterns compiled.
constexpr std::array<CONFIG_KEY, 6> Keys = {{
    {"FindDigest", &RunState::FindDigest, &RunState::FindDigestBuffer, true},
    {"FindHeader", &RunState::FindHeader, nullptr, true},
    {"NewsGroup", &RunState::NewsGroup, nullptr, true},
    {"FirstArticleBreak", &RunState::FirstArticleBreak,
     &RunState::FirstArticleBreakBuffer, true},
    {"ArticleBreak", &RunState::ArticleBreak, &RunState::ArticleBreakBuffer,
     true},
    {"Closing", &RunState::Closing, &RunState::ClosingBuffer, false},
}};

void ReadFile() {
  int fd = open(Run.IniFile, O_RDONLY);
  if (fd < 0) FatalError(errno, "Cannot open \"%s\"", Run.IniFile);
  Input.Attach(fd);
  char* line = Run.Line.data();
  while (ReadLine()) {
    if (IsEmptyLine() || line[0] == '#') continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    char* value = std::strchr(line, '=');
    if (value == nullptr) {
      std::fprintf(stderr,
                   "Could not find \"=\" in the following line from the file "
                   "\"%s\":\n",
                   Run.IniFile);
      // The standard error stream is buffered: let its lines come first.
      std::fflush(stderr);
      std::printf("%s\n", line);
      Input.Close();
      std::exit(1);
    }
    *value++ = '\0';
    trim(line);
    for (const CONFIG_KEY& key : Keys) {
      if (std::strcmp(line, key.Name) == 0) {
        // A value follows the "=" of a line of at most LINE_SIZE - 1 bytes,
        // so it always fits with its NUL.
        std::memcpy((Run.*key.Value).data(), value, std::strlen(value) + 1);
        break;
      }
    }
  }
  Input.Close();
}

}  // namespace

char* trim(char* string) {
  for (char* end = string + std::strlen(string);
       end > string && IsWhite(static_cast<unsigned char>(end[-1]));)
    *--end = '\0';
  return string;
}

void LoadConfiguration() {
  ReadFile();
  int Error = 0;
  for (const CONFIG_KEY& key : Keys) {
    if (key.Required && (Run.*key.Value)[0] == '\0') {
      std::fprintf(stderr, "  \"%s\" has not be set in the \"%s\" file.\n",
                   key.Name, Run.IniFile);
      Error = 1;
    }
  }
  for (const CONFIG_KEY& key : Keys) {
    if (key.Compiled == nullptr) continue;
    const char* pattern = (Run.*key.Value).data();
    regex_t& compiled = Run.*key.Compiled;
    const char* ptr = re_compile_pattern(pattern, &compiled);
    if (ptr != nullptr) {
      std::fprintf(stderr, "Error in %s : %s\n", key.Name, ptr);
      std::fprintf(stderr, "    \"%s\"\n", pattern);
      std::fprintf(stderr, "    %*s\n", static_cast<int>(compiled.ErrorLoc),
                   "^");
      Error = 1;
    }
  }
  if (Error) std::exit(1);
}

}  // namespace vortle
