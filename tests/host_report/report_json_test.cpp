// velk --report --json on images made by mkfs.fat and fragmented with
// mtools: Python's json module reads standard output as one object and
// nothing else, every figure equals the text report's, and the free runs
// equal those read from the image's FAT by an independent reader.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/image_commands.h"
#include "support/temp_dir.h"

namespace {

using velk::test::ProcessResult;
using velk::test::TempDir;

ProcessResult shell(const TempDir& dir, const std::string& command) {
    return velk::test::shell_in(dir, command);
}

ProcessResult velk(const TempDir& dir, const std::vector<std::string>& args) {
    return velk::test::velk_on_img(dir, args);
}

// Reads the JSON text in file argv[1] (which must be one line) and prints
// every leaf as "a.b.0.c=<value as JSON>", every array's length as
// "a.b#=<n>"; then the free runs of the FAT12/FAT16 image argv[2], read from
// its first FAT, as "fat.free_runs=<JSON>".
const char* kFlatten = R"PY(
import json, struct, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert text.endswith("\n") and text.count("\n") == 1, "not one line"
doc = json.loads(text)
def walk(path, value):
    if isinstance(value, dict):
        for k, v in value.items():
            walk(path + [k], v)
    elif isinstance(value, list):
        print(".".join(path) + "#=" + str(len(value)))
        for i, v in enumerate(value):
            walk(path + [str(i)], v)
    else:
        print(".".join(path) + "=" + json.dumps(value))
walk([], doc)
img = open(sys.argv[2], "rb").read()
sec, per_clu, reserved, fats, roots, total16 = struct.unpack_from("<HBHBHH", img, 11)
fat_secs, = struct.unpack_from("<H", img, 22)
total32, = struct.unpack_from("<I", img, 32)
total = total16 or total32
data = reserved + fats * fat_secs + (roots * 32 + sec - 1) // sec
max_clu = (total - data) // per_clu + 1
fat = img[reserved * sec:(reserved + fat_secs) * sec]
def entry(c):
    if max_clu < 4086:
        v, = struct.unpack_from("<H", fat, c * 3 // 2)
        return v >> 4 if c & 1 else v & 0xFFF
    return struct.unpack_from("<H", fat, 2 * c)[0]
runs = []
for c in range(2, max_clu + 1):
    if entry(c) == 0:
        if runs and runs[-1][0] + runs[-1][1] == c:
            runs[-1][1] += 1
        else:
            runs.append([c, 1])
print("fat.free_runs=" + json.dumps(runs))
)PY";

// The flattened document, keyed by dotted path. Values stay as JSON text, so strings keep their
// quotes and a null is the word null; comparisons must be written in that form.
struct Parsed {
    std::map<std::string, std::string> field;
    // Both are lists of [first cluster, length] in the spacing of Python's json.dumps, for example
    // "[[2, 5], [9, 1]]", so they can be compared as plain strings.
    std::string fat_free_runs, json_free_runs;
};

// json_file is a name inside dir, where the script is also written and where the volume must be
// called img. The script exits with an error when the text is not a single line of valid JSON, and
// that shows up here as a failed exit status.
Parsed flatten(const TempDir& dir, const std::string& json_file) {
    dir.write("flatten.py", kFlatten);
    const ProcessResult r = shell(dir, "python3 flatten.py '" + json_file + "' img");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    Parsed p;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=' only, since a string value may contain more of them. Array
        // lengths arrive under a key ending in '#', such as "free_space.runs#".
        const size_t eq = line.find('=');
        p.field[line.substr(0, eq)] = line.substr(eq + 1);
    }
    p.fat_free_runs = p.field["fat.free_runs"];
    // The same runs rebuilt from the flattened document.
    std::string runs = "[";
    // The count comes from the array's own length line, which must be present: std::stoi throws on
    // an empty string.
    const int count = std::stoi(p.field["free_space.runs#"]);
    for (int i = 0; i < count; ++i) {
        const std::string at = "free_space.runs." + std::to_string(i) + ".";
        // With runs 2,5 and 9,1 this builds "[[2, 5]" and then ", [9, 1]"; the closing bracket
        // follows the loop. No runs at all gives "[]", just as json.dumps prints an empty list.
        runs += (i ? ", [" : "[") + p.field[at + "0"] + ", " + p.field[at + "1"] + "]";
    }
    p.json_free_runs = runs + "]";
    return p;
}

