/*
 * Drives ems_setup and xms_setup directly on simulated managers and drivers, without a whole run.
 * Two tables give the free memory, the amount asked and the exact console text, and the loops over
 * them also compare dir_max and the handles or blocks held before and after
 * release_extended_store. The later tests write entries through put_entry into the conventional,
 * EMS and XMS stores, read them back through get_entry, also after the release, and feed typed
 * options through parse_option into the set-up. Options go into the RunContext before the set-up,
 * and the set-up comes before entries are put.
 */
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "memory/ems.h"
#include "memory/memory.h"
#include "memory/xms.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

// Lets the simulated manager answer first and then bends the answer, so the tables are filled as
// usual and one detail is off. With no field set it behaves like EmsManager.
class FlakyManager : public EmsManager {
public:
    using EmsManager::EmsManager;
    uint8_t get_mappable_array(std::span<MappablePage> t, uint16_t& n) override {
        uint8_t r = EmsManager::get_mappable_array(t, n);
        // The count alone changes; the span keeps the size the caller gave. With 65 the manager
        // claims more pairs than the 64 the set-up accepts, so the count itself has to be
        // rejected.
        if (mappable_pairs) n = mappable_pairs;
        // Moves the physical page numbers up by one, so page 0 becomes page 1 and the set-up finds
        // no pair for the page 0 it needs.
        if (no_page_zero)
            for (auto& p : t) p.physical_page = static_cast<uint16_t>(p.physical_page + 1);
        return fail_mappable ? 0x84 : r;
    }
    uint8_t get_all_handle_pages(std::span<HandlePages> t, uint16_t& n) override {
        uint8_t r = EmsManager::get_all_handle_pages(t, n);
        if (handle_pairs) n = handle_pairs;
        return r;
    }
    bool fail_mappable = false, no_page_zero = false;
    uint16_t mappable_pairs = 0, handle_pairs = 0;
};

struct EmsCase {
    const char* name;
    bool installed;
    uint16_t free_pages;
    // Pages asked: -1 takes all free pages, and a request above the free amount is cut down, as
    // with 20 asked and 10 free.
    int16_t ems_pages;
    uint16_t leftover_pages;  // a VELK$$$$ from an earlier run, 0: none
    void (*spoil)(FlakyManager&);
    int result;
    const char* out;
    const char* err;
    // Entries that fit, 512 of 32 bytes to a 16 KB page: 10 pages give 5120. The field has 16
    // bits, so 128 pages (65536 entries) are held at 65535 instead of wrapping to 0.
    uint16_t dir_max;
    // Handles open between set-up and release. Where the set-up fails, this is 1 if a leftover
    // handle was there before and 0 otherwise: it must neither leak a handle nor close the old
    // one.
    uint16_t handles_after;
};

const EmsCase EMS_CASES[] = {
    {"no_manager", false, 0, 20, 0, nullptr, -1, "", "Error : EMS is not present.\n", 0, 0},
    {"ten_free_twenty_asked", true, 10, 20, 0, nullptr, 0, "Allocate EMS memory. [10 pages]\n", "", 5120, 1},
    {"sixty_three_asked", true, 2048, 63, 0, nullptr, 0, "Allocate EMS memory. [63 pages]\n", "", 32256, 1},
    {"negative_asks_every_free_page_and_dir_max_is_kept_to_16_bits", true, 200, -1, 0, nullptr, 0,
     "Allocate EMS memory. [200 pages]\n", "", 65535, 1},
    {"exactly_128_pages_would_wrap_to_0", true, 128, -1, 0, nullptr, 0, "Allocate EMS memory. [128 pages]\n",
     "", 65535, 1},
    {"no_free_page_opens_the_leftover_handle", true, 3, 20, 3, nullptr, 0, "Allocate EMS memory. [0 pages]\n",
     "", 0, 1},
    {"no_free_page_and_no_leftover", true, 0, 20, 0, nullptr, -1, "", "Error : Can't allocate EMS memory.\n", 0,
     0},
    {"leftover_handle_is_never_created_twice", true, 10, 4, 2, nullptr, -1, "",
     "Error : Can't allocate EMS memory.\n", 0, 1},
    {"mappable_array_fails", true, 10, 4, 0, [](FlakyManager& m) { m.fail_mappable = true; }, -1, "",
     "Error : Can't allocate EMS memory.\n", 0, 0},
    {"mappable_array_beyond_64_pairs", true, 10, 4, 0, [](FlakyManager& m) { m.mappable_pairs = 65; }, -1, "",
     "Error : Can't allocate EMS memory.\n", 0, 0},
    {"mappable_array_without_physical_page_0", true, 10, 4, 0, [](FlakyManager& m) { m.no_page_zero = true; },
     -1, "", "Error : Can't allocate EMS memory.\n", 0, 0},
    {"handle_table_beyond_256_pairs", true, 3, 0, 3, [](FlakyManager& m) { m.handle_pairs = 300; }, -1, "",
     "Error : Can't allocate EMS memory.\n", 0, 1},
};

