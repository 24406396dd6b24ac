#pragma once
// Journal files held in memory, for tests of the journal: each file's bytes
// as written and as last flushed, counters of every call, failures on
// demand, and direct access to the bytes (to tear or damage a record).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/journal_store.h"

namespace velk::test {

struct MemoryJournal {
    std::vector<uint8_t> bytes;    // as the run sees them
    std::vector<uint8_t> durable;  // as of the last flush (or create)
    int reads = 0, writes = 0, truncates = 0, flushes = 0;
    bool fail_write = false, fail_flush = false, fail_truncate = false;
    long writes_left = -1;  // >= 0: the writes after that many fail
};

class MemoryJournalStore : public JournalStore {
public:
    using JournalStore::create;
    std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                        std::string& why) override {
        ++creates;
        why.clear();
        if (!create_error.empty()) {
            why = create_error;
            return nullptr;
        }
        auto file = std::make_shared<MemoryJournal>();
        file->bytes = file->durable = first_bytes;
        files[path] = file;
        return std::make_unique<Handle>(file);
    }
    std::string untrusted(const std::string& path) override {
        auto it = untrusted_paths.find(path);
        return it == untrusted_paths.end() ? std::string() : it->second;
    }
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override {
        ++opens;
        why.clear();
        if (!open_error.empty()) {
            why = open_error;
            return nullptr;
        }
        auto it = files.find(path);
        if (it == files.end()) return nullptr;
        return std::make_unique<Handle>(it->second);
    }
    bool remove(const std::string& path) override {
        ++removes;
        if (fail_remove) return false;
        files.erase(path);
        return true;
    }

    bool exists(const std::string& path) const { return files.count(path) != 0; }
    // The file's bytes; the file must exist.
    std::vector<uint8_t>& bytes(const std::string& path) { return files.at(path)->bytes; }
    // A power failure without tearing: every file goes back to what it had
    // when last flushed.
    void lose_unflushed() {
        for (auto& [path, file] : files) file->bytes = file->durable;
    }

    std::map<std::string, std::shared_ptr<MemoryJournal>> files;
    int creates = 0, opens = 0, removes = 0;
    std::string create_error, open_error;  // non-empty: that call fails with it
    std::map<std::string, std::string> untrusted_paths;  // what untrusted() says of these
    bool fail_remove = false;

private:
    class Handle : public JournalFile {
    public:
        explicit Handle(std::shared_ptr<MemoryJournal> f) : f_(std::move(f)) {}
        bool read(uint64_t offset, void* buf, size_t len) override {
            ++f_->reads;
            if (offset > f_->bytes.size() || len > f_->bytes.size() - offset) return false;
            if (len) std::memcpy(buf, f_->bytes.data() + offset, len);  // an empty read may name no buffer
            return true;
        }
        bool write(uint64_t offset, const void* buf, size_t len) override {
            ++f_->writes;
            if (f_->fail_write || f_->writes_left == 0) return false;
            if (f_->writes_left > 0) --f_->writes_left;
            if (offset + len > f_->bytes.size()) f_->bytes.resize(offset + len, 0);
            if (len) std::memcpy(f_->bytes.data() + offset, buf, len);
            return true;
        }
        bool truncate(uint64_t len) override {
            ++f_->truncates;
            if (f_->fail_truncate) return false;
            // Metadata: the new length is durable at once.
            f_->bytes.resize(len, 0);
            f_->durable.resize(std::min<uint64_t>(len, f_->durable.size()));
            return true;
        }
        bool flush() override {
            ++f_->flushes;
            if (f_->fail_flush) return false;
            f_->durable = f_->bytes;
            return true;
        }
        uint64_t size() override { return f_->bytes.size(); }

    private:
        std::shared_ptr<MemoryJournal> f_;
    };
};

}  // namespace velk::test
