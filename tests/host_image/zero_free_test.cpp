// zero_free_clusters over an in-memory drive whose host cannot punch holes,
// so every clear is a zero write through the disk services: exactly the
// clusters fat_img marks free are cleared, one request per free run, and a
// refused sector costs only its own cluster.
#include <gtest/gtest.h>

#include "disk/disk.h"
#include "host_image/zero_free.h"
#include "memory/memory.h"
#include "support/fake_platform.h"
#include "support/mini_volume.h"

namespace velk::test {
namespace {

// The in-memory drive, with every clear request recorded before the default
// (zero writes through abs_write) carries it out.
class RecordingDos : public MemoryDos {
public:
    int discard_sectors(uint8_t drive, uint32_t first, uint32_t count, uint16_t bytes) override {
        requests.emplace_back(first, count);
        return DosOnlyDrive::discard_sectors(drive, first, count, bytes);
    }
    std::vector<std::pair<uint32_t, uint32_t>> requests;
};

struct ZeroRun {
    explicit ZeroRun(std::vector<uint8_t> bytes) { dos.drives[2].bytes = std::move(bytes); }
    bool prepare() {
        if (read_drive_params(ctx, 2, ctx.dpb) != 0) return false;
        set_fat_kind(ctx.tbl, ctx.dpb.Max_Clu);
        ctx.tbl.fat_img.assign(static_cast<size_t>(ctx.dpb.Max_Clu) + 2, 0);
        return true;
    }
    std::vector<uint8_t>& bytes() { return dos.drives[2].bytes; }
    FakePlatform fp;
    RecordingDos dos;
    Platform platform{fp.console, fp.keyboard, fp.clock, fp.env, dos, dos, fp.conv, fp.files, fp.signals,
                      nullptr, nullptr};
    RunContext ctx{platform};
};

struct ZeroRow {
    const char* name;
    MiniGeometry geo;
    int dos_version;
    std::vector<std::pair<uint16_t, uint16_t>> fat;  // cluster, value; the rest free
    uint16_t refused_cluster;                         // its first sector fails writes; 0: none
};

MiniGeometry geometry(uint32_t clusters, uint8_t spc, bool fat16) {
    MiniGeometry g;
    g.clusters = clusters;
    g.sectors_per_cluster = spc;
    g.sectors_per_fat = static_cast<uint16_t>(fat16 ? ((clusters + 2) * 2 + 511) / 512
                                                    : ((clusters + 2) * 3 / 2 + 511) / 512 + 1);
    g.fs_type = fat16 ? "FAT16   " : "FAT12   ";
    return g;
}

class ZeroFreeClusters : public ::testing::TestWithParam<ZeroRow> {};

TEST_P(ZeroFreeClusters, ClearsFreeClustersOnly) {
    const ZeroRow& row = GetParam();
    MiniVolume v(row.geo);
    // Everything holds data, the metadata too, so a stray clear shows.
    std::fill(v.bytes.begin() + 512, v.bytes.end(), 0xEE);
    ZeroRun run(v.bytes);
    run.dos.version = row.dos_version;
    ASSERT_TRUE(run.prepare());
    for (auto [c, value] : row.fat) run.ctx.tbl.fat_img[c] = value;
    const uint16_t max = run.ctx.dpb.Max_Clu;
    // The FAT12 pairing element behind Max_Clu is no cluster.
    run.ctx.tbl.fat_img[max + 1u] = 0;
    const uint32_t spc = row.geo.sectors_per_cluster;
    if (row.refused_cluster)
        run.dos.drives[2].fail_write.insert(cluster_sector(run.ctx.dpb, row.refused_cluster));
    const std::vector<uint8_t> before = run.bytes();

    ZeroFreeCount count;
    const int result = zero_free_clusters(run.ctx, 2, count);

    std::vector<uint8_t> want = before;
    uint32_t cleared = 0, failed = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first sector and length of each free run
    for (uint32_t c = 2; c <= max; ++c) {
        if (run.ctx.tbl.fat_img[c] != 0) continue;
        const uint32_t first = cluster_sector(run.ctx.dpb, static_cast<uint16_t>(c));
        if (c == 2 || run.ctx.tbl.fat_img[c - 1] != 0)
            runs.emplace_back(first, spc);
        else
            runs.back().second += spc;
        const bool dos3_out = row.dos_version < 4 && first + spc - 1 > 0xFFFF;
        if (c == row.refused_cluster || dos3_out) {
            ++failed;
            continue;
        }
        ++cleared;
        std::fill(want.begin() + static_cast<long>(first) * 512,
                  want.begin() + static_cast<long>(first + spc) * 512, 0);
    }
    EXPECT_EQ(count.cleared, cleared);
    EXPECT_EQ(count.failed, failed);
    EXPECT_EQ(result, failed == 0 ? 0 : -1);
    size_t k = 0;
    while (k < want.size() && want[k] == run.bytes()[k]) ++k;
    EXPECT_EQ(k, want.size()) << "first wrong byte " << k << " (data area from sector "
                              << run.ctx.dpb.Sta_Dat << ")";
    // One request per free run, in order; a run the drive refused is then
    // asked for cluster by cluster.
    std::vector<std::pair<uint32_t, uint32_t>> first_requests;
    size_t next = 0;
    for (auto [first, n] : run.dos.requests) {
        if (next < runs.size() && runs[next].first == first && runs[next].second == n) {
            first_requests.emplace_back(first, n);
            ++next;
        } else {
            EXPECT_EQ(n, spc) << "a retry is one cluster, at sector " << first;
        }
    }
    if (row.dos_version >= 4) {
        EXPECT_EQ(first_requests, runs);
    } else {
        // DOS 3 cannot name those sectors: no request for them reaches the host.
        for (auto [first, n] : run.dos.requests) EXPECT_LE(first + n - 1, 0xFFFFu);
    }
    EXPECT_GE(run.dos.resets, 2);  // flushed before and after
}

const uint16_t kEnd12 = 0x0FFF, kBad12 = 0x0FF7, kEnd16 = 0xFFFF, kBad16 = 0xFFF7;

INSTANTIATE_TEST_SUITE_P(
    Volumes, ZeroFreeClusters,
    ::testing::Values(
        ZeroRow{"fat12_runs_between_files_and_a_bad_cluster", geometry(100, 1, false), 6,
                {{2, 3}, {3, 4}, {4, kEnd12}, {7, 8}, {8, kEnd12}, {10, 12}, {12, kEnd12}, {15, kBad12}},
                0},
        ZeroRow{"fat12_free_from_cluster_2_to_the_last", geometry(100, 4, false), 6,
                {{50, kEnd12}}, 0},
        ZeroRow{"fat12_nothing_free", geometry(40, 1, false), 6,
                [] {
                    std::vector<std::pair<uint16_t, uint16_t>> all;
                    for (uint16_t c = 2; c <= 41; ++c) all.emplace_back(c, kEnd12);
                    return all;
                }(),
                0},
        ZeroRow{"fat16_reserved_values_are_not_free", geometry(5000, 2, true), 6,
                {{2, kEnd16}, {3, 0xFFF0}, {4, 0xFFF6}, {4000, kBad16}, {5001, kEnd16}}, 0},
        ZeroRow{"refused_sector_costs_its_cluster_only", geometry(100, 2, false), 6,
                {{2, kEnd12}, {20, kEnd12}}, 11},
        ZeroRow{"dos3_sectors_beyond_16_bits_stay", geometry(40000, 2, true), 3,
                {{2, kEnd16}}, 0}),
    [](const ::testing::TestParamInfo<ZeroRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velk::test
