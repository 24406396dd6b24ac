// Placeholder until this piece is built; replaced, not extended.
#include "driver/driver.h"

namespace velk {

void info_listing(RunContext&) {}
void dump_files(RunContext&) {}

}  // namespace velk
