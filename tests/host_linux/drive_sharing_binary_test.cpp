// The built command over an image that another process has open: a program
// writing it, one reading it, an emulator's locks (the byte-range locks an
// emulator takes on the image it runs from), a FUSE file system serving it
// (fusefat), and a run of velk under way (its lock held) with a journal
// beside the image. A run that writes is refused before the FAT is read and
// names the process; -d and --report go on, warned about what may change the
// image under them; a journal of a run under way is never read or removed.
// The image and the journal are byte-identical afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/images.h"
#include "support/fat32_images.h"
#include "host_linux/other_openers.h"
#include "support/process_runner.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// How the holder has the image.
struct Hold {
    int access = O_RDONLY;
    short fcntl_lock = F_UNLCK;  // a one-byte open-file-description lock at `lock_at`
    off_t lock_at = 0;
    bool run_lock = false;  // the exclusive flock a run of velk holds
};

// A child process that opens the image as `Hold` says and keeps it so until
// the test ends; it tells it is ready through a pipe, so nothing waits on time.
class Holder {
public:
    Holder(const std::string& path, const Hold& hold) {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The test's ends stay with the test, so that closing them is seen.
            ::close(ready[0]);
            ::close(release[1]);
            hold_in_child(path, hold, ready[1], release[0]);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        ok_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~Holder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void hold_in_child(const std::string& path, const Hold& hold, int ready, int release) {
        ::prctl(PR_SET_NAME, "img-holder");
        const int fd = ::open(path.c_str(), hold.access | O_CLOEXEC);
        bool ok = fd >= 0;
        if (ok && hold.fcntl_lock != F_UNLCK) {
            struct flock l {};
            l.l_type = hold.fcntl_lock;
            l.l_whence = SEEK_SET;
            l.l_start = hold.lock_at;
            l.l_len = 1;
            ok = ::fcntl(fd, F_OFD_SETLK, &l) == 0;
        }
        if (ok && hold.run_lock) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const char answer = ok ? 'y' : 'n';
        char gone = 0;
        if (::write(ready, &answer, 1) == 1) (void)!::read(release, &gone, 1);  // until the test closes its end
        ::_exit(0);
    }
    pid_t pid_ = -1;
    int release_ = -1;
    bool ok_ = false;
};

class SharedImage : public ::testing::Test {
protected:
    // A FAT32 volume (mkfs.fat -F 32, fragmented by mtools) instead of a
    // FAT12 floppy.
    virtual bool fat32() const { return false; }
    void SetUp() override {
        if (fat32()) {
            ASSERT_TRUE(make_fat32_image(img, Fat32Geometry{}));
            ASSERT_TRUE(fragment_fat32_image(img, Fat32Geometry{}.cluster_bytes()));
        } else {
            ASSERT_TRUE(e2e::make_image(e2e::Recipe::FLOPPY_FAT12, img, tmp));
        }
        before = read_file(img);
    }
    ProcessResult velk(std::vector<std::string> args) {
        args.push_back(img);
        return run_process({VELK_BINARY, std::move(args), {{"XDG_STATE_HOME", dir.path()}}, "", dir.path()});
    }
    std::string with_names(const std::string& text, pid_t pid) const {
        return replaced(replaced(text, "IMG", img), "PID", std::to_string(pid));
    }

    ScratchDir dir;
    e2e::TempDir tmp;
    std::string img = dir.file("shared.img");
    std::vector<uint8_t> before;
};

struct OpenerRow {
    const char* name;
    Hold hold;
    const char* holds;  // the refusal's line after "velk: process PID (img-holder) "
    bool warns;         // whether a run that only reads is warned
    bool fat32 = false;
};

class OtherOpener : public SharedImage, public ::testing::WithParamInterface<OpenerRow> {
protected:
    bool fat32() const override { return GetParam().fat32; }
};

TEST_P(OtherOpener, AWritingRunIsRefusedBeforeTheFatIsRead) {
    Holder holder(img, GetParam().hold);
    ASSERT_TRUE(holder.ok());
    const ProcessResult r = velk({"-a"});
    EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.out, "Get DPB.\n")) << r.out;
    const std::string line = with_names("velk: process PID (img-holder) " + std::string(GetParam().holds), holder.pid());
    EXPECT_TRUE(ends_with(r.err, "Error : Drive C: is in use by another program. \n" + line + "\n")) << r.err;
    EXPECT_EQ(read_file(img), before);
}

