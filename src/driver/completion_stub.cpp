// Placeholder until this piece is built; replaced, not extended.
#include "driver/driver.h"

namespace velk {

int analyze_relocate_complete(RunContext&) { return -1; }

}  // namespace velk
