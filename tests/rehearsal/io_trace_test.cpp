// The request trace: one line per request of the drive and of the journal
// files, in the order made, each handed on unchanged; never through a symlink.
#include "rehearsal/io_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos_standins/host_dos.h"
#include "support/fake_platform.h"
#include "support/memory_journal_store.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// Turns the file's bytes into a string so that a whole trace can be compared at once, with a
// readable difference on failure.
std::string text_of(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(IoTrace, TracesDriveRequestsInOrderWithByteOffsets) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string img = dir.file("disk.img");
    const std::string trace_path = dir.file("trace.txt");
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 12 --invariant " + img + " 1440"));
    {
        // The trace lives in this inner block so that it is closed before its text is read back.
        // It is declared ahead of dos, which gets a bare pointer to it, and so is destroyed after
        // dos.
        std::unique_ptr<IoTrace> trace = IoTrace::open(trace_path);
        ASSERT_NE(trace, nullptr);
        MapEnvironment env;
        env.vars["VELK_DRIVE_C"] = img;
        HostDos dos(env);
        dos.trace_into(trace.get());
        std::vector<uint8_t> buf(4 * 512, 0xA5);
        ASSERT_EQ(dos.abs_read(2, 0, 4, buf.data()), 0);
        ASSERT_EQ(dos.read_uncached(2, 3, 1, buf.data()), 0);
        // The two reads replaced the pattern with the image's own contents. Without this refill
        // the 0xA5 checks at the end would not show that the writes arrived.
        std::fill(buf.begin(), buf.end(), uint8_t{0xA5});
        ASSERT_EQ(dos.abs_write(2, 40, 2, buf.data()), 0);
        // Two separate 512-byte pieces go out as one request, so the trace has a single line:
        // offset 50 * 512 = 25600, length 1024.
        const uint8_t* pieces[] = {buf.data(), buf.data() + 512};
        ASSERT_EQ(dos.write_pieces(2, 50, 2, pieces, 2, 512), 0);
        dos.disk_reset();
    }
    EXPECT_EQ(text_of(trace_path),
              "drive r 0 2048\n"
              "drive r 1536 512\n"
              "drive w 20480 1024\n"
              "drive w 25600 1024\n"
              "drive f 0 0\n");
    const std::vector<uint8_t> after = read_file(img);
    // Sector 51 is the last one looked at, so the image must hold at least 52 sectors before it is
    // indexed.
    ASSERT_GE(after.size(), 52u * 512);
    EXPECT_EQ(after[40 * 512], 0xA5) << "the write went through";
    EXPECT_EQ(after[51 * 512], 0xA5) << "the pieces went through";
}

TEST(IoTrace, TracesJournalRequestsAndHandsThemOn) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string trace_path = dir.file("trace.txt");
    // Kept outside the block so that it outlives the traced store and can still be asked whether
    // the removal reached it.
    MemoryJournalStore memory;
    {
        std::unique_ptr<IoTrace> trace = IoTrace::open(trace_path);
        ASSERT_NE(trace, nullptr);
        TracedJournalStore store(memory, *trace);
        std::string why;
        std::unique_ptr<JournalFile> file = store.create("j", why);
        ASSERT_NE(file, nullptr) << why;
        const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(file->write(0, bytes, 8));
        // Two 4-byte pieces written at offset 8 fill bytes 8 to 15 and are traced as one 8-byte
        // write.
        const uint8_t* pieces[] = {bytes, bytes + 4};
        ASSERT_TRUE(file->write_pieces(8, pieces, 2, 4));
        ASSERT_TRUE(file->flush());
        uint8_t back[16];
        ASSERT_TRUE(file->read(0, back, 16));
        // Byte 12 is the first byte of the second piece, which starts at bytes + 4 and therefore
        // with 5. This shows the pieces landed in order, not just that they were traced.
        EXPECT_EQ(back[12], 5);
        // The new length goes into the trace's offset column and the length column stays 0, hence
        // "t 4 0".
        ASSERT_TRUE(file->truncate(4));
        file.reset();
        // Opening an existing file is handed on but leaves no line: the expected trace goes
        // straight from the truncation to the removal.
        EXPECT_NE(store.open_existing("j", why), nullptr);
        EXPECT_TRUE(store.remove("j"));
    }
    EXPECT_FALSE(memory.exists("j"));
    EXPECT_EQ(text_of(trace_path),
              "journal c 0 0\n"
              "journal w 0 8\n"
              "journal w 8 8\n"
              "journal f 0 0\n"
              "journal r 0 16\n"
              "journal t 4 0\n"
              "journal u 0 0\n");
}

// A link at the trace path makes open give null, and the file behind it must keep its four bytes,
// so the refusal has to come before anything is truncated or written.
TEST(IoTrace, RefusesToWriteThroughASymlink) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir.file("target");
    ASSERT_TRUE(write_file(target, {'k', 'e', 'e', 'p'}));
    const std::string link = dir.file("trace.txt");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(IoTrace::open(link), nullptr);
    EXPECT_EQ(text_of(target), "keep");
}

}  // namespace
}  // namespace velk::test
