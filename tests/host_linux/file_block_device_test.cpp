#include "host_linux/block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// A seeded, non-repeating pattern, so a misplaced byte never matches.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k * 131 + (k >> 9) * 7 + seed);
    return v;
}

// One image file of `bytes` bytes per test, opened for writing.
struct ImageFile {
    explicit ImageFile(size_t bytes) : original(pattern(bytes, 3)) {
        path = dir.file("disk.img");
        write_file(path, original);
        FileBlockDevice::OpenResult result;
        Status opened;
        dev = FileBlockDevice::open(path, false, result, opened);
    }
    ScratchDir dir;
    std::string path;
    std::vector<uint8_t> original;
    std::unique_ptr<FileBlockDevice> dev;
};

TEST(FileDevice, WritesLandWhereAskedAndNowhereElse) {
    ImageFile f(64 * 1024 + 300);
    ASSERT_TRUE(f.dev);
    EXPECT_EQ(f.dev->size_bytes(), f.original.size());
    const std::vector<uint8_t> chunk = pattern(5000, 99);
    // At an offset that is on no page boundary, so every write straddles two.
    ASSERT_TRUE(f.dev->write(4096 + 1000, chunk.data(), chunk.size()));
    std::vector<uint8_t> back(chunk.size());
    ASSERT_TRUE(f.dev->read(4096 + 1000, back.data(), back.size()));
    EXPECT_EQ(back, chunk);
    ASSERT_TRUE(f.dev->flush());
    std::vector<uint8_t> expected = f.original;
    std::copy(chunk.begin(), chunk.end(), expected.begin() + 4096 + 1000);
    EXPECT_EQ(read_file(f.path), expected) << "the file holds the write after a flush";
}

TEST(FileDevice, PiecesLandBackToBackInTheirOrder) {
    // More pieces than one vectored request takes, so the write is cut into
    // several and each must go on where the last one stopped.
    constexpr size_t piece = 512, count = IOV_MAX + 300;
    ImageFile f(piece * (count + 8));
    ASSERT_TRUE(f.dev);
    const std::vector<uint8_t> source = pattern(piece * count, 41);
    std::vector<const uint8_t*> pieces(count);
    // Every piece from somewhere else: reversed, so an unordered write shows.
    for (size_t k = 0; k < count; ++k) pieces[k] = source.data() + (count - 1 - k) * piece;
    ASSERT_TRUE(f.dev->write_pieces(3 * piece, pieces.data(), count, piece));
    std::vector<uint8_t> expected = f.original;
    for (size_t k = 0; k < count; ++k) std::copy_n(pieces[k], piece, expected.begin() + (3 + k) * piece);
    EXPECT_EQ(read_file(f.path), expected);
    EXPECT_FALSE(f.dev->write_pieces(9 * piece, pieces.data(), count, piece)) << "past the end";
    EXPECT_EQ(read_file(f.path), expected) << "a refused write moves nothing";
}

TEST(FileDevice, TransfersPastTheEndFailBeforeAnyByteMoves) {
    // A short file: its size is no multiple of a sector or a page.
    ImageFile f(10 * 512 + 77);
    ASSERT_TRUE(f.dev);
    const size_t size = f.original.size();
    std::vector<uint8_t> buf(1024, 0xEE);
    EXPECT_FALSE(f.dev->write(size - 100, buf.data(), 101));
    EXPECT_FALSE(f.dev->write(size + 1, buf.data(), 0));
    EXPECT_FALSE(f.dev->write(UINT64_MAX - 10, buf.data(), 100)) << "offset and length wrap";
    EXPECT_FALSE(f.dev->read(size - 100, buf.data(), 101));
    EXPECT_FALSE(f.dev->read_uncached(size - 100, buf.data(), 101));
    EXPECT_TRUE(f.dev->write(size - 100, buf.data(), 100)) << "the last bytes are inside";
    EXPECT_TRUE(f.dev->read_uncached(size - 100, buf.data(), 100));
    ASSERT_TRUE(f.dev->flush());
    const std::vector<uint8_t> now = read_file(f.path);
    ASSERT_EQ(now.size(), size) << "the file never grows";
    EXPECT_TRUE(std::equal(f.original.begin(), f.original.end() - 100, now.begin()));
}

TEST(FileDevice, ChangesFromAnotherDescriptorAreSeen) {
    ImageFile f(32 * 1024);
    ASSERT_TRUE(f.dev);
    const int other = ::open(f.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const std::vector<uint8_t> chunk = pattern(3000, 42);
    ASSERT_EQ(::pwrite(other, chunk.data(), chunk.size(), 7000), static_cast<ssize_t>(chunk.size()));
    std::vector<uint8_t> back(chunk.size());
    ASSERT_TRUE(f.dev->read(7000, back.data(), back.size()));
    EXPECT_EQ(back, chunk);
    ASSERT_TRUE(f.dev->write(20000, chunk.data(), chunk.size()));
    ASSERT_EQ(::pread(other, back.data(), back.size(), 20000), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, chunk);
    ::close(other);
}

// The file cut short by a program that ignores the lock: reads beyond the new
// end fail, and the bytes still in the file are still served.
TEST(FileDevice, AFileCutShortUnderneathFailsReadsPastItsNewEnd) {
    ImageFile f(64 * 1024);
    ASSERT_TRUE(f.dev);
    ASSERT_EQ(::truncate(f.path.c_str(), 16 * 1024), 0);
    std::vector<uint8_t> buf(4096, 0x5A);
    EXPECT_FALSE(f.dev->read(40 * 1024, buf.data(), buf.size()));
    ASSERT_TRUE(f.dev->read(4096, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), f.original.begin() + 4096));
    EXPECT_TRUE(f.dev->write(4096, buf.data(), buf.size()));
}

