// Every refusal says what to do: after the program's error line, one
// "velk: " line with the cause and a way out, and the way out is taken here
// to show that it works. The image is unchanged by every refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "e2e/e2e_support.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

// Each test here makes a volume with the real tools, has velk refuse it, then matches the one
// explanatory line that note_of takes from stderr against a pattern, a cause or a whole text.
// Where the note offers an option or shell commands, the test uses them as written, so the wording
// of the note is itself under test. set_entry1 prepares the bad FAT entry for both BadFatId tests.
std::string note_of(const RunResult& r) {
    const size_t at = r.err.find("velk: ");
    if (at == std::string::npos) return {};
    const size_t end = r.err.find('\n', at);
    // Without a final newline, end is npos and end + 1 wraps to 0, so this check fails as it does
    // when more text follows the note.
    EXPECT_EQ(end + 1, r.err.size()) << "the note is the last line:\n" << r.err;
    return r.err.substr(at, end - at);
}

// A floppy whose directory holds 150 long-named files: 450 entries and
// more, beyond the store that 24 KB of conventional memory leaves.
std::string crowded_floppy(TempDir& tmp) {
    const std::string image = tmp.file("crowded.img");
    must({"mkfs.fat", "-C", "-F", "12", "--invariant", image, "1440"});
    // The files need a subdirectory: a FAT12 root directory has a fixed size, 224 entries on a
    // 1.44 MB floppy, while a subdirectory grows by clusters.
    must({"mmd", "-i", image, "::/MANY"});
    const std::string src = tmp.file("src");
    must({"mkdir", src});
    std::vector<std::string> copy{"mcopy", "-i", image};
    for (int k = 0; k < 150; ++k) {
        // These names are 29 to 31 characters long. A long-name entry holds 13, so each file takes
        // three of them and a short entry: 150 files make 600 entries, well over the 450 checked
        // below.
        const std::string path = src + "/a rather long file name " + std::to_string(k) + ".txt";
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before mcopy reads it.
        std::ofstream(path) << k;
        copy.push_back(path);
    }
    copy.push_back("::/MANY/");
    must(copy);
    return image;
}

TEST(RefusalNotes, TooManyEntriesNamesTheStoreThatHoldsThem) {
    TempDir tmp;
    const std::string image = crowded_floppy(tmp);
    const std::vector<uint8_t> original = fixture::read_file(image);
    // The same small memory is kept for the runs that try the suggested options, so their success
    // comes from the option and not from a larger setting.
    const std::map<std::string, std::string> small{{"VELK_CONV_KB", "24"}};

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-a"}, {"--report"}}) {
        std::vector<std::string> argv{VELK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(image);
        RunResult r = run(argv, small);
        EXPECT_EQ(r.status, 255) << args[0];
        ASSERT_NE(r.err.find("Error : Can't get Dir or too many Files & Dir. \nvelk: "), std::string::npos) << r.err;
        std::smatch m;
        // The matches in m point into this string, so it must be a named variable that lives as
        // long as they are read.
        const std::string note = note_of(r);
        ASSERT_TRUE(std::regex_match(note, m,
                                     std::regex("velk: the directories hold ([0-9]+) entries \\(a long name takes two "
                                                "or more\\), and this run's store holds ([0-9]+): -xt([0-9]+) holds "
                                                "them \\(or -xp([0-9]+)\\)")))
            << note;
        const unsigned entries = std::stoul(m[1]), held = std::stoul(m[2]), kb = std::stoul(m[3]);
        EXPECT_GT(entries, 450u);
        EXPECT_LT(held, entries);
        EXPECT_EQ(fixture::read_file(image), original);
        // Both modes must give the same form of note, but the options it names are tried only
        // once, with -a.
        if (args[0] != "-a") continue;

        // The size named is the least that holds them: one KB less does not.
        RunResult less = run({VELK_BINARY, "-a", "-d", "-xt" + std::to_string(kb - 1), image}, small);
        EXPECT_EQ(less.status, 255);
        for (const std::string& way : {"-xt" + std::string(m[3]), "-xp" + std::string(m[4])}) {
            // These runs must leave the image as it was: the --report pass comes after them and
            // compares the same file with the original.
            RunResult ok = run({VELK_BINARY, "-a", "-d", way, image}, small);
            EXPECT_EQ(ok.status, 0) << way << "\n" << ok.err;
        }
    }
}

