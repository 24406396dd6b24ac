// A journal of a run cut short by a power failure, met by the built command
// with a volume its run could not have left: another volume with the same
// boot sector (mkfs.fat --invariant, same size, other files), the copy taken
// before the run, the cut volume with a file added or renamed by mtools (in
// the root, or inside a subdirectory, changing only that directory's
// sectors), and the same loop device with another image. Each is refused with a "velk: "
// line, 255, the volume and the journal byte for byte as they were; the cut
// volume itself is finished to the uninterrupted run's image, fsck clean.
// The same on FAT32 (mkfs.fat -F 32, mtools), whose write-back also
// re-points a moved root directory in the boot sector and its backup: a
// root pointed elsewhere or a changed backup boot sector is refused, a
// changed FSInfo (a hint) is finished; and a cut at every request of the
// write-back is finished to the uninterrupted image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include "e2e/fat32_samples.h"
#include "e2e/images.h"
#include "host_journal/journal.h"
#include "host_linux/host_journal_store.h"
#include "rehearsal/power_cut.h"
#include "support/scratch_dir.h"
#include "support/shell_lines.h"

namespace velk::e2e {
namespace {

using test::attach_loop;
using test::read_file;
using test::write_file;

const std::map<std::string, std::string> kMtools = {{"MTOOLS_SKIP_CHECK", "1"}};

// The newest record of the journal at `path`, when it is pending.
bool newest_record(const std::string& path, JournalRecord& out) {
    HostJournalStore store("");
    std::unique_ptr<Journal> j;
    std::string why;
    if (Journal::open(store, path, j, why) != Journal::Found::pending) return false;
    out = j->last();
    return true;
}

bool after_gathered_tables(const JournalRecord& r) {
    return r.vouches && r.metadata_written && r.key.phase == PHASE_BATCH && !r.writes_tables;
}
bool in_the_write_back(const JournalRecord& r) { return r.vouches && r.key.phase == PHASE_FINAL; }
bool before_the_tables(const JournalRecord& r) {
    return r.vouches && !r.metadata_written && r.key.phase == PHASE_BATCH && !r.writes_tables;
}

// What the volume is when velk is started again.
struct VolumeCase {
    const char* name;
    // The image at `image`, cut; `original` as it was before the run.
    std::function<void(const std::string& image, const std::vector<uint8_t>& original, TempDir& tmp)> make;
    // What the refusal must name, when the case says.
    const char* because = "";
    // A change the run could have met (a hint): finished, not refused.
    bool finished = false;
    // Refused once the finish has planned, so after the line that it begins.
    bool when_planned = false;
};

constexpr const char* kInADirectory = "(a directory) is not what its run left there";

std::string first_root_file(const std::string& image) {
    const RunResult r = run({"mdir", "-b", "-i", image, "::/"}, kMtools);
    std::string line = r.out.substr(0, r.out.find('\n'));
    return line;
}

// The first name mtools lists in the root renamed with mren; false when it
// lists none.
bool rename_first_root_file(const std::string& image) {
    const std::string name = first_root_file(image);
    if (name.empty()) return false;
    must({"env", "MTOOLS_SKIP_CHECK=1", "mren", "-i", image, name, "::/RENAMED.BIN"});
    return true;
}

// A file of the sample inside a subdirectory that mtools reads on the cut
// volume (a directory whose old place the run has already overwritten is
// not), as ::/DIR/NAME.
std::string a_subdirectory_file(const std::string& image) {
    const RunResult r = run({"mdir", "-/", "-b", "-i", image, "::/"}, kMtools);
    const std::regex sample(R"(::/[A-Z/]+/([TBSL][0-9]+\.DAT|ZERO\.TXT))");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, sample)) return line;
    return {};
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// `edit`, an mtools command, changes only sectors past the FAT copies and
// the root directory: those of the subdirectory it names.
void edit_a_subdirectory(const std::string& image, const std::vector<std::string>& edit) {
    const std::vector<uint8_t> before = read_file(image);
    std::vector<std::string> cmd{"env", "MTOOLS_SKIP_CHECK=1"};
    cmd.insert(cmd.end(), edit.begin(), edit.end());
    must(cmd);
    const std::vector<uint8_t> after = read_file(image);
    ASSERT_EQ(after.size(), before.size());
    const uint32_t data_start = geometry_of(before).data_start;
    size_t first_change = after.size();
    for (size_t k = 0; k < after.size(); ++k)
        if (after[k] != before[k]) {
            first_change = k;
            break;
        }
    ASSERT_LT(first_change, after.size()) << "the edit changed nothing";
    ASSERT_GE(first_change / 512, data_start) << "the edit changed the FAT or the root directory";
}

// Edits that both FAT kinds meet alike, listed in both tables.
const VolumeCase kTheCopyTakenBeforeTheRun{
    "the_copy_taken_before_the_run", [](const std::string& image, const std::vector<uint8_t>& original, TempDir&) {
        ASSERT_TRUE(write_file(image, original));
    }};
const VolumeCase kAFileAddedWithMcopy{
    "a_file_added_with_mcopy", [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
        const std::string added = tmp.path() + "/added.txt";
        ASSERT_TRUE(write_file(added, std::vector<uint8_t>(1500, 'a')));
        must({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image, added, "::/ADDED.TXT"});
    }};
const VolumeCase kARenameInASubdirectory{
    "a_rename_in_a_subdirectory",
    [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
        const std::string file = a_subdirectory_file(image);
        ASSERT_FALSE(file.empty()) << "no subdirectory readable";
        edit_a_subdirectory(image, {"mren", "-i", image, file, directory_of(file) + "/RENAMED.TXT"});
    },
    kInADirectory};
const VolumeCase kAFileCopiedIntoASubdirectory{
    "a_file_copied_into_a_subdirectory", [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
        const std::string added = tmp.path() + "/added.txt";
        ASSERT_TRUE(write_file(added, std::vector<uint8_t>(1500, 'a')));
        must({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image, added, "::/DOCS/ADDED.TXT"});
    }};

const VolumeCase kVolumes[] = {
    {"another_volume_with_the_same_boot_sector",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         ASSERT_TRUE(std::filesystem::remove(image));
         ASSERT_TRUE(make_image(Recipe::FAT16_512, image, tmp, 99));
     }},
    {"another_volume_carrying_the_runs_mark",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         const std::vector<uint8_t> cut = read_file(image);
         ASSERT_TRUE(std::filesystem::remove(image));
         ASSERT_TRUE(make_image(Recipe::FAT16_512, image, tmp, 99));
         std::vector<uint8_t> other = read_file(image);
         std::copy(cut.begin(), cut.begin() + 512, other.begin());
         ASSERT_TRUE(write_file(image, other));
     }},
    kTheCopyTakenBeforeTheRun,
    kAFileAddedWithMcopy,
    {"a_rename_with_mren",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         ASSERT_TRUE(rename_first_root_file(image));
     }},
    // Edits inside a subdirectory that change neither the FAT nor the root:
    // only the subdirectory's own sectors.
    kARenameInASubdirectory,
    {"an_attribute_set_in_a_subdirectory",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         const std::string file = a_subdirectory_file(image);
         ASSERT_FALSE(file.empty()) << "no subdirectory readable";
         edit_a_subdirectory(image, {"mattrib", "-i", image, "+r", file});
     },
     kInADirectory},
    {"an_empty_file_copied_into_a_subdirectory",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         const std::string file = a_subdirectory_file(image);
         ASSERT_FALSE(file.empty()) << "no subdirectory readable";
         const std::string added = tmp.path() + "/EMPTY.TXT";
         ASSERT_TRUE(write_file(added, {}));
         edit_a_subdirectory(image, {"mcopy", "-i", image, added, directory_of(file) + "/EMPTY.TXT"});
     },
     kInADirectory},
    {"the_second_fat_copy_changed",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         std::vector<uint8_t> bytes = read_file(image);
         // The last entry of FAT copy 2, which no file of the sample reaches.
         const uint32_t reserved = bytes[14] | (bytes[15] << 8), per_fat = bytes[22] | (bytes[23] << 8);
         bytes[size_t{reserved + 2 * per_fat} * 512 - 1] ^= 0x5A;
         ASSERT_TRUE(write_file(image, bytes));
     },
     "(a further copy of its FAT) is not what its run left there"},
    kAFileCopiedIntoASubdirectory,
};

