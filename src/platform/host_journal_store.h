#pragma once
// Journal files on the host's file system.
#include "platform/journal_store.h"

namespace velk {

class HostJournalStore : public JournalStore {
public:
    std::unique_ptr<JournalFile> create(const std::string& path, std::string& why) override;
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override;
    bool remove(const std::string& path) override;
};

}  // namespace velk