// One value for FAT entry 1 and what must follow from it. The cause is only a part of the note,
// searched for within it, so paths and commands that vary from run to run can stay out of the
// table.
struct FatIdCase {
    const char* name;
    const char* fat_kind;
    uint32_t entry1;
    const char* cause;
    bool fsck_mends;  // fsck.fat -a puts it right
};

class BadFatId : public ::testing::TestWithParam<FatIdCase> {};

// FAT entry 1 is set in every copy, as a system marking the volume would.
void set_entry1(std::vector<uint8_t>& v, const std::string& kind, uint32_t value) {
    // The vector must begin with the volume's boot sector, whose fields are little-endian. FAT32
    // keeps its sectors per FAT at offset 36, since the 16-bit field at 22 is zero there; three of
    // the four bytes are enough for volumes of this size.
    const uint32_t bps = v[11] | v[12] << 8, reserved = v[14] | v[15] << 8, fats = v[16],
                   per_fat = kind == "32" ? v[36] | v[37] << 8 | v[38] << 16 : v[22] | v[23] << 8;
    for (uint32_t k = 0; k < fats; ++k) {
        // FAT copies follow one another after the reserved sectors, so copy k begins at sector
        // reserved + k * per_fat.
        uint8_t* fat = v.data() + (reserved + k * per_fat) * bps;
        if (kind == "32") {
            for (int b = 0; b < 4; ++b) fat[4 + b] = static_cast<uint8_t>(value >> (8 * b));
        } else if (kind == "16") {
            fat[2] = static_cast<uint8_t>(value), fat[3] = static_cast<uint8_t>(value >> 8);
        } else {
            // A FAT12 entry 1 shares byte 1 with entry 0, whose upper four bits are the low nibble
            // and must be kept. For 0xFF0, a byte 1 of 0xFF becomes 0x0F and byte 2 becomes 0xFF.
            fat[1] = static_cast<uint8_t>((fat[1] & 0x0F) | (value & 0x0F) << 4);
            fat[2] = static_cast<uint8_t>(value >> 4);
        }
    }
}

TEST_P(BadFatId, SaysWhatTheEntryHoldsAndHowToSetIt) {
    const FatIdCase& c = GetParam();
    const std::string kind = c.fat_kind;
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    // FAT32 needs at least 65,525 clusters. 34000 KB are 68000 sectors, and at one sector per
    // cluster more than 66,000 clusters remain after the two FATs; larger clusters would fall
    // below the limit.
    if (kind == "32") must({"mkfs.fat", "-C", "-F", "32", "-s", "1", "--invariant", image, "34000"});
    else must({"mkfs.fat", "-C", "-F", c.fat_kind, "--invariant", image, kind == "16" ? "16384" : "1440"});
    const std::string file = tmp.file("a");
    std::ofstream(file) << "some data";
    must({"mcopy", "-i", image, file, "::/A.TXT"});
    // Read only after mcopy, because the whole image is written back below and an earlier reading
    // would lose the file.
    std::vector<uint8_t> bytes = fixture::read_file(image);
    set_entry1(bytes, kind, c.entry1);
    ASSERT_TRUE(fixture::write_file(image, bytes));

    RunResult r = run({VELK_BINARY, "-a", image});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nBad FAT ID.\n"), std::string::npos) << r.out;
    ASSERT_NE(r.err.find("Program abort.\nvelk: "), std::string::npos) << r.err;
    const std::string note = note_of(r);
    EXPECT_NE(note.find(c.cause), std::string::npos) << note;
    EXPECT_EQ(fixture::read_file(image), bytes);
    // The report gives the same way out.
    RunResult report = run({VELK_BINARY, "--report", image});
    // Skips the six characters of "velk: ", since the report prints the same words on stdout
    // without that prefix.
    EXPECT_NE(report.out.find(note.substr(6)), std::string::npos) << report.out;

    // The exit status is not checked, as fsck.fat returns nonzero when it has corrected something.
    // Whether it helped is judged by velk accepting the volume afterwards.
    RunResult fsck = run({"fsck.fat", "-a", image});
    const bool mended = run({VELK_BINARY, "-a", "-d", image}).status == 0;
    EXPECT_EQ(mended, c.fsck_mends) << fsck.out;
    if (c.fsck_mends) {
        EXPECT_NE(note.find("fsck.fat -a"), std::string::npos) << note;
        return;
    }
    // The commands the note gives, as given.
    const size_t colon = note.rfind(":");
    ASSERT_NE(colon, std::string::npos);
    const std::string commands = note.substr(colon + 1);
    ASSERT_NE(commands.find("dd of="), std::string::npos) << note;
    RunResult sh = run({"sh", "-c", commands});
    ASSERT_EQ(sh.status, 0) << commands << sh.err;
    // The commands must have set the entry for good: velk now works on the volume without -d, and
    // fsck.fat must find no errors in the result.
    EXPECT_EQ(run({VELK_BINARY, "-a", image}).status, 0);
    EXPECT_EQ(run({"fsck.fat", "-n", image}).status, 0);
}

