// The view that follows what the drive holds of the tables and directories:
// every way a write reaches the drive (the DOS's writes, the host's
// piece-wise writes and clears, each whole or failed) leaves the followed
// checksums equal to the drive's sectors; and the sectors a run's records
// vouch for are learnt from its loaded sectors where it holds them, read
// otherwise, the clusters directories move to unknown until written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_journal/crc32c.h"
#include "host_journal/table_watch.h"
#include "host_journal/watched_sectors.h"
#include "support/fake_platform.h"

namespace velk::test {
namespace {

constexpr uint8_t kDrive = 2;
constexpr uint16_t kSector = 512;
// Sectors 32 on are clusters of 4 sectors: cluster 4 is 40-43, 5 is 44-47.
constexpr WatchedDrive kAt{.drive = kDrive, .sector_size = kSector, .first_data = 32, .cluster_sectors = 4};
const std::vector<SectorRange> kRanges{{10, 4}, {40, 8}};

std::vector<uint8_t> sector_of(uint8_t fill) { return std::vector<uint8_t>(kSector, fill); }

class AWatchedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryDrive d;
        d.bytes.resize(64 * kSector);
        for (size_t k = 0; k < d.bytes.size(); ++k) d.bytes[k] = static_cast<uint8_t>(k / kSector);
        dos.drives[kDrive] = d;
        WatchedSectors w{kRanges, {}, {}};
        for (const SectorRange& r : kRanges)
            for (uint32_t s = r.first; s < r.first + r.count; ++s) {
                w.crcs.push_back(crc_at(s));
                w.unknown.push_back(s >= 44 ? 1 : 0);  // cluster 5: not read yet
            }
        watch.follow(kAt, w);
    }
    uint32_t crc_at(uint32_t s) { return crc32c(dos.drives[kDrive].bytes.data() + size_t{s} * kSector, kSector); }
    // Every followed sector the view calls known holds what it says.
    void expect_in_step(const std::string& what) {
        JournalRecord rec;
        watch.describe(rec);
        ASSERT_EQ(rec.table_ranges, kRanges);
        std::vector<bool> unknown(rec.table_crcs.size(), false);
        for (uint32_t k : rec.table_unknown) unknown[k] = true;
        size_t k = 0;
        for (const SectorRange& r : kRanges)
            for (uint32_t s = r.first; s < r.first + r.count; ++s, ++k)
                if (!unknown[k]) {
                    EXPECT_EQ(rec.table_crcs[k], crc_at(s)) << what << ": sector " << s;
                }
    }
    size_t unknown_count() {
        JournalRecord rec;
        watch.describe(rec);
        return rec.table_unknown.size();
    }
    MemoryDos dos;
    TableWatch watch{dos, dos};
};

struct WriteCase {
    const char* name;
    std::function<int(TableWatch&)> write;
    size_t unknown_after;  // of cluster 5's four
};

const std::vector<uint8_t> kA = sector_of(0xA1), kB = sector_of(0xB2);

const WriteCase kWrites[] = {
    {"a_dos_write_across_a_range_end", [](TableWatch& w) {
         std::vector<uint8_t> two = kA;
         two.insert(two.end(), kB.begin(), kB.end());
         return w.abs_write(kDrive, 13, 2, two.data());
     }, 4},
    {"pieces_over_both_directory_clusters", [](TableWatch& w) {
         std::vector<uint8_t> c4(4 * kSector, 0x44), c5(4 * kSector, 0x55);
         const uint8_t* pieces[] = {c4.data(), c5.data()};
         return w.write_pieces(kDrive, 40, 8, pieces, 2, c4.size());
     }, 0},
    {"a_clear_of_half_a_cluster", [](TableWatch& w) { return w.discard_sectors(kDrive, 42, 4, kSector); }, 2},
    {"a_write_outside_every_range", [](TableWatch& w) { return w.abs_write(kDrive, 20, 1, kA.data()); }, 4},
};

class AWatchedDriveWrite : public AWatchedDrive, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(AWatchedDriveWrite, LeavesTheChecksumsAsTheDriveHoldsIt) {
    EXPECT_EQ(GetParam().write(watch), 0);
    expect_in_step(GetParam().name);
    EXPECT_EQ(unknown_count(), GetParam().unknown_after);
}

