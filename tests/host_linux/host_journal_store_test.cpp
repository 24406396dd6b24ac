/*
 * Checks how journal files are created, opened, measured, held and removed on a real file system,
 * and what is refused at a journal's path. The plain tests share a fixture with a fresh scratch
 * directory and a store whose state directory does not exist yet. The parameterized test plants
 * one kind of object at the path, takes a snapshot of it and of a neighbouring file, tries each
 * store operation and compares the snapshots. Failures are told apart by the reason text in `why`,
 * so the tests check it along with the null result.
 */
#include "host_linux/host_journal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Returns 0 when nothing can be found at the path, and the tests use that as "does not exist". The
// mask 07777 keeps the set-id and sticky bits, so an unwanted one would fail a comparison with
// 0600.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class HostJournalStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    ScratchDir dir;
    // Initialized from `dir`, so it has to stay declared after it: members are built in the order
    // of their declaration.
    HostJournalStore store{dir.file("state/velk")};
    std::string why;
};

TEST_F(HostJournalStoreTest, CreatedFileIsPrivateAndReadsBackWhatWasWritten) {
    const std::string path = dir.file("disk.img.velk-journal");
    std::unique_ptr<JournalFile> f = store.create(path, why);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(f->size(), 0u);
    const std::string record = "a record";
    // The file is still empty, so this leaves a gap of 4096 bytes in front of the record. With its
    // 8 bytes the size becomes 4104.
    ASSERT_TRUE(f->write(4096, record.data(), record.size()));
    EXPECT_EQ(f->size(), 4096u + record.size()) << "a write past the end extends the file";
    ASSERT_TRUE(f->flush());
    std::string back(record.size(), '\0');
    ASSERT_TRUE(f->read(4096, back.data(), back.size()));
    EXPECT_EQ(back, record);
    // Eight bytes from 4097 would end at 4105, one past the end at 4104. The partial read counts
    // as a failure.
    EXPECT_FALSE(f->read(4097, back.data(), back.size())) << "a read past the end is incomplete";
    ASSERT_TRUE(f->truncate(10));
    EXPECT_EQ(f->size(), 10u);
    f.reset();
    EXPECT_EQ(read_file(path).size(), 10u);
}

TEST_F(HostJournalStoreTest, CreateNeverReplacesWhatIsThereAndLeavesNoTemporaryFile) {
    const std::string path = dir.file("old.velk-journal");
    // Differs from the three bytes offered below in length and in value, so either a truncation or
    // an overwrite would show.
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(3000, 7)));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(store.create(path, {1, 2, 3}, why), nullptr);
    EXPECT_EQ(why, "File exists");
    EXPECT_EQ(read_file(path), std::vector<uint8_t>(3000, 7));
    EXPECT_EQ(mode_of(path), 0644u) << "not made private behind the user's back";

    const std::string fresh = dir.file("new.velk-journal");
    // This mask takes away the owner's write bit as well: 0600 & ~0277 is 0400. A file that got
    // its mode from the creating call alone would fail the check for 0600 below.
    const mode_t old_mask = ::umask(0277);
    std::unique_ptr<JournalFile> f = store.create(fresh, {1, 2, 3}, why);
    ::umask(old_mask);
    ASSERT_NE(f, nullptr) << why;
    // The test has written nothing through `f`; the bytes come from create() alone.
    EXPECT_EQ(read_file(fresh), (std::vector<uint8_t>{1, 2, 3})) << "named with its first bytes in it";
    EXPECT_EQ(mode_of(fresh), 0600u) << "whatever the umask";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new.velk-journal", "old.velk-journal"}));
}

// What may stand at a journal's path without being a file of the user's own:
// each is named, and never opened for the journal, written, truncated,
// chmodded or removed.
struct PlantedRow {
    // Names the test case and also selects what plant() makes, so the two must be spelled alike.
    const char* name;
    const char* why;  // what untrusted() says, in part
    bool needs_root;
};

// One case for each kind of object. The store gets a state directory that is never made, because
// the journal path used here lies directly in the scratch directory.
class PlantedAtTheJournalPath : public ::testing::TestWithParam<PlantedRow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // A skip in SetUp() keeps the test body from running, so plant() never tries a chown that
        // would fail.
        if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    }
    // Plants the row's kind at `path`; `target` is a file of the user's own
    // that a link may name.
    void plant(const std::string& path, const std::string& target) {
        const std::string kind = GetParam().name;
        if (kind == "symlink") ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        else if (kind == "dangling_symlink") ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), path.c_str()), 0);
        else if (kind == "fifo") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (kind == "directory") ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else if (kind == "hard_link") ASSERT_EQ(::link(target.c_str(), path.c_str()), 0);
        else {
            // The kinds left over are regular files with one name. Each has a single thing wrong
            // with it: a write bit for the group (0620), one for others (0602), or, with mode
            // 0600, the owner.
            ASSERT_TRUE(write_file(path, std::vector<uint8_t>(100, 9)));
            ASSERT_EQ(::chmod(path.c_str(), kind == "group_writable" ? 0620 : kind == "world_writable" ? 0602 : 0600),
                      0);
            if (kind == "other_owner") {
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            }
        }
    }
    ScratchDir dir;
    HostJournalStore store{dir.file("state/velk")};
};

