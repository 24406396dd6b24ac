// Times ways of moving clusters of a FAT volume in place, the way a
// relocation does: along permutation cycles, each destination read before it
// is written. One method per run, on the image or device named; the runner
// (io_methods.py) gives every run a fresh copy and compares the results.
//
//   io_methods METHOD TARGET [--moves N] [--seed S] [--batch B] [--window MB]
//
// METHOD: pread, sorted, preadv, uring, mmap, mmap-populate, mmap-random,
//         mmap-willneed, mmap-populate-read, mmap-window,
//         floor, verify-fadvise, verify-direct, verify-direct-1m
// Prints "METHOD seconds requests" on one line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#ifdef VELK_BENCH_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Geometry {
    uint64_t data_offset = 0;  // bytes from the start of the target
    uint32_t cluster_bytes = 0;
    uint32_t clusters = 0;
};

// One step of a relocation: read cluster `read` (if any) into this step's
// buffer, then write the previous step's buffer to cluster `write` (if any).
struct Step {
    int64_t read = -1;
    int64_t write = -1;
};

bool read_geometry(int fd, Geometry& g) {
    uint8_t b[512];
    if (::pread(fd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return false;
    auto u16 = [&](int at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
    const uint32_t bps = u16(11), spc = b[13], reserved = u16(14), fats = b[16], roots = u16(17);
    const uint32_t total = u16(19) ? u16(19) : u32(32), fat_secs = u16(22);
    if (bps == 0 || spc == 0) return false;
    const uint32_t data = reserved + fats * fat_secs + (roots * 32 + bps - 1) / bps;
    g.data_offset = static_cast<uint64_t>(data) * bps;
    g.cluster_bytes = bps * spc;
    g.clusters = (total - data) / spc;
    return true;
}

// `moves` distinct clusters in random cycles of random lengths (1 to 200).
std::vector<Step> make_plan(const Geometry& g, uint32_t moves, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> all(g.clusters);
    std::iota(all.begin(), all.end(), 0u);
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min(moves, g.clusters));
    std::vector<Step> steps;
    std::uniform_int_distribution<uint32_t> length(2, 200);
    for (size_t k = 0; k < all.size();) {
        const size_t n = std::min<size_t>(length(rng), all.size() - k);
        for (size_t j = 0; j < n; ++j)
            steps.push_back({all[k + j], j == 0 ? -1 : static_cast<int64_t>(all[k + j])});
        steps.push_back({-1, all[k]});
        k += n;
    }
    return steps;
}

struct AlignedBuffer {
    explicit AlignedBuffer(size_t bytes) : size(bytes) {
        void* p = nullptr;
        if (posix_memalign(&p, 4096, bytes ? bytes : 4096) != 0) std::abort();
        data.reset(static_cast<uint8_t*>(p));
    }
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data;
    size_t size;
    uint8_t* at(size_t k, size_t unit) const { return data.get() + k * unit; }
};

bool full_pread(int fd, void* buf, size_t len, uint64_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len) {
        ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
        if (n <= 0) return false;
        p += n, off += n, len -= n;
    }
    return true;
}

bool full_pwrite(int fd, const void* buf, size_t len, uint64_t off) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (len) {
        ssize_t n = ::pwrite(fd, p, len, static_cast<off_t>(off));
        if (n <= 0) return false;
        p += n, off += n, len -= n;
    }
    return true;
}

uint64_t requests = 0;
uint64_t window_bytes = 16 << 20;  // --window, in MB

// (a) one pread and one pwrite per cluster, in the plan's order.
bool run_pread(int fd, const Geometry& g, const std::vector<Step>& steps) {
    const size_t cb = g.cluster_bytes;
    AlignedBuffer buf(2 * cb);
    int cur = 0;
    for (const Step& s : steps) {
        uint8_t* held = buf.at(cur, cb);
        uint8_t* next = buf.at(cur ^ 1, cb);
        if (s.read >= 0 && !full_pread(fd, next, cb, g.data_offset + s.read * cb)) return false;
        if (s.write >= 0 && !full_pwrite(fd, held, cb, g.data_offset + s.write * cb)) return false;
        requests += (s.read >= 0) + (s.write >= 0);
        cur ^= 1;
    }
    return true;
}

