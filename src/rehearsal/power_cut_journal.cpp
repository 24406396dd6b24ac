#include "rehearsal/power_cut_journal.h"

#include <algorithm>
#include <cstring>

namespace velk {

namespace {

constexpr uint32_t journal_sector_bytes = 512;

}  // namespace

// One journal file's cache over the real file. size_ is the file's length as
// the run sees it; the real file is never longer.
class HeldJournal : private HeldSectors {
public:
    HeldJournal(PowerCut& cut, std::unique_ptr<JournalFile> medium)
        : HeldSectors(cut, journal_sector_bytes), medium_(std::move(medium)), size_(medium_->size()) {}
    ~HeldJournal() override { write_back(); }

    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* buf, size_t len) {
        if (offset > size_ || len > size_ - offset) return false;
        auto* out = static_cast<uint8_t*>(buf);
        const uint64_t end = offset + len;
        // What the real file has, then zeros (a hole) up to the length.
        const uint64_t on_medium = std::min(end, std::max(offset, medium_->size()));
        if (on_medium > offset && !medium_->read(offset, out, static_cast<size_t>(on_medium - offset)))
            return false;
        std::memset(out + (on_medium - offset), 0, static_cast<size_t>(end - on_medium));
        for (uint64_t s = offset / journal_sector_bytes; len > 0 && s <= (end - 1) / journal_sector_bytes; ++s) {
            const std::vector<uint8_t>* held = find(s);
            if (!held) continue;
            const uint64_t from = std::max(offset, s * journal_sector_bytes);
            const uint64_t to = std::min(end, (s + 1) * journal_sector_bytes);
            std::memcpy(out + (from - offset), held->data() + (from - s * journal_sector_bytes),
                        static_cast<size_t>(to - from));
        }
        return true;
    }

    bool write(uint64_t offset, const void* buf, size_t len) {
        if (len == 0) return true;
        if (offset > UINT64_MAX - len) return false;
        const auto* in = static_cast<const uint8_t*>(buf);
        const uint64_t end = offset + len;
        const uint64_t medium_size = medium_->size();
        for (uint64_t s = offset / journal_sector_bytes; s <= (end - 1) / journal_sector_bytes; ++s) {
            const uint64_t start = s * journal_sector_bytes;
            if (!holds(s)) {
                // A partly written sector keeps the rest of what it held.
                std::vector<uint8_t>& fresh = hold(s);
                if (start < medium_size) {
                    const auto n = static_cast<size_t>(std::min<uint64_t>(journal_sector_bytes, medium_size - start));
                    if (!medium_->read(start, fresh.data(), n)) {
                        drop_range(s, s + 1);
                        return false;
                    }
                }
            }
            std::vector<uint8_t>& bytes = hold(s);
            const uint64_t from = std::max(offset, start);
            const uint64_t to = std::min(end, start + journal_sector_bytes);
            std::memcpy(bytes.data() + (from - start), in + (from - offset), static_cast<size_t>(to - from));
        }
        size_ = std::max(size_, end);
        return true;
    }

    // Metadata, done at once on the real file: a held sector past the new
    // length is gone, and the one it cuts keeps zeros behind the cut, so that
    // growing the file again reads zeros there.
    bool truncate(uint64_t len) {
        if (!medium_->truncate(len)) return false;
        const uint64_t keep = len / journal_sector_bytes;
        drop_range(len % journal_sector_bytes == 0 ? keep : keep + 1, UINT64_MAX);
        if (len % journal_sector_bytes != 0 && holds(keep)) {
            std::vector<uint8_t>& bytes = hold(keep);
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(len % journal_sector_bytes), bytes.end(), 0);
        }
        size_ = len;
        return true;
    }

    bool flush() { return write_back() && medium_->flush(); }

    // The file was truncated or unlinked under this cache.
    void forget() {
        drop_range(0, UINT64_MAX);
        size_ = 0;
    }

private:
    // A held sector reaches the real file only up to the file's length.
    bool put(uint64_t first, uint32_t count, const uint8_t* bytes) override {
        const uint64_t start = first * journal_sector_bytes;
        if (start >= size_) return true;
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count) * journal_sector_bytes, size_ - start);
        return medium_->write(start, bytes, static_cast<size_t>(n));
    }

    std::unique_ptr<JournalFile> medium_;
    uint64_t size_;
};

namespace {

// A handle on a held journal file: every write, truncate and flush is a
// request; reads are not.
class PowerCutJournalFile : public JournalFile {
public:
    PowerCutJournalFile(std::shared_ptr<HeldJournal> file, PowerCut& cut)
        : file_(std::move(file)), cut_(cut) {}
    bool read(uint64_t offset, void* buf, size_t len) override {
        return !cut_.failed() && file_->read(offset, buf, len);
    }
    bool write(uint64_t offset, const void* buf, size_t len) override {
        return cut_.request() && file_->write(offset, buf, len);
    }
    bool truncate(uint64_t len) override { return cut_.request() && file_->truncate(len); }
    bool flush() override { return cut_.request() && file_->flush(); }
    uint64_t size() override { return file_->size(); }

private:
    std::shared_ptr<HeldJournal> file_;
    PowerCut& cut_;
};

constexpr const char* power_failed = "the power failed";

}  // namespace

PowerCutJournalStore::~PowerCutJournalStore() = default;

std::unique_ptr<JournalFile> PowerCutJournalStore::create(const std::string& path,
                                                          const std::vector<uint8_t>& first_bytes, std::string& why) {
    why.clear();
    if (!cut_.request()) {
        why = power_failed;
        return nullptr;
    }
    std::unique_ptr<JournalFile> medium = medium_.create(path, first_bytes, why);
    if (!medium) return nullptr;
    if (auto old = files_.find(path); old != files_.end()) old->second->forget();
    auto file = std::make_shared<HeldJournal>(cut_, std::move(medium));
    files_[path] = file;
    return std::make_unique<PowerCutJournalFile>(std::move(file), cut_);
}

std::unique_ptr<JournalFile> PowerCutJournalStore::open_existing(const std::string& path,
                                                                 std::string& why) {
    why.clear();
    if (cut_.failed()) {
        why = power_failed;
        return nullptr;
    }
    std::unique_ptr<JournalFile> medium = medium_.open_existing(path, why);
    if (!medium) return nullptr;
    std::shared_ptr<HeldJournal>& file = files_[path];
    // Opened before in this run: the cache it has is the file's.
    if (!file) file = std::make_shared<HeldJournal>(cut_, std::move(medium));
    return std::make_unique<PowerCutJournalFile>(file, cut_);
}

bool PowerCutJournalStore::remove(const std::string& path) {
    if (!cut_.request() || !medium_.remove(path)) return false;
    if (auto old = files_.find(path); old != files_.end()) {
        old->second->forget();
        files_.erase(old);
    }
    return true;
}

}  // namespace velk