// ---- FAT32 ------------------------------------------------------------------

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t sector_bytes(const std::vector<uint8_t>& b) { return b[11] | b[12] << 8; }
size_t backup_boot_at(const std::vector<uint8_t>& b) { return static_cast<size_t>(b[50] | b[51] << 8) * sector_bytes(b); }
size_t fsinfo_at(const std::vector<uint8_t>& b) { return static_cast<size_t>(b[48] | b[49] << 8) * sector_bytes(b); }
constexpr size_t kRootClusterAt = 44;

// `edit` applied to the image's bytes.
void change_bytes(const std::string& image, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> bytes = read_file(image);
    ASSERT_GE(bytes.size(), 64u * 1024);
    edit(bytes);
    ASSERT_TRUE(write_file(image, bytes));
}

const Fat32Recipe kCard{.name = "card"};

const VolumeCase kFat32Volumes[] = {
    {"another_volume_with_the_same_boot_sector",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         ASSERT_TRUE(std::filesystem::remove(image));
         ASSERT_TRUE(make_fat32_sample(kCard, image, tmp, 99));
     }},
    kTheCopyTakenBeforeTheRun,
    kAFileAddedWithMcopy,
    // The root directory is a chain in the data area: a rename there
    // changes one of its clusters. Cut in the write-back, the boot sector
    // may still name the root's old first cluster, which by then holds
    // another directory: the first name there is changed instead.
    {"a_rename_in_the_root",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         if (rename_first_root_file(image)) return;
         change_bytes(image, [](std::vector<uint8_t>& b) {
             const VolumeGeometry g = geometry_of(b);
             const size_t root = (g.data_start + size_t{le32_at(b, kRootClusterAt) - 2} * g.sectors_per_cluster) *
                                 sector_bytes(b);
             b[root + 1] ^= 0x01;
         });
     },
     kInADirectory},
    kARenameInASubdirectory,
    kAFileCopiedIntoASubdirectory,
    {"the_second_fat_copy_changed",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         change_bytes(image, [](std::vector<uint8_t>& b) {
             const uint32_t reserved = b[14] | b[15] << 8;
             b[(size_t{reserved} + 2 * size_t{le32_at(b, 36)}) * sector_bytes(b) - 1] ^= 0x5A;
         });
     },
     "(a further copy of its FAT) is not what its run left there"},
    // The boot sector naming a root the run never put there: a finish
    // would point it back and lose whatever it names. Once the write-back
    // may have begun, that is told when the finish has planned, after its
    // first line.
    {"the_root_pointed_elsewhere",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         change_bytes(image, [](std::vector<uint8_t>& b) {
             put_le32(b, kRootClusterAt, le32_at(b, kRootClusterAt) + 1000);
         });
     },
     "", false, true},
    {"a_byte_of_the_backup_boot_sector_changed",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         change_bytes(image, [](std::vector<uint8_t>& b) { b[backup_boot_at(b) + 3] ^= 0x20; });
     },
     "(its backup boot sector) is not what its run left there"},
    // FSInfo's figures are hints that any system may rewrite; the finish
    // sets them as the uninterrupted run does.
    {"the_fsinfo_figures_changed",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         change_bytes(image, [](std::vector<uint8_t>& b) {
             put_le32(b, fsinfo_at(b) + 488, 1234);
             put_le32(b, fsinfo_at(b) + 492, 0xFFFFFFFF);
         });
     },
     "", true},
};