// (e) the whole target mapped; every transfer a memcpy.
bool run_mmap(int fd, const Geometry& g, const std::vector<Step>& steps, uint64_t size, int flags,
              int advice, bool windows = false) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | flags, fd, 0);
    if (m == MAP_FAILED) return false;
    if (advice >= 0) ::madvise(m, size, advice);
    auto* base = static_cast<uint8_t*>(m) + g.data_offset;
    const size_t cb = g.cluster_bytes;
    std::vector<uint8_t> buf(2 * cb);
    // With `windows`, the window around a cluster is brought in with one
    // MADV_POPULATE_READ the first time a copy touches it.
    const uint64_t window = window_bytes;
    std::vector<bool> present((size + window - 1) / window);
    auto touch = [&](int64_t c) {
        if (!windows) return;
        const uint64_t at = g.data_offset + c * cb;
        for (uint64_t w = at / window; w <= (at + cb - 1) / window; ++w) {
            if (present[w]) continue;
            present[w] = true;
            ::madvise(static_cast<uint8_t*>(m) + w * window, std::min(window, size - w * window),
                      MADV_POPULATE_READ);
        }
    };
    int cur = 0;
    for (const Step& s : steps) {
        uint8_t* held = buf.data() + cur * cb;
        uint8_t* next = buf.data() + (cur ^ 1) * cb;
        if (s.read >= 0) touch(s.read), std::memcpy(next, base + s.read * cb, cb);
        if (s.write >= 0) touch(s.write), std::memcpy(base + s.write * cb, held, cb);
        requests += (s.read >= 0) + (s.write >= 0);
        cur ^= 1;
    }
    const bool ok = ::msync(m, size, MS_SYNC) == 0;
    ::munmap(m, size);
    return ok;
}

// Runs of neighbouring clusters in a sorted list: (first index, count).
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<std::pair<int64_t, size_t>>& sorted) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < sorted.size();) {
        size_t n = 1;
        while (k + n < sorted.size() && sorted[k + n].first == sorted[k].first + int64_t(n)) ++n;
        runs.emplace_back(k, n);
        k += n;
    }
    return runs;
}

enum class Batched { pread, preadv, uring };

#ifdef VELK_BENCH_URING
struct Ring {
    io_uring ring{};
    bool ok = false;
    explicit Ring(unsigned depth) { ok = io_uring_queue_init(depth, &ring, 0) == 0; }
    ~Ring() {
        if (ok) io_uring_queue_exit(&ring);
    }
};
#endif