// The numbers on the text report's line "  KEY ...".
std::vector<std::string> numbers_on(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // Anchored at the two-space indent and closed by a space, so "extents" does not pick up
        // the "free extents" line, nor "clusters" the "lost clusters" one.
        if (line.rfind("  " + key + " ", 0) != 0) continue;
        std::vector<std::string> n;
        const std::string rest = line.substr(key.size() + 2);
        // The optional fraction keeps a percentage such as 12.5 as one number instead of two.
        // Numbers remain strings, so the text and the JSON must agree digit for digit.
        const std::regex number(R"(\d+(\.\d+)?)");
        for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end; ++it) n.push_back(it->str());
        return n;
    }
    // A missing line gives an empty list, which the caller uses to tell that the report has no
    // lost clusters line.
    return {};
}

struct JsonCase {
    const char* name;
    std::string make;  // shell commands that leave the image in "img"
    bool refused;      // the analysis refuses the volume
};

// Lets googletest print a failing case by its name instead of dumping the parameter's bytes.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

// A volume made by mkfs.fat, files copied, some deleted and more copied into
// the holes, so later files and a directory fragment.
std::string fragmented(const std::string& mkfs, int kb, int unit) {
    std::ostringstream s;
    s << "mkfs.fat -C " << mkfs << " img " << kb << " >/dev/null && ";
    // mk NAME SIZE writes a repeated line cut to exactly SIZE bytes, so each build of the image
    // gets the same contents.
    s << "mk() { yes \"$1 json\" | head -c $2 > $1; } && ";
    for (int i = 1; i <= 8; ++i) s << "mk F" << i << ".BIN " << i * unit << " && ";
    s << "mcopy -i img F1.BIN F2.BIN F3.BIN F4.BIN ::/ && mmd -i img ::SUB && ";
    // With a unit of 1500 bytes, deleting F2 and F3 frees 3000 and 4500 bytes between files that
    // stay, while F6 and F7, copied later, need 9000 and 10500.
    s << "mcopy -i img F5.BIN ::SUB/ && mdel -i img ::F2.BIN ::F3.BIN && ";
    // The explicit exit is needed because a for loop returns only its last command's status, which
    // would hide an earlier failure.
    s << "for k in $(seq 1 40); do mk N$k.TXT " << unit / 4 << " || exit 1; done && ";
    s << "mcopy -i img $(seq -f N%g.TXT 1 40) ::SUB/ && mcopy -i img F6.BIN F7.BIN ::/ && ";
    s << "mdel -i img ::F1.BIN && mcopy -i img F8.BIN ::SUB/ && rm -f *.BIN *.TXT";
    return s.str();
}

// Two root files, the second's entry then pointed at the first's chain, so
// the analysis finds a cluster twice.
std::string cross_linked() {
    // On this floppy the root directory follows one boot sector and two FATs of nine sectors,
    // hence 19*512. Offset 26 of an entry holds its first cluster. No label is set, as it would
    // take a root entry and shift the two files away from offsets 0 and 32. B.BIN's own chain is
    // left without an entry.
    return "mkfs.fat -C -F 12 img 1440 >/dev/null && yes a | head -c 3000 > A.BIN && "
           "yes b | head -c 3000 > B.BIN && mcopy -i img A.BIN B.BIN ::/ && rm A.BIN B.BIN && "
           "python3 -c \"import sys; f=open('img','r+b'); root=19*512; f.seek(root+26); c=f.read(2); "
           "f.seek(root+32+26); f.write(c)\"";
}

class ReportJson : public ::testing::TestWithParam<JsonCase> {};

