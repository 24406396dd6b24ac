// A journal of a run cut short by a power failure, met by the built command
// with a volume its run could not have left: another volume with the same
// boot sector (mkfs.fat --invariant, same size, other files), the copy taken
// before the run, the cut volume with a file added or renamed by mtools (in
// the root, or inside a subdirectory, changing only that directory's
// sectors), and the same loop device with another image. Each is refused with a "velk: "
// line, 255, the volume and the journal byte for byte as they were; the cut
// volume itself is finished to the uninterrupted run's image, fsck clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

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

struct CutCase {
    const char* name;
    std::vector<std::string> switches;
    std::function<bool(const JournalRecord&)> newest;
    // Small batches, so that on a small volume checkpoints gathered into one
    // are followed by others.
    bool small_batches;
};

// What the volume is when velk is started again.
struct VolumeCase {
    const char* name;
    // The image at `image`, cut; `original` as it was before the run.
    std::function<void(const std::string& image, const std::vector<uint8_t>& original, TempDir& tmp)> make;
    // What the refusal must name, when the case says.
    const char* because = "";
};

constexpr const char* kInADirectory = "(a directory) is not what its run left there";

std::string first_root_file(const std::string& image) {
    const RunResult r = run({"mdir", "-b", "-i", image, "::/"}, kMtools);
    std::string line = r.out.substr(0, r.out.find('\n'));
    return line;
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
    {"the_copy_taken_before_the_run",
     [](const std::string& image, const std::vector<uint8_t>& original, TempDir&) {
         ASSERT_TRUE(write_file(image, original));
     }},
    {"a_file_added_with_mcopy",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         const std::string added = tmp.path() + "/added.txt";
         ASSERT_TRUE(write_file(added, std::vector<uint8_t>(1500, 'a')));
         must({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image, added, "::/ADDED.TXT"});
     }},
    {"a_rename_with_mren",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         const std::string name = first_root_file(image);
         ASSERT_FALSE(name.empty());
         must({"env", "MTOOLS_SKIP_CHECK=1", "mren", "-i", image, name, "::/RENAMED.BIN"});
     }},
    // Edits inside a subdirectory that change neither the FAT nor the root:
    // only the subdirectory's own sectors.
    {"a_rename_in_a_subdirectory",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir&) {
         const std::string file = a_subdirectory_file(image);
         ASSERT_FALSE(file.empty()) << "no subdirectory readable";
         edit_a_subdirectory(image, {"mren", "-i", image, file, directory_of(file) + "/RENAMED.TXT"});
     },
     kInADirectory},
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
    {"a_file_copied_into_a_subdirectory",
     [](const std::string& image, const std::vector<uint8_t>&, TempDir& tmp) {
         const std::string added = tmp.path() + "/added.txt";
         ASSERT_TRUE(write_file(added, std::vector<uint8_t>(1500, 'a')));
         must({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-i", image, added, "::/DOCS/ADDED.TXT"});
     }},
};

class AJournalMetByAVolumeItsRunCouldNotHaveLeft : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = std::filesystem::canonical(tmp.path()).string();
    }
    std::string image() const { return dir + "/disk.img"; }
    std::string journal() const { return dir + "/disk.img.velk-journal"; }
    RunResult velk(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), VELK_BINARY);
        if (GetParam().small_batches) env["VELK_BATCH_CLUSTERS"] = "16";
        return run(args, env);
    }
    TempDir tmp;
    std::string dir;
};

TEST_P(AJournalMetByAVolumeItsRunCouldNotHaveLeft, IsRefusedAndTheCutVolumeFinished) {
    const CutCase& c = GetParam();
    ASSERT_TRUE(make_image(Recipe::FAT16_512, image(), tmp));
    const std::vector<uint8_t> original = read_file(image());
    std::vector<std::string> args = c.switches;
    args.push_back(image());
    ASSERT_EQ(velk(args).status, 0);
    const std::vector<uint8_t> packed = read_file(image());

    // A power cut where the case says the newest record lies.
    bool found = false;
    for (int cut = 10; cut < 2000 && !found; cut += 7) {
        ASSERT_TRUE(write_file(image(), original));
        std::filesystem::remove(journal());
        const RunResult r = velk(args, {{"VELK_POWER_CUT", std::to_string(cut)}});
        if (r.status != VELK_POWER_CUT_STATUS) break;  // the run ended before the cut
        JournalRecord newest;
        found = newest_record(journal(), newest) && c.newest(newest);
    }
    ASSERT_TRUE(found) << "no cut fell where the case needs it";
    const std::vector<uint8_t> cut = read_file(image()), pending = read_file(journal());

    for (const VolumeCase& v : kVolumes) {
        ASSERT_TRUE(write_file(image(), cut));
        v.make(image(), original, tmp);
        if (HasFatalFailure()) return;
        const std::vector<uint8_t> before = read_file(image());
        const RunResult r = velk(args);
        EXPECT_EQ(r.status, 255) << v.name << "\n" << r.err;
        EXPECT_NE(r.err.find("velk: the journal " + journal() + " belongs to another volume"), std::string::npos)
            << v.name << "\n" << r.err;
        EXPECT_NE(r.err.find(v.because), std::string::npos) << v.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("finishing the run"), std::string::npos) << v.name;
        EXPECT_TRUE(read_file(image()) == before) << v.name << ": nothing written";
        EXPECT_TRUE(read_file(journal()) == pending) << v.name << ": the journal kept";
    }

    // The volume as the cut left it is finished, as the uninterrupted run left it.
    ASSERT_TRUE(write_file(image(), cut));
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
