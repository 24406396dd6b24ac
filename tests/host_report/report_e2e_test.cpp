// velk --report on images made by mkfs.fat and fragmented with mtools: its
// figures agree with mshowfat and fsck.fat, its "would move" count with the
// count line of a following demo run, and it never changes the image, even
// when the image is locked by another process or read-only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/svg_check.h"
#include "support/temp_dir.h"

namespace {

using TempDir = velk::test::TempDir;

struct Shell {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command in dir with stdin from /dev/null.
Shell sh(const std::string& dir, const std::string& cmd) {
    std::string full = "cd '" + dir + "' && export MTOOLS_SKIP_CHECK=1 && ( " + cmd + " ) </dev/null >'" + dir +
                       "/.out' 2>'" + dir + "/.err'";
    Shell r;
    int st = std::system(full.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir + "/.out");
    r.err = slurp(dir + "/.err");
    return r;
}

std::string velk(const std::string& args) {
    return std::string("VELK_DRIVE_C=img ") + VELK_BINARY + " " + args;
}

// A recipe: mkfs.fat, then files copied, some deleted and more copied into
// the holes, so that later files and a directory fragment.
struct Recipe {
    const char* name;
    const char* mkfs;  // mkfs.fat arguments before the image name and size
    int kb;
    int unit;  // file size unit in bytes
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

std::string build_script(const Recipe& r) {
    std::ostringstream s;
    s << "mkfs.fat -C " << r.mkfs << " -n FRAGVOL -i 1234ABCD img " << r.kb << " >/dev/null && ";
    // Content: a repeated line, deterministic.
    s << "mk() { yes \"$1 velk report test data\" | head -c $2 > $1; } && ";
    for (int i = 1; i <= 12; ++i) s << "mk F" << i << ".BIN " << i * r.unit << " && ";
    s << "mcopy -i img F1.BIN F2.BIN F3.BIN F4.BIN F5.BIN F6.BIN ::/ && ";
    s << "mmd -i img ::DOCS && ";
    for (int i = 1; i <= 6; ++i) s << "mk D" << i << ".TXT " << i * r.unit / 3 << " && ";
    s << "mcopy -i img D1.TXT D2.TXT D3.TXT ::DOCS/ && ";
    s << "mcopy -i img F7.BIN F8.BIN ::/ && ";
    s << "mdel -i img ::F2.BIN ::F4.BIN ::DOCS/D2.TXT && ";
    s << "mk BIG1.DAT " << 9 * r.unit << " && mcopy -i img BIG1.DAT ::/ && ";
    // Seventy more entries make DOCS grow in pieces between its files.
    s << "for k in $(seq 1 70); do mk N$k.TXT " << r.unit / 4 << " || exit 1; done && ";
    s << "mcopy -i img $(seq -f N%g.TXT 1 70) ::DOCS/ && ";
    s << "mdel -i img ::F6.BIN ::F7.BIN && ";
    s << "mk BIG2.DAT " << 14 * r.unit << " && mcopy -i img BIG2.DAT ::DOCS/ && ";
    s << "mmd -i img ::EMPTY && mcopy -i img F9.BIN ::/ && ";
    s << "rm -f *.BIN *.TXT *.DAT";
    return s.str();
}

struct Extents {
    std::map<std::string, int> files;  // path without "::/" -> extents
    std::map<std::string, int> dirs;
    std::set<int> used;                // clusters on some chain
};

// Every file's and directory's chain, as mtools sees it.
Extents mtools_extents(const std::string& dir) {
    Extents x;
    Shell list = sh(dir, "mdir -/ -b -i img ::");
    std::istringstream lines(list.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("::/", 0) != 0) continue;
        bool is_dir = line.back() == '/';
        std::string path = line.substr(3);
        if (is_dir) path.pop_back();
        Shell fat = sh(dir, "mshowfat -i img '::/" + path + "'");
        int extents = 0;
        std::regex range("<(\\d+)(?:-(\\d+))?>");
        for (std::sregex_iterator it(fat.out.begin(), fat.out.end(), range), end; it != end; ++it) {
            ++extents;
            int a = std::stoi((*it)[1]);
            int b = (*it)[2].matched ? std::stoi((*it)[2]) : a;
            for (int c = a; c <= b; ++c) x.used.insert(c);
        }
        if (extents == 0) continue;  // an empty file owns no chain
        (is_dir ? x.dirs : x.files)[path] = extents;
    }
    return x;
}

// "  name    a, b fragmented" and similar report lines.
std::vector<unsigned long> numbers_on(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  " + key + " ", 0) != 0) continue;
        std::vector<unsigned long> n;
        std::regex num("\\d+");
        std::string rest = line.substr(key.size() + 2);
        for (std::sregex_iterator it(rest.begin(), rest.end(), num), end; it != end; ++it)
            n.push_back(std::stoul(it->str()));
        return n;
    }
    return {};
}

class ReportOnRealImage : public ::testing::TestWithParam<Recipe> {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        Shell made = sh(tmp.path(), build_script(GetParam()));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    TempDir tmp;
};

TEST_P(ReportOnRealImage, FiguresAgreeWithMtoolsAndFsck) {
    Shell r = sh(tmp.path(), velk("--report C:"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string& rep = r.out;

    // fsck.fat: "img: N files, U/T clusters"; it counts directories and the
    // label among its files.
    Shell fsck = sh(tmp.path(), "fsck.fat -n img");
    ASSERT_EQ(fsck.status, 0) << fsck.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsck.out, m, std::regex("(\\d+) files, (\\d+)/(\\d+) clusters"))) << fsck.out;
    unsigned long fsck_files = std::stoul(m[1]), fsck_used = std::stoul(m[2]), fsck_total = std::stoul(m[3]);

    auto clusters = numbers_on(rep, "clusters");
    ASSERT_EQ(clusters.size(), 4u) << rep;
    EXPECT_EQ(clusters[0], fsck_total);
    EXPECT_EQ(clusters[1], fsck_used);
    EXPECT_EQ(clusters[2], fsck_total - fsck_used);
    EXPECT_EQ(clusters[3], 0u);

    auto files = numbers_on(rep, "files");
    auto dirs = numbers_on(rep, "directories");
    ASSERT_EQ(files.size(), 2u) << rep;
    ASSERT_EQ(dirs.size(), 2u) << rep;
    EXPECT_EQ(files[0] + dirs[0] + 1, fsck_files);  // + the label

    Extents x = mtools_extents(tmp.path());
    unsigned long frag_files = 0, frag_dirs = 0, extents = 0;
    for (auto& [p, n] : x.files) frag_files += n > 1, extents += n;
    for (auto& [p, n] : x.dirs) frag_dirs += n > 1, extents += n;
    EXPECT_GE(frag_files, 2u) << "the recipe should fragment files";
    EXPECT_GE(frag_dirs, 1u) << "the recipe should fragment DOCS";
    EXPECT_EQ(files[1], frag_files);
    EXPECT_EQ(dirs[1], frag_dirs);
    EXPECT_EQ(numbers_on(rep, "extents"), std::vector<unsigned long>{extents});
    EXPECT_EQ(x.used.size(), fsck_used);

    // The worst files, each with the extent count mshowfat gives, and no
    // file left out that is worse than the last one listed.
    std::regex worst_line("^ +(\\d+)  (\\S+)$");
    std::istringstream lines(rep.substr(rep.find("most fragmented files")));
    std::string line;
    std::getline(lines, line);
    std::vector<std::pair<std::string, int>> listed;
    while (std::getline(lines, line) && std::regex_match(line, m, worst_line))
        listed.emplace_back(m[2], std::stoi(m[1]));
    ASSERT_EQ(listed.size(), std::min<size_t>(10, frag_files)) << rep;
    for (auto& [path, n] : listed) EXPECT_EQ(x.files[path], n) << path;
    for (auto& [path, n] : x.files) {
        bool in = std::any_of(listed.begin(), listed.end(), [&](auto& l) { return l.first == path; });
        if (!in) {
            EXPECT_LE(n, listed.back().second) << path;
        }
    }

    // Free runs: the gaps between the clusters mtools shows in use.
    unsigned long free_runs = 0, largest = 0, run = 0;
    for (unsigned long c = 2; c <= fsck_total + 2; ++c) {
        if (c <= fsck_total + 1 && !x.used.count(static_cast<int>(c))) {
            ++run;
            continue;
        }
        if (run) ++free_runs, largest = std::max(largest, run);
        run = 0;
    }
    EXPECT_EQ(numbers_on(rep, "free extents"), (std::vector<unsigned long>{free_runs, largest}));
}

TEST_P(ReportOnRealImage, WouldMoveEqualsTheDemoRunsCount) {
    Shell r = sh(tmp.path(), velk("--report C:"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto normal = numbers_on(r.out, "normal mode");
    auto fast = numbers_on(r.out, "high-speed mode");
    ASSERT_GE(normal.size(), 2u) << r.out;
    ASSERT_GE(fast.size(), 2u) << r.out;
    EXPECT_GT(normal[0], 0u);

    std::regex count("move  (\\d+) clusters / not move (\\d+) clusters");
    std::smatch m;
    Shell run = sh(tmp.path(), velk("-a -d C:"));
    ASSERT_TRUE(std::regex_search(run.out, m, count)) << run.out << run.err;
    EXPECT_EQ(std::stoul(m[1]), normal[0]);
    EXPECT_EQ(std::stoul(m[1]) + std::stoul(m[2]), normal[1]);
    Shell hrun = sh(tmp.path(), velk("-a -d -h C:"));
    ASSERT_TRUE(std::regex_search(hrun.out, m, count)) << hrun.out << hrun.err;
    EXPECT_EQ(std::stoul(m[1]), fast[0]);
}

TEST_P(ReportOnRealImage, SvgMapIsWellFormedWithTitleAndLegend) {
    Shell r = sh(tmp.path(), velk("--report --map=map.svg C:"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Map written to map.svg."), std::string::npos);
    velk::test::SvgFacts f = velk::test::check_svg(slurp(tmp.path() + "/map.svg"));
    ASSERT_TRUE(f.well_formed) << f.error;
    EXPECT_EQ(f.title, "Drive C: FRAGVOL (img)");
    for (const char* label : {"contiguous file", "fragmented file", "directory", "free", "bad"})
        EXPECT_NE(f.legend.find(label), std::string::npos) << label;
    EXPECT_GT(f.grid_rects, 10);
}

TEST_P(ReportOnRealImage, NeverWritesALockedOrReadOnlyImage) {
    const std::string img = tmp.path() + "/img";
    const std::string before = slurp(img);
    {
        // Another open file description holds the exclusive lock that runs take.
        int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        Shell r = sh(tmp.path(), velk("--report C:"));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Report of drive C: (FRAGVOL)"), std::string::npos) << r.out;
        // A real run is kept out by the same lock, so the lock is real.
        Shell run = sh(tmp.path(), velk("-a C:"));
        EXPECT_EQ(run.status, 255);
        ::close(fd);
    }
    EXPECT_TRUE(slurp(img) == before);

    ASSERT_EQ(::chmod(img.c_str(), 0444), 0);
    Shell r = sh(tmp.path(), velk("--report --map=map.svg C:"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("What a run would do"), std::string::npos);
    EXPECT_TRUE(slurp(img) == before);
}

INSTANTIATE_TEST_SUITE_P(Images, ReportOnRealImage,
                         ::testing::Values(Recipe{"fat12_floppy", "-F 12", 1440, 1500},
                                           Recipe{"fat16_16mb_2k_clusters", "-F 16 -s 4", 16384, 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