TEST(EmsSetup, MessagesCapacityAndHandle) {
    for (const EmsCase& c : EMS_CASES) {
        test::FakePlatform fp;
        EmsManager::Config config;
        config.pages = c.free_pages;
        FlakyManager m(config);
        // Opened before spoil is applied, so the bent answers meet the set-up alone. The leftover
        // uses up free pages: 3 configured and 3 held leave none.
        if (c.leftover_pages) {
            ASSERT_TRUE(ems_open(m, c.leftover_pages, "VELK$$$$")) << c.name;
        }
        if (c.spoil) c.spoil(m);
        if (c.installed) fp.platform.ems = &m;
        RunContext ctx(fp.platform);
        ctx.opt.opt_ems = 1;
        ctx.opt.ems_pages = c.ems_pages;
        EXPECT_EQ(ems_setup(ctx), c.result) << c.name;
        EXPECT_EQ(fp.console.out_text, c.out) << c.name;
        EXPECT_EQ(fp.console.err_text, c.err) << c.name;
        EXPECT_EQ(ctx.tbl.dir_max, c.dir_max) << c.name;
        EXPECT_EQ(ctx.store.ems_file.has_value(), c.result == 0) << c.name;
        EXPECT_EQ(m.open_handles(), c.handles_after) << c.name;
        release_extended_store(ctx);
        // A successful set-up owns its handle, even an opened leftover, and the release closes it.
        // After a failure the context owns none, so a leftover stays open.
        EXPECT_EQ(m.open_handles(), c.result == 0 ? 0 : c.handles_after) << c.name << ": after release";
    }
}

struct XmsCase {
    const char* name;
    bool installed;
    uint16_t free_kb;
    uint16_t asked_kb;
    bool refuse_alloc;
    int result;
    const char* out;
    const char* err;
    // 32 entries to a KB, so 300 KB give 9600; 2048 KB would be 65536 and is held at 65535.
    uint16_t dir_max;
    // The value of opt.xms_kbytes after the set-up, which writes back the size cut to the free
    // amount. The refused case shows that the cut comes before the allocation: 300 remains
    // although no block was obtained. Without a driver the 512 asked stays untouched.
    uint16_t kbytes_after;
};

const XmsCase XMS_CASES[] = {
    {"no_driver", false, 0, 512, false, -1, "", "Error : XMS is not present.\n", 0, 512},
    {"512_asked_300_free", true, 300, 512, false, 0, "Allocate EMB(XMS) memory. [300 KBytes]\n", "", 9600, 300},
    {"less_than_free_is_kept", true, 65535, 100, false, 0, "Allocate EMB(XMS) memory. [100 KBytes]\n", "", 3200,
     100},
    {"zero_free_gives_an_empty_block", true, 0, 512, false, 0, "Allocate EMB(XMS) memory. [0 KBytes]\n", "", 0, 0},
    {"2048_kb_would_wrap_to_0", true, 65535, 2048, false, 0, "Allocate EMB(XMS) memory. [2048 KBytes]\n", "",
     65535, 2048},
    {"beyond_2048_kb_is_kept_to_16_bits", true, 65535, 5000, false, 0,
     "Allocate EMB(XMS) memory. [5000 KBytes]\n", "", 65535, 5000},
    {"driver_refuses_the_block", true, 300, 512, true, -1, "", "Error : Can't allocate EMB(XMS) memory.\n", 0,
     300},
};

