/*
 * Checks expanded memory from the manager calls up to the directory entries kept in it. The early
 * tests take an EmsFile record through open, seek, map, restore and close; the later ones go
 * through put_entry and get_entry on a run context whose store is such a file. What they share is
 * the page frame at segment 0xD000: it shows whatever page was mapped last, so an access has to
 * save the map, bring in its own page and put the old map back. Pages are 16384 bytes, or 512
 * entries of 32 bytes.
 */
#include <gtest/gtest.h>

#include <array>

#include "memory/ems.h"
#include "memory/memory.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

using Pair = EmsManager::MapPair;

// A manager whose calls can be counted and made to misbehave.
class TestManager : public EmsManager {
public:
    using EmsManager::EmsManager;
    // int67_calls counts this query and the two table queries below; saves and restores have
    // counters of their own.
    uint8_t get_status() override {
        ++int67_calls;
        return status;
    }
    // The base call runs first, so the table is filled even when a failure is then reported. A
    // non-zero handle_pairs_reported replaces the pair count while the call can still succeed,
    // which tests the caller's check of the count apart from its check of the status.
    uint8_t get_all_handle_pages(std::span<HandlePages> t, uint16_t& n) override {
        ++int67_calls;
        uint8_t r = EmsManager::get_all_handle_pages(t, n);
        if (handle_pairs_reported) n = handle_pairs_reported;
        return fail_handle_pages ? 0x80 : r;
    }
    uint8_t get_mappable_array(std::span<MappablePage> t, uint16_t& n) override {
        ++int67_calls;
        uint8_t r = EmsManager::get_mappable_array(t, n);
        if (mappable_pairs_reported) n = mappable_pairs_reported;
        return fail_mappable ? 0x84 : r;
    }
    // Counted before the base call, so a refused save counts as well.
    uint8_t save_page_map(uint16_t h) override {
        ++saves;
        return EmsManager::save_page_map(h);
    }
    uint8_t restore_page_map(uint16_t h) override {
        ++restores;
        return EmsManager::restore_page_map(h);
    }
    int int67_calls = 0, saves = 0, restores = 0;
    uint8_t status = OK;
    bool fail_handle_pages = false, fail_mappable = false;
    uint16_t handle_pairs_reported = 0, mappable_pairs_reported = 0;
};

EmsManager::Config pages(uint16_t n) {
    EmsManager::Config c;
    c.pages = n;
    return c;
}

// Presence takes a manager, the right device name and a good status. The zero call count shows
// that the name is checked before the status is asked for.
TEST(EmsPresent, FindsTheManagerByItsDeviceName) {
    EXPECT_EQ(ems_present(nullptr), 0) << "no manager";

    EmsManager::Config wrong;
    wrong.device_name = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '1'};
    TestManager other(wrong);
    EXPECT_EQ(ems_present(&other), 0) << "another device at the vector";
    EXPECT_EQ(other.int67_calls, 0) << "INT 67h called without the name";

    TestManager failing;
    failing.status = 0x80;
    EXPECT_EQ(ems_present(&failing), 0) << "status fails";

    TestManager good;
    EXPECT_EQ(ems_present(&good), 1);
}

// A page count above zero creates a new handle and fails if the name is taken; zero opens an
// existing handle by name. Refused opens must leave handles and free pages as they were: with 20
// pages free, asking for 21 changes nothing.
TEST(EmsOpen, CreatesNamesAndReopens) {
    TestManager m(pages(30));
    std::optional<EmsFile> f = ems_open(m, 10, "VELK$$$$");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pages, 10);
    EXPECT_EQ(f->size, 10 * 16384);
    EXPECT_STREQ(f->name, "VELK$$$$");
    EXPECT_EQ(f->position, 0);
    EXPECT_EQ(m.free_pages(), 20);

    EXPECT_FALSE(ems_open(m, 5, "VELK$$$$")) << "a second VELK$$$$ was created";
    EXPECT_EQ(m.open_handles(), 1);
    EXPECT_EQ(m.free_pages(), 20);

    std::optional<EmsFile> again = ems_open(m, 0, "VELK$$$$");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle, f->handle);
    EXPECT_EQ(again->pages, 10) << "page count from the handle table";

    EXPECT_FALSE(ems_open(m, 0, "OTHER")) << "open of a name nobody holds";
    EXPECT_FALSE(ems_open(m, 21, "MORE")) << "more pages than free";
    EXPECT_EQ(m.open_handles(), 1);

    EXPECT_EQ(ems_close(m, f), 0);
    EXPECT_FALSE(f);
    EXPECT_EQ(m.open_handles(), 0);
    EXPECT_EQ(m.free_pages(), 30);
}

// The handle is created while the manager still behaves, so the second open can fail just because
// of the handle table. With 257 pairs the call itself succeeds and the count alone must cause the
// refusal.
TEST(EmsOpen, RefusesAHandleTableItCannotTrust) {
    struct Case {
        const char* name;
        bool fail;
        uint16_t reported;
    } cases[] = {{"call_fails", true, 0}, {"more_pairs_than_256", false, 257}};
    for (const Case& c : cases) {
        TestManager m(pages(4));
        ASSERT_TRUE(ems_open(m, 2, "VELK$$$$"));
        m.fail_handle_pages = c.fail;
        m.handle_pairs_reported = c.reported;
        EXPECT_FALSE(ems_open(m, 0, "VELK$$$$")) << c.name;
    }
}

