// The index file in the state directory: made only inside an existing
// directory, replaced durably and whole, and never taken or replaced when it
// is not a file of the user's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "host_journal/journal_index.h"
#include "host_linux/host_journal_index.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Hands over a change that ignores the bytes it is given, so the new content does not depend on
// the old. Whether update() passes on what is already stored is therefore not seen through this
// helper.
bool put(HostJournalIndexFile& index, const std::vector<uint8_t>& bytes, std::string& why) {
    return index.update([&](std::vector<uint8_t>& b) { b = bytes; }, why);
}

// Sorted because a directory iterator gives no set order and the callers compare with a literal
// list. Names that start with a dot are listed too, so a leftover temporary file shows up.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HostJournalIndex, MadeInsideAnExistingDirectoryOnlyAndReadBack) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // The first path is the state directory, the second the directory that has to exist before
    // anything is made below it. Neither exists yet.
    HostJournalIndexFile index(dir.file("home/.local/state/velk"), dir.file("home"));
    std::string why;
    std::vector<uint8_t> read;
    // A missing index reads as success with no bytes, which keeps it apart from an index that is
    // refused.
    EXPECT_TRUE(index.read(read, why)) << why;
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(put(index, bytes_of("abc"), why));
    EXPECT_EQ(why, "") << "no home: no index, and nothing to say";
    EXPECT_FALSE(std::filesystem::exists(dir.file("home")));

    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ::umask(0);
    // With the umask at 0 no mode bit is masked away, so the 0600 and 0700 checked below must come
    // from the index code itself. Under 022 a file asked for with 0644 would look the same as one
    // asked for with 0666.
    ASSERT_TRUE(put(index, bytes_of("abc"), why)) << why;
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(index.place().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("home/.local/state/velk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(dir.file("home/.local/state/velk")), std::vector<std::string>{kJournalIndexName})
        << "no temporary file is left";
    ASSERT_TRUE(index.read(read, why)) << why;
    EXPECT_EQ(read, bytes_of("abc"));
    // The change sees what is there; nothing left removes the file.
    ASSERT_TRUE(index.update([](std::vector<uint8_t>& b) { b.push_back('d'); }, why)) << why;
    // "abcd" can only come out if the change was handed the stored "abc" and appended to it.
    ASSERT_TRUE(index.read(read, why));
    EXPECT_EQ(read, bytes_of("abcd"));
    ASSERT_TRUE(put(index, {}, why)) << why;
    EXPECT_FALSE(std::filesystem::exists(index.place()));
}

// Whatever is planted at the index's place is neither read nor replaced.
struct Planted {
    const char* name;
    // Makes the row's object at `place` and returns whether that worked. `dir` is the scratch
    // directory, where the rows with a link put the file it names.
    std::function<bool(const std::string& place, const std::string& dir)> plant;
    // Part of the reason that both read() and update() must give.
    const char* said;
};

TEST(HostJournalIndex, WhatIsNotAFileOfTheUsersOwnIsLeftAlone) {
    const Planted rows[] = {
        {"symlink", [](const std::string& p, const std::string& d) {
             // Following the link would return "secret" on a read and overwrite the target on an
             // update; both are checked for below.
             write_file(d + "/target", bytes_of("secret"));
             return ::symlink((d + "/target").c_str(), p.c_str()) == 0;
         }, "a symbolic link"},
        {"group_writable", [](const std::string& p, const std::string&) {
             return write_file(p, bytes_of("x")) && ::chmod(p.c_str(), 0620) == 0;
         }, "writable by its group or by others"},
        {"hard_link", [](const std::string& p, const std::string& d) {
             // A second name for one inode: the index's place is then a regular file with a link
             // count of 2.
             return write_file(d + "/target", bytes_of("x")) && ::link((d + "/target").c_str(), p.c_str()) == 0;
         }, "hard links"},
        {"fifo", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; }, "a FIFO"},
        {"directory", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; },
         "a directory"},
        {"too_large", [](const std::string& p, const std::string&) {
             // One byte over the limit, the smallest size that has to be refused.
             return write_file(p, std::vector<uint8_t>(kJournalIndexMaxBytes + 1, 1));
         }, "larger than any index"},
    };
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string state = dir.file("velk");
        // The directory is private to the user, so a refusal can only be about what is planted in
        // it.
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        HostJournalIndexFile index(state, dir.path());
        ASSERT_TRUE(row.plant(index.place(), dir.path()));
        struct stat before {};
        // lstat() looks at the planted object itself; stat() would report a symbolic link's target
        // instead.
        ASSERT_EQ(::lstat(index.place().c_str(), &before), 0);
        // Rows that plant no link have no such file; for them the comparison at the end sets two
        // equal reads side by side.
        const std::vector<uint8_t> target = read_file(dir.file("target"));
        std::string why;
        std::vector<uint8_t> read;
        EXPECT_FALSE(index.read(read, why));
        EXPECT_NE(why.find(row.said), std::string::npos) << why;
        EXPECT_FALSE(put(index, bytes_of("new"), why));
        EXPECT_NE(why.find(row.said), std::string::npos) << why;
        struct stat after {};
        ASSERT_EQ(::lstat(index.place().c_str(), &after), 0);
        // Replacing by rename would put another inode at this place, so an equal number shows that
        // the object itself is still there.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(read_file(dir.file("target")), target) << "what a link names is never written";
    }
}