// What must not change about an object, compared field by field. `mode` holds the file type too,
// so a link replaced by a regular file would differ.
struct Status {
    bool there = false;
    mode_t mode = 0;
    uid_t uid = 0;
    nlink_t links = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Status&) const = default;
};
// Looks at the path itself without following a link. A missing path gives the default value with
// `there` false.
Status status_of(const std::string& path) {
    Status s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.there = true;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    s.links = st.st_nlink;
    // Content is read from regular files only; opening a FIFO for reading would block here, as it
    // has no writer.
    if (S_ISREG(st.st_mode)) s.bytes = read_file(path);
    return s;
}

TEST_P(PlantedAtTheJournalPath, IsNamedAndNeverOpenedChangedOrRemoved) {
    const std::string target = dir.file("precious");
    ASSERT_TRUE(write_file(target, std::vector<uint8_t>(4096, 0x5A)));
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::string path = dir.file("disk.img.velk-journal");
    plant(path, target);
    // A failed ASSERT in plant() returns from plant() only, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // Taken after planting, because a hard link raises the target's own link count from 1 to 2.
    const Status path_before = status_of(path), target_before = status_of(target);

    EXPECT_NE(store.untrusted(path).find(GetParam().why), std::string::npos) << store.untrusted(path);
    std::string why;
    // A plain open of a FIFO for reading waits for a writer, so a blocking open would hang this
    // row instead of failing it.
    EXPECT_EQ(store.open_existing(path, why), nullptr) << "opened without blocking, and refused";
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    // With the dangling link, a create that followed it would make a new file at the far end.
    EXPECT_EQ(store.create(path, {1, 2, 3}, why), nullptr);
    EXPECT_FALSE(store.remove(path)) << "only a file of the user's own is removed";

    EXPECT_EQ(status_of(path), path_before);
    EXPECT_EQ(status_of(target), target_before);
}

// The hard link row expects "2 names": the target's own and the planted one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedAtTheJournalPath,
    ::testing::Values(PlantedRow{"symlink", "a symbolic link", false},
                      PlantedRow{"dangling_symlink", "a symbolic link", false}, PlantedRow{"fifo", "a FIFO", false},
                      PlantedRow{"directory", "a directory", false},
                      PlantedRow{"hard_link", "a file with 2 names (hard links)", false},
                      PlantedRow{"group_writable", "writable by its group or by others", false},
                      PlantedRow{"world_writable", "writable by its group or by others", false},
                      PlantedRow{"other_owner", "owned by user 65534", true}),
    [](const ::testing::TestParamInfo<PlantedRow>& i) { return std::string(i.param.name); });

TEST(HostJournalStore, ADeviceIsNeverTakenForAJournal) {
    HostJournalStore store{""};
    std::string why;
    EXPECT_EQ(store.untrusted("/dev/null"), "a character device");
    EXPECT_EQ(store.open_existing("/dev/null", why), nullptr);
    EXPECT_EQ(why, "a character device");
    EXPECT_FALSE(store.remove("/dev/null"));
    struct stat st {};
    // The node must still be there. This matters when the tests run as root, who is able to unlink
    // it.
    EXPECT_EQ(::lstat("/dev/null", &st), 0);
}

// The status is filled in by hand and the user passed as a number, so the rule is checked for root
// and for users without being any of them.
TEST(HostJournalStore, RootTrustsOnlyItsOwnFilesAndAUserAlsoRoots) {
    struct stat st {};
    st.st_mode = S_IFREG | 0600;
    st.st_nlink = 1;
    st.st_uid = 1000;
    EXPECT_EQ(untrusted_journal_file(st, 1000), "");
    // The rule is not symmetric: root refuses user 1000's file here, while user 1000 accepts
    // root's file further down.
    EXPECT_EQ(untrusted_journal_file(st, 0), "owned by user 1000, not by root");
    EXPECT_EQ(untrusted_journal_file(st, 1001), "owned by user 1000, not by user 1001");
    st.st_uid = 0;
    EXPECT_EQ(untrusted_journal_file(st, 0), "");
    EXPECT_EQ(untrusted_journal_file(st, 1000), "");
}

