#include "dos_standins/xms_driver.h"

#include <cstring>

namespace velk {

namespace {

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void fail(XmsRegs& r, uint8_t code) {
    r.ax = 0;
    r.bx = static_cast<uint16_t>((r.bx & 0xFF00) | code);
}

}  // namespace

XmsDriver::XmsDriver(uint16_t free_kb, uint32_t entry) : free_kb_(free_kb), entry_(entry) {}

uint8_t XmsDriver::installation_check() { return 0x80; }

uint32_t XmsDriver::entry_point() { return entry_; }

void XmsDriver::call(uint32_t entry, XmsRegs& regs) {
    if (entry != entry_) return fail(regs, NOT_IMPLEMENTED);
    switch (regs.ax >> 8) {
        case 0x08: return query_free(regs);
        case 0x09: return allocate(regs);
        case 0x0A: return release(regs);
        case 0x0B: return move(regs);
        default: return fail(regs, NOT_IMPLEMENTED);
    }
}

// AX = largest free block, DX = total free, both in KB. The stand-in's free
// memory is one block, so the two agree; with nothing left it fails with
// A0h, as the driver does.
void XmsDriver::query_free(XmsRegs& r) {
    r.ax = free_kb_;
    r.dx = free_kb_;
    r.bx = static_cast<uint16_t>(r.bx & 0xFF00);
    if (free_kb_ == 0) r.bx = static_cast<uint16_t>(r.bx | ALL_ALLOCATED);
}

// A block of 0 KB is legal for an XMS driver: it holds a handle and no
// memory.
void XmsDriver::allocate(XmsRegs& r) {
    uint16_t kb = r.dx;
    if (kb > free_kb_) return fail(r, ALL_ALLOCATED);
    if (blocks_.size() >= MAX_HANDLES) return fail(r, NO_HANDLES);
    while (next_handle_ == 0 || blocks_.count(next_handle_)) ++next_handle_;
    uint16_t h = next_handle_++;
    blocks_[h].assign(static_cast<size_t>(kb) * 1024, 0);
    free_kb_ = static_cast<uint16_t>(free_kb_ - kb);
    r.ax = 1;
    r.dx = h;
}

void XmsDriver::release(XmsRegs& r) {
    auto it = blocks_.find(r.dx);
    if (it == blocks_.end()) return fail(r, BAD_HANDLE);
    free_kb_ = static_cast<uint16_t>(free_kb_ + it->second.size() / 1024);
    blocks_.erase(it);
    r.ax = 1;
}

uint8_t* XmsDriver::locate(uint16_t handle, uint32_t offset, uint32_t length) {
    if (handle == 0) return low_.resolve(offset, length);
    auto it = blocks_.find(handle);
    if (it == blocks_.end()) return nullptr;
    if (static_cast<uint64_t>(offset) + length > it->second.size()) return nullptr;
    return it->second.data() + offset;
}

// DS:SI addresses the 16-byte move structure in conventional memory:
// length (4), source handle (2), source offset (4), destination handle (2),
// destination offset (4). Handle 0 means a segment:offset address.
void XmsDriver::move(XmsRegs& r) {
    uint32_t at = (static_cast<uint32_t>(r.ds) << 16) | r.si;
    const uint8_t* mv = low_.resolve(at, 16);
    if (!mv) return fail(r, NOT_IMPLEMENTED);
    uint32_t length = le32(mv);
    uint16_t src_handle = le16(mv + 4);
    uint32_t src_offset = le32(mv + 6);
    uint16_t dst_handle = le16(mv + 10);
    uint32_t dst_offset = le32(mv + 12);
    if (length % 2 != 0) return fail(r, BAD_LENGTH);
    if (src_handle != 0 && !blocks_.count(src_handle)) return fail(r, BAD_SOURCE_HANDLE);
    if (dst_handle != 0 && !blocks_.count(dst_handle)) return fail(r, BAD_DEST_HANDLE);
    if (length == 0) {
        r.ax = 1;
        return;
    }
    uint8_t* src = locate(src_handle, src_offset, length);
    if (!src) return fail(r, BAD_SOURCE_OFFSET);
    uint8_t* dst = locate(dst_handle, dst_offset, length);
    if (!dst) return fail(r, BAD_DEST_OFFSET);
    std::memmove(dst, src, length);
    r.ax = 1;
}

}  // namespace velk
