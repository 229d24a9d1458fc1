// Bracket expressions: one OP_CLASS and a 32-byte membership bitmap.

#include <array>
#include <cstddef>

#include "regexp/compile_state.h"
#include "regexp/regexp.h"

namespace regexp {

namespace {

// One named class: its name and its member bytes, NUL-terminated.
struct CLASS_DEF {
  const char* Name;
  const char* Class;
};

// Searched in order; the empty name of the last entry matches any text,
// which is how an unknown name is found.
constexpr std::array<CLASS_DEF, 14> ClassDef = {{
    {"alnum", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
    {"digit", "0123456789"},
    {"punct", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
    {"alpha", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
    {"graph",
     "!\"#$%&'()*+,-./0123456789:;<=>?@"
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
    {"space", " \t\n\r\f\v"},
    {"blank", " \t"},
    {"lower", "abcdefghijklmnopqrstuvwxyz"},
    {"upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"cntrl",
     "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
     "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"},
    {"print",
     "\t\n\v\f\r !\"#$%&'()*+,-./0123456789:;<=>?@"
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
    {"xdigit", "0123456789ABCDEFabcdef"},
    {"word", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"},
    {"", nullptr},
}};

constexpr std::size_t BITMAP_SIZE = 32;

// The bitmap being filled, and whether members clear bits instead.
std::uint8_t* cp = nullptr;
bool NotClass = false;

void AddMember(unsigned char v) {
  std::uint8_t bit = static_cast<std::uint8_t>(1u << (v & 7));
  if (NotClass) {
    cp[v >> 3] = static_cast<std::uint8_t>(cp[v >> 3] & ~bit);
  } else {
    cp[v >> 3] = static_cast<std::uint8_t>(cp[v >> 3] | bit);
  }
}

// A letter stands for both its cases; other bytes for themselves.
void AddBothCases(unsigned char v) {
  AddMember(ToLower(v));
  AddMember(ToUpper(v));
}

// Behind "[:": the first entry whose name prefixes the text, ignoring case.
const CLASS_DEF& LookUpClass(const char* text) {
  for (const CLASS_DEF& def : ClassDef) {
    std::size_t i = 0;
    while (def.Name[i] != '\0' &&
           ToLower(static_cast<unsigned char>(text[i])) ==
               static_cast<unsigned char>(def.Name[i])) {
      ++i;
    }
    if (def.Name[i] == '\0') return def;
  }
  return ClassDef.back();  // not reached: the empty name always matches
}

}  // namespace

const char* cclass(regex_t* buffer) {
  NotClass = *S.ss == '^';
  if (NotClass) ++S.ss;
  store(OP_CLASS, buffer);
  if (buffer->Error != 0) return nullptr;
  cp = S.pp;
  for (std::size_t i = 0; i < BITMAP_SIZE; ++i) {
    store(NotClass ? 0xFF : 0x00, buffer);
  }
  if (buffer->Error != 0) return nullptr;
  if (NotClass) {
    // A negated class still never matches a line end.
    AddMember('\n');
    AddMember('\r');
  }
  // Only right behind "[" or "[^" do ']' and '-' stand for themselves.
  if (*S.ss == ']' || *S.ss == '-') {
    AddMember(static_cast<unsigned char>(*S.ss));
    ++S.ss;
  }
  for (;;) {
    unsigned char ch = static_cast<unsigned char>(*S.ss++);
    switch (ch) {
      case '\0':
        RecordError(buffer, 7);
        return nullptr;
      case ']':
        return S.ss;
      case '-': {
        if (*S.ss == ']') {
          AddMember('-');
          break;
        }
        // The range runs from the character before the '-' to the one
        // behind it; the high end is read again as the next element.
        int low = static_cast<unsigned char>(S.ss[-2]);
        int high = static_cast<unsigned char>(*S.ss);
        for (int v = low; v <= high; ++v) {
          AddBothCases(static_cast<unsigned char>(v));
        }
        break;
      }
      case '[': {
        if (*S.ss != ':') {
          AddMember('[');
          break;
        }
        ++S.ss;
        const CLASS_DEF& def = LookUpClass(S.ss);
        if (def.Class == nullptr) {
          RecordError(buffer, 4);
          return nullptr;
        }
        std::size_t length = 0;
        while (def.Name[length] != '\0') ++length;
        if (S.ss[length] == ':' && S.ss[length + 1] == ']') {
          S.ss += length + 2;
          for (const char* m = def.Class; *m != '\0'; ++m) {
            AddMember(static_cast<unsigned char>(*m));
          }
        } else {
          // Not a class after all: its characters are ordinary members.
          AddMember('[');
          AddMember(':');
        }
        break;
      }
      default:
        AddBothCases(ch);
        break;
    }
  }
}

}  // namespace regexp
