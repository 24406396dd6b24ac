// The dump files: their contents against the tables, the host path rules,
// and the failures that end the dump before its closing line.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/table_volume.h"

namespace velk::test {
namespace {

const std::string kClosing = "Output dpb.dat fat.dat dir.dat.\n";

// Appends value by value instead of taking a string literal, which would end at the first 0x00.
// The list holds int because a constant such as 0xFF does not fit a signed char and would be
// rejected as narrowing.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// Expected DIR.DAT content: the first dir_count entries in store order, with no header or padding
// between them. Reading them through entry() keeps the expectation apart from the code that writes
// the dump.
std::string store_bytes(TableVolume& v) {
    std::string s;
    for (uint16_t i = 0; i < v.ctx.tbl.dir_count; ++i) {
        DirEntry e = v.entry(i);
        s.append(reinterpret_cast<const char*>(e.data()), e.size());
    }
    return s;
}

TEST(DumpFiles, WritesTheRecordTheFatImageAndTheEntriesLittleEndian) {
    TableVolume v;
    v.ctx.opt.opt_dump = 1;
    v.ctx.opt.dump_dir = "/d";

    dump_files(v.ctx);

    const auto& files = v.fake.files.files;
    // Exactly three, so a stray extra file fails here, and the at() lookups below report a missing
    // one by throwing.
    ASSERT_EQ(files.size(), 3u);
    // The nine fields in record order.
    EXPECT_EQ(files.at("/d/DPB.DAT"), bytes({0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0xE0,
                                             0x00, 0x21, 0x00, 0x09, 0x00, 0x09, 0x00, 0x13, 0x00}));
    // Max_Clu + 1 words; the spare element beyond Max_Clu is not written.
    EXPECT_EQ(files.at("/d/FAT.DAT"), bytes({0xF0, 0x0F, 0xFF, 0x0F, 0x03, 0x00, 0xFF, 0x0F, 0xFF, 0x0F,
                                             0x00, 0x00, 0x08, 0x00, 0xF7, 0x0F, 0xFF, 0x0F, 0x00, 0x00}));
    const std::string& dir = files.at("/d/DIR.DAT");
    // Five entries of 32 bytes make 160; the size is asserted first because the substr below
    // starts at 4 * 32 = 128, the last entry.
    ASSERT_EQ(dir.size(), 5u * 32u);
    EXPECT_EQ(dir, store_bytes(v));
    EXPECT_EQ(dir.substr(4 * 32, 11), "BAR     DAT");
    EXPECT_EQ(v.fake.console.out_text, kClosing);
    EXPECT_EQ(v.fake.console.err_text, "");
}

// With no entries loaded, DIR.DAT must still be created: at() would throw if it were absent, and
// the empty string shows that nothing was written into it. The FAT file keeps its full size, (9 +
// 1) words of 2 bytes = 20, and the closing line still appears.
TEST(DumpFiles, FailureBeforeTheDirectoryLoadWritesAnEmptyDirFile) {
    TableVolume v;
    v.ctx.opt.dump_dir = "/d";
    v.ctx.tbl.dir_count = 0;

    dump_files(v.ctx);

    EXPECT_EQ(v.fake.files.files.at("/d/DIR.DAT"), "");
    EXPECT_EQ(v.fake.files.files.at("/d/FAT.DAT").size(), 20u);
    EXPECT_EQ(v.fake.console.out_text, kClosing);
}

TEST(DumpFiles, Fat16ImageOfEveryClusterWord) {
    TableVolume v;
    v.ctx.opt.dump_dir = "/d";
    // The record, the FAT kind and the image have to agree on the cluster count. The image gets
    // 4088 words, for indexes 0 to 4087, here without a spare element.
    v.ctx.dpb.Max_Clu = 4087;
    set_fat_kind(v.ctx.tbl, 4087);
    v.ctx.tbl.fat_img.assign(4088, 0);
    v.ctx.tbl.fat_img[1] = 0xFFFF;
    v.ctx.tbl.fat_img[4087] = 0xFFF7;

    dump_files(v.ctx);

    const std::string& fat = v.fake.files.files.at("/d/FAT.DAT");
    // 4088 words give 8176 bytes. Marks in word 1 and word 4087 show that words near both ends
    // land in their place, low byte first: 0xFFF7 becomes F7 FF.
    ASSERT_EQ(fat.size(), 4088u * 2u);
    EXPECT_EQ(fat.substr(0, 4), bytes({0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(fat.substr(fat.size() - 2), bytes({0xF7, 0xFF}));
}

struct PrefixCase {
    const char* name;
    std::string dir;
    std::string prefix;
};

class DumpPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(DumpPrefix, FollowsTheHostSeparatorRules) {
    EXPECT_EQ(dump_dir_prefix(GetParam().dir), GetParam().prefix);
}

// A prefix is put straight in front of the file name, so it must end in a slash unless it is
// empty. Only a trailing backslash is turned into one: "a\b" keeps its inner backslash and becomes
// "a\b/". "C:" gets no drive meaning, and the empty string stays empty, since adding a slash would
// move the files from the current directory to the root.
INSTANTIATE_TEST_SUITE_P(
    HostPaths, DumpPrefix,
    ::testing::Values(PrefixCase{"no_separator_gets_a_slash", "/tmp/x", "/tmp/x/"},
                      PrefixCase{"trailing_slash_kept", "/tmp/x/", "/tmp/x/"},
                      PrefixCase{"trailing_backslash_becomes_slash", "/tmp/x\\", "/tmp/x/"},
                      PrefixCase{"inner_backslash_untouched", "a\\b", "a\\b/"},
                      PrefixCase{"drive_colon_is_a_relative_directory", "C:", "C:/"},
                      PrefixCase{"root", "/", "/"},
                      PrefixCase{"lone_backslash_is_the_root", "\\", "/"},
                      PrefixCase{"empty_is_the_current_directory", "", ""}),
    [](const ::testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

TEST(DumpFiles, WithAndWithoutTrailingSeparatorWriteTheSameFiles) {
    std::map<std::string, std::string> seen[3];
    const char* dirs[3] = {"/tmp/x", "/tmp/x/", "/tmp/x\\"};
    for (int k = 0; k < 3; ++k) {
        TableVolume v;
        v.ctx.opt.dump_dir = dirs[k];
        dump_files(v.ctx);
        seen[k] = v.fake.files.files;
        EXPECT_EQ(v.fake.console.out_text, kClosing) << dirs[k];
    }
    // Equality alone would also hold for three empty maps, so one full path is pinned first.
    // Comparing whole maps covers the paths as well as the contents.
    EXPECT_EQ(seen[0].count("/tmp/x/DPB.DAT"), 1u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

// A file system that fails chosen steps, and records every step taken.
class FailingFiles : public FileSystem {
public:
    // Full paths at which each step fails, so one file can fail while the others go through.
    std::set<std::string> fail_open, fail_write, fail_close;
    std::vector<std::string> log;
    std::map<std::string, std::string> files;

    std::unique_ptr<TextReader> open_text(const std::string&) override { return nullptr; }
    std::unique_ptr<BinaryWriter> create_binary(const std::string& path) override {
        // Logged before the refusal, so a failed open still shows in the log as the last step
        // tried.
        log.push_back("open " + path);
        if (fail_open.count(path)) return nullptr;
        // Creating a file empties any earlier content, and the entry exists even if no write
        // follows.
        files[path].clear();
        return std::make_unique<Writer>(*this, path);
    }

private:
    class Writer : public BinaryWriter {
    public:
        Writer(FailingFiles& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        bool write(const void* data, size_t size) override {
            fs_.log.push_back("write " + path_);
            // A refused write has been logged but stores nothing, not even part of the data.
            if (fs_.fail_write.count(path_)) return false;
            fs_.files[path_].append(static_cast<const char*>(data), size);
            return true;
        }
        bool close() override {
            fs_.log.push_back("close " + path_);
            // A failed close leaves the written bytes in place; only the return value tells the
            // caller.
            return fs_.fail_close.count(path_) == 0;
        }

    private:
        FailingFiles& fs_;
        std::string path_;
    };
};

// One failure scenario. The log is the exact sequence of steps expected, so an extra open after a
// failure is caught as surely as a missing close.
struct FailCase {
    const char* name;
    std::set<std::string> fail_open, fail_write, fail_close;
    std::vector<std::string> log;
    bool closing_line;
};

class DumpFailure : public ::testing::TestWithParam<FailCase> {};

// Builds a second context on the same fakes, with only the file system exchanged, and gives it the
// options, record, tables and directory store of the table volume. The console is still the one in
// v.fake, which is why the output is read from there.
TEST_P(DumpFailure, EndsTheDumpAndPrintsTheClosingLineOnlyForThreeWholeFiles) {
    TableVolume v;
    FailingFiles fs;
    fs.fail_open = GetParam().fail_open;
    fs.fail_write = GetParam().fail_write;
    fs.fail_close = GetParam().fail_close;
    Platform host = v.fake.platform;
    // The initialisers are positional, so fs has to stay in the eighth place, between the
    // converter and the signals.
    Platform with_failing{host.console, host.keyboard, host.clock, host.env, host.dos, host.drive,
                          host.conv,    fs,           host.signals, nullptr, nullptr};
    RunContext ctx(with_failing);
    ctx.opt = v.ctx.opt;
    ctx.dpb = v.ctx.dpb;
    ctx.tbl = v.ctx.tbl;
    ctx.store.dir_tbl = v.ctx.store.dir_tbl;
    ctx.opt.dump_dir = "/d";

    dump_files(ctx);

    EXPECT_EQ(fs.log, GetParam().log);
    EXPECT_EQ(v.fake.console.out_text, GetParam().closing_line ? kClosing : "");
    EXPECT_EQ(v.fake.console.err_text, "");
}

// The three paths in dump order, as formed from the directory "/d"; they must match the dump_dir
// set in the test above.
const std::string D = "/d/DPB.DAT", F = "/d/FAT.DAT", R = "/d/DIR.DAT";

// A failed open ends the log at once, as there is no writer to close. A failed write is still
// followed by the close of that file, but by no further open: with F in fail_write the log stops
// at "close" of F and R is not touched. When the last file fails, the steps equal those of a full
// success, so the missing closing line is the only sign.
INSTANTIATE_TEST_SUITE_P(
    Steps, DumpFailure,
    ::testing::Values(
        FailCase{"all_written_in_order", {}, {}, {},
                 {"open " + D, "write " + D, "close " + D, "open " + F, "write " + F, "close " + F,
                  "open " + R, "write " + R, "close " + R},
                 true},
        FailCase{"unwritable_directory_writes_nothing", {D, F, R}, {}, {}, {"open " + D}, false},
        FailCase{"fat_file_cannot_be_opened", {F}, {}, {},
                 {"open " + D, "write " + D, "close " + D, "open " + F}, false},
        FailCase{"failed_write_ends_the_dump", {}, {F}, {},
                 {"open " + D, "write " + D, "close " + D, "open " + F, "write " + F, "close " + F},
                 false},
        FailCase{"failed_close_ends_the_dump", {}, {}, {D}, {"open " + D, "write " + D, "close " + D},
                 false},
        FailCase{"failed_write_of_the_last_file_drops_the_closing_line", {}, {R}, {},
                 {"open " + D, "write " + D, "close " + D, "open " + F, "write " + F, "close " + F,
                  "open " + R, "write " + R, "close " + R},
                 false},
        FailCase{"failed_close_of_the_last_file_drops_the_closing_line", {}, {}, {R},
                 {"open " + D, "write " + D, "close " + D, "open " + F, "write " + F, "close " + F,
                  "open " + R, "write " + R, "close " + R},
                 false}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST(DumpFiles, AShorterDumpOverALongerOldFileLeavesNoTail) {
    TableVolume v;
    v.ctx.opt.dump_dir = "/d";
    // Ten old entries, 320 bytes, lie under a dump of five, 160 bytes. Comparing the whole content
    // shows that the old second half is gone.
    v.fake.files.files["/d/DIR.DAT"] = std::string(10 * 32, 'x');

    dump_files(v.ctx);

    EXPECT_EQ(v.fake.files.files.at("/d/DIR.DAT"), store_bytes(v));
}

}  // namespace
}  // namespace velk::test
