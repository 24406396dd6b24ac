#pragma once
// Relocation: cluster transfer, entry fix-up, and the loop that follows the
// plan's paths and cycles.
#include <cstdint>

#include "run_context.h"

namespace velk {

// r = 0: nothing to read; w = 0: nothing to write. -1 when the write failed.
int transfer_cluster(RunContext& ctx, uint16_t r, uint16_t w);
int verify_cluster(RunContext& ctx, uint32_t first_sector);

void fix_entries(RunContext& ctx, uint16_t h);

void relocate_all(RunContext& ctx);

}  // namespace velk
