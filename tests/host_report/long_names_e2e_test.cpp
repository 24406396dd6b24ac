// Long names in the report, on volumes whose names were written by real
// tools: mtools (mcopy with UTF-8 names: CJK, Greek, accents, in nested
// directories) and, where the host can mount it, the Linux vfat driver.
// The text report shows the long paths; the JSON, which Python's json
// module reads, shows the same paths with the 8.3 path beside each one that
// has a long name, and mtools reads the same file under both. Stale slots
// (a short entry renamed by a tool that knows no long names) attach no name,
// and a short name's byte that is not ASCII is a "\u00XX" code point in the
// JSON and a '?' in the text.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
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
    return velk::test::shell_in(dir, command, "C.UTF-8");
}

ProcessResult velk(const TempDir& dir, const std::vector<std::string>& args) {
    return velk::test::velk_on_img(dir, args);
}

// Each name is copied into a hole left by a smaller file, so it has two
// extents and the report lists it among the most fragmented.
const std::vector<std::string> kNames = {
    "日本語のファイル名.txt",
    "Ελληνικά/Αρχείο κειμένου.doc",
    "café crème brûlée.txt",
    "Ελληνικά/深い/naïve résumé.pdf",
    "PLAIN.TXT",
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string mtools_recipe() {
    std::string script = "mkfs.fat -C -F 12 img 1440 >/dev/null && mmd -i img ::Ελληνικά ::Ελληνικά/深い";
    for (size_t i = 0; i < kNames.size(); ++i) {
        const std::string n = std::to_string(i);
        script += " && head -c 3000 /dev/zero >f && mcopy -i img f ::F" + n + " && mcopy -i img f ::G" + n +
                  " && mdel -i img ::F" + n + " && head -c 9000 /dev/zero | tr '\\0' " + quoted(n) +
                  " >p && mcopy -i img p " + quoted("::" + kNames[i]);
    }
    return script;
}

// The text report's most-fragmented lines as (path, extents).
std::vector<std::pair<std::string, int>> text_list(const std::string& report) {
    std::vector<std::pair<std::string, int>> rows;
    std::istringstream in(report.substr(report.find("most fragmented files")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        const size_t digits = line.find_first_not_of(' ');
        const size_t gap = line.find("  ", digits);
        rows.emplace_back(line.substr(gap + 2), std::stoi(line.substr(digits, gap - digits)));
    }
    return rows;
}

// The JSON's most_fragmented as lines "extents<TAB>path<TAB>short_path",
// as Python's json module reads them (short_path "-" when absent). A short
// name's byte is the code point of the same number, so Latin-1 gives the
// bytes back; they are shown in mtools' code page (850) for it to read.
std::vector<std::string> json_list(const TempDir& dir) {
    ProcessResult r = shell(dir, "VELK_DRIVE_C=img " + std::string(VELK_BINARY) +
                                     " --report --json C: | python3 -c 'import json, sys\n"
                                     "for f in json.load(sys.stdin)[\"most_fragmented\"]:\n"
                                     "    print(\"%d\\t%s\\t%s\" % (f[\"extents\"], f[\"path\"], "
                                     "f.get(\"short_path\", \"-\").encode(\"latin-1\").decode(\"cp850\")))'");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> rows;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

// The text and the JSON name the same files; each long path and its 8.3
// path read back the same bytes through mtools.
void expect_names_agree(const TempDir& dir, const std::vector<std::string>& expected_long) {
    const ProcessResult text = velk(dir, {"--report", "C:"});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const auto rows = text_list(text.out);
    const auto json = json_list(dir);
    ASSERT_EQ(rows.size(), json.size()) << text.out;
    std::vector<std::string> shown;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& j = json[i];
        const size_t t1 = j.find('\t'), t2 = j.find('\t', t1 + 1);
        const std::string path = j.substr(t1 + 1, t2 - t1 - 1), short_path = j.substr(t2 + 1);
        EXPECT_EQ(rows[i].first, path);
        EXPECT_EQ(std::to_string(rows[i].second), j.substr(0, t1));
        shown.push_back(path);
        if (short_path == "-") continue;
        EXPECT_NE(short_path, path);
        ProcessResult same = shell(dir, "mtype -i img " + quoted("::" + path) + " >a && mtype -i img " +
                                            quoted("::" + short_path) + " >b && cmp -s a b");
        EXPECT_EQ(same.exit_status, 0) << path << " and " << short_path << " are not one file";
    }
    for (const std::string& name : expected_long)
        EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name << " not shown\n" << text.out;
}

TEST(LongNamesReport, NamesWrittenByMtools) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ProcessResult made = shell(dir, mtools_recipe());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    expect_names_agree(dir, kNames);
    // A path of 8.3 names alone has no short_path beside it.
    const ProcessResult j = velk(dir, {"--report", "--json", "C:"});
    EXPECT_NE(j.out.find("{\"path\":\"PLAIN.TXT\",\"extents\":2}"), std::string::npos) << j.out;
}

// Byte patches of the image, as Python finds the short entries.
ProcessResult patch(const TempDir& dir, const std::string& find, const std::string& replace) {
    return shell(dir, "python3 -c 'import sys\nd = bytearray(open(\"img\", \"rb\").read())\n"
                      "at = d.find(bytes.fromhex(sys.argv[1]))\nassert at >= 0\n"
                      "new = bytes.fromhex(sys.argv[2])\nd[at:at + len(new)] = new\n"
                      "open(\"img\", \"wb\").write(d)' " +
                          find + " " + replace);
}

TEST(LongNamesReport, StaleSlotsAttachNoNameAndShortBytesFollowTheJsonRule) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ProcessResult made = shell(dir, mtools_recipe());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    // "______~1TXT" renamed to "X_____~1TXT" behind its slots' back, and
    // "PLAIN   TXT" to "PL\x82IN   TXT".
    ASSERT_EQ(patch(dir, "5f5f5f5f5f5f7e31545854", "58").exit_status, 0);
    ASSERT_EQ(patch(dir, "504c41494e202020545854", "504c82").exit_status, 0);
    const ProcessResult text = velk(dir, {"--report", "C:"});
    EXPECT_NE(text.out.find("  X_____~1.TXT\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("日本語"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  PL?IN.TXT\n"), std::string::npos) << text.out;
    const ProcessResult json = velk(dir, {"--report", "--json", "C:"});
    EXPECT_NE(json.out.find("{\"path\":\"X_____~1.TXT\",\"extents\":2}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("{\"path\":\"PL\\u0082IN.TXT\",\"extents\":2}"), std::string::npos) << json.out;
    // Still the other long names.
    EXPECT_NE(json.out.find("café crème brûlée.txt"), std::string::npos);
}

// The Linux vfat driver's names: the image mounted with -o utf8, the files
// written through it in the same holes-first order.
class VfatMount {
public:
    VfatMount(const TempDir& dir) : dir_(dir) {
        if (shell(dir, "mkfs.fat -C -F 12 img 1440 >/dev/null && mkdir mnt").exit_status != 0) return;
        ProcessResult r = shell(dir, "mount -t vfat -o loop,utf8 img mnt");
        mounted_ = r.exit_status == 0;
        why_ = r.err;
    }
    ~VfatMount() { unmount(); }
    bool unmount() {
        if (mounted_ && shell(dir_, "umount mnt").exit_status == 0) mounted_ = false;
        return !mounted_;
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    const TempDir& dir_;
    bool mounted_ = false;
    std::string why_;
};

TEST(LongNamesReport, NamesWrittenByTheLinuxVfatDriver) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    VfatMount m(dir);
    if (!m.mounted()) GTEST_SKIP() << "cannot mount a vfat loop image here: " << m.why();
    std::string script = "mkdir -p mnt/Ελληνικά/深い";
    for (size_t i = 0; i < kNames.size(); ++i) {
        const std::string n = std::to_string(i);
        script += " && head -c 3000 /dev/zero >mnt/F" + n + " && head -c 3000 /dev/zero >mnt/G" + n +
                  " && sync && rm mnt/F" + n + " && sync && head -c 9000 /dev/zero | tr '\\0' " + quoted(n) +
                  " >" + quoted("mnt/" + kNames[i]) + " && sync";
    }
    ProcessResult made = shell(dir, script);
    ASSERT_TRUE(m.unmount());
    ASSERT_EQ(made.exit_status, 0) << made.err;
    expect_names_agree(dir, kNames);
}

}  // namespace
