#pragma once
// The phases of a run in order, written once: the program, the tests that
// run the splitter in their own process and the fuzz targets all call
// them.

#include "failure.h"

namespace vortle {

// Chooses the ways of the run's stages from what the command line set in
// Run: the message source (by InputType), the entry layout (by Entries)
// and the sink. The one place where a new source, layout or sink is added.
void ChooseWays();

// Everything after the command line: the configuration, the choice of
// ways, the output, the input, then SplitInput. Returns the first failure;
// what was written before it stays written, unless the run never got to
// the output.
FAILURE RunPhases();

// With Input and Output open: the walk over the input's messages, each
// digest among them cut into entries, then the last writes. A walk cut
// short by a read error fails even where nothing was lost.
FAILURE SplitInput();

}  // namespace vortle
