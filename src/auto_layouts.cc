// The layouts of plain-text digests that a configuration names for
// Split=auto, each a block of keys behind its "Layout" line.

#include <cstdio>
#include <cstring>

#include "auto.h"
#include "run.h"

namespace vortle {
namespace {

using regexp::re_compile_pattern;

// A key of a layout block: which of the layout's values it sets.
struct LAYOUT_KEY {
  const char* Name;
  // Each value is an array of the same type, so one member pointer lets the same loops store,
  // check and print all of them.
  std::array<char, LINE_SIZE> DIGEST_LAYOUT::*Value;
  // Null also marks the value as a yes-or-no one: CheckLayouts and ReportLayouts test it with
  // IsYesNo instead of compiling it.
  regex_t DIGEST_LAYOUT::*Compiled;  // null for a plain text
  bool Required;
};

// Taking, checking and reporting all walk this table, so a key without a row here is ignored by
// all three.
constexpr std::array<LAYOUT_KEY, 5> LayoutKeys = {{
    {"LayoutFirstBreak", &DIGEST_LAYOUT::FirstBreak,
     &DIGEST_LAYOUT::FirstBreakBuffer, true},
    {"LayoutBreak", &DIGEST_LAYOUT::Break, &DIGEST_LAYOUT::BreakBuffer, true},
    {"LayoutClosing", &DIGEST_LAYOUT::Closing, &DIGEST_LAYOUT::ClosingBuffer,
     false},
    {"LayoutStuffed", &DIGEST_LAYOUT::Stuffed, nullptr, false},
    {"LayoutNeedsTest", &DIGEST_LAYOUT::NeedsTest, nullptr, false},
}};

// What the configuration said that CheckLayouts cannot take: a layout key
// before the first "Layout" line, and layouts beyond MAX_LAYOUTS.
const char* Orphan = nullptr;
bool TooMany = false;

// A yes-or-no value: empty is "no".
bool IsYesNo(const char* value) {
  // The compare is exact: "Yes" or "yes " is refused.
  return value[0] == '\0' || std::strcmp(value, "yes") == 0 ||
         std::strcmp(value, "no") == 0;
}

// A key given with an empty value counts as missing, just like one never given.
bool IsMissing(const DIGEST_LAYOUT& layout, const LAYOUT_KEY& key) {
  return key.Required && (layout.*key.Value)[0] == '\0';
}

}  // namespace

// The slots keep their old contents; TakeLayoutKey clears each one when a "Layout" line takes it
// again.
void StartLayouts() {
  Run.LayoutCount = 0;
  Orphan = nullptr;
  TooMany = false;
}

void TakeLayoutKey(const char* name, const char* value) {
  if (std::strcmp(name, "Layout") == 0) {
    if (Run.LayoutCount == Run.Layouts.size()) {
      TooMany = true;
      return;
    }
    DIGEST_LAYOUT& layout = Run.Layouts[Run.LayoutCount++];
    layout = DIGEST_LAYOUT{};
    std::memcpy(layout.Name.data(), value, std::strlen(value) + 1);
    return;
  }
  for (const LAYOUT_KEY& key : LayoutKeys) {
    if (std::strcmp(name, key.Name) != 0) continue;
    if (Run.LayoutCount == 0) {
      // Keeps the first such key only, and points to the table's literal, which outlives the
      // caller's `name`.
      if (Orphan == nullptr) Orphan = key.Name;
      return;
    }
    // The values of a layout beyond the last one kept are dropped with it.
    if (TooMany) return;
    // A key repeated within a block overwrites the earlier value, so the last one counts.
    DIGEST_LAYOUT& layout = Run.Layouts[Run.LayoutCount - 1];
    std::memcpy((layout.*key.Value).data(), value, std::strlen(value) + 1);
    return;
  }
}

bool CheckLayouts() {
  // A fault only clears this flag and the loops go on, so that ReportLayouts can name every
  // problem in one run.
  bool fine = Orphan == nullptr && !TooMany;
  for (std::size_t i = 0; i < Run.LayoutCount; ++i) {
    DIGEST_LAYOUT& layout = Run.Layouts[i];
    for (const LAYOUT_KEY& key : LayoutKeys) {
      if (IsMissing(layout, key)) fine = false;
      if (key.Compiled == nullptr) {
        if (!IsYesNo((layout.*key.Value).data())) fine = false;
        continue;
      }
      // The message itself is not kept: ReportLayouts reads Error and ErrorLoc from the compiled
      // buffer, and so has to run after this.
      const char* error =
          re_compile_pattern((layout.*key.Value).data(), &(layout.*key.Compiled));
      if (error != nullptr) fine = false;
    }
    // The first tests are derived from the compiled patterns, so they come after the loop over the
    // keys.
    layout.FirstBreakTest = regexp::re_first_test(&layout.FirstBreakBuffer);
    layout.BreakTest = regexp::re_first_test(&layout.BreakBuffer);
    // These pointers lead into this same slot of Run.Layouts: a copied layout would still refer to
    // the buffers of the one it was copied from.
    layout.Breaks = {&layout.FirstBreakBuffer, &layout.BreakBuffer,
                     &layout.FirstBreakTest, &layout.BreakTest};
  }
  return fine;
}

void ReportLayouts() {
  if (Orphan != nullptr)
    std::fprintf(stderr,
                 "  \"%s\" stands before any \"Layout\" line in the \"%s\" "
                 "file.\n",
                 Orphan, Run.IniFile);
  if (TooMany)
    std::fprintf(stderr, "  The \"%s\" file has more than %zu layouts.\n",
                 Run.IniFile, MAX_LAYOUTS);
  for (std::size_t i = 0; i < Run.LayoutCount; ++i) {
    const DIGEST_LAYOUT& layout = Run.Layouts[i];
    const char* name = layout.Name.data();
    for (const LAYOUT_KEY& key : LayoutKeys) {
      const char* value = (layout.*key.Value).data();
      if (IsMissing(layout, key))
        std::fprintf(stderr,
                     "  \"%s\" has not be set for the layout \"%s\" in the "
                     "\"%s\" file.\n",
                     key.Name, name, Run.IniFile);
      if (key.Compiled == nullptr) {
        if (!IsYesNo(value))
          std::fprintf(stderr,
                       "  \"%s\" is \"%s\" for the layout \"%s\" in the \"%s\" "
                       "file; it must be \"yes\" or \"no\".\n",
                       key.Name, value, name, Run.IniFile);
        continue;
      }
      const regex_t& compiled = layout.*key.Compiled;
      if (compiled.Error == 0) continue;
      std::fprintf(stderr, "Error in %s of %s : %s\n", key.Name, name,
                   regexp::RegexpErrorText[compiled.Error]);
      std::fprintf(stderr, "    \"%s\"\n", value);
      // The width right-aligns the caret behind four blanks: an ErrorLoc of 5 puts it in column 9,
      // under the pattern's fourth character, as the opening quote stands in column 5.
      std::fprintf(stderr, "    %*s\n", static_cast<int>(compiled.ErrorLoc),
                   "^");
    }
  }
}

}  // namespace vortle
