#include "run.h"

namespace vortle {

RunState Run;

}  // namespace vortle
