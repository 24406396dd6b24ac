// The drive's chain under a power cut: the faults above the simulated
// medium, the cache below them.
#include <gtest/gtest.h>

#include "dos_standins/host_dos.h"
#include "rehearsal/power_cut.h"
#include "support/mapped_floppy.h"

namespace velk::test {
namespace {

class HostDosPowerCut : public MappedFloppy {
protected:
    // Reads the image file itself and not the drive, so it sees only what has left the cache.
    // Sector 100 covers bytes 51200 to 51711; s must lie inside the image, since the iterators are
    // not checked.
    bool sector_on_file_is(uint32_t s, uint8_t value) {
        const std::vector<uint8_t> now = read_file(img);
        return std::all_of(now.begin() + s * 512, now.begin() + (s + 1) * 512,
                           [value](uint8_t b) { return b == value; });
    }
    int endings = 0;
    // The tests hand its address to a HostDos that is local to the test body, so as a fixture
    // member it outlives the drive that uses it.
    PowerCut cut{{1000, 1}, [this] { ++endings; }};
    std::vector<uint8_t> sector = std::vector<uint8_t>(512, 0xAB);
};

TEST_F(HostDosPowerCut, WritesReachTheImageOnlyWhenTheDiskIsReset) {
    HostDos dos(env, &cut);
    ASSERT_EQ(dos.abs_write(2, 100, 1, sector.data()), 0);
    // The written sector exists only in the cache here: the file is unchanged, while the read that
    // follows through the drive already returns the new bytes.
    EXPECT_EQ(read_file(img), original);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(dos.abs_read(2, 100, 1, back.data()), 0);
    EXPECT_EQ(back, sector);
    dos.disk_reset();
    EXPECT_TRUE(sector_on_file_is(100, 0xAB));
    EXPECT_EQ(cut.requests(), 2u);
}

TEST_F(HostDosPowerCut, FailedAndLostWritesNeverReachTheCache) {
    env.vars["VELK_FAIL_WRITE"] = "60";
    env.vars["VELK_LOST_WRITE"] = "80";
    {
        // The inner scope ends the drive before the file is compared, so anything it might still
        // write on closing would show up.
        HostDos dos(env, &cut);
        EXPECT_EQ(dos.abs_write(2, 60, 1, sector.data()), -1);
        // A lost write reports success where a failed one reports -1, yet neither may raise the
        // request count.
        EXPECT_EQ(dos.abs_write(2, 80, 1, sector.data()), 0);
        EXPECT_EQ(cut.requests(), 0u);
    }
    EXPECT_EQ(read_file(img), original);
}

TEST_F(HostDosPowerCut, AReadOnlyRunIsNotCounted) {
    HostDos dos(env, &cut);
    // Must be set before the first call that opens the drive.
    dos.set_read_only(true);
    std::vector<uint8_t> block;
    ASSERT_TRUE(dos.get_dpb(2, block)) << dos.last_error();
    dos.disk_reset();
    EXPECT_EQ(cut.requests(), 0u);
}

}  // namespace
}  // namespace velk::test
