#pragma once
// Writing one article: the entry laid out by the run's layout, delivered
// by its sink, and the progress text.

#include <cstdio>

#include "failure.h"
#include "run.h"

namespace vortle {

// Where the progress text goes: the standard error stream unless set.
extern std::FILE* ProgressStream;

// Writes `article` as one entry, with the progress text. Nothing is written
// when the input cannot be placed at the article. A failed write stops the
// run, and so does input that ends or fails where the entry goes on.
FAILURE WriteMsg(const ARTICLE& article);

}  // namespace vortle
