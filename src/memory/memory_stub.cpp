// Placeholder until this piece is built; replaced, not extended.
#include "memory/memory.h"

namespace velk {

void set_fat_kind(Tables&, uint16_t) {}
void reset_tables(RunContext&) {}
void get_entry(RunContext&, uint16_t, DirEntry&) {}
void put_entry(RunContext&, uint16_t, const DirEntry&) {}

}  // namespace velk
