// The dump files through the host's own file system, in a fresh temporary
// directory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/driver.h"
#include "driver/table_volume.h"
#include "host_linux/host_platform.h"
#include "support/temp_dir.h"

namespace velk::test {
namespace {

namespace fs = std::filesystem;

using TempDir = velk::test::TempDir;

// Repeats the main dump checks with HostFileSystem, so that real paths, truncation and open errors
// are exercised instead of a map in memory. HostDump joins the fake console and tables to the
// host's files; each test points it at a place in its own temporary directory, calls dump_files
// and looks at the disk and the console text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The table volume, dumping through the host file system.
struct HostDump {
    // Declaration order matters: host is built from v and files, and ctx from host, so each must
    // come after what it uses.
    TableVolume v;
    HostFileSystem files;
    // The one fake DOS object fills both the dos and the drive place; only the file system is
    // real.
    Platform host{v.fake.console, v.fake.keyboard, v.fake.clock, v.fake.env, v.fake.dos, v.fake.dos,
                  v.fake.conv,    files,           v.fake.signals, nullptr, nullptr};
    RunContext ctx{host};

    explicit HostDump(const std::string& dir) {
        ctx.dpb = v.ctx.dpb;
        ctx.tbl = v.ctx.tbl;
        ctx.store.dir_tbl = v.ctx.store.dir_tbl;
        ctx.opt.opt_dump = 1;
        ctx.opt.dump_dir = dir;
    }
};

TEST(DumpHostFiles, TrailingSeparatorOrNotWritesTheSameThreeFiles) {
    TempDir tmp;
    // With an empty path the names below would start at the root directory, so the test stops
    // before writing anything.
    ASSERT_FALSE(tmp.path().empty());
    std::string first[3];
    const std::string dirs[3] = {tmp.path(), tmp.path() + "/", tmp.path() + "\\"};
    for (int k = 0; k < 3; ++k) {
        HostDump d(dirs[k]);
        dump_files(d.ctx);
        EXPECT_EQ(d.v.fake.console.out_text, "Output dpb.dat fat.dat dir.dat.\n") << dirs[k];
        // The bars mark where one file ends, so bytes that slipped from one file into the next
        // would still make a difference. The total is 18 + 1 + 20 + 1 + 160 = 200.
        const std::string got = read_file(tmp.path() + "/DPB.DAT") + "|" +
                                read_file(tmp.path() + "/FAT.DAT") + "|" +
                                read_file(tmp.path() + "/DIR.DAT");
        first[k] = got;
        // Nothing else appears beside the three files (no "x\DPB.DAT" and the like).
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 3)
            << dirs[k];
    }
    EXPECT_EQ(first[0].size(), 18u + 1 + 20u + 1 + 5u * 32u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(first[0], first[2]);
}

TEST(DumpHostFiles, AShorterDumpOverALongerOldFileLeavesNoTail) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // Each stream closes at the end of its round, so the 4096 old bytes are on disk before the
    // dump replaces them.
    for (const char* name : {"/DPB.DAT", "/FAT.DAT", "/DIR.DAT"}) {
        std::ofstream old(tmp.path() + name, std::ios::binary);
        old << std::string(4096, 'x');
    }
    HostDump d(tmp.path());

    dump_files(d.ctx);

    EXPECT_EQ(fs::file_size(tmp.path() + "/DPB.DAT"), 18u);
    EXPECT_EQ(fs::file_size(tmp.path() + "/FAT.DAT"), 20u);
    const std::string dir = read_file(tmp.path() + "/DIR.DAT");
    ASSERT_EQ(dir.size(), 5u * 32u);
    EXPECT_EQ(dir.find('x'), std::string::npos);
}

// The dump does not create its directory: the failed open is silent on both console streams and
// the path stays absent.
TEST(DumpHostFiles, MissingDirectoryWritesNothingAndPrintsNoClosingLine) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    HostDump d(tmp.path() + "/missing");

    dump_files(d.ctx);

    EXPECT_EQ(d.v.fake.console.out_text, "");
    EXPECT_EQ(d.v.fake.console.err_text, "");
    EXPECT_FALSE(fs::exists(tmp.path() + "/missing"));
}

TEST(DumpHostFiles, APathThroughAFileIsUnwritableEvenForRoot) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // The temporary stream closes at the end of this statement. A plain file used as a directory
    // fails by its type, not by permission bits, which root could bypass.
    std::ofstream(tmp.path() + "/plain") << "not a directory";
    HostDump d(tmp.path() + "/plain");

    dump_files(d.ctx);

    EXPECT_EQ(d.v.fake.console.out_text, "");
    EXPECT_EQ(read_file(tmp.path() + "/plain"), "not a directory");
}

}  // namespace
}  // namespace velk::test
