#pragma once
// The journal's side of the simulated power cut: journal files whose writes
// stay in a volatile cache, per 512-byte sector of the file, until the file
// is flushed. The cache belongs to the file, not to one handle: a file
// closed without a flush still holds its bytes (they are at risk until the
// run ends), and opening it again sees them, as the host's page cache would.
#include <map>
#include <memory>
#include <string>

#include "platform/journal_store.h"
#include "rehearsal/power_cut.h"

namespace velk {

class HeldJournal;

class PowerCutJournalStore : public JournalStore {
public:
    PowerCutJournalStore(JournalStore& medium, PowerCut& cut) : medium_(medium), cut_(cut) {}
    // A run that ends without a failure leaves what its files held to the
    // host, which writes it back in time.
    ~PowerCutJournalStore() override;

    // Creating and removing are requests like a write. The host store makes
    // them durable at once (it syncs the directory), so they are carried out
    // at once; the power may fail at one, and then it does not happen.
    // The first bytes go with the file, durable at once.
    using JournalStore::create;
    std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                        std::string& why) override;
    // Not requests: they only look.
    std::string untrusted(const std::string& path) override { return medium_.untrusted(path); }
    bool in_use(const std::string& path) override { return medium_.in_use(path); }
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override;
    bool remove(const std::string& path) override;

private:
    JournalStore& medium_;
    PowerCut& cut_;
    // By the path as the caller spells it; a journal is always named one way.
    std::map<std::string, std::shared_ptr<HeldJournal>> files_;
};

}  // namespace velk
