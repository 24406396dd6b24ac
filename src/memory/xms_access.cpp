/*
 * Turns the store's requests into register calls on the XMS driver. xms_present must succeed
 * first, since it records the entry point the other calls use; xms_store and xms_fetch share move
 * and differ only in direction. With no driver object, the queries and the allocation return 0 and
 * the rest do nothing.
 */
#include "memory/xms.h"

namespace velk {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first: 0x00010000 is written as 00 00 01 00.
void put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// Fills the 16-byte move structure in conventional memory and calls 0Bh with
// DS:SI addressing it.
void move(RunContext& ctx, uint32_t length, uint16_t src_handle, uint32_t src_offset,
          uint16_t dst_handle, uint32_t dst_offset) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms) return;
    uint8_t mv[16];
    put32(mv + 0, length);
    put16(mv + 4, src_handle);
    put32(mv + 6, src_offset);
    put16(mv + 10, dst_handle);
    put32(mv + 12, dst_offset);
    LowMemory::Loan loan = xms->low_memory().lend(mv, sizeof mv);
    XmsRegs r;
    r.ax = 0x0B00;
    // The address packs the segment above the offset: 0x12340010 gives DS 1234h and SI 0010h.
    r.ds = static_cast<uint16_t>(loan.address() >> 16);
    r.si = static_cast<uint16_t>(loan.address());
    xms->call(ctx.store.xms_entry, r);  // AX not looked at
}

}  // namespace

int xms_present(RunContext& ctx) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms) return 0;
    if (xms->installation_check() != 0x80) return 0;
    ctx.store.xms_entry = xms->entry_point();
    return 1;
}

uint16_t xms_free_kb(RunContext& ctx) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms) return 0;
    XmsRegs r;
    r.ax = 0x0800;
    xms->call(ctx.store.xms_entry, r);
    return r.ax;
}

int xms_alloc(RunContext& ctx, uint16_t kb, uint16_t& handle) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms) return 0;
    XmsRegs r;
    r.ax = 0x0900;
    r.dx = kb;
    xms->call(ctx.store.xms_entry, r);
    // On refusal the caller's handle is left unchanged; on success DX brings the new one.
    if (r.ax == 0) return 0;
    handle = r.dx;
    return 1;
}

void xms_free(RunContext& ctx, uint16_t handle) {
    XmsDriver* xms = ctx.host.xms;
    if (!xms) return;
    XmsRegs r;
    r.ax = 0x0A00;
    r.dx = handle;
    xms->call(ctx.store.xms_entry, r);  // not looked at
}

void xms_store(RunContext& ctx, uint16_t handle, uint32_t address, uint32_t length,
               uint32_t offset) {
    // Handle 0 makes the driver read that side's offset as a segment:offset address in
    // conventional memory.
    move(ctx, length, 0, address, handle, offset);
}

void xms_fetch(RunContext& ctx, uint16_t handle, uint32_t address, uint32_t length,
               uint32_t offset) {
    move(ctx, length, handle, offset, 0, address);
}

}  // namespace velk
