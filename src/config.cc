#include "config.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "auto.h"
#include "line_reader.h"

namespace vortle {

using regexp::re_compile_pattern;

const std::array<CONFIG_KEY, 8> Keys = {{
    {"FindDigest", &RunState::FindDigest, &RunState::FindDigestBuffer, true},
    {"FindHeader", &RunState::FindHeader, nullptr, true},
    {"NewsGroup", &RunState::NewsGroup, nullptr, true},
    {"FirstArticleBreak", &RunState::FirstArticleBreak,
     &RunState::FirstArticleBreakBuffer, true},
    {"ArticleBreak", &RunState::ArticleBreak, &RunState::ArticleBreakBuffer,
     true},
    {"Closing", &RunState::Closing, &RunState::ClosingBuffer, false},
    {"Split", &RunState::Split, nullptr, false},
    // The Path of news-server entries; not-for-mail when not set.
    {"Path", &RunState::Path, nullptr, false},
}};

namespace {

// Reads the lines into the values; false at a line without "=".
bool ReadFile() {
  char* line = Run.Line.data();
  while (ReadLine()) {
    if (IsEmptyLine() || line[0] == '#') continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    char* value = std::strchr(line, '=');
    if (value == nullptr) return false;
    *value++ = '\0';
    trim(line);
    bool taken = false;
    for (const CONFIG_KEY& key : Keys) {
      if (std::strcmp(line, key.Name) == 0) {
        // A value follows the "=" of a line of at most LINE_SIZE - 1 bytes,
        // so it always fits with its NUL.
        std::memcpy((Run.*key.Value).data(), value, std::strlen(value) + 1);
        taken = true;
        break;
      }
    }
    if (!taken) TakeLayoutKey(line, value);
  }
  return true;
}

}  // namespace

char* trim(char* string) {
  for (char* end = string + std::strlen(string);
       end > string && IsWhite(static_cast<unsigned char>(end[-1]));)
    *--end = '\0';
  return string;
}

bool IsMissing(const CONFIG_KEY& key) {
  return key.Required && (Run.*key.Value)[0] == '\0';
}

bool SplitModeOf(const char* value, SPLIT_MODE& mode) {
  if (value[0] == '\0' || std::strcmp(value, "breaks") == 0) {
    mode = SPLIT_BREAKS;
    return true;
  }
  if (std::strcmp(value, "mime") == 0) {
    mode = SPLIT_MIME;
    return true;
  }
  if (std::strcmp(value, "auto") == 0) {
    mode = SPLIT_AUTO;
    return true;
  }
  return false;
}

FAILURE LoadConfiguration() {
  int fd = open(Run.IniFile, O_RDONLY);
  if (fd < 0) return {CONFIG_CANNOT_OPEN, errno, Run.IniFile};
  Input.Attach(fd);
  StartLayouts();
  bool complete = ReadFile();
  // A read error is no end of the file: the keys read so far are not all.
  int error = Input.Failed() ? Input.ErrorNumber() : 0;
  Input.Close();
  if (!complete) return {CONFIG_NO_EQUALS, 0, Run.IniFile};
  if (error != 0) return {CONFIG_READ_FAILED, error, Run.IniFile};

  bool Error = false;
  for (const CONFIG_KEY& key : Keys) Error = IsMissing(key) || Error;
  Error = !SplitModeOf(Run.Split.data(), Run.SplitMode) || Error;
  // Every pattern is compiled, so that one run reports every bad one.
  for (const CONFIG_KEY& key : Keys) {
    if (key.Compiled == nullptr) continue;
    const char* ptr =
        re_compile_pattern((Run.*key.Value).data(), &(Run.*key.Compiled));
    Error = ptr != nullptr || Error;
  }
  // The layouts count only where auto reads them: to any other way of
  // splitting they are lines of no key, as they were before.
  if (Run.SplitMode == SPLIT_AUTO) Error = !CheckLayouts() || Error;
  if (Error) return {CONFIG_INVALID, 0, Run.IniFile};
  Run.FirstArticleBreakTest =
      regexp::re_first_test(&Run.FirstArticleBreakBuffer);
  Run.ArticleBreakTest = regexp::re_first_test(&Run.ArticleBreakBuffer);
  UseConfiguredBreaks();
  return {};
}

}  // namespace vortle
