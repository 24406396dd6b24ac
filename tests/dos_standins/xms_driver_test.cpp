/*
 * Calls the XMS driver through registers, as a DOS program does: the function number goes in the
 * upper half of AX, and AX comes back as 1 for success or 0 for failure. Data and the move
 * structure reach the driver by address, so host buffers are first lent to low memory, which gives
 * them an address for as long as the loan object lives. The tests follow blocks from allocation to
 * release, move data both ways and check that bad handles, lengths and addresses are refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "dos_standins/xms_driver.h"

namespace velk {
namespace {

// Returns the whole register set because some callers need more than AX: an allocation leaves its
// handle in DX, and an error code comes back in the low byte of BX.
XmsRegs call(XmsDriver& d, uint16_t ax, uint16_t dx = 0) {
    XmsRegs r;
    r.ax = ax;
    r.dx = dx;
    d.call(d.entry_point(), r);
    return r;
}

// Lends a 16-byte move structure and calls 0Bh; returns AX.
uint16_t move(XmsDriver& d, uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t dof) {
    // Packed by hand because the 4-byte source offset sits at position 6, where a C++ struct would
    // normally insert padding. The fields start at 0, 4, 6, 10 and 12.
    uint8_t mv[16];
    std::memcpy(mv, &length, 4);
    std::memcpy(mv + 4, &sh, 2);
    std::memcpy(mv + 6, &so, 4);
    std::memcpy(mv + 10, &dh, 2);
    std::memcpy(mv + 12, &dof, 4);
    // The loan has to stay alive until the call returns, since the driver reads the structure
    // through its address: segment in the upper 16 bits, offset in the lower.
    LowMemory::Loan loan = d.low_memory().lend(mv, 16);
    XmsRegs r;
    r.ax = 0x0B00;
    r.ds = static_cast<uint16_t>(loan.address() >> 16);
    r.si = static_cast<uint16_t>(loan.address());
    d.call(d.entry_point(), r);
    return r.ax;
}

TEST(XmsDriver, AllocateQueryFree) {
    XmsDriver d(1000);
    EXPECT_EQ(d.installation_check(), 0x80);
    EXPECT_EQ(call(d, 0x0800).ax, 1000);
    XmsRegs a = call(d, 0x0900, 600);
    ASSERT_EQ(a.ax, 1);
    EXPECT_EQ(call(d, 0x0800).ax, 400);
    // One KB more than the 400 left, so the limit is tested at its edge.
    EXPECT_EQ(call(d, 0x0900, 401).ax, 0);  // more than is left
    EXPECT_EQ(call(d, 0x0A00, a.dx).ax, 1);
    EXPECT_EQ(call(d, 0x0800).ax, 1000);
    EXPECT_EQ(call(d, 0x0A00, a.dx).ax, 0);  // freed already
    EXPECT_EQ(d.blocks_held(), 0u);
}

TEST(XmsDriver, EmptyMemoryReportsNothingFreeButGrantsAnEmptyBlock) {
    XmsDriver d(0);
    XmsRegs q = call(d, 0x0800);
    EXPECT_EQ(q.ax, 0);
    EXPECT_EQ(q.bx & 0xFF, 0xA0);
    // A block of size zero needs no memory, so it is granted even when the query above reports an
    // error.
    EXPECT_EQ(call(d, 0x0900, 0).ax, 1);
}

TEST(XmsDriver, MovesBetweenConventionalMemoryAndTheBlock) {
    XmsDriver d(64);
    uint16_t h = call(d, 0x0900, 64).dx;
    std::array<uint8_t, 32> out{}, back{};
    for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<uint8_t>(k * 3 + 1);
    {
        LowMemory::Loan src = d.low_memory().lend(out.data(), out.size());
        // Handle 0 stands for conventional memory, and its offset is then an address. The block is
        // 65536 bytes long, so the move to 65504 ends exactly at its last byte.
        ASSERT_EQ(move(d, 32, 0, src.address(), h, 65536 - 32), 1);
    }
    LowMemory::Loan dst = d.low_memory().lend(back.data(), back.size());
    ASSERT_EQ(move(d, 32, h, 65536 - 32, 0, dst.address()), 1);
    EXPECT_EQ(back, out);
}

struct MoveFault {
    const char* name;
    uint32_t length;
    bool bad_source_handle;
    uint32_t block_offset;
    bool unlent_address;
};

TEST(XmsDriver, RefusesMovesOutsideTheirMemory) {
    const MoveFault cases[] = {
        {"odd_length", 31, false, 0, false},
        {"unknown_block_handle", 32, true, 0, false},
        {"block_offset_past_end", 32, false, 1024 - 16, false},
        {"conventional_address_not_lent", 32, false, 0, true},
        {"longer_than_the_lent_record", 34, false, 0, false},
    };
    for (const MoveFault& c : cases) {
        XmsDriver d(1);
        uint16_t h = call(d, 0x0900, 1).dx;
        std::array<uint8_t, 32> rec{};
        rec.fill(0x11);
        LowMemory::Loan loan = d.low_memory().lend(rec.data(), rec.size());
        uint32_t address = c.unlent_address ? 0x9000'0000 : loan.address();
        uint16_t handle = c.bad_source_handle ? static_cast<uint16_t>(h + 5) : h;
        EXPECT_EQ(move(d, c.length, handle, c.block_offset, 0, address), 0) << c.name;
        // The record is the destination, so its first byte shows whether a refused move copied
        // anything before it failed.
        EXPECT_EQ(rec[0], 0x11) << c.name;
    }
}

TEST(XmsDriver, CallsBesideTheEntryPointReachNothing) {
    XmsDriver d(100);
    XmsRegs r;
    r.ax = 0x0900;
    r.dx = 10;
    // The registers hold a valid allocation request, so only the wrong address can be the reason
    // that no block is made.
    d.call(d.entry_point() + 1, r);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(d.blocks_held(), 0u);
}

TEST(LowMemory, LoansGetDistinctAddressesAndEndWithTheirScope) {
    LowMemory low;
    uint8_t a[40] = {}, b[8] = {};
    uint32_t addr_a = 0;
    {
        LowMemory::Loan la = low.lend(a, sizeof a);
        LowMemory::Loan lb = low.lend(b, sizeof b);
        addr_a = la.address();
        EXPECT_NE(la.address(), lb.address());
        // Bytes 8 to 39 end exactly at the end of the 40-byte loan; one step further, the same
        // length must give null and not a shortened range.
        EXPECT_EQ(low.resolve(la.address() + 8, 32), a + 8);
        EXPECT_EQ(low.resolve(la.address() + 9, 32), nullptr);  // one byte past a
        EXPECT_EQ(low.resolve(lb.address(), 8), b);
        EXPECT_EQ(low.loans(), 2u);
    }
    EXPECT_EQ(low.loans(), 0u);
    // An address kept after its loan has ended must not lead to the old buffer.
    EXPECT_EQ(low.resolve(addr_a, 1), nullptr);
}

}  // namespace
}  // namespace velk
