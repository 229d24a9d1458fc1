#pragma once
// Entries that a news server takes (-N): each one a whole article with
// exactly one Path, Newsgroups, Message-ID, From, Subject and Date line,
// header lines that end in a line feed alone, and a blank line in front of
// its body. The article's own text is otherwise copied unchanged.

#include <cstddef>

#include "entry.h"

namespace vortle {

// True when the `length` bytes at `id` are a message id that news servers
// take: "<", a dot-atom, "@", a dot-atom or an address in brackets
// ("[192.0.2.1]"), ">", at most 250 bytes in all.
bool IsValidMessageId(const char* id, std::size_t length);

}  // namespace vortle