TEST(HostJournalIndex, AnotherUsersIndexOrDirectoryIsNotTakenByRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    // Gives away either the index alone or the directory alone, so each ownership check is met by
    // itself.
    for (const bool whole_directory : {false, true}) {
        SCOPED_TRACE(whole_directory ? "directory" : "file");
        ScratchDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string state = dir.file("velk");
        ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
        HostJournalIndexFile index(state, dir.path());
        // Well-formed bytes of an index without entries, so the refusal cannot be blamed on the
        // content.
        ASSERT_TRUE(write_file(index.place(), encode_index({})));
        ASSERT_EQ(::chmod(index.place().c_str(), 0600), 0);
        // Root can read and write the file whatever its mode, so the kernel would not stop the
        // calls below; only a look at the owner does.
        ASSERT_EQ(::chown((whole_directory ? state : index.place()).c_str(), 12345, 12345), 0);
        std::string why;
        std::vector<uint8_t> read;
        EXPECT_FALSE(index.read(read, why));
        EXPECT_NE(why.find(whole_directory ? "not one of your own" : "owned by user 12345"), std::string::npos) << why;
        EXPECT_FALSE(put(index, bytes_of("new"), why));
        EXPECT_EQ(read_file(index.place()), encode_index({}));
    }
}

TEST(HostJournalIndex, ADirectoryOthersMayWriteIsNotTrusted) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string state = dir.file("velk");
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    // A separate chmod because mkdir's mode is cut by the umask: 0777 under 022 would become 0755
    // and the case would not arise.
    ASSERT_EQ(::chmod(state.c_str(), 0777), 0);
    HostJournalIndexFile index(state, dir.path());
    std::string why;
    EXPECT_FALSE(put(index, bytes_of("new"), why));
    EXPECT_NE(why.find("only you may write"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(index.place()));
}

TEST(HostJournalIndex, TemporaryFilesOfWritersStoppedMidWayAreCleared) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string state = dir.file("velk");
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    for (const char* name : {".journals.index.0123456789abcdef.tmp", ".journals.index.x.tmp"})
        ASSERT_TRUE(write_file(state + "/" + name, bytes_of("stale")));
    // Another file in the same directory, which the clearing must not touch.
    ASSERT_TRUE(write_file(state + "/other.velk-journal", bytes_of("a journal")));
    HostJournalIndexFile index(state, dir.path());
    std::string why;
    ASSERT_TRUE(put(index, bytes_of("new"), why)) << why;
    // The exact listing checks both directions: the two stale files are gone, and the journal
    // beside them is kept.
    EXPECT_EQ(names_in(state), (std::vector<std::string>{kJournalIndexName, "other.velk-journal"}));
}

TEST(HostJournalIndex, GarbageIsBegunAgainWithANote) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    HostJournalIndexFile index(dir.file("velk"), dir.path());
    std::string why;
    // update() stores whatever the change leaves without judging it, which is how the test gets a
    // damaged index in place. The state directory is made on the way, since the scratch directory
    // above it exists.
    ASSERT_TRUE(put(index, bytes_of("VELKIDX1 but nothing sound after it"), why)) << why;
    IndexRead damaged = read_index(index);
    EXPECT_TRUE(damaged.damaged);
    EXPECT_NE(damaged.why.find("fails its checks"), std::string::npos) << damaged.why;
    IndexEntry e;
    e.nonce = 9;
    e.sector_size = 512;
    e.journal = e.home = dir.file("disk.img.velk-journal");
    std::string note;
    // Adding to a damaged index succeeds; the loss of the old content is reported through the note
    // and not as a failure.
    ASSERT_TRUE(index_add(index, e, note));
    EXPECT_NE(note.find("was begun again"), std::string::npos) << note;
    const IndexRead sound = read_index(index);
    EXPECT_FALSE(sound.damaged);
    // Exactly one entry: nothing was carried over from the damaged bytes.
    ASSERT_EQ(sound.entries.size(), 1u);
    EXPECT_EQ(sound.entries[0].nonce, 9u);
    // Nonce and journal path are those of the entry added above. `note` still holds the message
    // from index_add(), so the check for "" also shows that index_end() clears it.
    ASSERT_TRUE(index_end(index, 9, e.journal, "/v", false, note));
    EXPECT_EQ(note, "");
    EXPECT_FALSE(std::filesystem::exists(index.place())) << "an index without entries is no file";
}

}  // namespace
}  // namespace velk::test