// A volume the cuts are made on, with the edits met after the cut.
struct CutVolume {
    const char* name;
    std::function<bool(const std::string& image, TempDir& tmp)> make;
    bool fat32;
    std::span<const VolumeCase> edits;
};

const CutVolume kFat16{"fat16", [](const std::string& image, TempDir& tmp) {
                           return make_image(Recipe::FAT16_512, image, tmp);
                       },
                       false, kVolumes};
const CutVolume kFat32{"fat32", [](const std::string& image, TempDir& tmp) {
                           return make_fat32_sample(kCard, image, tmp);
                       },
                       true, kFat32Volumes};

// The boot sector of a FAT32 image names another root than `original` does.
bool root_repointed(const std::vector<uint8_t>& cut, const std::vector<uint8_t>& original) {
    return le32_at(cut, kRootClusterAt) != le32_at(original, kRootClusterAt);
}

struct CutCase {
    const char* name;
    std::vector<std::string> switches;
    std::function<bool(const JournalRecord&)> newest;
    // Small batches, so that on a small volume checkpoints gathered into one
    // are followed by others.
    bool small_batches;
    const CutVolume* volume = &kFat16;
    // What the cut image must show besides (null: nothing).
    std::function<bool(const std::vector<uint8_t>& cut, const std::vector<uint8_t>& original)> cut_shows = {};
    // Edits that cannot be made on this cut (mtools cannot read its tree).
    std::set<std::string> not_made = {};
};