// Read-back for verification returns what was written, also at offsets and
// lengths that fit no block of the medium, and also when the write is still
// only in the host's cache (it is written back first).
struct SpanRow {
    const char* name;
    uint64_t offset;
    size_t len;
};
class UncachedSpans : public ::testing::TestWithParam<SpanRow> {};

TEST_P(UncachedSpans, ReturnWhatWasWritten) {
    const SpanRow& row = GetParam();
    ImageFile f(3 * 1024 * 1024 + 1536);
    ASSERT_TRUE(f.dev);
    const std::vector<uint8_t> chunk = pattern(row.len, 17);
    ASSERT_TRUE(f.dev->write(row.offset, chunk.data(), chunk.size()));
    std::vector<uint8_t> back(row.len, 0);
    ASSERT_TRUE(f.dev->read_uncached(row.offset, back.data(), back.size()));
    EXPECT_EQ(back, chunk);
    // Its neighbours are the file's own bytes.
    std::vector<uint8_t> around(600);
    const uint64_t before = row.offset >= 300 ? row.offset - 300 : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(600, f.original.size() - before));
    ASSERT_TRUE(f.dev->read_uncached(before, around.data(), n));
    for (size_t k = 0; k < n; ++k) {
        const uint64_t at = before + k;
        const bool inside = at >= row.offset && at < row.offset + row.len;
        ASSERT_EQ(around[k], inside ? chunk[at - row.offset] : f.original[at]) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, UncachedSpans,
    ::testing::Values(SpanRow{"first_sector", 0, 512}, SpanRow{"one_byte", 1, 1},
                      SpanRow{"cluster_off_the_page", 278016, 4096}, SpanRow{"across_a_page", 4095, 2},
                      SpanRow{"more_than_one_piece", 5000, 2 * 1024 * 1024 + 999},
                      SpanRow{"last_bytes_of_the_file", 3 * 1024 * 1024 + 1536 - 700, 700}),
    [](const ::testing::TestParamInfo<SpanRow>& i) { return std::string(i.param.name); });

TEST(FileDevice, UncachedReadsReachTheMediumByDirectIo) {
    ImageFile f(64 * 1024);
    ASSERT_TRUE(f.dev);
    const int direct = ::open(f.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (direct < 0) GTEST_SKIP() << "the file system here has no direct I/O";
    EXPECT_TRUE(f.dev->reads_direct());
    // A write still only in the cache is on the medium once read back: a
    // direct read of our own finds it there.
    const std::vector<uint8_t> chunk = pattern(4096, 23);
    ASSERT_TRUE(f.dev->write(8192 + 512, chunk.data(), chunk.size()));
    std::vector<uint8_t> back(chunk.size());
    ASSERT_TRUE(f.dev->read_uncached(8192 + 512, back.data(), back.size()));
    EXPECT_EQ(back, chunk);
    void* raw = nullptr;
    ASSERT_EQ(::posix_memalign(&raw, 4096, 8192), 0);
    std::unique_ptr<uint8_t, decltype(&std::free)> medium(static_cast<uint8_t*>(raw), &std::free);
    ASSERT_EQ(::pread(direct, medium.get(), 8192, 8192), 8192);
    ::close(direct);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), medium.get() + 512));
}

TEST(FileDevice, AReadOnlyOpenReadsAndNeverWrites) {
    ScratchDir dir;
    const std::string path = dir.file("disk.img");
    const std::vector<uint8_t> bytes = pattern(8192, 5);
    ASSERT_TRUE(write_file(path, bytes));
    FileBlockDevice::OpenResult result;
    Status opened;
    auto reader = FileBlockDevice::open(path, true, result, opened);
    ASSERT_TRUE(reader) << opened.text();
    std::vector<uint8_t> buf(100, 0);
    EXPECT_FALSE(reader->write(0, buf.data(), buf.size())) << "a read-only open never writes";
    ASSERT_TRUE(reader->read(100, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 100));
    ASSERT_TRUE(reader->read_uncached(100, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 100));
    EXPECT_TRUE(reader->flush());
    reader.reset();
    EXPECT_EQ(read_file(path), bytes);
}

// A refused open says why in the user's words and keeps the host's errno;
// a refusal the program finds itself carries none.
TEST(FileDevice, RefusedOpensCarryTheirTextAndTheHostsErrno) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    FileBlockDevice::OpenResult result;
    Status missing;
    EXPECT_EQ(FileBlockDevice::open(dir.file("none.img"), true, result, missing), nullptr);
    EXPECT_EQ(result, FileBlockDevice::OpenResult::cannot_open);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.text(), "cannot open " + dir.file("none.img") + ": " + std::strerror(ENOENT));
    Status directory;
    EXPECT_EQ(FileBlockDevice::open(dir.path(), true, result, directory), nullptr);
    EXPECT_EQ(directory.error(), 0);
    EXPECT_EQ(directory.text(), dir.path() + " is neither an image file nor a block device");
    EXPECT_TRUE(Status().ok());
}

}  // namespace
}  // namespace velk::test