TEST_P(AWatchedDriveWrite, ThatFailsIsReadBackOrLeftUnknown) {
    // The write fails at sector 11, 13 and 42; sector 45 cannot be read.
    for (uint32_t s : {11u, 13u, 42u}) dos.drives[kDrive].fail_write.insert(s);
    dos.drives[kDrive].fail_read.insert(45);
    GetParam().write(watch);
    expect_in_step(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Ways, AWatchedDriveWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AWatchedDrive, SaysWhatADataBatchLeavesInTheSectorsItFollows) {
    std::vector<uint8_t> c5(4 * kSector, 0x55), c9(4 * kSector, 0x99);
    const auto changed = watch.changes(std::vector<ClusterNo>{5, 9}, std::vector<const uint8_t*>{c5.data(), c9.data()});
    // Cluster 5 is indexes 8 to 11 (after 4 table and 4 cluster-4 sectors);
    // cluster 9 is not followed.
    ASSERT_EQ(changed.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(changed[i].first, 8 + i);
        EXPECT_EQ(changed[i].second, crc32c(c5.data() + size_t{i} * kSector, kSector));
    }
}

TEST(WatchedSectors, ComeFromTheLoadedSectorsTheDriveAndThePlan) {
    MemoryDos dos;
    MemoryDrive d;
    d.bytes.resize(64 * kSector);
    for (size_t k = 0; k < d.bytes.size(); ++k) d.bytes[k] = static_cast<uint8_t>(k / kSector);
    dos.drives[kDrive] = d;
    // The run loaded table sectors 10-11 and directory cluster 4 (40-43),
    // the loaded copy of sector 40 differing from the drive's.
    std::vector<SnapshotRead> loaded{{10, 2, true, std::vector<uint8_t>(2 * kSector, 7)},
                                     {40, 4, true, std::vector<uint8_t>(4 * kSector, 9)}};
    std::vector<ClusterNo> dest(16, 0);
    dest[4] = 7;  // cluster 4 moves to 7 (sectors 52-55)
    std::vector<std::pair<uint32_t, uint16_t>> reads;
    const WatchedSectors w = watched_sectors(loaded, {{10, 4}}, kAt, dest, 1000, [&](uint32_t s, uint16_t n, uint8_t* buf) {
        reads.emplace_back(s, n);
        return dos.abs_read(kDrive, s, n, buf);
    });
    const std::vector<SectorRange> want{{10, 4}, {40, 4}, {52, 4}};
    EXPECT_EQ(w.ranges, want);
    ASSERT_EQ(w.crcs.size(), 12u);
    const std::vector<uint8_t> seven(kSector, 7), nine(kSector, 9);
    EXPECT_EQ(w.crcs[0], crc32c(seven.data(), kSector)) << "as loaded";
    EXPECT_EQ(w.crcs[2], crc32c(dos.drives[kDrive].bytes.data() + 12 * kSector, kSector)) << "read";
    EXPECT_EQ(w.crcs[4], crc32c(nine.data(), kSector)) << "as loaded";
    const std::vector<std::pair<uint32_t, uint16_t>> only{{12, 2}};
    EXPECT_EQ(reads, only) << "only what the run had not loaded is read";
    EXPECT_EQ(std::vector<uint8_t>(w.unknown.begin() + 8, w.unknown.end()), std::vector<uint8_t>(4, 1))
        << "where a directory moves is not known yet";
    EXPECT_EQ(std::vector<uint8_t>(w.unknown.begin(), w.unknown.begin() + 8), std::vector<uint8_t>(8, 0));

    // Bounded: directories beyond the room are not followed.
    const WatchedSectors bounded = watched_sectors(loaded, {{10, 4}}, kAt, dest, 8, [&](uint32_t s, uint16_t n, uint8_t* buf) {
        return dos.abs_read(kDrive, s, n, buf);
    });
    EXPECT_EQ(bounded.crcs.size(), 8u);
}

}  // namespace
}  // namespace velk::test