// The image and its journal beside it, in a private directory, and velk
// run on them with the volume's settings.
class CutVolumeTest {
protected:
    void open_dir() {
        ASSERT_TRUE(tmp.ok());
        dir = std::filesystem::canonical(tmp.path()).string();
    }
    std::string image() const { return dir + "/disk.img"; }
    std::string journal() const { return dir + "/disk.img.velk-journal"; }
    RunResult velk_on(bool small_batches, std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), VELK_BINARY);
        if (small_batches) env["VELK_BATCH_CLUSTERS"] = "16";
        return run(args, env);
    }
    // The image as `args` leave it after a power cut at request `cut`, from
    // `original`; `seeded`: the unflushed writes torn as the cut's number
    // seeds it, else as seed 1 does.
    RunResult cut_at(bool small_batches, const std::vector<std::string>& args, const std::vector<uint8_t>& original,
                     long cut, bool seeded = false) {
        EXPECT_TRUE(write_file(image(), original));
        std::filesystem::remove(journal());
        const std::string setting = std::to_string(cut) + (seeded ? ":" + std::to_string(cut) : "");
        return velk_on(small_batches, args, {{"VELK_POWER_CUT", setting}});
    }
    TempDir tmp;
    std::string dir;
};

class AJournalMetByAVolumeItsRunCouldNotHaveLeft : public CutVolumeTest, public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override { open_dir(); }
    RunResult velk(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        return velk_on(GetParam().small_batches, std::move(args), std::move(env));
    }
    bool where_the_case_needs(const std::vector<uint8_t>& original) {
        const CutCase& c = GetParam();
        JournalRecord newest;
        return newest_record(journal(), newest) && c.newest(newest) &&
               (!c.cut_shows || c.cut_shows(read_file(image()), original));
    }
    // A power cut where the case says the newest record lies: a stride from
    // the start, then every request before the run's end.
    bool cut_where_needed(const std::vector<std::string>& args, const std::vector<uint8_t>& original) {
        long last = 0;
        for (long cut = 10; cut < 4000; cut += 7) {
            if (cut_at(GetParam().small_batches, args, original, cut).status != VELK_POWER_CUT_STATUS)
                break;  // the run ended before the cut
            last = cut;
            if (where_the_case_needs(original)) return true;
        }
        for (long cut = last + 6; cut > last - 60 && cut > 0; --cut)
            if (cut_at(GetParam().small_batches, args, original, cut).status == VELK_POWER_CUT_STATUS &&
                where_the_case_needs(original))
                return true;
        return false;
    }
};

