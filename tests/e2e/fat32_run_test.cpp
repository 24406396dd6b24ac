// velk run as a user runs it on FAT32 volumes made by mkfs.fat -F 32 and
// fragmented with mtools, in every mode, checked afterwards by fsck.fat, by
// mtools and by the independent FAT32 reader: every file, long name,
// attribute and time as before, no fragmented file or directory (the root
// included), the used clusters packed from cluster 2 with the free space
// behind them, the FSInfo figures against a count of the FAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/fat32_samples.h"
#include "fixture/fat32_reader.h"
#include "fixture/fixture.h"
#include "support/svg_check.h"

namespace velk::e2e {
namespace {

using fixture::Fat32Facts;
using fixture::Fat32File;

// How the case runs velk, and so what its result must be.
enum class Way {
    run,        // velk -a with the case's switches
    data_file,  // the same, with the patterns in a data file (-r)
    demo,       // -d: nothing written
    report,     // --report --json --map: nothing written; then a run, which moves what the report said
    dump,       // -B: the run, and its dump files
};

struct Case {
    const char* name;
    Fat32Recipe recipe;
    std::vector<std::string> args = {};
    std::string fixed = {};      // a -f pattern: "B*.*" (short names from B) or "\D" (directories)
    std::string preceding = {};  // a -p pattern, of the same two forms
    Way way = Way::run;
};
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

RunResult velk(const std::string& image, std::vector<std::string> args) {
    args.insert(args.begin(), VELK_BINARY);
    return run(args, {{"VELK_DRIVE_C", image}});
}

// The patterns this table uses, as velk's matcher takes them: an attribute
// pattern \D takes every directory (the root's stand-in too), X*.* every
// short name that begins with X.
bool pattern_takes(const std::string& pattern, const std::string& short_name, bool is_dir) {
    if (pattern.empty()) return false;
    if (pattern == "\\D") return is_dir;
    return short_name.rfind(pattern.substr(0, pattern.find('*')), 0) == 0;
}

std::string last_name(const Fat32File& f) { return f.path.substr(f.path.rfind('/') + 1); }

// What mtools shows of every name, size, time and attribute.
std::string mtools_listing(const std::string& image) {
    const RunResult dir = run({"mdir", "-i", image, "-/", "-a", "::"});
    const RunResult attr = run({"mattrib", "-i", image, "-/", "::"});
    EXPECT_EQ(dir.status, 0) << dir.err;
    EXPECT_EQ(attr.status, 0) << attr.err;
    return dir.out + attr.out;
}

// fsck.fat compares every FAT copy whatever the extended flags say: a
// volume with mirroring off is judged by a copy of it whose other FATs are
// made the one in use.
void expect_fsck_clean(const std::string& image, const Fat32Facts& f, TempDir& tmp) {
    std::string judged = image;
    if (!f.mirrored()) {
        judged = tmp.file("judged.img");
        std::vector<uint8_t> bytes = fixture::read_file(image);
        const std::vector<uint8_t> active = bytes;
        const size_t copy = static_cast<size_t>(f.fat_sectors) * f.bytes_per_sector;
        const size_t from = (f.reserved + f.active_fat() * f.fat_sectors) * size_t{f.bytes_per_sector};
        for (uint32_t k = 0; k < f.fat_count; ++k) {
            const size_t to = (f.reserved + k * f.fat_sectors) * size_t{f.bytes_per_sector};
            std::copy(active.begin() + from, active.begin() + from + copy, bytes.begin() + to);
        }
        ASSERT_TRUE(fixture::write_file(judged, bytes));
    }
    const RunResult r = run({"fsck.fat", "-n", judged});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Every entry keeps its 32 bytes but the first cluster (bytes 20-21 and
// 26-27), and the long-name slots in front of it.
void expect_entries_kept(const Fat32Facts& before, const Fat32Facts& after) {
    ASSERT_EQ(before.files.size(), after.files.size());
    for (const auto& f : before.files) {
        const Fat32File* g = after.find(f.path);
        ASSERT_NE(g, nullptr) << f.path;
        std::vector<uint8_t> a = f.entry, b = g->entry;
        for (size_t at : {20, 21, 26, 27}) a[at] = b[at] = 0;
        EXPECT_EQ(a, b) << f.path;
        EXPECT_EQ(f.long_slots, g->long_slots) << f.path;
    }
}

// The plan packs every chain from cluster 2 in one run, stepping over the
// clusters of fixed files, which keep theirs: a chain packed across a fixed
// file lies on both sides of it (FAT12 and FAT16 do the same). So each
// chain that is not fixed must be one run, and all of them one run from
// cluster 2, counted without the fixed clusters; the preceding ones first.
void expect_packed(const Case& tc, const Fat32Facts& before, const Fat32Facts& after) {
    std::set<uint32_t> fixed;
    for (const Fat32File& f : after.files) {
        if (!pattern_takes(tc.fixed, last_name(f), f.is_dir)) continue;
        const Fat32File* was = before.find(f.path);
        ASSERT_NE(was, nullptr) << f.path;
        EXPECT_EQ(f.chain, was->chain) << f.path << " is fixed, yet moved";
        fixed.insert(f.chain.begin(), f.chain.end());
    }
    // The place of a cluster among those that are not fixed, from 2.
    const auto rank = [&](uint32_t c) {
        return c - static_cast<uint32_t>(std::distance(fixed.begin(), fixed.lower_bound(c)));
    };
    struct Owner {
        std::string path;
        const std::vector<uint32_t>* chain;
        bool preceding;
    };
    std::vector<Owner> owners{{"the root", &after.root_chain, pattern_takes(tc.preceding, "\\", true)}};
    for (const Fat32File& f : after.files)
        if (!pattern_takes(tc.fixed, last_name(f), f.is_dir) && !f.chain.empty())
            owners.push_back({f.path, &f.chain, pattern_takes(tc.preceding, last_name(f), f.is_dir)});
    std::set<uint32_t> ranks;
    uint32_t last_preceding = 0, first_other = UINT32_MAX;
    for (const Owner& o : owners) {
        std::vector<uint32_t> r;
        for (uint32_t c : *o.chain) r.push_back(rank(c));
        EXPECT_TRUE(fixture::is_contiguous32(r)) << o.path << " is fragmented";
        ranks.insert(r.begin(), r.end());
        if (o.preceding) last_preceding = std::max(last_preceding, r.back());
        else first_other = std::min(first_other, r.front());
    }
    uint32_t expect = 2;
    for (uint32_t r : ranks) {
        EXPECT_EQ(r, expect) << "a hole before the " << r << "th cluster that is not fixed";
        expect = r + 1;
    }
    if (!tc.preceding.empty()) {
        EXPECT_LT(last_preceding, first_other) << "a preceding file lies behind another";
    }
}

// The first free cluster, as the FSInfo hint should name it.
uint32_t first_free(const Fat32Facts& f) {
    for (uint32_t c = 2; c <= f.max_cluster(); ++c)
        if (f.fat[c] == 0) return c;
    return 0xFFFFFFFF;
}

// With mirroring off the copies not in use are left as they were.
void expect_other_copies_kept(const std::string& image, const Fat32Facts& f, const std::vector<uint8_t>& before) {
    const std::vector<uint8_t> now = fixture::read_file(image);
    const size_t copy = static_cast<size_t>(f.fat_sectors) * f.bytes_per_sector;
    for (uint32_t k = 0; k < f.fat_count; ++k) {
        if (k == f.active_fat()) continue;
        const size_t at = (f.reserved + k * f.fat_sectors) * size_t{f.bytes_per_sector};
        EXPECT_TRUE(std::equal(now.begin() + at, now.begin() + at + copy, before.begin() + at))
            << "FAT copy " << k + 1 << " was written";
    }
}

// -i's entry lines print the first cluster as "%4d(%4X)": on FAT32 the two
// must be the same 32-bit number, whatever the volume's count of clusters
// (a long-name slot's bytes 20-21 are name characters, so its value has the
// top bits set and reads negative).
void expect_listing_whole(const RunResult& r) {
    static const std::regex line(R"(^\d+:.{12}  *(-?\d+)\( *([0-9A-F]+)\) \|)");
    std::istringstream in(r.out);
    int lines = 0, high = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        ++lines;
        const long long dec = std::stoll(m[1]);
        const auto hex = static_cast<uint32_t>(std::stoull(m[2], nullptr, 16));
        high += hex > 0x7FFF && hex <= 0x0FFFFFFF;
        EXPECT_EQ(dec, static_cast<int32_t>(hex)) << l;
    }
    EXPECT_GT(lines, 0) << "no entry lines";
    EXPECT_GT(high, 0) << "no first cluster above 32,767: the case shows nothing";
}

// Every line "velk: " is one the case expects: FAT32's -i line and -B's.
void expect_only_known_notes(const RunResult& r) {
    std::istringstream in(r.out + r.err);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("velk: ", 0) != 0) continue;
        EXPECT_TRUE(l.rfind("velk: FAT32: the root directory is a cluster chain", 0) == 0 ||
                    l.rfind("velk: a FAT32 volume: DPB.DAT", 0) == 0)
            << l;
    }
}

// The dump of a FAT32 run: nine 32-bit fields, the FAT as it was left, the
// entries with the root's stand-in first.
void expect_dump(const std::string& dir, const Fat32Facts& after) {
    const std::vector<uint8_t> dpb = fixture::read_file(dir + "/DPB.DAT");
    const std::vector<uint8_t> fat = fixture::read_file(dir + "/FAT.DAT");
    const std::vector<uint8_t> entries = fixture::read_file(dir + "/DIR.DAT");
    const auto word = [](const std::vector<uint8_t>& b, size_t k) {
        return uint32_t{b[4 * k]} | uint32_t{b[4 * k + 1]} << 8 | uint32_t{b[4 * k + 2]} << 16 |
               uint32_t{b[4 * k + 3]} << 24;
    };
    ASSERT_EQ(dpb.size(), 36u);
    EXPECT_EQ(word(dpb, 5), after.data_start);
    EXPECT_EQ(word(dpb, 6), after.max_cluster());
    ASSERT_EQ(fat.size(), (size_t{after.max_cluster()} + 1) * 4);
    for (uint32_t c = 2; c <= after.max_cluster(); ++c) {
        const uint32_t v = after.fat[c], d = word(fat, c);
        if (v >= 0x0FFFFFF8) EXPECT_GE(d, 0x0FFFFFF8u) << "cluster " << c;
        else EXPECT_EQ(d, v) << "cluster " << c;
    }
    EXPECT_EQ(entries.size() % 32, 0u);
    ASSERT_GE(entries.size(), (after.files.size() + 1) * 32) << "the root's stand-in and every entry";
    EXPECT_EQ(std::string(entries.begin(), entries.begin() + 11), "\\          ");
}

// --json and --map before the run, read by independent parsers: the FAT
// kind, the clusters counted, the moves the run is to make.
uint32_t expect_report(const std::string& image, const Fat32Facts& before, TempDir& tmp) {
    const std::string svg = tmp.file("map.svg");
    const RunResult r = velk(image, {"--report", "--json", "--map=" + svg, "C:"});
    EXPECT_EQ(r.status, 0) << r.err;
    const RunResult py = run({"python3", "-c",
                              "import json,sys\nd=json.load(sys.stdin)\nv=d['volume']\n"
                              "print(v['fat'],v['used'],v['free'],d['plans']['normal']['move'],d['lost_clusters'])"},
                             {}, r.out);
    EXPECT_EQ(py.status, 0) << py.err << r.out;
    std::istringstream in(py.out);
    std::string kind;
    uint32_t used = 0, free = 0, move = 0, lost = 1;
    in >> kind >> used >> free >> move >> lost;
    EXPECT_EQ(kind, "FAT32");
    EXPECT_EQ(free, before.free_clusters);
    EXPECT_EQ(used, before.clusters - before.free_clusters - before.bad_clusters);
    EXPECT_EQ(lost, 0u);
    EXPECT_GT(move, 0u);
    std::ifstream f(svg);
    const velk::test::SvgFacts facts = velk::test::check_svg(std::string(std::istreambuf_iterator<char>(f), {}));
    EXPECT_TRUE(facts.well_formed) << facts.error;
    EXPECT_GT(facts.grid_rects, 0);
    return move;
}

std::vector<std::string> command_for(const Case& tc, TempDir& tmp) {
    std::vector<std::string> args{"-a", "C:"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    if (tc.way == Way::data_file) {
        const std::string dat = tmp.file("VELK.DAT");
        std::ofstream(dat) << "; kept in place, then first\n/F " << tc.fixed << "\n/P " << tc.preceding << "\n";
        args.push_back("-r" + dat);
        return args;
    }
    if (!tc.fixed.empty()) args.push_back("-f" + tc.fixed);
    if (!tc.preceding.empty()) args.push_back("-p" + tc.preceding);
    if (tc.way == Way::demo) args.push_back("-d");
    if (tc.way == Way::dump) args.push_back("-B" + tmp.file("dump"));
    return args;
}

class Fat32Run : public ::testing::TestWithParam<Case> {};

TEST_P(Fat32Run, EveryFileIntactContiguousAndPacked) {
    const Case& tc = GetParam();
    TempDir tmp;
    const std::string image = tmp.file("card.img");
    ASSERT_TRUE(make_fat32_sample(tc.recipe, image, tmp));
    const auto files_before = mtools_files(image, tmp, "before");
    const std::string listing_before = mtools_listing(image);
    const Fat32Facts before = fixture::read_fat32_file(image);
    ASSERT_TRUE(before.ok) << before.error;
    const bool unchanged = tc.way == Way::demo || tc.way == Way::report;
    const std::vector<uint8_t> bytes_before =
        tc.recipe.mirrored && !unchanged ? std::vector<uint8_t>{} : fixture::read_file(image);
    const uint32_t reported = tc.way == Way::report ? expect_report(image, before, tmp) : 0;
    if (tc.way == Way::report) {
        EXPECT_EQ(fixture::read_file(image), bytes_before) << "the report wrote";
    }
    if (tc.way == Way::dump) std::filesystem::create_directories(tmp.file("dump"));

    const RunResult r = velk(image, command_for(tc, tmp));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Complete.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    expect_only_known_notes(r);
    if (std::find(tc.args.begin(), tc.args.end(), "-i") != tc.args.end()) expect_listing_whole(r);
    if (tc.way == Way::demo) {
        EXPECT_NE(r.out.find("move  "), std::string::npos) << r.out;
        EXPECT_EQ(fixture::read_file(image), bytes_before) << "-d wrote";
        return;
    }
    if (tc.way == Way::report) {
        EXPECT_NE(r.out.find("move  " + std::to_string(reported) + " clusters"), std::string::npos) << r.out;
    }

    const Fat32Facts after = fixture::read_fat32_file(image);
    ASSERT_TRUE(after.ok) << after.error;
    expect_fsck_clean(image, after, tmp);
    EXPECT_EQ(mtools_files(image, tmp, "after"), files_before) << "a file changed";
    EXPECT_EQ(mtools_listing(image), listing_before) << "a name, size, time or attribute changed";
    expect_entries_kept(before, after);
    expect_packed(tc, before, after);
    EXPECT_EQ(after.lost_clusters, 0u);
    EXPECT_EQ(after.free_clusters, before.free_clusters);
    EXPECT_TRUE(after.fsinfo_valid);
    EXPECT_EQ(after.fsinfo_free, after.free_clusters) << "FSInfo's free count";
    EXPECT_EQ(after.fsinfo_next, first_free(after)) << "FSInfo's next-free hint";
    EXPECT_TRUE(after.backup_root_matches) << "the backup boot sector names another root";
    if (after.mirrored()) EXPECT_TRUE(after.fat_copies_equal);
    else expect_other_copies_kept(image, after, bytes_before);
    if (tc.way == Way::dump) expect_dump(tmp.file("dump"), after);
}

const Fat32Recipe k512{.name = "c512"};
const Fat32Recipe k4k1{.name = "c4k_one_fat", .cluster_sectors = 8, .fats = 1};
const Fat32Recipe kUnmirrored{.name = "unmirrored", .cluster_sectors = 4, .mirrored = false};
const Fat32Recipe k32k{.name = "c32k", .cluster_sectors = 64};
const Fat32Recipe k4096{.name = "s4096", .sector_bytes = 4096};
// 65,528 clusters: FAT32, yet its highest cluster number fits 16 bits; the
// sample's files lie above cluster 32,767, behind a 20 MB file.
const Fat32Recipe kFewest{.name = "fewest", .image_kb = 33296, .reserved = 40, .filler_kb = 20480};

INSTANTIATE_TEST_SUITE_P(
    Modes, Fat32Run,
    ::testing::Values(
        Case{.name = "clusters_512", .recipe = k512}, Case{.name = "clusters_4k_one_fat", .recipe = k4k1},
        Case{.name = "unmirrored", .recipe = kUnmirrored}, Case{.name = "clusters_32k", .recipe = k32k},
        Case{.name = "sectors_4096", .recipe = k4096},
        Case{.name = "fewest_clusters_listed", .recipe = kFewest, .args = {"-i"}},
        Case{.name = "high_speed", .recipe = k512, .args = {"-h"}},
        Case{.name = "high_speed_unmirrored", .recipe = kUnmirrored, .args = {"-h"}},
        Case{.name = "entry_order", .recipe = k512, .args = {"-e"}},
        Case{.name = "fixed", .recipe = k512, .fixed = "B*.*"},
        Case{.name = "preceding", .recipe = k4k1, .preceding = "S*.*"},
        Case{.name = "fixed_and_preceding", .recipe = k512, .fixed = "B*.*", .preceding = "S*.*"},
        Case{.name = "preceding_directories", .recipe = k512, .args = {"-e"}, .preceding = "\\D"},
        Case{.name = "data_file", .recipe = k4096, .fixed = "B*.*", .preceding = "\\D", .way = Way::data_file},
        Case{.name = "safety", .recipe = k4k1, .args = {"-s"}},
        Case{.name = "safety_steps_verified", .recipe = k512, .args = {"-s10", "-v"}},
        Case{.name = "verify", .recipe = k4k1, .args = {"-v"}},
        Case{.name = "demo", .recipe = k512, .way = Way::demo},
        Case{.name = "demo_high_speed", .recipe = k512, .args = {"-h"}, .way = Way::demo},
        Case{.name = "report_then_run", .recipe = k512, .way = Way::report},
        Case{.name = "dump", .recipe = k512, .way = Way::dump}),
    [](const auto& info) { return std::string(info.param.name); });

// A long-name slot's bytes 20-21 hold its ninth character, where a FAT32
// entry holds the high word of its first cluster: " " (0x0020) there reads
// as cluster 0x00200000. A directory at that cluster moves, and the slot,
// which names no cluster, keeps its name (mtools' FSInfo hint puts the
// directory there).
TEST(Fat32Run, LongNameSlotKeepsItsNameWhenADirectoryAtItsNumberMoves) {
    TempDir tmp;
    const std::string image = tmp.file("card.img");
    must({"mkfs.fat", "-C", "--invariant", "-F", "32", "-S", "512", "-s", "1", image, "1100000"});
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(512 + 492);  // FSInfo at sector 1: the last cluster given out
        for (const uint8_t b : {0xFF, 0xFF, 0x1F, 0x00}) f.put(static_cast<char>(b));
    }
    must({"mmd", "-i", image, "::/DIR"});
    const std::string file = tmp.file("x");
    std::ofstream(file) << "some data";
    must({"mcopy", "-i", image, file, "::/abcdefgh ijklm.txt"});
    const Fat32Facts before = fixture::read_fat32_file(image);
    ASSERT_TRUE(before.ok) << before.error;
    ASSERT_NE(before.find("DIR"), nullptr);
    ASSERT_EQ(before.find("DIR")->chain, std::vector<uint32_t>{0x00200000});
    const std::string listing = mtools_listing(image);

    const RunResult r = velk(image, {"-a", "C:"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Fat32Facts after = fixture::read_fat32_file(image);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_LT(after.find("DIR")->chain.front(), 0x00200000u);
    EXPECT_EQ(mtools_listing(image), listing);
    expect_entries_kept(before, after);
    expect_fsck_clean(image, after, tmp);
}

}  // namespace
}  // namespace velk::e2e