// Runs the program twice on one unchanged image, once for each format, and compares the figures
// field by field. The text report is the reference for everything except the list of free runs,
// which is checked against the FAT itself.
TEST_P(ReportJson, IsOneObjectWithTheTextReportsFigures) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const ProcessResult made = shell(dir, GetParam().make);
    ASSERT_EQ(made.exit_status, 0) << made.err;

    const ProcessResult json = velk(dir, {"--report", "--json", "C:"});
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const ProcessResult text = velk(dir, {"--report", "C:"});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    dir.write("report.json", json.out);
    Parsed p = flatten(dir, "report.json");
    // Kept non-const for operator[]: a field absent from the JSON reads as an empty string and
    // fails its comparison.
    std::map<std::string, std::string>& f = p.field;
    const std::string& t = text.out;

    EXPECT_EQ(f["drive"], "\"C:\"");
    EXPECT_EQ(f["volume.path"], "\"img\"");
    // Just one of the recipes sets a label. Without one the JSON must hold a bare null, not an
    // empty or quoted string.
    EXPECT_EQ(f["volume.label"], t.find("(no volume label)") != std::string::npos ? "null" : "\"JSONVOL\"");
    // The value still has its quotes, so substr(1, 5) turns "FAT12" in quotes into the bare word
    // that the text shows.
    EXPECT_NE(t.find("FAT kind           " + f["volume.fat"].substr(1, 5) + "\n"), std::string::npos);
    EXPECT_EQ(numbers_on(t, "cluster size"), std::vector<std::string>{f["volume.cluster_bytes"]});
    EXPECT_EQ(numbers_on(t, "clusters"), (std::vector<std::string>{f["volume.clusters"], f["volume.used"],
                                                                     f["volume.free"], f["volume.bad"]}));
    EXPECT_EQ(numbers_on(t, "files"), (std::vector<std::string>{f["files.count"], f["files.fragmented"]}));
    EXPECT_EQ(numbers_on(t, "directories"),
              (std::vector<std::string>{f["directories.count"], f["directories.fragmented"]}));
    EXPECT_EQ(numbers_on(t, "extents"), std::vector<std::string>{f["extents"]});
    const std::vector<std::string> lost = numbers_on(t, "lost clusters");
    // The text may leave the line out, but the JSON field must be there in either case, with 0
    // standing for the missing line.
    EXPECT_EQ(f["lost_clusters"], lost.empty() ? "0" : lost[0]);

    // The most fragmented files, in the text's order.
    std::string listed;
    // The path is matched as a run without spaces, which is enough because the recipes create only
    // plain 8.3 names.
    const std::regex worst_line(R"(\n +(\d+)  (\S+))");
    const size_t list_at = t.find("most fragmented files");
    if (list_at != std::string::npos) {
        // Cut at the first blank line, so that indented numbers in later sections are not taken
        // for files.
        const std::string list = t.substr(list_at, t.find("\n\n", list_at) - list_at);
        for (std::sregex_iterator it(list.begin(), list.end(), worst_line), end; it != end; ++it)
            listed += (*it)[1].str() + " \"" + (*it)[2].str() + "\";";
    }
    std::string from_json;
    for (int i = 0; i < std::stoi(f["most_fragmented#"]); ++i) {
        const std::string at = "most_fragmented." + std::to_string(i) + ".";
        // The path brings its own JSON quotes, which is why the text side adds them by hand; both
        // sides then read like 3 "SUB/F8.BIN"; and order counts as well.
        from_json += f[at + "extents"] + " " + f[at + "path"] + ";";
    }
    EXPECT_EQ(from_json, listed);
    // Two empty lists would also compare equal, so the fragmented images must list at least one
    // file.
    if (!GetParam().refused) {
        EXPECT_FALSE(from_json.empty());
    }

    EXPECT_EQ(numbers_on(t, "free extents"), (std::vector<std::string>{f["free_space.extents"], f["free_space.largest"]}));
    EXPECT_EQ(f["free_space.runs#"], f["free_space.extents"]);
    // Checks where each run starts and how long it is, which the two totals above cannot show.
    EXPECT_EQ(p.json_free_runs, p.fat_free_runs);

    for (const auto& [mode, key] : {std::pair{"normal mode", "plans.normal."}, std::pair{"high-speed mode", "plans.high_speed."}}) {
        const std::string k = key;
        // A planned mode has four figures in the text, in the order move, used, percent, stay. A
        // refused one has a message in their place.
        if (f[k + "planned"] == "true") {
            EXPECT_EQ(numbers_on(t, mode),
                      (std::vector<std::string>{f[k + "move"], f[k + "used"], f[k + "move_percent"], f[k + "stay"]}));
        } else {
            EXPECT_TRUE(GetParam().refused) << mode;
            // Names are padded to 18 columns, so "normal mode" gets 7 spaces and "high-speed mode"
            // 3. The message is compared without its outer quotes but is not unescaped, so it must
            // contain nothing that JSON escapes.
            EXPECT_NE(t.find("  " + std::string(mode) + std::string(18 - std::string(mode).size(), ' ') +
                             " refused: " + f[k + "message"].substr(1, f[k + "message"].size() - 2) + "\n"),
                      std::string::npos)
                << f[k + "message"];
        }
    }
    // The loop accepts either outcome on a refused volume; this line requires that normal mode
    // really is refused there and planned everywhere else.
    EXPECT_EQ(f["plans.normal.planned"], GetParam().refused ? "false" : "true");
    EXPECT_EQ(f["run_mode"], "\"normal\"");
}