TEST_P(AJournalMetByAVolumeItsRunCouldNotHaveLeft, IsRefusedAndTheCutVolumeFinished) {
    const CutCase& c = GetParam();
    ASSERT_TRUE(c.volume->make(image(), tmp));
    const std::vector<uint8_t> original = read_file(image());
    std::vector<std::string> args = c.switches;
    args.push_back(image());
    ASSERT_EQ(velk(args).status, 0);
    const std::vector<uint8_t> packed = read_file(image());

    ASSERT_TRUE(cut_where_needed(args, original)) << "no cut fell where the case needs it";
    const std::vector<uint8_t> cut = read_file(image()), pending = read_file(journal());

    for (const VolumeCase& v : c.volume->edits) {
        if (c.not_made.count(v.name)) continue;
        ASSERT_TRUE(write_file(image(), cut));
        if (!std::filesystem::exists(journal())) {
            ASSERT_TRUE(write_file(journal(), pending));
        }
        v.make(image(), original, tmp);
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> before = read_file(image());
        const RunResult r = velk(args);
        if (v.finished) {
            EXPECT_EQ(r.status, 0) << v.name << "\n" << r.err;
            EXPECT_NE(r.err.find("finishing the run that was cut short"), std::string::npos) << v.name << "\n" << r.err;
            EXPECT_TRUE(read_file(image()) == packed) << v.name;
            EXPECT_EQ(run({"fsck.fat", "-n", image()}).status, 0) << v.name;
            EXPECT_FALSE(std::filesystem::exists(journal())) << v.name;
            continue;
        }
        EXPECT_EQ(r.status, 255) << v.name << "\n" << r.err;
        EXPECT_NE(r.err.find("velk: the journal " + journal() + " belongs to another volume"), std::string::npos)
            << v.name << "\n" << r.err;
        EXPECT_NE(r.err.find(v.because), std::string::npos) << v.name << "\n" << r.err;
        if (!v.when_planned) {
            EXPECT_EQ(r.err.find("finishing the run"), std::string::npos) << v.name;
        }
        EXPECT_TRUE(read_file(image()) == before) << v.name << ": nothing written";
        EXPECT_TRUE(read_file(journal()) == pending) << v.name << ": the journal kept";
    }

    // The volume as the cut left it is finished, as the uninterrupted run left it.
    ASSERT_TRUE(write_file(image(), cut));
    if (!std::filesystem::exists(journal())) {
        ASSERT_TRUE(write_file(journal(), pending));
    }
    const RunResult r = velk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("finishing the run that was cut short"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(image()) == packed);
    EXPECT_EQ(run({"fsck.fat", "-n", image()}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

INSTANTIATE_TEST_SUITE_P(Cuts, AJournalMetByAVolumeItsRunCouldNotHaveLeft,
                         ::testing::Values(CutCase{"before_the_tables_are_written", {"-a"}, before_the_tables, true},
                                           CutCase{"after_gathered_checkpoints", {"-a", "-s"}, after_gathered_tables, true},
                                           CutCase{"after_checkpoints_every_ten", {"-a", "-s10"},
                                                   after_gathered_tables, true},
                                           CutCase{"in_the_write_back", {"-a"}, in_the_write_back, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// EMPTY placed first takes the root's cluster: the root moves, and the
// write-back re-points the boot sector and its backup.
INSTANTIATE_TEST_SUITE_P(
    Fat32Cuts, AJournalMetByAVolumeItsRunCouldNotHaveLeft,
    ::testing::Values(CutCase{"before_the_tables_are_written", {"-a"}, before_the_tables, true, &kFat32},
                      CutCase{"after_gathered_checkpoints", {"-a", "-s"}, after_gathered_tables, true, &kFat32},
                      CutCase{"after_checkpoints_every_ten", {"-a", "-s10"}, after_gathered_tables, true, &kFat32},
                      CutCase{"in_the_write_back", {"-a"}, in_the_write_back, false, &kFat32},
                      CutCase{"in_the_write_back_before_the_root_is_repointed", {"-a", "-pEMPTY."},
                              in_the_write_back, false, &kFat32,
                              [](const auto& cut, const auto& original) { return !root_repointed(cut, original); },
                              // The boot sector names the root's old place, which
                              // holds EMPTY by then: mtools finds no subdirectory.
                              {"a_rename_in_a_subdirectory", "a_file_copied_into_a_subdirectory"}},
                      CutCase{"in_the_write_back_after_the_root_was_repointed", {"-a", "-pEMPTY."},
                              in_the_write_back, false, &kFat32, root_repointed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every request of the write-back ------------------------------------------

struct WriteBackCase {
    const char* name;
    const CutVolume* volume;
    std::vector<std::string> switches;
};

// What of the write-back a cut FAT32 image holds, against the packed one:
// FAT copy 1, FSInfo, the root cluster in the boot sector and in its backup.
std::string write_back_state(const std::vector<uint8_t>& cut, const std::vector<uint8_t>& packed) {
    const size_t bps = sector_bytes(packed), fat = static_cast<size_t>(packed[14] | packed[15] << 8) * bps;
    const size_t fat_bytes = size_t{le32_at(packed, 36)} * bps;
    const bool fat_done = std::equal(cut.begin() + fat, cut.begin() + fat + fat_bytes, packed.begin() + fat);
    const bool fsinfo_done = std::equal(cut.begin() + fsinfo_at(packed), cut.begin() + fsinfo_at(packed) + bps,
                                        packed.begin() + fsinfo_at(packed));
    const uint32_t root = le32_at(packed, kRootClusterAt);
    return std::string("fat ") + (fat_done ? "new" : "old") + ", fsinfo " + (fsinfo_done ? "new" : "old") +
           ", boot " + (le32_at(cut, kRootClusterAt) == root ? "new" : "old") + ", backup " +
           (le32_at(cut, backup_boot_at(packed) + kRootClusterAt) == root ? "new" : "old");
}

class ACutInTheWriteBack : public CutVolumeTest, public ::testing::TestWithParam<WriteBackCase> {
protected:
    void SetUp() override { open_dir(); }
    bool cuts(const std::vector<std::string>& args, const std::vector<uint8_t>& original, long n) {
        return cut_at(false, args, original, n, true).status == VELK_POWER_CUT_STATUS;
    }
    // The run's last request at which the power still fails.
    long requests_of_a_run(const std::vector<std::string>& args, const std::vector<uint8_t>& original) {
        long cutting = 1, runs_out = 2;
        while (cuts(args, original, runs_out)) {
            cutting = runs_out;
            runs_out *= 2;
        }
        while (runs_out - cutting > 1) {
            const long mid = cutting + (runs_out - cutting) / 2;
            (cuts(args, original, mid) ? cutting : runs_out) = mid;
        }
        return cutting;
    }
};

TEST_P(ACutInTheWriteBack, AtEveryRequestIsFinishedToTheUninterruptedImage) {
    const WriteBackCase& c = GetParam();
    ASSERT_TRUE(c.volume->make(image(), tmp));
    const std::vector<uint8_t> original = read_file(image());
    std::vector<std::string> args = c.switches;
    args.push_back(image());
    ASSERT_EQ(velk_on(false, args).status, 0);
    const std::vector<uint8_t> packed = read_file(image());
    const bool fat32 = c.volume->fat32;
    if (fat32) {
        ASSERT_TRUE(root_repointed(packed, original)) << "the root must move";
    }

    // From the run's last request back to the first of its write-back.
    std::set<std::string> states;
    int finished = 0;
    for (long n = requests_of_a_run(args, original); n > 0; --n) {
        ASSERT_TRUE(cuts(args, original, n)) << n;
        JournalRecord newest;
        if (newest_record(journal(), newest) && newest.key.phase != PHASE_FINAL && newest.key.phase != PHASE_COMPLETE)
            break;
        const std::vector<uint8_t> cut = read_file(image());
        if (fat32) states.insert(write_back_state(cut, packed));
        const RunResult r = velk_on(false, args);
        ASSERT_EQ(r.status, 0) << "cut at request " << n << "\n" << r.err;
        ASSERT_TRUE(read_file(image()) == packed) << "cut at request " << n;
        ASSERT_EQ(run({"fsck.fat", "-n", image()}).status, 0) << "cut at request " << n;
        ASSERT_FALSE(std::filesystem::exists(journal())) << "cut at request " << n;
        ++finished;
    }
    EXPECT_GT(finished, 3);
    if (!fat32) return;
    std::string seen;
    for (const std::string& s : states) seen += s + "\n";
    // The cuts fall between every two of the write-back's writes: before the
    // FAT, between the FAT and FSInfo, before and after the root's
    // re-pointing in the boot sector and in its backup.
    for (const char* state : {"fat old, fsinfo old, boot old, backup old", "fat new, fsinfo old, boot old, backup old",
                              "fat new, fsinfo new, boot old, backup old", "fat new, fsinfo new, boot new, backup new"})
        EXPECT_TRUE(states.count(state)) << state << " not among\n" << seen;
}

INSTANTIATE_TEST_SUITE_P(Volumes, ACutInTheWriteBack,
                         ::testing::Values(WriteBackCase{"fat16", &kFat16, {"-a"}},
                                           WriteBackCase{"fat32_root_moved", &kFat32, {"-a", "-pEMPTY."}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loop device keeps its journal in the state directory under the device's
// name; another image attached to the same device later meets that journal.
// Detaches the loop device at the end of the test, whatever ends it.
struct AttachedLoop {
    std::string device;
    ~AttachedLoop() { detach(); }
    void detach() {
        if (!device.empty()) test::run_quiet("losetup -d " + device);
        device.clear();
    }
};

TEST(AJournalOfALoopDevice, IsNotAppliedToAnotherImageAttachedToIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string dir = std::filesystem::canonical(tmp.path()).string();
    const std::string image = dir + "/disk.img", other = dir + "/other.img";
    ASSERT_TRUE(make_image(Recipe::FAT16_512, image, tmp));
    ASSERT_TRUE(make_image(Recipe::FAT16_512, other, tmp, 99));
    const std::vector<uint8_t> original = read_file(image), other_bytes = read_file(other);
    ASSERT_EQ(::mkdir((dir + "/home").c_str(), 0755), 0);
    const std::map<std::string, std::string> home = {{"HOME", dir + "/home"}, {"VELK_BATCH_CLUSTERS", "16"}};
    const std::string states = dir + "/home/.local/state/velk";

    const test::LoopDevicesHeld loop_devices;
    AttachedLoop attached{attach_loop(image)};
    const std::string loop = attached.device;
    if (loop.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here";
    bool pending = false;
    for (int cut = 40; cut < 2000 && !pending; cut += 37) {
        ASSERT_TRUE(write_file(image, original));
        std::filesystem::remove_all(states);
        std::map<std::string, std::string> env = home;
        env["VELK_POWER_CUT"] = std::to_string(cut);
        const RunResult r = run({VELK_BINARY, "-a", loop}, env);
        pending = r.status == VELK_POWER_CUT_STATUS && read_file(image) != original;
    }
    attached.detach();
    ASSERT_TRUE(pending) << "no cut left a pending journal";
    const std::vector<uint8_t> cut = read_file(image);
    std::map<std::string, std::vector<uint8_t>> journals = read_tree(states);

    // The same device, another image of the same size and boot sector.
    attached.device = attach_loop(other, loop);
    ASSERT_EQ(attached.device, loop);
    const RunResult refused = run({VELK_BINARY, "-a", loop}, home);
    attached.detach();
    EXPECT_EQ(refused.status, 255) << refused.err;
    EXPECT_NE(refused.err.find("belongs to another volume"), std::string::npos) << refused.err;
    // By the name the device gives as well as by the contents: the file
    // behind it then and now.
    EXPECT_NE(refused.err.find("backed by " + image), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("is the device with backed by " + other), std::string::npos) << refused.err;
    EXPECT_TRUE(read_file(other) == other_bytes) << "nothing written";
    EXPECT_TRUE(read_tree(states) == journals) << "the journal kept";

    // Its own image, attached again, is finished.
    attached.device = attach_loop(image, loop);
    ASSERT_EQ(attached.device, loop);
    const RunResult finished = run({VELK_BINARY, "-a", loop}, home);
    attached.detach();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.err.find("finishing the run that was cut short"), std::string::npos) << finished.err;
    EXPECT_EQ(run({"fsck.fat", "-n", image}).status, 0);
    EXPECT_NE(read_file(image), cut);
}

}  // namespace
}  // namespace velk::e2e
