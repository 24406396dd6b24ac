/*
 * Writes one text line to the trace for a request, then passes the request to the wrapped volume,
 * journal file or store and returns its result. The line goes out before the request is carried
 * out, so a request that fails is in the trace too. The journal store wraps each file it creates
 * or opens, which is how later requests on that file are noted. The wrappers share one IoTrace by
 * reference, so it must outlive them.
 */
#include "rehearsal/io_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>

namespace velk {

std::unique_ptr<IoTrace> IoTrace::open(const std::string& path) {
    // A trace is created fresh, never through a symlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // On success the stream takes over the descriptor, and closing the stream closes both.
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file) {
        // A failed fdopen leaves the descriptor open, so it is closed here; after a failed open
        // there is none to close.
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "velk: can't write the I/O trace to %s\n", path.c_str());
        return nullptr;
    }
    auto trace = std::make_unique<IoTrace>();
    trace->file_.reset(file);
    return trace;
}

void IoTrace::note(const char* device, char kind, uint64_t offset, uint64_t length) {
    std::fprintf(file_.get(), "%s %c %" PRIu64 " %" PRIu64 "\n", device, kind, offset, length);
}

// Turns sectors into bytes: with 512-byte sectors, first 8 and count 16 become offset 4096 and
// length 8192. The cast comes before the multiplication because 32-bit arithmetic would wrap at 4
// GiB.
void TracedVolume::note(char kind, uint32_t first, uint64_t count) {
    trace_.note("drive", kind, static_cast<uint64_t>(first) * sector_size(), count * sector_size());
}

int TracedVolume::read(uint32_t first, uint16_t count, uint8_t* buf) {
    note('r', first, count);
    return inner_->read(first, count, buf);
}

// Noted with the same letter as a cached read, so the trace does not tell the two apart.
int TracedVolume::read_uncached(uint32_t first, uint16_t count, uint8_t* buf) {
    note('r', first, count);
    return inner_->read_uncached(first, count, buf);
}

int TracedVolume::write(uint32_t first, uint16_t count, const uint8_t* buf) {
    note('w', first, count);
    return inner_->write(first, count, buf);
}

int TracedVolume::write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                               size_t piece_bytes) {
    // One line covers the whole request, however many pieces its buffer is in.
    note('w', first, count);
    return inner_->write_pieces(first, count, pieces, piece_count, piece_bytes);
}

bool TracedVolume::flush() {
    note('f', 0, 0);
    return inner_->flush();
}

int TracedVolume::discard(uint32_t first, uint32_t count) {
    note('d', first, count);
    return inner_->discard(first, count);
}

namespace {

class TracedJournalFile : public JournalFile {
public:
    TracedJournalFile(std::unique_ptr<JournalFile> inner, IoTrace& trace)
        : inner_(std::move(inner)), trace_(trace) {}
    bool read(uint64_t offset, void* buf, size_t len) override {
        trace_.note("journal", 'r', offset, len);
        return inner_->read(offset, buf, len);
    }
    bool write(uint64_t offset, const void* buf, size_t len) override {
        trace_.note("journal", 'w', offset, len);
        return inner_->write(offset, buf, len);
    }
    bool write_pieces(uint64_t offset, const uint8_t* const* pieces, size_t count, size_t piece_len) override {
        // The length is the sum of the pieces: 3 pieces of 4096 bytes are noted as 12288.
        trace_.note("journal", 'w', offset, static_cast<uint64_t>(count) * piece_len);
        return inner_->write_pieces(offset, pieces, count, piece_len);
    }
    bool truncate(uint64_t len) override {
        // The new length stands in the offset field: a cut to 4096 bytes reads "journal t 4096 0".
        trace_.note("journal", 't', len, 0);
        return inner_->truncate(len);
    }
    bool flush() override {
        trace_.note("journal", 'f', 0, 0);
        return inner_->flush();
    }
    uint64_t size() override { return inner_->size(); }

private:
    std::unique_ptr<JournalFile> inner_;
    IoTrace& trace_;
};

}  // namespace

std::unique_ptr<JournalFile> TracedJournalStore::create(const std::string& path,
                                                        const std::vector<uint8_t>& first_bytes, std::string& why) {
    // The file is written and made durable before it takes its name.
    trace_.note("journal", 'c', 0, 0);
    // The store below writes and syncs the first bytes inside its own create, where no wrapper
    // sees them, so their lines are added here. With 512 first bytes the trace gets c, then w 0
    // 512, then f.
    if (!first_bytes.empty()) {
        trace_.note("journal", 'w', 0, first_bytes.size());
        trace_.note("journal", 'f', 0, 0);
    }
    std::unique_ptr<JournalFile> file = inner_.create(path, first_bytes, why);
    if (!file) return nullptr;
    return std::make_unique<TracedJournalFile>(std::move(file), trace_);
}

// Opening leaves no line itself; only the requests made through the returned file do.
std::unique_ptr<JournalFile> TracedJournalStore::open_existing(const std::string& path, std::string& why) {
    std::unique_ptr<JournalFile> file = inner_.open_existing(path, why);
    if (!file) return nullptr;
    return std::make_unique<TracedJournalFile>(std::move(file), trace_);
}

bool TracedJournalStore::remove(const std::string& path) {
    trace_.note("journal", 'u', 0, 0);
    return inner_.remove(path);
}

}  // namespace velk