// (b), (c), (d): the plan cut into batches of `batch` steps; in each batch
// every read first (sorted by cluster, neighbours merged into one request),
// then every write the same way. Reads come before writes within a batch and
// every cluster is read in the step that writes it or earlier, so this moves
// the same bytes as the plain order.
bool run_batched(int fd, const Geometry& g, const std::vector<Step>& steps, size_t batch,
                 Batched how) {
    const size_t cb = g.cluster_bytes;
    // Slot k + 1 holds what step k of the batch read; slot 0 what the step
    // before the batch read.
    AlignedBuffer slots((batch + 1) * cb);
    AlignedBuffer staging(batch * cb);
#ifdef VELK_BENCH_URING
    Ring ring(256);
    if (how == Batched::uring && !ring.ok) return false;
#endif
    std::vector<std::pair<int64_t, size_t>> reads, writes;
    std::vector<iovec> iov;
    for (size_t b0 = 0; b0 < steps.size(); b0 += batch) {
        const size_t n = std::min(batch, steps.size() - b0);
        reads.clear();
        writes.clear();
        for (size_t k = 0; k < n; ++k) {
            const Step& s = steps[b0 + k];
            if (s.read >= 0) reads.emplace_back(s.read, k + 1);
            if (s.write >= 0) writes.emplace_back(s.write, k);  // the previous step's slot
        }
        std::sort(reads.begin(), reads.end());
        std::sort(writes.begin(), writes.end());
        for (int pass = 0; pass < 2; ++pass) {
            const bool reading = pass == 0;
            const auto& list = reading ? reads : writes;
            const auto runs = runs_of(list);
#ifdef VELK_BENCH_URING
            unsigned in_flight = 0;
#endif
            for (auto [first, count] : runs) {
                const uint64_t off = g.data_offset + list[first].first * cb;
                ++requests;
                if (how == Batched::preadv) {
                    for (size_t j = 0; j < count; j += IOV_MAX) {
                        const size_t m = std::min<size_t>(IOV_MAX, count - j);
                        iov.clear();
                        for (size_t i = 0; i < m; ++i)
                            iov.push_back({slots.at(list[first + j + i].second, cb), cb});
                        const ssize_t want = static_cast<ssize_t>(m * cb);
                        const uint64_t at = off + j * cb;
                        const ssize_t got = reading ? ::preadv(fd, iov.data(), int(m), off_t(at))
                                                    : ::pwritev(fd, iov.data(), int(m), off_t(at));
                        if (got != want) return false;
                    }
                    continue;
                }
                uint8_t* stage = staging.at(first, cb);
                if (!reading)
                    for (size_t i = 0; i < count; ++i)
                        std::memcpy(stage + i * cb, slots.at(list[first + i].second, cb), cb);
                if (how == Batched::pread) {
                    if (!(reading ? full_pread(fd, stage, count * cb, off)
                                  : full_pwrite(fd, stage, count * cb, off)))
                        return false;
                } else {
#ifdef VELK_BENCH_URING
                    io_uring_sqe* sqe = io_uring_get_sqe(&ring.ring);
                    if (!sqe) {
                        io_uring_submit(&ring.ring);
                        sqe = io_uring_get_sqe(&ring.ring);
                    }
                    if (reading)
                        io_uring_prep_read(sqe, fd, stage, unsigned(count * cb), off);
                    else
                        io_uring_prep_write(sqe, fd, stage, unsigned(count * cb), off);
                    sqe->user_data = count * cb;
                    if (++in_flight == 128) {
                        io_uring_submit_and_wait(&ring.ring, in_flight);
                        for (; in_flight; --in_flight) {
                            io_uring_cqe* cqe = nullptr;
                            io_uring_wait_cqe(&ring.ring, &cqe);
                            if (cqe->res != int(cqe->user_data)) return false;
                            io_uring_cqe_seen(&ring.ring, cqe);
                        }
                    }
#else
                    return false;
#endif
                }
            }
#ifdef VELK_BENCH_URING
            if (how == Batched::uring && in_flight) {
                io_uring_submit_and_wait(&ring.ring, in_flight);
                for (; in_flight; --in_flight) {
                    io_uring_cqe* cqe = nullptr;
                    io_uring_wait_cqe(&ring.ring, &cqe);
                    if (cqe->res != int(cqe->user_data)) return false;
                    io_uring_cqe_seen(&ring.ring, cqe);
                }
            }
#endif
            if (reading && how != Batched::preadv)
                for (auto [first, count] : runs)
                    for (size_t i = 0; i < count; ++i)
                        std::memcpy(slots.at(reads[first + i].second, cb),
                                    staging.at(first + i, cb), cb);
        }
        std::memcpy(slots.at(0, cb), slots.at(n, cb), cb);
    }
    return true;
}

// The least any in-place rewrite can cost: the moved clusters' worth of the
// data area read and written once in 1 MB pieces.
bool run_floor(int fd, const Geometry& g, uint32_t moves) {
    constexpr size_t piece = 1 << 20;
    AlignedBuffer buf(piece);
    const uint64_t end = g.data_offset + uint64_t(moves) * g.cluster_bytes;
    for (uint64_t off = g.data_offset; off < end; off += piece) {
        const size_t n = std::min<uint64_t>(piece, end - off);
        if (!full_pread(fd, buf.data.get(), n, off) || !full_pwrite(fd, buf.data.get(), n, off))
            return false;
        requests += 2;
    }
    return true;
}