class RefusingDriver : public XmsDriver {
public:
    using XmsDriver::XmsDriver;
    void call(uint32_t entry, XmsRegs& r) override {
        // AH carries the XMS function number, and 09h asks for a block. Answering with AX 0 here
        // means the base driver takes no memory, while the other functions still work.
        if (refuse && (r.ax >> 8) == 0x09) {
            r.ax = 0;
            r.bx = 0xA1;
            return;
        }
        XmsDriver::call(entry, r);
    }
    bool refuse = false;
};

TEST(XmsSetup, MessagesCapacityAndBlock) {
    for (const XmsCase& c : XMS_CASES) {
        test::FakePlatform fp;
        RefusingDriver d(c.free_kb);
        d.refuse = c.refuse_alloc;
        if (c.installed) fp.platform.xms = &d;
        RunContext ctx(fp.platform);
        ctx.opt.opt_xms = 1;
        ctx.opt.xms_kbytes = c.asked_kb;
        EXPECT_EQ(xms_setup(ctx), c.result) << c.name;
        EXPECT_EQ(fp.console.out_text, c.out) << c.name;
        EXPECT_EQ(fp.console.err_text, c.err) << c.name;
        EXPECT_EQ(ctx.tbl.dir_max, c.dir_max) << c.name;
        EXPECT_EQ(ctx.opt.xms_kbytes, c.kbytes_after) << c.name;
        EXPECT_EQ(d.blocks_held(), c.result == 0 ? 1u : 0u) << c.name;
        release_extended_store(ctx);
        EXPECT_EQ(d.blocks_held(), 0u) << c.name << ": after release";
        EXPECT_EQ(d.free_kb(), c.free_kb) << c.name << ": after release";
    }
}

// Bytes 0 and 1 hold the number, low byte first, so entries with different numbers differ. Entry
// 2048 starts with 0, 8 and is filled up with 0x70 (0x40 + 2048 % 50).
DirEntry tagged(uint16_t i) {
    DirEntry e;
    e.fill(static_cast<uint8_t>(0x40 + i % 50));
    e[0] = static_cast<uint8_t>(i);
    e[1] = static_cast<uint8_t>(i >> 8);
    return e;
}

// One run context per store; the extended ones set up as in a run.
struct StoreRun {
    enum Kind { conventional, ems, xms };
    // Both devices are attached for each kind, so a test can ask either of them for leftovers
    // whichever store it uses. The conventional store is the smallest with 4096 entries, which
    // bounds the numbers the shared tests may use.
    explicit StoreRun(Kind kind) {
        fp.platform.ems = &m;
        fp.platform.xms = &d;
        if (kind == ems) {
            ctx.opt.opt_ems = 1;
            ctx.opt.ems_pages = 63;
            EXPECT_EQ(ems_setup(ctx), 0);
        } else if (kind == xms) {
            ctx.opt.opt_xms = 1;
            ctx.opt.xms_kbytes = 2048;
            EXPECT_EQ(xms_setup(ctx), 0);
        } else {
            ctx.tbl.dir_max = 4096;
            ctx.store.dir_tbl.assign(4096u * 32u, 0);
        }
    }
    // Declared before ctx, which is constructed from fp.platform.
    test::FakePlatform fp;
    EmsManager m;
    XmsDriver d;
    RunContext ctx{fp.platform};
};

const struct {
    const char* name;
    StoreRun::Kind kind;
} STORES[] = {{"conventional", StoreRun::conventional}, {"ems", StoreRun::ems}, {"xms", StoreRun::xms}};

