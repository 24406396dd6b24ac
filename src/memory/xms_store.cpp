// The extended-memory store: entry i lies at byte offset i * 32 of the run's
// block (computed in 32 bits: entry 2048 is at 65536), one 32-byte move per
// access.
#include "memory/memory.h"
#include "memory/xms.h"

namespace velk {

void xms_get_entry(RunContext& ctx, uint16_t i, DirEntry& record) {
    XmsDriver* xms = ctx.host.xms;
    // Cleared first, so a refused move never leaves an earlier entry's bytes.
    record.fill(0);
    if (!xms || !ctx.store.xms_allocated) return;
    LowMemory::Loan loan = xms->low_memory().lend(record.data(), record.size());
    xms_fetch(ctx, ctx.store.xms_handle, loan.address(), 32, static_cast<uint32_t>(i) * 32u);
}

void xms_put_entry(RunContext& ctx, uint16_t i, const DirEntry& record) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms || !ctx.store.xms_allocated) return;
    // The move reads the record through conventional memory; lend a copy so
    // the caller's const record is never handed out writable.
    DirEntry copy = record;
    LowMemory::Loan loan = xms->low_memory().lend(copy.data(), copy.size());
    xms_store(ctx, ctx.store.xms_handle, loan.address(), 32, static_cast<uint32_t>(i) * 32u);
}

}  // namespace velk