TEST_F(HostJournalStoreTest, OnlyTheStateDirectoryIsMadeOnDemand) {
    // Both "state" and "state/velk" are missing, so this one call has to make two levels.
    std::unique_ptr<JournalFile> f = store.create(dir.file("state/velk/dev-7:0-0.velk-journal"), why);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_EQ(mode_of(dir.file("state")), 0700u);
    EXPECT_EQ(mode_of(dir.file("state/velk")), 0700u);

    // Outside the state directory a missing parent is an error, and create() passes on the
    // system's text for it.
    EXPECT_EQ(store.create(dir.file("elsewhere/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_EQ(mode_of(dir.file("elsewhere")), 0u) << "not made";
}

TEST_F(HostJournalStoreTest, TheStateDirectoryIsMadeOnlyBelowAnExistingHome) {
    HostJournalStore below_home(dir.file("home/.local/state/velk"), dir.file("home"));
    EXPECT_EQ(below_home.create(dir.file("home/.local/state/velk/j.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_EQ(mode_of(dir.file("home")), 0u) << "a missing home is not made";

    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    // The same call that failed above now succeeds; the existing home is the only difference. The
    // three levels below it are made, and home keeps its own 0755.
    ASSERT_NE(below_home.create(dir.file("home/.local/state/velk/j.velk-journal"), why), nullptr) << why;
    EXPECT_EQ(mode_of(dir.file("home")), 0755u);
    EXPECT_EQ(mode_of(dir.file("home/.local")), 0700u);
    EXPECT_EQ(mode_of(dir.file("home/.local/state/velk")), 0700u);
}

TEST_F(HostJournalStoreTest, CreateReportsTheHostError) {
    // A regular file where a path needs a directory, which the system reports as "Not a
    // directory".
    ASSERT_TRUE(write_file(dir.file("plain"), {}));
    EXPECT_EQ(store.create(dir.file("plain/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "Not a directory");
    // Here it is making the state directory that fails, before any journal could be created, and
    // the reason still reaches the caller.
    HostJournalStore blocked(dir.file("plain/velk"));
    EXPECT_EQ(blocked.create(dir.file("plain/velk/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "Not a directory") << "a state directory that cannot be made";
}

TEST_F(HostJournalStoreTest, OpenExistingTellsAMissingFileFromAnUnusableOne) {
    // A null result with an empty reason means that nothing is there; a null result with a reason
    // means that something is there but cannot be used.
    EXPECT_EQ(store.open_existing(dir.file("none.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "");
    EXPECT_EQ(store.open_existing(dir.path(), why), nullptr);
    EXPECT_FALSE(why.empty()) << "a directory";

    const std::string path = dir.file("j.velk-journal");
    ASSERT_TRUE(write_file(path, {1, 2, 3, 4}));
    std::unique_ptr<JournalFile> f = store.open_existing(path, why);
    ASSERT_NE(f, nullptr) << why;
    // `why` held the directory's message before this call, so a successful open has to clear it.
    EXPECT_EQ(why, "");
    EXPECT_EQ(f->size(), 4u);
    uint8_t b[2] = {};
    ASSERT_TRUE(f->read(2, b, 2));
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
}

// The hold lasts as long as the JournalFile object. The question is asked from the process that
// holds the file, where a classic POSIX record lock would show no conflict, so the store has to
// notice a holder in its own process too.
TEST_F(HostJournalStoreTest, AJournalOpenForItsRunIsInUseUntilItIsClosed) {
    const std::string path = dir.file("disk.img.velk-journal");
    std::unique_ptr<JournalFile> writing = store.create(path, why);
    ASSERT_NE(writing, nullptr) << why;
    EXPECT_TRUE(store.in_use(path));
    writing.reset();
    EXPECT_FALSE(store.in_use(path));
    std::unique_ptr<JournalFile> finishing = store.open_existing(path, why);
    ASSERT_NE(finishing, nullptr) << why;
    EXPECT_TRUE(store.in_use(path)) << "a finish holds it as the run did";
    finishing.reset();
    EXPECT_FALSE(store.in_use(path));
    EXPECT_FALSE(store.in_use(dir.file("nothing-there")));
}

TEST_F(HostJournalStoreTest, RemoveLeavesNothingBehind) {
    const std::string path = dir.file("j.velk-journal");
    // The returned file is a temporary and is closed at the end of the statement, so the journal
    // is not held when it is removed.
    ASSERT_NE(store.create(path, why), nullptr) << why;
    EXPECT_TRUE(store.remove(path));
    EXPECT_EQ(mode_of(path), 0u);
    // Success means that nothing is left at the path, not that this call took something away;
    // repeating a removal is harmless.
    EXPECT_TRUE(store.remove(path)) << "already gone";
    EXPECT_TRUE(store.remove(dir.file("nodir/j.velk-journal"))) << "never there";
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    EXPECT_FALSE(store.remove(dir.file("sub"))) << "a directory is not a journal";
}

}  // namespace
}  // namespace velk::test
