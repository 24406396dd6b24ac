#include <string>
#include <vector>

#include "host_journal/crc32c.h"
#include "host_journal/journal_index.h"
#include "host_journal/volume_mark.h"
#include "support/fuzz_harnesses.h"

namespace velk::test {

namespace {

// The input as the host's index file, changed in memory.
class BytesIndexFile : public JournalIndexFile {
public:
    explicit BytesIndexFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::string place() const override { return "/state/velk/journals.index"; }
    bool read(std::vector<uint8_t>& bytes, std::string&) override {
        bytes = bytes_;
        return true;
    }
    bool update(const std::function<void(std::vector<uint8_t>&)>& change, std::string&) override {
        change(bytes_);
        return true;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A boot sector that bears the mark of the run `nonce`.
std::vector<uint8_t> boot_of(const IndexEntry& e) {
    std::vector<uint8_t> boot(e.sector_size, 0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    return marked_boot(boot, e.nonce);
}

}  // namespace

int run_journal_index(const uint8_t* data, size_t size) {
    BytesIndexFile file(std::vector<uint8_t>(data, data + size));
    const IndexRead read = read_index(file);
    // Whatever was read is written and read again alike.
    std::vector<IndexEntry> again;
    if (!decode_index(encode_index(read.entries), again) || again.size() != read.entries.size()) __builtin_trap();
    for (const IndexEntry& e : read.entries) (void)entries_for(read.entries, boot_of(e));
    // A run begins and ends beside what is there.
    IndexEntry mine;
    mine.nonce = 0x5EED;
    mine.sector_size = 512;
    const std::vector<uint8_t> boot = boot_of(mine);
    mine.marked_boot_crc = crc32c(boot.data(), boot.size());
    mine.journal = mine.home = "/d/disk.img.velk-journal";
    std::string note;
    index_add(file, mine, note);
    if (entries_for(read_index(file).entries, boot).empty()) __builtin_trap();
    index_end(file, mine.nonce, mine.journal, "/d/disk.img", true, note);
    return read.damaged || (read.entries.empty() && size > 0) ? 0 : 1;
}

}  // namespace velk::test
