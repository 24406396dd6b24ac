#include "platform/block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <numeric>

#include "platform/bus_error_guard.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// A seeded, non-repeating pattern, so a misplaced byte never matches.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k * 131 + (k >> 9) * 7 + seed);
    return v;
}

enum class Way { mapped, system_calls };

// One image file of `bytes` bytes per test, opened for writing either way.
struct ImageFile {
    explicit ImageFile(size_t bytes, Way way) : original(pattern(bytes, 3)) {
        path = dir.file("disk.img");
        write_file(path, original);
        FileBlockDevice::OpenResult result;
        std::string why;
        dev = FileBlockDevice::open(path, false, result, why);
        if (dev && way == Way::mapped) dev->map_range(0, bytes);
    }
    ScratchDir dir;
    std::string path;
    std::vector<uint8_t> original;
    std::unique_ptr<FileBlockDevice> dev;
};

class FileDevice : public ::testing::TestWithParam<Way> {};

TEST_P(FileDevice, WritesLandWhereAskedAndNowhereElse) {
    ImageFile f(64 * 1024 + 300, GetParam());
    ASSERT_TRUE(f.dev);
    EXPECT_EQ(f.dev->mapped(), GetParam() == Way::mapped);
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

TEST_P(FileDevice, TransfersPastTheEndFailBeforeAnyByteMoves) {
    // A short file: its size is no multiple of a sector or a page.
    ImageFile f(10 * 512 + 77, GetParam());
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

TEST_P(FileDevice, ChangesFromAnotherDescriptorAreSeen) {
    ImageFile f(32 * 1024, GetParam());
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
// end fail (through a mapping they raise a bus error), the process lives on,
// and the bytes still in the file are still served.
TEST_P(FileDevice, AFileCutShortUnderneathFailsTransfersInsteadOfKillingTheRun) {
    ImageFile f(64 * 1024, GetParam());
    ASSERT_TRUE(f.dev);
    ASSERT_EQ(::truncate(f.path.c_str(), 16 * 1024), 0);
    std::vector<uint8_t> buf(4096, 0x5A);
    EXPECT_FALSE(f.dev->read(40 * 1024, buf.data(), buf.size()));
    // pwrite would grow the file again, inside the volume; a mapping cannot.
    if (f.dev->mapped()) {
        EXPECT_FALSE(f.dev->write(40 * 1024, buf.data(), buf.size()));
    }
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
class UncachedSpans : public ::testing::TestWithParam<std::tuple<Way, SpanRow>> {};

TEST_P(UncachedSpans, ReturnWhatWasWritten) {
    const auto& [way, row] = GetParam();
    ImageFile f(3 * 1024 * 1024 + 1536, way);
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
    ::testing::Combine(
        ::testing::Values(Way::mapped, Way::system_calls),
        ::testing::Values(SpanRow{"first_sector", 0, 512}, SpanRow{"one_byte", 1, 1},
                          SpanRow{"cluster_off_the_page", 278016, 4096},
                          SpanRow{"across_a_page", 4095, 2},
                          SpanRow{"more_than_one_piece", 5000, 2 * 1024 * 1024 + 999},
                          SpanRow{"last_bytes_of_the_file", 3 * 1024 * 1024 + 1536 - 700, 700})),
    [](const auto& i) {
        return std::string(std::get<0>(i.param) == Way::mapped ? "mapped_" : "calls_") +
               std::get<1>(i.param).name;
    });

TEST_P(FileDevice, UncachedReadsReachTheMediumByDirectIo) {
    ImageFile f(64 * 1024, GetParam());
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

TEST_P(FileDevice, VectoredFormsMoveWhatTheSingleOnesMove) {
    ImageFile f(64 * 1024, GetParam());
    ImageFile twin(64 * 1024, GetParam());
    ASSERT_TRUE(f.dev && twin.dev);
    const std::vector<uint8_t> data = pattern(5 * 4096, 61);
    // Neighbours (one host request), a gap, one out of bounds, one after it,
    // and a second write over bytes the first one wrote (order counts).
    const std::vector<WritePiece> writes = {
        {1000, data.data(), 4096},          {5096, data.data() + 4096, 4096},
        {9192, data.data() + 8192, 100},    {20000, data.data() + 12288, 4096},
        {64 * 1024 - 10, data.data(), 11},  {30000, data.data() + 16384, 4096},
        {5096, data.data() + 8192, 50},
    };
    std::vector<int> results(writes.size(), 7);
    EXPECT_EQ(f.dev->write_many(writes, results), -1);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, -1, 0, 0}));
    for (const WritePiece& w : writes) twin.dev->write(w.offset, w.buf, w.len);
    ASSERT_TRUE(f.dev->flush() && twin.dev->flush());
    EXPECT_EQ(read_file(f.path), read_file(twin.path));

    std::vector<uint8_t> a(5 * 4096, 0), b(5 * 4096, 0);
    const std::vector<ReadPiece> reads = {
        {0, a.data(), 4096}, {4096, a.data() + 8192, 4096}, {8192, a.data() + 4096, 4096},
        {64 * 1024 - 4000, a.data() + 12288, 4096}, {60000, a.data() + 16384, 10},
    };
    results.assign(reads.size(), 7);
    EXPECT_EQ(f.dev->read_many(reads, results), -1);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, -1, 0}));
    for (const ReadPiece& r : reads)
        twin.dev->read(r.offset, b.data() + (static_cast<uint8_t*>(r.buf) - a.data()), r.len);
    EXPECT_EQ(a, b);
    const std::vector<ReadPiece> none;
    EXPECT_EQ(f.dev->read_many(none, std::span<int>()), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileDevice, ::testing::Values(Way::mapped, Way::system_calls),
                         [](const auto& i) {
                             return std::string(i.param == Way::mapped ? "mapped" : "system_calls");
                         });

