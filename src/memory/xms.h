#pragma once
// The layer over the XMS driver that the entry store and the run's set-up
// use: presence test (which also finds the driver's entry point), the largest
// free block, allocation and release of a block, and the two block moves
// between conventional memory and the block. Every driver call goes through
// the entry point kept in ctx.store.xms_entry.
#include <cstdint>

#include "dos_standins/xms_driver.h"
#include "run_context.h"

namespace velk {

inline constexpr uint16_t XMS_ENTRIES_PER_KB = 32;  // 1 KB / 32 bytes

// 1 when a driver is installed (INT 2Fh 4300h gives AL = 80h), with the entry
// point (4310h) kept in ctx.store.xms_entry; else 0 and the driver is not
// called.
int xms_present(RunContext& ctx);

// The largest free extended block in KB (0 when the driver reports none).
uint16_t xms_free_kb(RunContext& ctx);

// Non-zero on success, the handle stored through `handle`.
int xms_alloc(RunContext& ctx, uint16_t kb, uint16_t& handle);
void xms_free(RunContext& ctx, uint16_t handle);

// Copy `length` bytes between a conventional segment:offset address (segment
// in the high word) and the block at a 32-bit offset, in one move each.
// Results of the move are not examined by the store.
void xms_store(RunContext& ctx, uint16_t handle, uint32_t address, uint32_t length,
               uint32_t offset);
void xms_fetch(RunContext& ctx, uint16_t handle, uint32_t address, uint32_t length,
               uint32_t offset);

}  // namespace velk
