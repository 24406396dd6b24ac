// A FAT32 run whose region batches are cut short (VELK_REGION_MOVES) makes
// the requests of a run in one batch: a batch that ended before the run did
// would leave holes between the places it wrote, and the next batch would
// write into each hole on its own. Counted from the I/O statistics; the
// volume is made by mkfs.fat -F 32 and mtools, judged by fsck.fat and read
// back by mtools.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <regex>

#include "e2e/e2e_support.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

// The counters of a stats file ("name": number pairs).
std::map<std::string, uint64_t> read_counters(const std::string& path) {
    const std::vector<uint8_t> bytes = fixture::read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    static const std::regex pair(R"re("([a-z_]+)": ([0-9]+))re");
    std::map<std::string, uint64_t> counters;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        counters[(*it)[1]] = std::stoull((*it)[2]);
    return counters;
}

struct Outcome {
    std::vector<uint8_t> image;
    std::map<std::string, uint64_t> counters;
    uint64_t count(const std::string& name) const {
        const auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }
};

// velk -a with `args` on a copy of `sample`, its region batches cut at the
// path that reaches `region_moves` moves (0: the default bound).
Outcome run_on_copy(const std::string& sample, const std::vector<std::string>& args, uint32_t region_moves,
                TempDir& tmp) {
    const std::string tag = std::to_string(region_moves);
    const std::string image = tmp.file("card" + tag + ".img");
    const std::string stats = tmp.file("stats" + tag + ".json");
    EXPECT_TRUE(fixture::write_file(image, fixture::read_file(sample)));
    std::vector<std::string> argv{VELK_BINARY, "-a", "C:"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env{{"VELK_DRIVE_C", image}, {"VELK_IO_STATS", stats}};
    if (region_moves != 0) env["VELK_REGION_MOVES"] = std::to_string(region_moves);
    const RunResult r = run(argv, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << r.err;
    const RunResult fsck = run({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    return Outcome{fixture::read_file(image), read_counters(stats)};
}

// Six directories filled in turns, fifteen files of one or two 512-byte
// clusters at a time, so that each directory's clusters lie between files.
bool make_sample(const std::string& image, TempDir& tmp) {
    if (run({"mkfs.fat", "-C", "--invariant", "-F", "32", "-S", "512", "-s", "1", "-n", "CARD32", image, "34000"})
            .status != 0)
        return false;
    const std::vector<std::string> dirs{"D0", "D1", "D2", "D3", "D4", "D5"};
    std::vector<std::string> mmd{"mmd", "-i", image};
    for (const std::string& d : dirs) mmd.push_back("::/" + d);
    if (run(mmd).status != 0) return false;
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        for (const std::string& d : dirs) {
            std::vector<std::string> cmd{"mcopy", "-i", image};
            for (int k = 0; k < 15; ++k) {
                const std::string host = tmp.file("F" + std::to_string(round * 15 + k) + ".DAT");
                std::vector<uint8_t> bytes(1 + rng() % 1024);
                for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                if (!fixture::write_file(host, bytes)) return false;
                cmd.push_back(host);
            }
            cmd.push_back("::/" + d + "/");
            if (run(cmd).status != 0) return false;
        }
    }
    return run({"fsck.fat", "-n", image}).status == 0;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t region_moves;
    // The bound cuts the run into batches even so: then only the image is
    // the same as one batch's.
    bool still_cut = false;
};
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Fat32RegionBatches : public ::testing::TestWithParam<Case> {};

// The sample's first paths hold most of the moves of -a: at a bound of
// 1,000 moves the rest was once a batch of its own, and the two wrote 1,352
// requests where one batch writes 5. Many short paths (-p\D) are cut even
// so, and leave the image of one batch all the same.
TEST_P(Fat32RegionBatches, ACutShortRunWritesAsOneBatchDoes) {
    const Case& tc = GetParam();
    TempDir tmp;
    const std::string sample = tmp.file("sample.img");
    ASSERT_TRUE(make_sample(sample, tmp));
    const auto files_before = mtools_files(sample, tmp, "before");
    const Outcome whole = run_on_copy(sample, tc.args, 0, tmp);
    const Outcome cut = run_on_copy(sample, tc.args, tc.region_moves, tmp);
    ASSERT_GT(whole.count("drive_writes"), 0u);
    if (tc.still_cut) {
        EXPECT_GT(cut.count("drive_writes"), whole.count("drive_writes"));
    } else {
        EXPECT_EQ(cut.count("drive_writes"), whole.count("drive_writes"));
        EXPECT_EQ(cut.count("drive_reads"), whole.count("drive_reads"));
    }
    EXPECT_TRUE(cut.image == whole.image) << "the cut run left another image";
    const std::string after = tmp.file("after.img");
    ASSERT_TRUE(fixture::write_file(after, cut.image));
    EXPECT_EQ(mtools_files(after, tmp, "after"), files_before) << "a file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Fat32RegionBatches,
    ::testing::Values(Case{"entry_order", {"-e"}, 1000}, Case{"plain", {}, 1000},
                      Case{"directories_first_many_paths", {"-p\\D"}, 200, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::e2e