// The record is emptied even though the manager refused, so the caller can't try again through it.
TEST(EmsClose, ReportsARefusedDeallocationAndDropsTheRecord) {
    EmsManager m(pages(4));
    std::optional<EmsFile> f = ems_open(m, 2, "VELK$$$$");
    ASSERT_TRUE(f);
    m.save_page_map(f->handle);  // a held map makes the manager refuse
    EXPECT_EQ(ems_close(m, f), -1);
    EXPECT_FALSE(f);
}

// Seeking needs no manager, just the record. A position equal to the size is allowed and gives
// page 3, offset 0, one past the last page. A refused seek leaves position, page and offset alone.
// From 16384, an offset of 16390 gives 32774, which is page 2, offset 6.
TEST(EmsSeek, StaysWithinTheHandle) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t offset;
        int origin;
        int result;
        int32_t position;
    } cases[] = {
        {"to_exactly_the_size", 0, 3 * 16384, 0, 0, 3 * 16384},
        {"one_byte_beyond_the_size", 100, 3 * 16384 + 1, 0, -1, 100},
        {"negative_from_start", 100, -1, 0, -1, 100},
        {"from_current", 16384, 16390, 1, 0, 32774},
        {"from_current_below_zero", 10, -11, 1, -1, 10},
        {"from_size_backwards", 0, -32, 2, 0, 3 * 16384 - 32},
        {"from_size_forwards", 0, 1, 2, -1, 0},
        {"unknown_origin", 5, 0, 3, -1, 5},
        {"huge_offset_does_not_wrap", 16384, INT32_MAX, 1, -1, 16384},
    };
    for (const Case& c : cases) {
        EmsFile f;
        f.pages = 3;
        f.size = 3 * 16384;
        ASSERT_EQ(ems_seek(f, c.start, 0), 0);
        EXPECT_EQ(ems_seek(f, c.offset, c.origin), c.result) << c.name;
        EXPECT_EQ(f.position, c.position) << c.name;
        EXPECT_EQ(f.page, c.position / 16384) << c.name;
        EXPECT_EQ(f.offset, c.position % 16384) << c.name;
    }
}

// The number mapped is the smallest of the pages asked for, the 4 pages of the frame and the pages
// left in the handle: from page 4 of 6, asking for 4 gives 2.
TEST(EmsMap, MapsFromTheCurrentPageAndGivesSegments) {
    struct Case {
        const char* name;
        uint16_t current_page;
        uint16_t n;
        uint16_t mapped;
    } cases[] = {
        {"four_of_six", 0, 4, 4},
        {"clipped_by_the_handle", 4, 4, 2},
        {"clipped_to_the_frame", 0, 9, 4},
        {"at_the_end", 6, 1, 0},
    };
    // A fresh manager for each case starts the save and restore counters at zero.
    for (const Case& c : cases) {
        TestManager m(pages(6));
        std::optional<EmsFile> f = ems_open(m, 6, "VELK$$$$");
        ASSERT_TRUE(f);
        ASSERT_EQ(ems_seek(*f, c.current_page * 16384, 0), 0);
        std::array<uint16_t, 4> seg{};
        EXPECT_EQ(ems_map(m, *f, seg.data(), c.n), c.mapped) << c.name;
        // Neighbouring frame pages are 0x400 paragraphs apart, which is 16384 bytes, giving
        // 0xD000, 0xD400, 0xD800 and 0xDC00. Elements past the mapped count keep their zero.
        for (uint16_t k = 0; k < 4; ++k)
            EXPECT_EQ(seg[k], k < c.mapped ? 0xD000 + k * 0x400 : 0) << c.name << " segment " << k;
        ems_restore(m, *f);
        // The map is saved once even when nothing is mapped, as at the end of the handle, so
        // ems_restore has to follow ems_map there too.
        EXPECT_EQ(m.saves, 1) << c.name;
        EXPECT_EQ(m.restores, 1) << c.name;
    }
}

// The faults are set after the open, so they affect the mapping alone. With 65 pairs reported the
// call succeeds, and the count by itself must stop the mapping before a segment is stored.
TEST(EmsMap, MapsNothingWhenTheAddressArrayCannotBeRead) {
    struct Case {
        const char* name;
        bool fail;
        uint16_t reported;
    } cases[] = {{"call_fails", true, 0}, {"more_pairs_than_64", false, 65}};
    for (const Case& c : cases) {
        TestManager m(pages(2));
        std::optional<EmsFile> f = ems_open(m, 2, "VELK$$$$");
        m.fail_mappable = c.fail;
        m.mappable_pairs_reported = c.reported;
        std::array<uint16_t, 4> seg{};
        EXPECT_EQ(ems_map(m, *f, seg.data(), 1), 0) << c.name;
        EXPECT_EQ(seg[0], 0) << c.name;
        ems_restore(m, *f);
    }
}

