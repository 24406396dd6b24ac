// The note after "too many Files & Dir." when no store holds the tree: a
// directory of more entries than any dir_max reaches.
#include <gtest/gtest.h>

#include <numeric>

#include "driver/driver.h"
#include "fixture/fixture.h"
#include "support/fake_platform.h"

namespace velk {
namespace {

TEST(EntryCapacityNote, NoStoreHoldsMoreThan65534) {
    fixture::Geometry g;
    g.total_sectors = 16384;
    g.sectors_per_cluster = 2;
    fixture::Builder b{g};
    // One directory of 2,200 clusters of 32 slots: 70,400 slots, filled
    // below with empty files after its "." and "..".
    std::vector<uint16_t> chain(2200);
    std::iota(chain.begin(), chain.end(), uint16_t{2});
    b.add_dir("BIG", chain);
    std::vector<uint8_t> bytes = b.build();
    ASSERT_FALSE(bytes.empty()) << b.error();
    const fixture::Layout& l = b.layout();
    uint32_t slots = 0;
    for (uint16_t c : chain) {
        uint8_t* cluster = bytes.data() + (l.data_start + (c - 2u) * 2u) * 512u;
        for (uint32_t at = (c == chain.front() ? 64 : 0); at < l.cluster_bytes; at += 32, ++slots) {
            std::copy_n("F          ", 11, cluster + at);
            cluster[at + 11] = 0x20;
        }
    }
    test::FakePlatform fp;
    fp.dos.drives[2].bytes = bytes;
    EXPECT_EQ(velk_main(fp.platform, {"velk", "-a"}), 255);
    const std::string err = fp.console.err_text;
    // The root's BIG, and BIG's ".", ".." and files.
    const std::string count = "velk: the directories hold " + std::to_string(slots + 3) + " entries";
    EXPECT_NE(err.find("Error : Can't get Dir or too many Files & Dir. \n" + count), std::string::npos) << err;
    const std::string way = "no store holds more than 65534 (-xt2048); move or delete some files first\n";
    ASSERT_GE(err.size(), way.size());
    EXPECT_EQ(err.substr(err.size() - way.size()), way) << err;
    EXPECT_TRUE(fp.dos.drives[2].writes.empty());
}

}  // namespace
}  // namespace velk
