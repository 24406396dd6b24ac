// Placeholder until this piece is built; replaced, not extended.
#include "memory/memory.h"

namespace velk {

int ems_setup(RunContext&) { return -1; }
int xms_setup(RunContext&) { return -1; }
void release_extended_store(RunContext&) {}
void ems_get_entry(RunContext&, uint16_t, DirEntry&) {}
void ems_put_entry(RunContext&, uint16_t, const DirEntry&) {}
void xms_get_entry(RunContext&, uint16_t, DirEntry&) {}
void xms_put_entry(RunContext&, uint16_t, const DirEntry&) {}

}  // namespace velk
