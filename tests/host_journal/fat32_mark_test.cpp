// The mark on a FAT32 volume: its write-back re-points the root directory in
// the boot sector while the mark is on; taking the mark back keeps the new
// root cluster, and the index still finds the volume's journal by the boot
// sector its run recorded. A FAT12 or FAT16 volume's boot sector goes back
// byte for byte as loaded.
#include <gtest/gtest.h>

#include "host_journal/indexed_journal.h"
#include "host_journal/run_journal_host.h"
#include "host_journal/volume_mark.h"
#include "support/disk_run.h"
#include "support/memory_journal_store.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

constexpr uint64_t kNonce = 0x00C0'FFEE'1234'5678;

// The index file in memory.
class MemoryIndexFile : public JournalIndexFile {
public:
    std::string place() const override { return "/state/velk/journals.index"; }
    bool read(std::vector<uint8_t>& bytes, std::string&) override {
        bytes = bytes_;
        return true;
    }
    bool update(const std::function<void(std::vector<uint8_t>&)>& change, std::string&) override {
        change(bytes_);
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
};

struct Kind {
    const char* name;
    const char* mkfs;
    bool fat32;
};

const Kind kKinds[] = {
    {"fat16", "mkfs.fat -C -F 16 --invariant %s 16384", false},
    {"fat32", "mkfs.fat -C -F 32 -s 1 --invariant %s 34000", true},
};

std::vector<uint8_t> image_of(const Kind& k) {
    ScratchDir dir;
    const std::string path = dir.path() + "/v.img";
    char command[256];
    std::snprintf(command, sizeof command, k.mkfs, path.c_str());
    return run_quiet(command) ? read_file(path) : std::vector<uint8_t>{};
}

void put_root(uint8_t* boot, uint32_t root) {
    for (int k = 0; k < 4; ++k) boot[44 + k] = static_cast<uint8_t>(root >> (8 * k));
}

// A run's journal over the drive of `run`, its boot sector as loaded.
std::unique_ptr<Journal> journal_of(DiskRun& run, MemoryJournalStore& store) {
    JournalHeader h;
    h.nonce = kNonce;
    h.sector_size = 512;
    h.boot.assign(run.bytes().begin(), run.bytes().begin() + 512);
    h.fat_first = 32;
    h.fat_sectors = 1;
    h.conv_paragraphs = 40960;
    h.slot_size = journal_slot_size(8, 512);
    std::string why;
    return Journal::create(store, "/j", std::move(h), why);
}

TEST(Fat32Mark, TakingTheMarkBackKeepsTheRootTheWriteBackPointedTo) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        DiskRun run(image_of(k));
        ASSERT_GE(run.bytes().size(), 512u) << "mkfs.fat failed";
        MemoryJournalStore store;
        std::unique_ptr<Journal> j = journal_of(run, store);
        ASSERT_TRUE(j);
        const std::vector<uint8_t> loaded = j->header().boot;
        const std::vector<uint8_t> marked = marked_boot(loaded, kNonce);
        std::copy(marked.begin(), marked.end(), run.bytes().begin());
        // The write-back re-points the root, in the marked boot sector (on
        // FAT16 these bytes are the label's, which no run writes).
        if (k.fat32) put_root(run.bytes().data(), 0x1234);
        ASSERT_TRUE(clear_mark(run.ctx, *j)) << run.fp.console.err_text;
        std::vector<uint8_t> want = loaded;
        if (k.fat32) put_root(want.data(), 0x1234);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), run.bytes().begin()));
    }
}

TEST(Fat32Mark, TheIndexFindsAVolumeWhoseRootWasRepointed) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        DiskRun run(image_of(k));
        ASSERT_GE(run.bytes().size(), 512u) << "mkfs.fat failed";
        MemoryIndexFile index;
        run.ctx.host.journal_index = &index;
        MemoryJournalStore store;
        std::unique_ptr<Journal> j = journal_of(run, store);
        ASSERT_TRUE(j);
        index_journal_begun(run.ctx, *j);
        std::vector<uint8_t> boot = marked_boot(j->header().boot, kNonce);
        EXPECT_EQ(find_indexed_journal(run.ctx, store, boot).entries.size(), 1u);
        put_root(boot.data(), 0x4321);
        // Another volume's label on FAT16; the run's own root cluster on FAT32.
        EXPECT_EQ(find_indexed_journal(run.ctx, store, boot).entries.size(), k.fat32 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace velk::test
