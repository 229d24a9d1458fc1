#pragma once
// Writing articles as entries of an rnews batch.

namespace vortle {

// Writes the article between Run.MsgStart and Run.MsgEnd as one batch entry
// and leaves the input at Run.MsgNext. Returns 0 when a seek failed; nothing
// was written if it was the seek to MsgStart. Ends the process with status
// 1 when writing fails.
int WriteMsg();

// Flushes the output; ends the process with status 1 if any write failed.
void FinishOutput();

}  // namespace vortle