// A run context over a manager with an open VELK$$$$ of `n` pages.
struct EmsRun {
    // The file takes all n pages of the manager, so entries 0 to n * 512 - 1 have a place and
    // higher ones have none.
    explicit EmsRun(uint16_t n) : m(pages(n)) {
        fp.platform.ems = &m;
        ctx.opt.opt_ems = 1;
        ctx.store.ems_file = ems_open(m, n, "VELK$$$$");
    }
    test::FakePlatform fp;
    TestManager m;
    RunContext ctx{fp.platform};
};

DirEntry tagged(uint16_t i) {
    DirEntry e;
    // This fill repeats after 256 numbers, since it is cut to a byte: entries 0 and 512 both get
    // 0, 1, 2 and so on. The two bytes set below are what tells them apart.
    for (size_t k = 0; k < e.size(); ++k) e[k] = static_cast<uint8_t>(i * 7 + k);
    // The number itself in the first two bytes, so no two entries look alike.
    e[0] = static_cast<uint8_t>(i);
    e[1] = static_cast<uint8_t>(i >> 8);
    return e;
}

TEST(EmsStore, Entries511And512LieOnTwoPages) {
    EmsRun run(2);
    put_entry(run.ctx, 511, tagged(511));
    put_entry(run.ctx, 512, tagged(512));
    uint16_t h = run.ctx.store.ems_file->handle;

    // Looked at through the manager itself: 511 at the end of logical page
    // 0, 512 at the start of logical page 1.
    DirEntry seen;
    // The logical page comes first, then the page of the frame. Both pairs use frame page 0, so
    // the second mapping replaces the first at 0xD000, and entry 511 has to be read before it.
    Pair p0{0, 0}, p1{1, 0};
    run.m.map_multiple_pages(h, std::span(&p0, 1));
    ASSERT_TRUE(run.m.read(0xD000, 511 * 32, seen.data(), 32));
    EXPECT_EQ(seen, tagged(511));
    run.m.map_multiple_pages(h, std::span(&p1, 1));
    ASSERT_TRUE(run.m.read(0xD000, 0, seen.data(), 32));
    EXPECT_EQ(seen, tagged(512));
}

TEST(EmsStore, EveryAccessMapsItsOwnPageAndRestoresTheMap) {
    EmsRun run(2);
    put_entry(run.ctx, 0, tagged(0));
    put_entry(run.ctx, 512, tagged(512));
    uint16_t h = run.ctx.store.ems_file->handle;

    // Leave logical page 1 in the frame, as another user of the frame might.
    Pair p1{1, 0};
    run.m.map_multiple_pages(h, std::span(&p1, 1));

    // An access that forgot to map would read entry 512 where entry 0 is
    // asked for: the frame really shows the page last mapped.
    DirEntry unmapped;
    ASSERT_TRUE(run.m.read(0xD000, 0, unmapped.data(), 32));
    EXPECT_EQ(unmapped, tagged(512));
    EXPECT_NE(unmapped, tagged(0));

    DirEntry got;
    // Clears what the two puts counted, so the checks below see the one get_entry.
    run.m.saves = run.m.restores = 0;
    get_entry(run.ctx, 0, got);
    EXPECT_EQ(got, tagged(0));
    EXPECT_EQ(run.m.saves, 1);
    EXPECT_EQ(run.m.restores, 1);

    // The frame shows page 1 again after the access.
    ASSERT_TRUE(run.m.read(0xD000, 0, unmapped.data(), 32));
    EXPECT_EQ(unmapped, tagged(512));
}

// All entries are written before any is read back, so a write landing on an earlier entry shows
// up. The step of 37 reaches all 8 pages at changing slots: entry 518, the first on page 1, is in
// slot 6.
TEST(EmsStore, RoundTripOverManyPages) {
    EmsRun run(8);
    for (uint32_t i = 0; i < 8 * 512; i += 37) put_entry(run.ctx, static_cast<uint16_t>(i), tagged(static_cast<uint16_t>(i)));
    for (uint32_t i = 0; i < 8 * 512; i += 37) {
        DirEntry got;
        get_entry(run.ctx, static_cast<uint16_t>(i), got);
        ASSERT_EQ(got, tagged(static_cast<uint16_t>(i))) << "entry " << i;
    }
}

// Entry 515 would be slot 3 of page 1, the same slot as entry 3 on page 0, so an access using the
// wrong page would hit entry 3. The buffer starts filled to show that the failed read clears it,
// and the write beyond the handle must leave entry 3 as it was.
TEST(EmsStore, AnEntryBeyondTheHandleIsNeverAnotherEntry) {
    EmsRun run(1);
    put_entry(run.ctx, 3, tagged(3));
    DirEntry got = tagged(1);
    get_entry(run.ctx, 515, got);  // page 1 does not exist
    EXPECT_EQ(got, DirEntry{});
    put_entry(run.ctx, 515, tagged(9));
    get_entry(run.ctx, 3, got);
    EXPECT_EQ(got, tagged(3));
}

}  // namespace
}  // namespace velk
