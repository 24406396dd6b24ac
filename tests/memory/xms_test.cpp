/*
 * Checks the XMS store below the level of the set-up, with a driver that counts its calls. XmsRun
 * ties a FakePlatform, a TestDriver and a RunContext together; its hold finds the driver and takes
 * a block, after which put_entry and get_entry move entries to and from it.
 */
#include <gtest/gtest.h>

#include "memory/memory.h"
#include "memory/xms.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

class TestDriver : public XmsDriver {
public:
    using XmsDriver::XmsDriver;
    uint8_t installation_check() override { return installed; }
    void call(uint32_t entry, XmsRegs& r) override {
        ++calls;
        XmsDriver::call(entry, r);
    }
    uint8_t installed = 0x80;
    int calls = 0;
};

DirEntry tagged(uint16_t i) {
    DirEntry e;
    for (size_t k = 0; k < e.size(); ++k) e[k] = static_cast<uint8_t>(i * 5 + k + 1);
    // The number itself in the first two bytes, so no two entries look alike.
    e[0] = static_cast<uint8_t>(i);
    e[1] = static_cast<uint8_t>(i >> 8);
    return e;
}

struct XmsRun {
    explicit XmsRun(uint16_t kb) : d(kb) {
        fp.platform.xms = &d;
        ctx.opt.opt_xms = 1;
    }
    // Presence test and a block of `kb`, as the set-up would.
    void hold(uint16_t kb) {
        // The presence test has to come first, as it stores the driver's entry point in the
        // context.
        ASSERT_EQ(xms_present(ctx), 1);
        ASSERT_NE(xms_alloc(ctx, kb, ctx.store.xms_handle), 0);
        ctx.store.xms_allocated = true;
    }
    test::FakePlatform fp;
    TestDriver d;
    RunContext ctx{fp.platform};
};

TEST(XmsPresent, NeedsTheDriverAndNeverCallsAMissingOne) {
    test::FakePlatform fp;
    RunContext none(fp.platform);
    EXPECT_EQ(xms_present(none), 0);

    XmsRun absent(100);
    absent.d.installed = 0x00;
    EXPECT_EQ(xms_present(absent.ctx), 0);
    EXPECT_EQ(absent.d.calls, 0);
    EXPECT_EQ(absent.ctx.store.xms_entry, 0u);

    XmsRun present(100);
    EXPECT_EQ(xms_present(present.ctx), 1);
    EXPECT_EQ(present.ctx.store.xms_entry, present.d.entry_point());
    EXPECT_EQ(xms_free_kb(present.ctx), 100);
}

TEST(XmsStore, Entry2048LiesAtBlockOffset65536) {
    XmsRun run(300);
    run.hold(300);
    // 2048 * 32 = 65536 is the first offset that no longer fits in 16 bits; cut short, it would
    // land on entry 0.
    put_entry(run.ctx, 2048, tagged(2048));
    DirEntry raw{};
    LowMemory::Loan loan = run.d.low_memory().lend(raw.data(), raw.size());
    // Fetching by raw offset rather than through get_entry catches a wrong offset used alike for
    // writing and reading.
    xms_fetch(run.ctx, run.ctx.store.xms_handle, loan.address(), 32, 65536);
    EXPECT_EQ(raw, tagged(2048));
    // The one loan counted is the test's own, still alive here.
    EXPECT_EQ(run.d.low_memory().loans(), 1u) << "a move left a loan behind";
}

TEST(XmsStore, OneMovePerAccessAndRoundTrip) {
    XmsRun run(300);
    run.hold(300);
    for (uint16_t i = 0; i < 9600; i += 41) put_entry(run.ctx, i, tagged(i));
    // The last of 300 * 32 entries; the steps of 41 end at 9594 and miss it.
    put_entry(run.ctx, 9599, tagged(9599));
    run.d.calls = 0;
    DirEntry got;
    get_entry(run.ctx, 9599, got);
    EXPECT_EQ(run.d.calls, 1);
    EXPECT_EQ(got, tagged(9599));
    for (uint16_t i = 0; i < 9600; i += 41) {
        get_entry(run.ctx, i, got);
        ASSERT_EQ(got, tagged(i)) << "entry " << i;
    }
}

TEST(XmsStore, AMoveOutsideTheBlockLeavesNothingBehind) {
    XmsRun run(1);
    run.hold(1);  // 32 entries
    put_entry(run.ctx, 31, tagged(31));
    put_entry(run.ctx, 32, tagged(32));  // refused by the driver
    // Filled beforehand, so the zeros expected below show that get_entry cleared it.
    DirEntry got = tagged(7);
    get_entry(run.ctx, 32, got);
    EXPECT_EQ(got, DirEntry{});
    get_entry(run.ctx, 31, got);
    EXPECT_EQ(got, tagged(31));
}

}  // namespace
}  // namespace velk
