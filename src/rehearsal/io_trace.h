#pragma once
// A trace of every request a run makes of the drive and of its journal
// files, for modelling a medium: VELK_IO_TRACE=PATH has one line per request
// written to PATH, "DEVICE KIND OFFSET LENGTH" in bytes, where DEVICE is
// "drive" or "journal" and KIND one of r (read), w (write), f (flush),
// d (discard), t (truncate), c (create) and u (unlink). Offsets of the drive
// are from the volume's first byte; of a journal, from the file's.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host_linux/sector_volume.h"
#include "platform/journal_store.h"

namespace velk {

class IoTrace {
public:
    // Null when the file cannot be created (said on standard error then).
    static std::unique_ptr<IoTrace> open(const std::string& path);
    void note(const char* device, char kind, uint64_t offset, uint64_t length);

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

// Records each request, then hands it on unchanged.
class TracedVolume : public SectorVolume {
public:
    TracedVolume(std::unique_ptr<SectorVolume> inner, IoTrace& trace)
        : inner_(std::move(inner)), trace_(trace) {}
    uint16_t sector_size() const override { return inner_->sector_size(); }
    uint32_t sector_count() const override { return inner_->sector_count(); }
    int read(uint32_t first, uint16_t count, uint8_t* buf) override;
    int write(uint32_t first, uint16_t count, const uint8_t* buf) override;
    int write_pieces(uint32_t first, uint16_t count, const uint8_t* const* pieces, size_t piece_count,
                     size_t piece_bytes) override;
    bool flush() override;
    int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) override;
    int discard(uint32_t first, uint32_t count) override;

private:
    void note(char kind, uint32_t first, uint64_t count);
    std::unique_ptr<SectorVolume> inner_;
    IoTrace& trace_;
};

class TracedJournalStore : public JournalStore {
public:
    TracedJournalStore(JournalStore& inner, IoTrace& trace) : inner_(inner), trace_(trace) {}
    using JournalStore::create;
    std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                        std::string& why) override;
    std::string untrusted(const std::string& path) override { return inner_.untrusted(path); }
    bool in_use(const std::string& path) override { return inner_.in_use(path); }
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override;
    bool remove(const std::string& path) override;

private:
    JournalStore& inner_;
    IoTrace& trace_;
};

}  // namespace velk
