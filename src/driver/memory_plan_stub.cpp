// Placeholder until this piece is built; replaced, not extended.
#include "driver/driver.h"

namespace velk {

int memory_plan_and_load(RunContext&) { return -1; }
int failure_exit(RunContext&) { return -1; }

}  // namespace velk