// Read-back for verification: every moved cluster, in the plan's order.
// "fadvise" is the old way (write back the range, drop it, read it);
// "direct" reads through an O_DIRECT descriptor the aligned span around the
// cluster; "direct-1m" reads the moved clusters' span in 1 MB direct reads.
bool run_verify(const char* path, int fd, const Geometry& g, const std::vector<Step>& steps,
                std::string_view how) {
    const size_t cb = g.cluster_bytes;
    if (how == "fadvise") {
        std::vector<uint8_t> buf(cb);
        for (const Step& s : steps) {
            if (s.write < 0) continue;
            const off_t off = off_t(g.data_offset + s.write * cb);
            ::sync_file_range(fd, off, off_t(cb),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd, off, off_t(cb), POSIX_FADV_DONTNEED);
            if (!full_pread(fd, buf.data(), cb, uint64_t(off))) return false;
            ++requests;
        }
        return true;
    }
    const int dfd = ::open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (dfd < 0) return false;
    constexpr uint64_t align = 4096;
    bool ok = true;
    if (how == "direct") {
        AlignedBuffer buf(cb + 2 * align);
        for (const Step& s : steps) {
            if (s.write < 0) continue;
            const uint64_t off = g.data_offset + s.write * cb;
            const uint64_t lo = off / align * align, hi = (off + cb + align - 1) / align * align;
            if (!full_pread(dfd, buf.data.get(), hi - lo, lo)) ok = false;
            ++requests;
        }
    } else {
        constexpr size_t piece = 1 << 20;
        AlignedBuffer buf(piece);
        const uint64_t lo = g.data_offset / align * align;
        const uint64_t hi = g.data_offset + uint64_t(g.clusters) * cb;
        for (uint64_t off = lo; off < hi; off += piece) {
            const size_t n = (std::min<uint64_t>(piece, hi - off) + align - 1) / align * align;
            if (!full_pread(dfd, buf.data.get(), n, off)) ok = false;
            ++requests;
        }
    }
    ::close(dfd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: io_methods METHOD TARGET [--moves N] [--seed S] [--batch B]\n");
        return 2;
    }
    const std::string method = argv[1];
    const char* path = argv[2];
    uint32_t moves = 52000, seed = 1;
    size_t batch = 4096;
    for (int k = 3; k + 1 < argc; k += 2) {
        const std::string_view a = argv[k];
        const unsigned long v = std::strtoul(argv[k + 1], nullptr, 10);
        if (a == "--moves") moves = uint32_t(v);
        else if (a == "--seed") seed = uint32_t(v);
        else if (a == "--batch") batch = v ? v : 1;
        else if (a == "--window") window_bytes = uint64_t(v ? v : 1) << 20;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    Geometry g;
    if (!read_geometry(fd, g)) {
        std::fprintf(stderr, "%s: no FAT boot sector\n", path);
        return 1;
    }
    struct stat st {};
    ::fstat(fd, &st);
    uint64_t size = uint64_t(st.st_size);
    if (S_ISBLK(st.st_mode)) ::ioctl(fd, BLKGETSIZE64, &size);
    const std::vector<Step> steps = make_plan(g, moves, seed);

    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    if (method == "pread") ok = run_pread(fd, g, steps);
    else if (method == "sorted") ok = run_batched(fd, g, steps, batch, Batched::pread);
    else if (method == "preadv") ok = run_batched(fd, g, steps, batch, Batched::preadv);
    else if (method == "uring") ok = run_batched(fd, g, steps, batch, Batched::uring);
    else if (method == "mmap") ok = run_mmap(fd, g, steps, size, 0, -1);
    else if (method == "mmap-populate") ok = run_mmap(fd, g, steps, size, MAP_POPULATE, -1);
    else if (method == "mmap-random") ok = run_mmap(fd, g, steps, size, 0, MADV_RANDOM);
    else if (method == "mmap-willneed") ok = run_mmap(fd, g, steps, size, 0, MADV_WILLNEED);
#ifdef MADV_POPULATE_READ
    else if (method == "mmap-populate-read") ok = run_mmap(fd, g, steps, size, 0, MADV_POPULATE_READ);
    else if (method == "mmap-window") ok = run_mmap(fd, g, steps, size, 0, -1, true);
#endif
    else if (method == "floor") ok = run_floor(fd, g, moves);
    else if (method.rfind("verify-", 0) == 0) ok = run_verify(path, fd, g, steps, method.substr(7));
    else {
        std::fprintf(stderr, "unknown method %s\n", method.c_str());
        return 2;
    }
    ok = ::fdatasync(fd) == 0 && ok;
    ::close(fd);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", method.c_str());
        return 1;
    }
    std::printf("%s %.4f %llu\n", method.c_str(), secs, static_cast<unsigned long long>(requests));
    return 0;
}
