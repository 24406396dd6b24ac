#pragma once
// The index of pending journals as a file in the per-user state directory
// (journal_state_directory): read and replaced under a lock on the
// directory, replaced by a new file renamed over the old once it is
// durable, and taken only when it is a file of the user's own, like a
// journal (untrusted_journal_file). Nothing in it is ever followed through a
// symbolic link.
#include <string>

#include "platform/journal_index.h"

namespace velk {

// The index's name in the state directory.
inline constexpr const char* kJournalIndexName = "journals.index";
// No index velk writes comes near this; a larger file is not read.
inline constexpr size_t kJournalIndexMaxBytes = size_t{1} << 20;

class HostJournalIndexFile : public JournalIndexFile {
public:
    // `state_dir` as for HostJournalStore: created on the first update, but
    // only below `state_base`, which must exist.
    HostJournalIndexFile(std::string state_dir, std::string state_base)
        : state_dir_(std::move(state_dir)), state_base_(std::move(state_base)) {}
    std::string place() const override { return state_dir_ + "/" + kJournalIndexName; }
    bool read(std::vector<uint8_t>& bytes, std::string& why) override;
    bool update(const std::function<void(std::vector<uint8_t>&)>& change, std::string& why) override;

private:
    std::string state_dir_;
    std::string state_base_;
};

}  // namespace velk
