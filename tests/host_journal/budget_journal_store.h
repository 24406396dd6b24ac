#pragma once
// Journal files held in memory, and a budget of writes shared with the
// drive: once it is spent, nothing more reaches either, as if the process had
// been killed there. The run itself goes on, writing into the void.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/journal_store.h"
#include "support/fake_platform.h"

namespace velk::test {

struct WriteBudget {
    long left = -1;  // -1: unlimited
    long spent = 0;
    // True when this write may take effect.
    bool take() {
        ++spent;
        if (left < 0) return true;
        if (left == 0) return false;
        --left;
        return true;
    }
};

class BudgetJournalStore : public JournalStore {
public:
    explicit BudgetJournalStore(WriteBudget& budget) : budget_(budget) {}
    // A create past the budget does not happen: the file it gives writes
    // into the void.
    using JournalStore::create;
    std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                        std::string& why) override {
        ++creates;
        if (unwritable) {
            why = "Read-only file system";
            return nullptr;
        }
        if (!budget_.take()) return std::make_unique<File>(*this, path, first_bytes);
        files[path] = first_bytes;
        return std::make_unique<File>(*this, path);
    }
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string&) override {
        if (!files.count(path)) return nullptr;
        return std::make_unique<File>(*this, path);
    }
    bool remove(const std::string& path) override {
        if (fail_remove) return false;
        if (budget_.take()) files.erase(path);
        return true;
    }
    std::map<std::string, std::vector<uint8_t>> files;
    // Where each write to a journal went, by the budget's count once it was
    // taken, and the length the last truncate gave.
    struct Written {
        long count;
        uint64_t offset;
        size_t len;
    };
    std::vector<Written> written;
    uint64_t truncated_to = 0;
    bool unwritable = false;
    bool fail_remove = false;
    int creates = 0;

private:
    class File : public JournalFile {
    public:
        File(BudgetJournalStore& s, std::string p) : s_(s), p_(std::move(p)) {}
        // A file whose create did not happen: it holds what was written to
        // it only as far as the run can tell.
        File(BudgetJournalStore& s, std::string p, std::vector<uint8_t> bytes)
            : s_(s), p_(std::move(p)), void_(true), void_bytes_(std::move(bytes)) {}
        bool read(uint64_t off, void* buf, size_t len) override {
            auto& b = bytes();
            if (off + len > b.size()) return false;
            if (len) std::memcpy(buf, b.data() + off, len);  // an empty read may name no buffer
            return true;
        }
        bool write(uint64_t off, const void* buf, size_t len) override {
            if (!s_.budget_.take() || void_) return true;
            s_.written.push_back(Written{s_.budget_.spent, off, len});
            auto& b = bytes();
            if (b.size() < off + len) b.resize(off + len);
            if (len) std::memcpy(b.data() + off, buf, len);
            return true;
        }
        bool truncate(uint64_t len) override {
            if (s_.budget_.take() && !void_) {
                bytes().resize(len);
                s_.truncated_to = len;
            }
            return true;
        }
        bool flush() override { return true; }
        uint64_t size() override { return bytes().size(); }

    private:
        std::vector<uint8_t>& bytes() { return void_ ? void_bytes_ : s_.files[p_]; }
        BudgetJournalStore& s_;
        std::string p_;
        bool void_ = false;
        std::vector<uint8_t> void_bytes_;
    };
    WriteBudget& budget_;
};

// The in-memory drive under the same budget.
class BudgetDos : public MemoryDos {
public:
    explicit BudgetDos(WriteBudget& budget) : budget_(budget) {}
    int abs_write(uint8_t drive, uint32_t s, uint16_t n, const uint8_t* buf) override {
        if (!budget_.take()) return 0;
        return MemoryDos::abs_write(drive, s, n, buf);
    }

private:
    WriteBudget& budget_;
};

}  // namespace velk::test
