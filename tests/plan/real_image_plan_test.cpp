// Plans on real fragmented volumes, loaded through the real FAT and directory
// loaders: volumes made by mkfs.fat and mtools, and seeded ones from the
// fixture builder. Every plan must keep the invariants and, followed move by
// move, leave every chain contiguous and all of them packed from cluster 2.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixture/fixture.h"
#include "fixture/real_tools.h"
#include "plan/plan.h"
#include "plan/plan_volume.h"
#include "plan/loaded_run.h"

namespace velk {
namespace {

namespace peers = fixture::peers;
using test::LoadedRun;
using test::Mode;

// Files copied in, some deleted, larger ones copied into the holes so mtools
// splits them, and a subdirectory that grows across the fragments.
std::vector<uint8_t> mtools_volume(const std::string& mkfs_args, uint32_t kb, uint32_t unit) {
    peers::TempDir dir;
    const std::string img = dir.file("vol.img");
    const std::string src = dir.file("src");
    std::string script = "set -e; mkfs.fat -C --invariant " + mkfs_args + " " + img + " " + std::to_string(kb) +
                         "; export MTOOLS_SKIP_CHECK=1; ";
    auto put = [&](const std::string& name, uint32_t bytes) {
        script += "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' 'x' > " + src +
                  "; mcopy -i " + img + " " + src + " ::/" + name + "; ";
    };
    for (int k = 0; k < 12; ++k) put("F" + std::to_string(k) + ".DAT", unit * (1 + k % 3));
    script += "mmd -i " + img + " ::/SUB; ";
    for (int k = 0; k < 12; k += 2) script += "mdel -i " + img + " ::/F" + std::to_string(k) + ".DAT; ";
    put("BIG.DAT", unit * 9);
    for (int k = 0; k < 20; ++k) put("SUB/S" + std::to_string(k) + ".TXT", unit / 2 + 1);
    put("SUB/LATE.DAT", unit * 4);
    const peers::Output out = peers::run(script);
    if (out.status != 0) {
        ADD_FAILURE() << out.text;
        return {};
    }
    return fixture::read_file(img);
}

using test::seeded;

struct ImageCase {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.what; }

const ImageCase kImages[] = {
    {"mtools FAT12 floppy", [] { return mtools_volume("-F 12", 1440, 512); }},
    {"mtools FAT12 two sector clusters", [] { return mtools_volume("-F 12 -s 2", 720, 1024); }},
    {"mtools FAT16 16 MB", [] { return mtools_volume("-F 16 -s 4", 16384, 2048); }},
    {"fixture FAT12 seed 7", [] { return seeded(7, false); }},
    {"fixture FAT16 seed 8", [] { return seeded(8, true); }},
};

class RealImagePlan : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RealImagePlan, PacksEveryChainContiguouslyInAllModes) {
    const std::vector<uint8_t> image = GetParam().make();
    ASSERT_FALSE(image.empty());
    const fixture::VolumeFacts facts = fixture::read_volume(image);
    ASSERT_TRUE(facts.ok) << facts.error;
    size_t fragmented = 0;
    for (const fixture::FileFacts& f : facts.files)
        if (!fixture::is_contiguous(f.chain)) ++fragmented;
    ASSERT_GT(fragmented, 0u) << "the volume should need work";

    for (Mode mode : {Mode::disk, Mode::entry, Mode::high_speed}) {
        for (bool owner : {true, false}) {
            SCOPED_TRACE(std::string(mode == Mode::disk ? "disk order" : mode == Mode::entry ? "entry order" : "high speed") +
                         (owner ? ", owner table" : ", no owner table"));
            LoadedRun lr(image, owner, mode);
            ASSERT_TRUE(lr.ok);
            const RunContext& ctx = lr.run.ctx;
            ASSERT_EQ(lr.rc, 0) << lr.run.fp.console.out_text;
            EXPECT_EQ(lr.run.fp.console.err_text, std::string(ctx.tbl.bar_width, 'O') + "\n");
            test::expect_plan_invariants(ctx, mode == Mode::high_speed);

            // Followed move by move, every chain becomes one run, and the
            // runs together are exactly 2 .. used + 1 (no bad clusters here).
            std::set<uint16_t> after;
            for (const fixture::FileFacts& f : facts.files) {
                for (size_t k = 0; k < f.chain.size(); ++k) {
                    const uint16_t d = ctx.tbl.dest_tbl[f.chain[k]];
                    after.insert(d);
                    if (k > 0) {
                        EXPECT_EQ(d, ctx.tbl.dest_tbl[f.chain[k - 1]] + 1) << f.path;
                    }
                }
            }
            EXPECT_EQ(after.size(), ctx.tbl.used_clusters);
            if (!after.empty()) {
                EXPECT_EQ(*after.begin(), 2);
                EXPECT_EQ(*after.rbegin(), ctx.tbl.used_clusters + 1);
            }
            EXPECT_EQ(ctx.tbl.next_pos, ctx.tbl.used_clusters + 2);

            // A contiguous chain met at its head keeps its clusters.
            if (mode == Mode::high_speed) {
                for (const fixture::FileFacts& f : facts.files) {
                    if (f.chain.empty() || f.chain[0] != 2 || !fixture::is_contiguous(f.chain)) continue;
                    for (uint16_t c : f.chain) EXPECT_EQ(ctx.tbl.dest_tbl[c], c) << f.path;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RealImagePlan, ::testing::ValuesIn(kImages), test::RowName());

}  // namespace
}  // namespace velk
