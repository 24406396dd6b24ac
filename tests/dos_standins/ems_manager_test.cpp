/*
 * Drives the expanded memory manager as a DOS program would: allocate logical pages under a
 * handle, map them into 16 KB windows of the page frame at segment 0xD000, then read and write by
 * segment and offset. The current map decides which storage an access reaches, so the tests tag
 * pages through the frame and look for the tag after a remap, a restore, a refused map or a
 * deallocation. Refused calls are checked by their status byte in a table whose rows run on a
 * fresh manager.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "dos_standins/ems_manager.h"

namespace velk {
namespace {

using Pair = EmsManager::MapPair;

// Handle names are exactly 8 bytes with no terminator, so the array is filled to the end.
constexpr std::array<char, 8> NAME{'V', 'E', 'L', 'K', '$', '$', '$', '$'};

// Windows lie 0x400 paragraphs (16 KB) apart, so physical page 3 is read at 0xD000 + 3 * 0x400 =
// 0xDC00. A refused read fails the test but does not stop it, and the buffer is still returned, so
// n must be at least 1 where the caller looks at element 0.
std::vector<uint8_t> read_frame(const EmsManager& m, uint16_t physical, uint16_t offset, uint16_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_TRUE(m.read(static_cast<uint16_t>(0xD000 + physical * 0x400), offset, out.data(), n));
    return out;
}

TEST(EmsManager, MappingChangesWhatThePageFrameShows) {
    EmsManager m;
    uint16_t h = 0;
    ASSERT_EQ(m.allocate_pages(3, h), EmsManager::OK);
    // The three pages go through the same window in turn and get the tags 0xA0, 0xA1 and 0xA2 at
    // the same offset. They can only keep different tags if the bytes belong to the logical page
    // and not to the window.
    for (uint16_t page = 0; page < 3; ++page) {
        Pair p{page, 0};
        ASSERT_EQ(m.map_multiple_pages(h, std::span(&p, 1)), EmsManager::OK);
        uint8_t tag = static_cast<uint8_t>(0xA0 + page);
        ASSERT_TRUE(m.write(0xD000, 100, &tag, 1));
    }
    // The same frame address shows a different logical page after each map.
    for (uint16_t page : {2, 0, 1}) {
        Pair p{page, 0};
        ASSERT_EQ(m.map_multiple_pages(h, std::span(&p, 1)), EmsManager::OK);
        EXPECT_EQ(read_frame(m, 0, 100, 1)[0], 0xA0 + page) << "logical page " << page;
    }
    // Physical page 3 shows logical page 2 at its own segment.
    Pair p{2, 3};
    // This map adds to the one already there: physical page 0 keeps logical page 1 from the loop,
    // and pages 1 and 2 have never been mapped, which the last check relies on.
    ASSERT_EQ(m.map_multiple_pages(h, std::span(&p, 1)), EmsManager::OK);
    EXPECT_EQ(read_frame(m, 3, 100, 1)[0], 0xA2);
    // An unmapped physical page reads as an empty bus.
    EXPECT_EQ(read_frame(m, 2, 100, 1)[0], 0xFF);
}

TEST(EmsManager, SaveAndRestoreBringTheMapBack) {
    EmsManager m;
    uint16_t h = 0;
    ASSERT_EQ(m.allocate_pages(2, h), EmsManager::OK);
    Pair p0{0, 0}, p1{1, 0};
    m.map_multiple_pages(h, std::span(&p0, 1));
    uint8_t tag = 7;
    m.write(0xD000, 0, &tag, 1);
    // The save must come while logical page 0 is mapped, because that is the state the restore has
    // to bring back. The 0 read in between comes from page 1, which nobody has written, and proves
    // that the map really changed before the restore.
    ASSERT_EQ(m.save_page_map(h), EmsManager::OK);
    m.map_multiple_pages(h, std::span(&p1, 1));
    EXPECT_EQ(read_frame(m, 0, 0, 1)[0], 0);
    ASSERT_EQ(m.restore_page_map(h), EmsManager::OK);
    EXPECT_EQ(read_frame(m, 0, 0, 1)[0], 7);
}

TEST(EmsManager, DeviceNameLiesAtOffset0AOfTheVectorSegment) {
    EmsManager m;
    std::array<char, 8> name{};
    // Eight characters fill the array and leave no room for a terminator, so the comparison builds
    // its string from an explicit length.
    ASSERT_TRUE(m.read(m.vector_segment(), 0x0A, reinterpret_cast<uint8_t*>(name.data()), 8));
    EXPECT_EQ(std::string(name.data(), 8), "EMMXXXX0");
    // The header is not writable and nothing lies outside header and frame.
    uint8_t b = 0;
    EXPECT_FALSE(m.write(m.vector_segment(), 0x0A, &b, 1));
    EXPECT_FALSE(m.read(0x2000, 0, &b, 1));
    // 0x3FFF is the last byte of the last window, so a read of two bytes has one inside and one
    // outside and must fail as a whole.
    EXPECT_FALSE(m.read(0xDC00, 0x3FFF, reinterpret_cast<uint8_t*>(name.data()), 2));  // past the frame
}

// Each row sets up a manager, runs one call, and names the LIM status it
// must give.
struct ErrorCase {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each returns the
    // status of its last call; the calls before it only bring the manager into the needed state.
    uint8_t (*run)(EmsManager&);
    uint8_t status;
};

// Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns one.
uint16_t alloc(EmsManager& m, uint16_t pages) {
    uint16_t h = 0;
    EXPECT_EQ(m.allocate_pages(pages, h), EmsManager::OK);
    return h;
}

// The page numbers count on the 10 pages that the test below configures. Asking for 11 exceeds the
// total and gives 0x87, while 5 after 6 are taken would fit the total but not the 4 left, which
// gives 0x88. Changing the configured size means changing these rows too.
const ErrorCase ERROR_CASES[] = {
    {"allocate_zero_pages", [](EmsManager& m) { uint16_t h; return m.allocate_pages(0, h); }, 0x89},
    {"allocate_beyond_total", [](EmsManager& m) { uint16_t h; return m.allocate_pages(11, h); }, 0x87},
    {"allocate_beyond_free",
     [](EmsManager& m) { alloc(m, 6); uint16_t h; return m.allocate_pages(5, h); }, 0x88},
    {"map_logical_page_beyond_handle",
     [](EmsManager& m) { Pair p{2, 0}; return m.map_multiple_pages(alloc(m, 2), std::span(&p, 1)); }, 0x8A},
    {"map_physical_page_beyond_frame",
     [](EmsManager& m) { Pair p{0, 4}; return m.map_multiple_pages(alloc(m, 2), std::span(&p, 1)); }, 0x8B},
    {"map_unknown_handle",
     [](EmsManager& m) { Pair p{0, 0}; return m.map_multiple_pages(9, std::span(&p, 1)); }, 0x83},
    {"second_save_without_restore",
     [](EmsManager& m) { uint16_t h = alloc(m, 1); m.save_page_map(h); return m.save_page_map(h); }, 0x8D},
    {"restore_without_save", [](EmsManager& m) { return m.restore_page_map(alloc(m, 1)); }, 0x8E},
    {"deallocate_with_saved_map",
     [](EmsManager& m) { uint16_t h = alloc(m, 1); m.save_page_map(h); return m.deallocate_pages(h); }, 0x86},
    {"deallocate_twice",
     [](EmsManager& m) { uint16_t h = alloc(m, 1); m.deallocate_pages(h); return m.deallocate_pages(h); }, 0x83},
    {"name_already_in_use",
     [](EmsManager& m) { m.set_handle_name(alloc(m, 1), NAME); return m.set_handle_name(alloc(m, 1), NAME); },
     0xA1},
    {"search_unknown_name", [](EmsManager& m) { uint16_t h; return m.search_named_handle(NAME, h); }, 0xA0},
};

TEST(EmsManager, RefusesWithTheLimStatus) {
    for (const ErrorCase& c : ERROR_CASES) {
        EmsManager::Config config;
        config.pages = 10;
        EmsManager m(config);
        EXPECT_EQ(c.run(m), c.status) << c.name;
    }
}

TEST(EmsManager, RefusedMapLeavesTheFrameAsItWas) {
    EmsManager m;
    uint16_t h = alloc(m, 2);
    Pair first{1, 0};
    m.map_multiple_pages(h, std::span(&first, 1));
    uint8_t tag = 0x5A;
    m.write(0xD000, 0, &tag, 1);
    // The first pair is valid by itself. If pairs were applied as they are checked, physical page
    // 0 would switch to logical page 0 before the second pair failed, and the tag 0x5A would be
    // gone from the window.
    Pair bad[] = {{0, 0}, {5, 1}};  // the second pair names no page of the handle
    EXPECT_EQ(m.map_multiple_pages(h, bad), 0x8A);
    EXPECT_EQ(read_frame(m, 0, 0, 1)[0], 0x5A);
}

TEST(EmsManager, HandleTableCountsEveryHandleBeyondTheCallersRoom) {
    EmsManager m;
    alloc(m, 1);
    alloc(m, 4);
    // Two slots for three handles: the table gets the system handle and the one-page handle, the
    // four-page handle does not fit, and the count still tells the caller how much room a full
    // answer needs.
    std::array<EmsManager::HandlePages, 2> table{};
    uint16_t count = 0;
    ASSERT_EQ(m.get_all_handle_pages(table, count), EmsManager::OK);
    EXPECT_EQ(count, 3);  // the system handle and the two
    EXPECT_EQ(table[0].handle, 0);
    EXPECT_EQ(table[1].pages, 1);
}

TEST(EmsManager, DeallocateGivesPagesBackAndUnmaps) {
    EmsManager::Config config;
    config.pages = 10;
    EmsManager m(config);
    uint16_t h = alloc(m, 4);
    EXPECT_EQ(m.free_pages(), 6);
    Pair p{0, 0};
    m.map_multiple_pages(h, std::span(&p, 1));
    // The handle still has a page mapped here, so the call must also clear the window; otherwise
    // the frame would go on showing storage that the next owner may get.
    ASSERT_EQ(m.deallocate_pages(h), EmsManager::OK);
    EXPECT_EQ(m.free_pages(), 10);
    // The system handle is left out of this count, although the handle table lists it.
    EXPECT_EQ(m.open_handles(), 0);
    EXPECT_EQ(read_frame(m, 0, 0, 1)[0], 0xFF);
}

}  // namespace
}  // namespace velk
