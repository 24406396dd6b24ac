#include "host_linux/host_journal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch_dir.h"

namespace velk::test {
namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class HostJournalStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    ScratchDir dir;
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
    ASSERT_TRUE(f->write(4096, record.data(), record.size()));
    EXPECT_EQ(f->size(), 4096u + record.size()) << "a write past the end extends the file";
    ASSERT_TRUE(f->flush());
    std::string back(record.size(), '\0');
    ASSERT_TRUE(f->read(4096, back.data(), back.size()));
    EXPECT_EQ(back, record);
    EXPECT_FALSE(f->read(4097, back.data(), back.size())) << "a read past the end is incomplete";
    ASSERT_TRUE(f->truncate(10));
    EXPECT_EQ(f->size(), 10u);
    f.reset();
    EXPECT_EQ(read_file(path).size(), 10u);
}

TEST_F(HostJournalStoreTest, CreateTruncatesAnExistingFileAndMakesItPrivate) {
    const std::string path = dir.file("old.velk-journal");
    ASSERT_TRUE(write_file(path, std::vector<uint8_t>(3000, 7)));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::unique_ptr<JournalFile> f = store.create(path, why);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_EQ(f->size(), 0u);
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(HostJournalStoreTest, OnlyTheStateDirectoryIsMadeOnDemand) {
    std::unique_ptr<JournalFile> f = store.create(dir.file("state/velk/dev-7:0-0.velk-journal"), why);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_EQ(mode_of(dir.file("state")), 0700u);
    EXPECT_EQ(mode_of(dir.file("state/velk")), 0700u);

    EXPECT_EQ(store.create(dir.file("elsewhere/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_EQ(mode_of(dir.file("elsewhere")), 0u) << "not made";
}

TEST_F(HostJournalStoreTest, CreateReportsTheHostError) {
    ASSERT_TRUE(write_file(dir.file("plain"), {}));
    EXPECT_EQ(store.create(dir.file("plain/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "Not a directory");
    HostJournalStore blocked(dir.file("plain/velk"));
    EXPECT_EQ(blocked.create(dir.file("plain/velk/x.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "Not a directory") << "a state directory that cannot be made";
}

TEST_F(HostJournalStoreTest, OpenExistingTellsAMissingFileFromAnUnusableOne) {
    EXPECT_EQ(store.open_existing(dir.file("none.velk-journal"), why), nullptr);
    EXPECT_EQ(why, "");
    EXPECT_EQ(store.open_existing(dir.path(), why), nullptr);
    EXPECT_FALSE(why.empty()) << "a directory";

    const std::string path = dir.file("j.velk-journal");
    ASSERT_TRUE(write_file(path, {1, 2, 3, 4}));
    std::unique_ptr<JournalFile> f = store.open_existing(path, why);
    ASSERT_NE(f, nullptr) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(f->size(), 4u);
    uint8_t b[2] = {};
    ASSERT_TRUE(f->read(2, b, 2));
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
}

TEST_F(HostJournalStoreTest, RemoveLeavesNothingBehind) {
    const std::string path = dir.file("j.velk-journal");
    ASSERT_NE(store.create(path, why), nullptr) << why;
    EXPECT_TRUE(store.remove(path));
    EXPECT_EQ(mode_of(path), 0u);
    EXPECT_TRUE(store.remove(path)) << "already gone";
    EXPECT_TRUE(store.remove(dir.file("nodir/j.velk-journal"))) << "never there";
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    EXPECT_FALSE(store.remove(dir.file("sub"))) << "a directory is not a journal";
}

}  // namespace
}  // namespace velk::test
