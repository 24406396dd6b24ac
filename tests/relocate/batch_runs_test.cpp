// A region phase's reads: neighbours and clusters at most 8 KB apart are one
// request, every cluster lands in its own slot, a gap is read but never
// handed out, and a refused sector in a gap fails the read as a whole (the
// phase then reads its clusters one by one); -v reads back exactly what was
// read and written.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <utility>

#include "relocate/batch_runs.h"
#include "relocate/relocate.h"
#include "support/small_volume.h"

namespace velk::test {
namespace {

struct ReadCase {
    const char* name;
    uint16_t secs_per_cluster;
    std::vector<ClusterNo> clusters;
    // Each request as (first cluster, clusters spanned).
    std::vector<std::pair<uint16_t, uint16_t>> requests;
    uint16_t refused = 0;  // a cluster whose first sector cannot be read
};
std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }
class RegionReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegionReads, JoinSmallGapsOnly) {
    const ReadCase& rc = GetParam();
    SmallVolume v(80, rc.secs_per_cluster);
    v.ctx.xfer.cluster_secs = rc.secs_per_cluster;
    for (uint16_t c = 2; c < 82; ++c) v.tag_cluster(c);
    if (rc.refused) v.drive().fail_read.insert(v.cluster_sector(rc.refused));
    const uint32_t bytes = v.cluster_bytes();
    std::vector<uint8_t> buf(rc.clusters.size() * bytes, 0);
    const bool ok = read_clusters(v.ctx, rc.clusters, bytes, buf.data());
    EXPECT_EQ(ok, rc.refused == 0);
    if (!ok) return;
    for (size_t k = 0; k < rc.clusters.size(); ++k)
        EXPECT_TRUE(std::equal(buf.begin() + static_cast<long>(k * bytes), buf.begin() + static_cast<long>((k + 1) * bytes),
                               v.tag_of(rc.clusters[k]).begin()))
            << "slot " << k;
    std::vector<std::pair<uint16_t, uint16_t>> requests;
    for (size_t k = 0; k < v.dos.log.size(); ++k) {
        ASSERT_EQ(v.dos.log[k].kind, 'r');
        const auto first = static_cast<uint16_t>((v.dos.log[k].sector - v.ctx.dpb.Sta_Dat) / rc.secs_per_cluster + 2);
        requests.emplace_back(first, static_cast<uint16_t>(v.dos.counts[k] / rc.secs_per_cluster));
    }
    EXPECT_EQ(requests, rc.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionReads,
    ::testing::Values(
        ReadCase{"neighbours", 1, {2, 3, 4}, {{2, 3}}},
        // 512-byte clusters: 16 of them are 8 KB.
        ReadCase{"gap_of_8_kb_joined", 1, {2, 19, 20}, {{2, 19}}},
        ReadCase{"gap_above_8_kb_not_joined", 1, {2, 20}, {{2, 1}, {20, 1}}},
        // 4 KB clusters: gaps of one and two join, three do not.
        ReadCase{"4k_gaps_of_one_and_two", 8, {2, 4, 7, 11}, {{2, 6}, {11, 1}}},
        ReadCase{"32k_clusters_never_gap", 64, {2, 4, 5}, {{2, 1}, {4, 2}}},
        ReadCase{"refused_gap_fails_the_read", 1, {2, 5}, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Sources two clusters apart move down into a packed run; one run reads a
// free cluster between them that the drive refuses. Region batches read
// across the gaps, and where the refused one fails the joined read, read
// the sources one by one: the drive and the lines are those of one-cluster
// moves, which never read the gaps.
struct MovedVolume {
    std::vector<uint8_t> drive;
    std::string err;
    size_t reads = 0;
};

MovedVolume move_spaced_sources(bool one_cluster, uint16_t refused_gap) {
    SmallVolume v(40);
    v.add_file({"SPACED  DAT", {10, 13, 16, 19, 22}, {2, 3, 4, 5, 6}});
    v.finish(false);
    v.ctx.xfer.one_cluster_moves = one_cluster;
    if (refused_gap) v.drive().fail_read.insert(v.cluster_sector(refused_gap));
    relocate_all(v.ctx);
    MovedVolume m{v.drive().bytes, v.fp.console.err_text};
    for (const auto& op : v.dos.log) m.reads += op.kind == 'r';
    return m;
}

TEST(RegionReads, ARefusedGapLeavesTheMovesAsTheyWere) {
    for (uint16_t refused : {uint16_t{0}, uint16_t{14}}) {
        SCOPED_TRACE(refused);
        const MovedVolume one = move_spaced_sources(true, refused);
        const MovedVolume region = move_spaced_sources(false, refused);
        EXPECT_TRUE(region.drive == one.drive);
        EXPECT_EQ(region.err, one.err);
        EXPECT_EQ(region.err.find("Warning"), std::string::npos) << region.err;
        // The five sources in one read; after the refusal, one each.
        EXPECT_EQ(region.reads, refused ? 6u : 1u);
    }
}

// Under -v a region batch reads back what it read and what it wrote, each
// cluster once and nothing else: not the gaps its reads went across.
TEST(RegionReads, VerificationCoversExactlyTheClustersReadAndWritten) {
    SmallVolume v(40);
    const std::vector<uint16_t> from{10, 13, 16, 19, 22}, to{2, 3, 4, 5, 6};
    v.add_file({"SPACED  DAT", from, to});
    v.finish(false);
    v.ctx.xfer.one_cluster_moves = false;
    v.ctx.opt.opt_verify = 1;
    relocate_all(v.ctx);
    std::map<uint32_t, int> verified;
    for (size_t k = 0; k < v.dos.log.size(); ++k)
        if (v.dos.log[k].kind == 'v')
            for (uint32_t s = v.dos.log[k].sector; s < v.dos.log[k].sector + v.dos.counts[k]; ++s) ++verified[s];
    std::map<uint32_t, int> expected;
    for (const auto* clusters : {&from, &to})
        for (uint16_t c : *clusters) expected[v.cluster_sector(c)] = 1;
    EXPECT_EQ(verified, expected);
    for (size_t k = 0; k < to.size(); ++k) EXPECT_EQ(v.read_cluster(to[k]), v.tag_of(from[k])) << to[k];
}

}  // namespace
}  // namespace velk::test
