// The high-speed sweep on a FAT32 volume whose free gap is 0xFFFF clusters
// or longer: the gap takes the longest inside entry that fits, of any class,
// just as a shorter gap does. The volume comes from mkfs.fat -F 32 and
// mcopy, its chains then laid by hand and checked with fsck.fat -n and
// mshowfat.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plan/plan.h"
#include "plan/plan_volume.h"
#include "support/fat32_images.h"
#include "support/fat32_run.h"
#include "support/image_commands.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

using Chains = std::map<std::string, std::vector<uint32_t>>;

// X.DAT is fragmented with its head first; placed from cluster 3 it covers
// the heads of Y.DAT (4) and Z.DAT (5). Every chain lies inside the packed
// area (clusters 2 to 9, the root at 2), so no entry is movable, and behind
// X's placement the gap runs from 6 to the end of the volume.
const Chains kChains = {{"X.DAT", {3, 6, 7}}, {"Y.DAT", {4}}, {"Z.DAT", {5, 8, 9}}};
// The longest that fits goes first: Z behind X, then Y.
const Chains kPlanned = {{"X.DAT", {3, 4, 5}}, {"Y.DAT", {9}}, {"Z.DAT", {6, 7, 8}}};

void put_le(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// The root slot whose 8.3 name is `name` ("X.DAT" as "X       DAT").
size_t slot_of(const std::vector<uint8_t>& img, const Fat32Layout& l, const std::string& name) {
    const size_t dot = name.find('.');
    std::string raw = name.substr(0, dot);
    raw.resize(8, ' ');
    raw += name.substr(dot + 1);
    raw.resize(11, ' ');
    const size_t root = l.cluster_at(l.root);
    for (size_t at = root; at < root + l.sector * l.per_cluster; at += 32)
        if (std::string(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at) + 11) == raw)
            return at;
    ADD_FAILURE() << name << " not in the root";
    return root;
}

// Each file's first cluster and chain written into its entry and every FAT copy.
void lay_chains(std::vector<uint8_t>& img, const Chains& chains) {
    const Fat32Layout l(img);
    for (const auto& [name, chain] : chains) {
        const size_t slot = slot_of(img, l, name);
        put_le(img, slot + 20, chain.front() >> 16, 2);
        put_le(img, slot + 26, chain.front() & 0xFFFF, 2);
        for (size_t k = 0; k < chain.size(); ++k) {
            const uint32_t next = k + 1 < chain.size() ? chain[k + 1] : 0x0FFFFFFF;
            for (uint32_t copy = 0; copy < l.fats; ++copy) put_le(img, l.fat_entry_at(copy, chain[k]), next, 4);
        }
    }
}

std::vector<uint8_t> long_gap_volume(TempDir& dir) {
    const ProcessResult made = shell_in(dir, "set -e; mkfs.fat -C -F 32 -s 1 --invariant img 40000 >/dev/null; "
                                             "head -c 1500 /dev/zero > x; head -c 500 /dev/zero > y; "
                                             "mcopy -i img x ::/X.DAT; mcopy -i img y ::/Y.DAT; "
                                             "mcopy -i img x ::/Z.DAT");
    EXPECT_EQ(made.exit_status, 0) << made.out << made.err;
    std::vector<uint8_t> img = read_file(dir / "img");
    if (img.empty()) return img;
    lay_chains(img, kChains);
    EXPECT_TRUE(write_file(dir / "img", img));
    const FsckVerdict fsck = fsck_fat(dir / "img");
    EXPECT_TRUE(fsck.clean) << fsck.output;
    for (const auto& [name, chain] : kChains) EXPECT_EQ(mshowfat_clusters(dir / "img", "::/" + name), chain) << name;
    return img;
}

TEST(HighSpeedFat32, AGapOf0xFFFFClustersOrMoreTakesTheLongestInsideEntryThatFits) {
    TempDir dir;
    const std::vector<uint8_t> img = long_gap_volume(dir);
    ASSERT_FALSE(img.empty());
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "with owner table" : "without owner table");
        Fat32Run f(img);
        ASSERT_TRUE(f.prepare());
        RunContext& ctx = f.run.ctx;
        ctx.opt.opt_high_speed = 1;
        ASSERT_EQ(load_all_dirs(ctx), 0);
        ASSERT_GE(ctx.dpb.Max_Clu - 5, 0xFFFFu) << "the gap from cluster 6 should be of class 9";
        f.size_entry_tables(owner);
        ASSERT_EQ(high_speed_plan(ctx), 0) << f.run.fp.console.out_text;
        ASSERT_EQ(ctx.tbl.used_clusters, 8u);
        const Fat32Layout& l = f.layout;
        EXPECT_EQ(ctx.tbl.dest_tbl[l.root], l.root);
        for (const auto& [name, chain] : kChains) {
            std::vector<uint32_t> dests;
            for (uint32_t c : chain) dests.push_back(ctx.tbl.dest_tbl[c]);
            EXPECT_EQ(dests, kPlanned.at(name)) << name;
        }
        EXPECT_EQ(ctx.tbl.next_pos, 10u);
    }
}

// The same chains on a small FAT16 volume, where the gap from 6 is short
// (class 6), are planned alike: the long gap follows the short-gap rule.
TEST(HighSpeedFat32, TheLongGapPlansAsTheSameChainsDoOnASmallVolume) {
    PlanVolume v(100);
    v.ctx.opt.opt_high_speed = 1;
    std::map<std::string, int> node;
    v.file("ROOT.DAT", {2});
    for (const auto& [name, chain] : kChains) node[name] = v.file(name, {chain.begin(), chain.end()});
    v.build();
    ASSERT_EQ(high_speed_plan(v.ctx), 0) << v.fp.console.out_text;
    for (const auto& [name, planned] : kPlanned)
        EXPECT_EQ(v.dests(node[name]), std::vector<uint16_t>(planned.begin(), planned.end())) << name;
}

}  // namespace
}  // namespace velk::test
