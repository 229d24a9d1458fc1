// First tests: what the first operator of a sequence needs at the position
// where the sequence starts. The search passes over positions that fail
// its code's first test, and a nested call whose first test fails is not
// run; the analysis gives each call position its own (match_plan.cc).

#include <array>
#include <cstddef>
#include <cstdint>

#include "regexp/match_state.h"
#include "regexp/regexp.h"

namespace regexp {

bool FirstTest(CODE c, START_FILTER& f, int depth, int alt_depth) {
  if (depth > 4 || c >= M.CodeEnd) return false;
  switch (*c++) {
    case OP_CHAR:
      if (c >= M.CodeEnd) return false;
      f.UseSet = true;
      f.Add(*c);
      return true;
    case OP_CHAR_NOCASE: {
      if (c >= M.CodeEnd) return false;
      unsigned char letter = *c;
      f.UseSet = true;
      if (letter >= 'A' && letter <= 'Z') return true;  // nothing lowers to it
      f.Add(letter);
      if (letter >= 'a' && letter <= 'z')
        f.Add(static_cast<unsigned char>(letter - 32));
      return true;
    }
    case OP_CLASS:
      if (M.CodeEnd - c < 32) return false;
      f.UseSet = true;
      for (std::size_t i = 0; i < f.Set.size(); ++i) {
        f.Set[i] = static_cast<std::uint8_t>(f.Set[i] | c[i]);
      }
      f.Set[0] = static_cast<std::uint8_t>(f.Set[0] & ~1u);
      return true;
    case OP_WORD_CHAR:
      f.UseSet = true;
      for (int v = 1; v < 256; ++v) {
        if (IsWordChar(static_cast<unsigned char>(v)))
          f.Add(static_cast<unsigned char>(v));
      }
      return true;
    case OP_BOL: {
      // A byte test behind the anchor narrows the line starts further.
      START_FILTER next;
      if (FirstTest(c, next, depth + 1, alt_depth) && !next.Bol) f = next;
      f.Bol = true;
      return true;
    }
    case OP_STAR:
    case OP_QUESTION:
    case OP_PLUS:
    case OP_BOUND: {
      CODE length = c;
      bool optional = c[-1] != OP_PLUS;
      if (c[-1] == OP_BOUND) {
        if (M.CodeEnd - c < 3) return false;
        optional = c[0] == 0;
        length = c + 2;
      }
      if (length >= M.CodeEnd || length + *length + 2 > M.CodeEnd) return false;
      // At least one repetition must begin here.
      if (!optional) return FirstTest(length + 1, f, depth + 1, alt_depth);
      // Or none, and the rest begins here: a byte that neither the piece's
      // first test nor the rest's admits fails both, before either runs a
      // marker. (Their anchors would narrow it further.)
      START_FILTER piece, rest;
      if (!FirstTest(length + 1, piece, depth + 1, alt_depth) ||
          !FirstTest(length + *length + 2, rest, depth + 1, alt_depth) ||
          !piece.UseSet || !rest.UseSet) {
        return false;
      }
      f.UseSet = true;
      for (std::size_t i = 0; i < f.Set.size(); ++i) {
        f.Set[i] =
            static_cast<std::uint8_t>(f.Set[i] | piece.Set[i] | rest.Set[i]);
      }
      return true;
    }
    case OP_ALT: {
      // Every branch must fail at its first test.
      if (c >= M.CodeEnd) return false;
      int branches = *c;
      CODE branch = c + 1;
      START_FILTER all;
      for (int i = 0; i < branches; ++i) {
        if (branch >= M.CodeEnd || branch + 1 + *branch > M.CodeEnd)
          return false;
        START_FILTER one;
        if (!FirstTest(branch + 1, one, depth + 1, alt_depth)) return false;
        if (i > 0 &&
            (one.Bol != all.Bol || (one.Bol && one.UseSet != all.UseSet)))
          return false;
        all.Bol = one.Bol;
        all.UseSet = one.UseSet;
        for (std::size_t k = 0; k < all.Set.size(); ++k) {
          all.Set[k] = static_cast<std::uint8_t>(all.Set[k] | one.Set[k]);
        }
        branch += 1 + *branch;
      }
      if (branches == 0 ||
          static_cast<std::size_t>(alt_depth + depth) >= M.OrStack.size())
        return false;
      f = all;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace regexp
