// The report's survey of a FAT32 volume: the root's chain, named by its
// stand-in entry, is walked and shown as "/", and is not counted among the
// tree's directories (a fixed root is not either).
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fat32_run.h"
#include "support/image_commands.h"
#include "support/scratch_dir.h"
#include "host_report/volume_survey.h"

namespace velk::test {
namespace {

TEST(Fat32Survey, TheRootChainIsWalkedAsSlashAndCountedAsADirectory) {
    TempDir dir;
    const ProcessResult made = shell_in(dir, R"SH(set -e
mkfs.fat -C -F 32 -s 1 --invariant img 40000 >/dev/null
printf 'x' > small
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do mcopy -i img small "::/A file with a long name $i.txt"; done
mmd -i img ::/ONE ::/TWO
mcopy -i img small ::/ONE/INNER.TXT
)SH");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    Fat32Run f(read_file(dir / "img"));
    ASSERT_TRUE(f.prepare());
    RunContext& ctx = f.run.ctx;
    ASSERT_EQ(load_all_dirs(ctx), 0);

    const VolumeSurvey s = survey_volume(ctx);
    EXPECT_EQ(s.dirs, 3u);  // the root, a chain, among them
    EXPECT_EQ(s.files, 13u);
    ASSERT_FALSE(s.chains.empty());
    const ChainFacts& root = s.chains.front();
    EXPECT_EQ(root.entry, 0u);
    EXPECT_EQ(root.path, "/");
    EXPECT_TRUE(root.is_dir);
    EXPECT_TRUE(root.walk.sound);
    // 12 names of four slots each (three long-name slots and the entry)
    // and the two directories: 50 slots, four clusters of 16.
    EXPECT_EQ(root.walk.clusters, 4u);
    EXPECT_EQ(s.kinds[f.layout.root - 2], CellKind::Directory);
    EXPECT_EQ(s.lost, 0u);
    const std::vector<std::string> paths = entry_paths(ctx);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "ONE/INNER.TXT"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "A file with a long name 12.txt"), paths.end());
}

}  // namespace
}  // namespace velk::test