TEST(FileDeviceMapping, OnlyAWritableImageFileIsMapped) {
    ScratchDir dir;
    const std::string path = dir.file("disk.img");
    const std::vector<uint8_t> bytes = pattern(8192, 5);
    ASSERT_TRUE(write_file(path, bytes));
    FileBlockDevice::OpenResult result;
    std::string why;
    auto reader = FileBlockDevice::open(path, true, result, why);
    ASSERT_TRUE(reader) << why;
    EXPECT_FALSE(reader->map_range(0, bytes.size()));
    std::vector<uint8_t> buf(100, 0);
    EXPECT_FALSE(reader->write(0, buf.data(), buf.size())) << "a read-only open never writes";
    ASSERT_TRUE(reader->read(100, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 100));
    ASSERT_TRUE(reader->read_uncached(100, buf.data(), buf.size()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 100));
    EXPECT_TRUE(reader->flush());
    reader.reset();
    EXPECT_EQ(read_file(path), bytes);

    auto writer = FileBlockDevice::open(path, false, result, why);
    ASSERT_TRUE(writer) << why;
    EXPECT_FALSE(writer->map_range(4096, 8192)) << "past the end of the file";
    EXPECT_FALSE(writer->map_range(0, 0));
    EXPECT_TRUE(writer->map_range(0, bytes.size()));
    EXPECT_FALSE(writer->map_range(0, bytes.size())) << "once";
}

// A volume in the middle of a disk image: only its bytes are mapped, and a
// transfer is the same whether it lies inside the mapping, outside it, or
// across its edge.
TEST(FileDeviceMapping, BytesAroundTheMappedVolumeMoveAsWell) {
    ScratchDir dir;
    const std::string path = dir.file("disk.img");
    const std::vector<uint8_t> bytes = pattern(16384, 9);
    ASSERT_TRUE(write_file(path, bytes));
    FileBlockDevice::OpenResult result;
    std::string why;
    auto dev = FileBlockDevice::open(path, false, result, why);
    ASSERT_TRUE(dev) << why;
    ASSERT_TRUE(dev->map_range(1000, 9000));
    std::vector<uint8_t> expected = bytes;
    const std::vector<uint8_t> chunk = pattern(3000, 77);
    for (uint64_t at : {0u, 500u, 1000u, 5000u, 8500u, 12000u, 13384u}) {
        ASSERT_TRUE(dev->write(at, chunk.data(), chunk.size())) << at;
        std::copy(chunk.begin(), chunk.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<uint8_t> back(chunk.size());
        ASSERT_TRUE(dev->read(at, back.data(), back.size())) << at;
        EXPECT_EQ(back, chunk) << at;
    }
    ASSERT_TRUE(dev->flush());
    EXPECT_EQ(read_file(path), expected);
}

// A bus error outside a guarded copy is not swallowed: the process dies of
// it as it would without the guard.
TEST(BusErrorGuard, OnlyGuardedCopiesSurviveABusError) {
    ScratchDir dir;
    const std::string path = dir.file("cut.img");
    ASSERT_TRUE(write_file(path, pattern(4 * 4096, 1)));
    FileBlockDevice::OpenResult result;
    std::string why;
    auto dev = FileBlockDevice::open(path, false, result, why);
    ASSERT_TRUE(dev && dev->map_range(0, 4 * 4096));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    uint8_t byte = 0;
    EXPECT_FALSE(dev->read(3 * 4096, &byte, 1)) << "installs the guard and survives";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            auto* p = static_cast<volatile uint8_t*>(
                ::mmap(nullptr, 4 * 4096, PROT_READ, MAP_SHARED, fd, 0));
            uint8_t sink = p[3 * 4096];
            (void)sink;
            std::_Exit(0);
        },
        // Killed by the signal, or by a sanitizer that reports it first.
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
}

}  // namespace
}  // namespace velk::test