TEST_P(OtherOpener, ARunThatOnlyReadsGoesOn) {
    Holder holder(img, GetParam().hold);
    ASSERT_TRUE(holder.ok());
    const std::string warning = with_names(
        "velk: drive C: process PID (img-holder) " + std::string(GetParam().holds) + "; it may change while it is read\n",
        holder.pid());
    for (const auto& [args, done] : {std::pair<std::vector<std::string>, std::string>{{"-a", "-d"}, "Get all Directories.\n"},
                                     {{"--report"}, "Report of drive C:"}}) {
        const ProcessResult r = velk(args);
        EXPECT_EQ(r.exit_status, 0) << args.back() << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(done), std::string::npos) << r.out;
        if (GetParam().warns) EXPECT_NE(r.err.find(warning), std::string::npos) << args.back() << "\n" << r.err;
        else EXPECT_EQ(r.err.find("velk: "), std::string::npos) << args.back() << "\n" << r.err;
    }
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, OtherOpener,
    ::testing::Values(OpenerRow{"writer", {O_RDWR}, "has IMG open for writing", true},
                      OpenerRow{"reader", {O_RDONLY}, "has IMG open read-only", false},
                      // An emulator's shared lock on one of its permission bytes.
                      OpenerRow{"read_lock", {O_RDONLY, F_RDLCK, 100}, "holds a lock on IMG", false},
                      OpenerRow{"write_lock", {O_RDWR, F_WRLCK, 200}, "holds a lock on IMG", true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Fat32Holders, OtherOpener,
    ::testing::Values(OpenerRow{"writer", {O_RDWR}, "has IMG open for writing", true, true},
                      OpenerRow{"write_lock", {O_RDWR, F_WRLCK, 200}, "holds a lock on IMG", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A run of velk under way holds the image's lock; a second start of any kind
// neither reads nor removes the journal beside it.
struct LiveRunRow {
    const char* name;
    std::vector<std::string> args;
};

class LiveRun : public SharedImage, public ::testing::WithParamInterface<LiveRunRow> {
protected:
    std::string journal = dir.file("shared.journal");
    ProcessResult second_start() {
        std::vector<std::string> args = GetParam().args;
        args.push_back("--journal=" + journal);
        return velk(args);
    }
    void expect_journal_left_alone(const std::vector<uint8_t>& planted) {
        Holder run(img, Hold{O_RDWR, F_UNLCK, 0, true});
        ASSERT_TRUE(run.ok());
        const ProcessResult r = second_start();
        EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("velk: the journal " + journal +
                             " is in use by a run of velk still under way on drive C:; it is left as it is"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("another volume"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(journal), planted);
        EXPECT_EQ(read_file(img), before);
    }
};

// What a run at its start leaves before its header is written: nothing
// that decodes, which a start without the lock took for a run that never
// wrote and removed.
TEST_P(LiveRun, AJournalWithoutAHeaderIsKept) {
    ASSERT_TRUE(write_file(journal, {}));
    expect_journal_left_alone({});
}

TEST_P(LiveRun, APendingJournalIsKept) {
    // A real journal: a run cut short by a simulated power failure.
    const ProcessResult cut = run_process({VELK_BINARY, {"-a", "--journal=" + journal, img},
                                           {{"VELK_POWER_CUT", "20"}, {"XDG_STATE_HOME", dir.path()}}, "", dir.path()});
    ASSERT_EQ(cut.exit_status, 99) << cut.out << cut.err;
    const std::vector<uint8_t> planted = read_file(journal);
    ASSERT_FALSE(planted.empty());
    before = read_file(img);
    expect_journal_left_alone(planted);
}

TEST_P(LiveRun, WithoutAJournalTheDriveIsMetAsTheRunHoldsIt) {
    Holder run(img, Hold{O_RDWR, F_UNLCK, 0, true});
    ASSERT_TRUE(run.ok());
    const ProcessResult r = second_start();
    const bool writes = GetParam().args.size() == 1 && GetParam().args[0] == "-a";
    if (writes) {
        EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
        EXPECT_TRUE(ends_with(r.err, "Error : Drive C: is in use by another program. \n")) << r.err;
    } else {
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(with_names("velk: drive C: process PID (img-holder) holds a lock on IMG; it may change "
                                        "while it is read\n",
                                        run.pid())),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(::access(journal.c_str(), F_OK), -1);
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Starts, LiveRun,
                         ::testing::Values(LiveRunRow{"run", {"-a"}}, LiveRunRow{"demo", {"-a", "-d"}},
                                           LiveRunRow{"report", {"--report"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT file system mounted from the image with fusefat: the daemon has the
// image open for writing, and the kernel does not know the image at all.
// fusefat mounts FAT12 and FAT32 volumes alike.
class FuseMounted : public SharedImage, public ::testing::WithParamInterface<bool> {
protected:
    bool fat32() const override { return GetParam(); }
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
        SharedImage::SetUp();
        ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
        const ProcessResult m = run_process({"/bin/sh", {"-c", "exec fusefat -o rw+ \"$0\" \"$1\"", img, mnt}, {}, "", ""});
        if (m.exit_status == 127) FAIL() << "fusefat is missing (scripts/deps.sh test installs it)";
        if (m.exit_status != 0) GTEST_SKIP() << "fusefat cannot mount here: " << m.err;
        mounted = true;
        struct stat st {};
        ASSERT_EQ(::stat(img.c_str(), &st), 0);
        const std::vector<Opener> openers = other_openers(st);
        ASSERT_EQ(openers.size(), 1u);
        daemon = openers[0].pid;
        before = read_file(img);
    }
    void TearDown() override {
        if (!mounted) return;
        if (!run_quiet("fusermount3 -u " + mnt)) run_quiet("fusermount -u " + mnt);
        // The daemon ends once its mount is gone; it is not this process's
        // child, so it is looked for until it has (a bounded wait, no check).
        for (int i = 0; i < 500 && daemon > 0 && ::kill(daemon, 0) == 0; ++i) ::usleep(10000);
    }
    std::string mnt = dir.file("mnt");
    bool mounted = false;
    pid_t daemon = 0;
};

TEST_P(FuseMounted, AWritingRunIsRefusedAndNamesTheDaemon) {
    const ProcessResult r = velk({"-a"});
    EXPECT_EQ(r.exit_status, 255) << r.out << r.err;
    EXPECT_TRUE(ends_with(r.err, with_names("Error : Drive C: is in use by another program. \n"
                                            "velk: process PID (fusefat) has IMG open for writing\n",
                                            daemon)))
        << r.err;
    EXPECT_EQ(read_file(img), before);
}

// fusefat marks a FAT32 volume in use while it is mounted (the clean bit of
// FAT entry 1, 0x08000000, cleared). The analysis refuses that as a bad FAT
// ID after the warning, as it refuses a FAT16 volume so marked; the report
// reports it.
bool marked_in_use(const std::vector<uint8_t>& img) {
    const size_t entry1 = static_cast<size_t>(img[14] | img[15] << 8) * (img[11] | img[12] << 8) + 4;
    return (img[entry1 + 3] & 0x08) == 0;
}

TEST_P(FuseMounted, ARunThatOnlyReadsGoesOnWithAWarning) {
    const bool in_use = fat32() && marked_in_use(before);
    if (fat32()) {
        EXPECT_TRUE(in_use) << "fusefat left FAT entry 1 as it was";
    }
    struct Start {
        std::vector<std::string> args;
        int status_in_use;
    };
    for (const Start& start : {Start{{"-a", "-d"}, 255}, Start{{"--report"}, 0}}) {
        const ProcessResult r = velk(start.args);
        EXPECT_EQ(r.exit_status, in_use ? start.status_in_use : 0) << r.out << r.err;
        if (in_use && start.status_in_use != 0) {
            EXPECT_NE(r.out.find("Bad FAT ID."), std::string::npos) << r.out << r.err;
        }
        EXPECT_NE(r.err.find(with_names(
                      "velk: drive C: process PID (fusefat) has IMG open for writing; it may change while it is read\n",
                      daemon)),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(read_file(img), before);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FuseMounted, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "fat32" : "fat12"); });

}  // namespace
}  // namespace velk::test