INSTANTIATE_TEST_SUITE_P(
    Images, ReportJson,
    ::testing::Values(JsonCase{"fat12_floppy", fragmented("-F 12 -n JSONVOL", 1440, 1500), false},
                      JsonCase{"fat16_2k_clusters", fragmented("-F 16 -s 4", 16384, 6000), false},
                      JsonCase{"cross_linked_floppy", cross_linked(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportJsonOutput, JsonAloneImpliesTheReportAndAMapChangesNothingOnStdout) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(shell(dir, fragmented("-F 12", 1440, 1500)).exit_status, 0);
    const ProcessResult with_report = velk(dir, {"--report", "--json", "C:"});
    const ProcessResult json_alone = velk(dir, {"C:", "--json"});
    const ProcessResult with_map = velk(dir, {"--json", "--map=map.svg", "C:"});
    EXPECT_EQ(json_alone.exit_status, 0);
    EXPECT_EQ(with_map.exit_status, 0);
    // Whole outputs are compared byte for byte, so neither the position of --json nor the writing
    // of a map may add or alter anything on standard output.
    EXPECT_EQ(json_alone.out, with_report.out);
    EXPECT_EQ(with_map.out, with_report.out);
    // Stops the test here on empty output, since front() on an empty string is undefined.
    ASSERT_FALSE(with_report.out.empty());
    EXPECT_EQ(with_report.out.front(), '{');
    EXPECT_NE(shell(dir, "grep -c '<svg' map.svg").out, "0\n");
}

struct QuietCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out_start;  // what standard output begins with; empty: nothing at all
    // Text that standard error must contain. An empty string is found in anything, so those cases
    // put no condition on it.
    std::string err_has;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class ReportJsonStdout : public ::testing::TestWithParam<QuietCase> {};

TEST_P(ReportJsonStdout, HoldsTheObjectOrWhatWasAskedForOrNothing) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(shell(dir, "mkfs.fat -C -F 12 img 1440 >/dev/null").exit_status, 0);
    const QuietCase& c = GetParam();
    const ProcessResult r = velk(dir, c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    // Empty needs its own branch: comparing a prefix of length 0 would pass whatever was printed,
    // and the error cases must leave standard output empty.
    if (c.out_start.empty()) {
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
    }
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportJsonStdout,
    ::testing::Values(QuietCase{"report", {"--json", "C:"}, 0, "{\"drive\":\"C:\",", ""},
                      QuietCase{"unreadable_drive", {"--json", "D:"}, 255, "", "Error"},
                      QuietCase{"parameter_error", {"--json", "--bogus", "C:"}, 255, "", "Error : Parameter error.\n"},
                      QuietCase{"help_still_shows_the_usage", {"--json", "--help"}, 0, "VELK.EXE", ""},
                      QuietCase{"version_still_shows_the_banner", {"--json", "--version"}, 0, "VELK.EXE", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
