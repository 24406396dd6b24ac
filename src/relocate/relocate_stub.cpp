// Placeholder until this piece is built; replaced, not extended.
#include "relocate/relocate.h"

namespace velk {

int transfer_cluster(RunContext&, uint16_t, uint16_t) { return -1; }
int verify_cluster(RunContext&, uint32_t) { return -1; }
void fix_entries(RunContext&, uint16_t) {}
void relocate_all(RunContext&) {}

}  // namespace velk