TEST(EntryStore, PutThenGetGivesTheSameBytesInEveryStore) {
    for (const auto& s : STORES) {
        StoreRun run(s.kind);
        // 511 and 512 lie on either side of an EMS page boundary, 2047 and 2048 on either side of
        // byte offset 65536, and 4095 is the last entry of the conventional store.
        const uint16_t numbers[] = {0, 1, 511, 512, 2047, 2048, 4095};
        // Everything is written before anything is read, so two numbers landing on the same place
        // would show.
        for (uint16_t i : numbers) put_entry(run.ctx, i, tagged(i));
        for (uint16_t i : numbers) {
            DirEntry got;
            get_entry(run.ctx, i, got);
            EXPECT_EQ(got, tagged(i)) << s.name << " entry " << i;
        }
    }
}

TEST(ReleaseExtendedStore, FreesOnceAndKeepsTheEntriesReadable) {
    for (const auto& s : STORES) {
        StoreRun run(s.kind);
        // 600 entries reach past the first EMS page of 512, so the entries kept after the release
        // come from two pages.
        run.ctx.tbl.dir_count = 600;
        for (uint16_t i = 0; i < 600; ++i) put_entry(run.ctx, i, tagged(i));
        release_extended_store(run.ctx);
        EXPECT_EQ(run.m.open_handles(), 0) << s.name;
        EXPECT_EQ(run.d.blocks_held(), 0u) << s.name;
        EXPECT_FALSE(run.ctx.store.ems_file) << s.name;
        EXPECT_FALSE(run.ctx.store.xms_allocated) << s.name;
        // A dump after the release still reads the entries as they were.
        for (uint16_t i : {0, 511, 512, 599}) {
            DirEntry got;
            get_entry(run.ctx, i, got);
            EXPECT_EQ(got, tagged(i)) << s.name << " entry " << i;
        }
        // A second release (the failure exit after the release point) is
        // harmless: no handle of another program is touched.
        uint16_t other = 0;
        // Stands for another program's handle. It must be the one handle still open after the
        // second release.
        ASSERT_EQ(run.m.allocate_pages(1, other), EmsManager::OK);
        release_extended_store(run.ctx);
        EXPECT_EQ(run.m.open_handles(), 1) << s.name;
    }
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The switches as typed reach the set-up: -xp100 asks for 63 pages, -x8 for
// 8, -xt alone keeps 512 KB.
TEST(ExtendedSetup, FollowsTheSwitchesAsTyped) {
    struct Case {
        const char* name;
        const char* option;  // text from the option letter on
        const char* out;
    } cases[] = {
        {"xp100_asks_63_pages", "xp100", "Allocate EMS memory. [63 pages]\n"},
        {"x8_asks_8_pages", "x8", "Allocate EMS memory. [8 pages]\n"},
        {"xp_alone_asks_20_pages", "xp", "Allocate EMS memory. [20 pages]\n"},
        {"xt_alone_asks_512_kb", "xt", "Allocate EMB(XMS) memory. [512 KBytes]\n"},
        {"xt300_asks_300_kb", "xt300", "Allocate EMB(XMS) memory. [300 KBytes]\n"},
    };
    for (const auto& c : cases) {
        test::FakePlatform fp;
        // The message reports pages obtained, not asked, so the default manager needs at least 63
        // free pages and the driver at least 512 KB.
        EmsManager m;
        XmsDriver d;
        fp.platform.ems = &m;
        fp.platform.xms = &d;
        RunContext ctx(fp.platform);
        // Needed before parsing, so that the option changes a context already holding the
        // defaults.
        set_defaults(ctx);
        parse_option(ctx, c.option);
        ASSERT_EQ(ctx.opt.error_bits, 0) << c.name;
        int r = ctx.opt.opt_ems ? ems_setup(ctx) : xms_setup(ctx);
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(fp.console.out_text, c.out) << c.name;
        release_extended_store(ctx);
    }
}

}  // namespace
}  // namespace velk
