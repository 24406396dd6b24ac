#include <gtest/gtest.h>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Verification reads go past the page cache but meet the same faults, so a
// flaky or lost write is still caught; and they see what the medium holds.
TEST(UncachedRead, SeesTheMediumAndTheFaults) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("floppy.img");
    ASSERT_TRUE(write_file(img, std::vector<uint8_t>(1440 * 1024, 0)));
    ASSERT_EQ(std::system(("mkfs.fat -F 12 --invariant " + img + " >/dev/null 2>&1").c_str()), 0);
    MapEnvironment env;
    env.vars["VELK_DRIVE_C"] = img;
    env.vars["VELK_FAIL_READ"] = "40";
    env.vars["VELK_FLAKY_READ"] = "70";
    env.vars["VELK_LOST_WRITE"] = "80";
    HostDos dos(env);
    std::vector<uint8_t> written(512, 0xC3), back(512), a(512), b(512);

    ASSERT_EQ(dos.abs_write(2, 100, 1, written.data()), 0);
    ASSERT_EQ(dos.read_uncached(2, 100, 1, back.data()), 0);
    EXPECT_EQ(back, written);

    ASSERT_EQ(dos.abs_write(2, 80, 1, written.data()), 0);
    ASSERT_EQ(dos.read_uncached(2, 80, 1, back.data()), 0);
    EXPECT_NE(back, written) << "a lost write is caught";

    EXPECT_EQ(dos.read_uncached(2, 40, 1, back.data()), -1);
    ASSERT_EQ(dos.read_uncached(2, 70, 1, a.data()), 0);
    ASSERT_EQ(dos.read_uncached(2, 70, 1, b.data()), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(dos.read_uncached(2, 2880, 1, back.data()), -1) << "bounded to the volume";
}

}  // namespace
}  // namespace velk::test
