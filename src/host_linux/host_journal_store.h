#pragma once
// Journal files on the host's file systems: pread/pwrite on a descriptor,
// fdatasync for durability, and an fsync of the directory after every
// create and remove so that the entry itself survives a power failure.
#include <string>

#include "platform/journal_store.h"

namespace velk {

class HostJournalStore : public JournalStore {
public:
    // `state_dir` is the per-user state directory (journal_state_directory),
    // created on demand for a journal inside it; empty when there is none.
    explicit HostJournalStore(std::string state_dir) : state_dir_(std::move(state_dir)) {}
    std::unique_ptr<JournalFile> create(const std::string& path, std::string& why) override;
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override;
    bool remove(const std::string& path) override;

private:
    std::string state_dir_;
};

}  // namespace velk