// The cause follows from the bits that are clear: 0xFFFF less 0xBFFF is 0x4000, the disk error
// bit, while 0x8000 lacks that bit and the 0x3FFF ones below it. fsck.fat is expected to mend only
// the two cases where the unmount bit alone is clear, 0x7FFF and 0x07FFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Values, BadFatId,
    ::testing::Values(
        FatIdCase{"fat16_hard_error", "16", 0xBFFF,
                  "FAT entry 1 holds 0xBFFF, and velk needs 0xFFFF; bit 0x4000 clear: a disk error was met on it; "
                  "fsck.fat leaves these bits as they are",
                  false},
        FatIdCase{"fat16_both_flags_low_bits_clear", "16", 0x8000,
                  "FAT entry 1 holds 0x8000, and velk needs 0xFFFF; bit 0x4000 clear: a disk error was met on it; "
                  "bits 0x3FFF are not all set",
                  false},
        FatIdCase{"fat16_not_cleanly_unmounted", "16", 0x7FFF,
                  "FAT entry 1 holds 0x7FFF, and velk needs 0xFFFF; bit 0x8000 clear: the volume was not cleanly "
                  "unmounted: fsck.fat -a ",
                  true},
        FatIdCase{"fat12", "12", 0x0FF0, "FAT entry 1 holds 0xFF0, and velk needs 0xFFF: after checking the volume",
                  false},
        FatIdCase{"fat32_not_cleanly_unmounted", "32", 0x07FFFFFF,
                  "FAT entry 1 holds 0x07FFFFFF, and velk needs 0x0FFFFFFF; bit 0x08000000 clear: the volume was "
                  "not cleanly unmounted: fsck.fat -a ",
                  true},
        FatIdCase{"fat32_hard_error", "32", 0x0BFFFFFF,
                  "FAT entry 1 holds 0x0BFFFFFF, and velk needs 0x0FFFFFFF; bit 0x04000000 clear: a disk error was "
                  "met on it; fsck.fat leaves these bits as they are; after checking the volume",
                  false},
        FatIdCase{"fat32_low_bits_clear", "32", 0x0FFFF000,
                  "FAT entry 1 holds 0x0FFFF000, and velk needs 0x0FFFFFFF; bits 0x03FFFFF8 are not all set",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParamCase {
    const char* name;
    std::vector<std::string> args;  // "DIR" stands for a directory that exists
    // Written without the "velk: " prefix and the newline, which the test adds. "DIR" here is
    // replaced as well, at its first occurrence.
    std::string note;
};

class ParameterNotes : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParameterNotes, NameTheWordAndWhy) {
    TempDir tmp;
    const std::string image = tmp.file("v.img");
    must({"mkfs.fat", "-C", "-F", "12", "--invariant", image, "1440"});
    const std::vector<uint8_t> original = fixture::read_file(image);
    std::vector<std::string> argv{VELK_BINARY};
    // Only an argument that is exactly "DIR" is replaced, since the scratch path is not known when
    // the table is built.
    for (const std::string& a : GetParam().args) argv.push_back(a == "DIR" ? tmp.path() : a);
    RunResult r = run(argv, {{"VELK_DRIVE_C", image}});
    EXPECT_EQ(r.status, 255);
    std::string note = GetParam().note;
    if (const size_t at = note.find("DIR"); at != std::string::npos) note.replace(at, 3, tmp.path());
    // The whole of stderr is compared, so an extra line or a changed word fails the test.
    EXPECT_EQ(r.err, "Error : Parameter error.\nvelk: " + note + "\n");
    EXPECT_EQ(fixture::read_file(image), original);
}

// The name of each case becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Words, ParameterNotes,
    ::testing::Values(ParamCase{"no_such_file", {"-a", "nothere.img"}, "nothere.img: no such file"},
                      ParamCase{"no_such_absolute_path", {"-a", "/no/such/disk.img"},
                                "/no/such/disk.img: no such file"},
                      ParamCase{"directory", {"DIR"}, "DIR: a directory; name an image file or a block device"},
                      ParamCase{"misspelt_option", {"--reprot", "C:"}, "--reprot: no such option; did you mean --report?"},
                      ParamCase{"option_without_its_value", {"--map", "C:"}, "--map: the option is written --map=FILE.svg"},
                      ParamCase{"value_where_none_belongs", {"--json=yes", "C:"}, "--json=yes: the option is written --json"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::e2e

namespace velk::e2e {
namespace {

// A volume 1 MB into its file: the bytes named are the file's, and no
// fsck.fat command is given, since fsck.fat takes whole files only.
TEST(RefusalNotes, BadFatIdOfAVolumeInsideAFile) {
    TempDir tmp;
    const std::string image = tmp.file("disk.img");
    must({"truncate", "-s", "20M", image});
    // mkfs.fat counts the offset in 512-byte sectors: 2048 * 512 is 1048576, the byte offset used
    // below. The volume's 16 MB after the first 1 MB end within the 20 MB file.
    must({"mkfs.fat", "-F", "16", "--invariant", "--offset=2048", image, "16384"});
    std::vector<uint8_t> bytes = fixture::read_file(image);
    // set_entry1 reads the boot sector at index 0, so the volume is cut out, changed and copied
    // back to the same offset.
    std::vector<uint8_t> volume(bytes.begin() + 1048576, bytes.end());
    set_entry1(volume, "16", 0x7FFF);
    std::copy(volume.begin(), volume.end(), bytes.begin() + 1048576);
    ASSERT_TRUE(fixture::write_file(image, bytes));
    const std::string at = image + "@@1048576";

    RunResult r = run({VELK_BINARY, "-a", at});
    EXPECT_EQ(r.status, 255);
    const std::string note = note_of(r);
    // In a whole image file the same 0x7FFF brings the advice to run fsck.fat -a; here the note
    // must give commands that set the entry instead.
    EXPECT_EQ(note.find("fsck.fat"), std::string::npos) << note;
    EXPECT_EQ(fixture::read_file(image), bytes);
    const std::string commands = note.substr(note.rfind(':') + 1);
    ASSERT_EQ(run({"sh", "-c", commands}).status, 0) << commands;
    // Succeeds only if the commands wrote at the volume's place in the file: bytes counted from
    // the volume's start would miss its FAT by 1 MB.
    EXPECT_EQ(run({VELK_BINARY, "-a", at}).status, 0);
}

}  // namespace
}  // namespace velk::e2e
