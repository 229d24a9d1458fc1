#include "header_block.h"

#include <array>
#include <cstring>

#include "line_reader.h"

namespace vortle {
namespace {

// The bytes that end a reader layout's id.
constexpr const char* ID_END = "<> \t\n\r\f";

// Letters, digits and the other bytes of an atom, by byte: looked up for
// every byte of every article's id.
constexpr std::array<bool, 256> ATEXT = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9');
  }
  for (const char* p = "!#$%&'*+-/=?^_`{|}~"; *p != '\0'; ++p)
    table[static_cast<unsigned char>(*p)] = true;
  return table;
}();

bool IsAtext(unsigned char c) { return ATEXT[c]; }

// Letters, digits and the other atext bytes, in runs joined by single dots.
bool IsDotAtom(const char* text, std::size_t length) {
  if (length == 0 || text[0] == '.' || text[length - 1] == '.') return false;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.' ? text[i + 1] == '.' : !IsAtext(c)) return false;
  }
  return true;
}

// "[", printable bytes other than "[", "]", "\\" and ">", "]": an address
// in brackets, which servers take on the right of an id's "@".
bool IsDomainLiteral(const char* text, std::size_t length) {
  if (length < 2 || text[0] != '[' || text[length - 1] != ']') return false;
  for (std::size_t i = 1; i + 1 < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\' || c == '>')
      return false;
  }
  return true;
}

}  // namespace

bool StartHeaderScan(HEADER_SCAN& scan, OFFSET from) {
  scan = HEADER_SCAN{};
  scan.Next = from;
  scan.Over = !Input.Seek(from);
  return !scan.Over;
}

bool NextHeaderPiece(HEADER_SCAN& scan) {
  if (scan.Over) return false;
  // The position is where the last piece ended unless another reader moved
  // it; a seek there is then free, the bytes still being held.
  if (Input.Tell() != scan.Next && !Input.Seek(scan.Next)) {
    scan.Over = true;
    return false;
  }
  // A piece that ends at Run.MessageNext is the message's last line, and
  // never a line of its header block.
  if (!ReadLine() || !IsInMessage()) {
    scan.Over = true;
    return false;
  }
  scan.Begins = scan.NextBegins;
  scan.NextBegins = Run.Line[Run.LineLength - 1] == '\n';
  scan.Next = Input.Tell();
  scan.Blank = IsEmptyLine() == 1;
  scan.Over = scan.Blank;
  return true;
}

bool FindReaderId(const char* line, const char*& id, std::size_t& length) {
  const char* open = std::strchr(line, '<');
  if (open == nullptr) return false;
  id = open + 1;
  length = std::strcspn(id, ID_END);
  return true;
}

bool IsValidMessageId(const char* id, std::size_t length) {
  if (length < 5 || length > MAX_ID_LENGTH || id[0] != '<' ||
      id[length - 1] != '>')
    return false;
  const char* at = static_cast<const char*>(std::memchr(id, '@', length));
  if (at == nullptr) return false;
  std::size_t left = static_cast<std::size_t>(at - id) - 1;
  std::size_t right = length - left - 3;
  return IsDotAtom(id + 1, left) &&
         (IsDotAtom(at + 1, right) || IsDomainLiteral(at + 1, right));
}

}  // namespace vortle
