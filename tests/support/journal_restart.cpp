#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host_journal/journal_format.h"
#include "host_journal/volume_mark.h"
#include "support/fake_platform.h"
#include "support/fuzz_harnesses.h"
#include "support/journal_input.h"
#include "support/memory_journal_store.h"

namespace velk::test {

namespace {

constexpr const char* kJournalPath = "/disk.img.velk-journal";
constexpr size_t kMaxDrive = size_t{16} << 20;

bool usable_sector_size(uint32_t n) { return n == 512 || n == 1024 || n == 2048 || n == 4096; }

// The drive the journal was written for, as far as its header tells: its
// boot sector and (unless the input says otherwise) every sector the run
// loaded, the rest zero. So the identity checks pass and the finish goes on
// as far as the journal's own fields let it.
MemoryDrive drive_of(const JournalInput& in) {
    MemoryDrive drive;
    JournalHeader h;
    if (!decode_header(in.pieces[0], h) || h.boot.size() < 512) {
        drive.bytes.assign(64 * 1024, 0);
        return drive;
    }
    const uint32_t boot_bps = static_cast<uint32_t>(h.boot[11] | (h.boot[12] << 8));
    if (usable_sector_size(boot_bps)) drive.sector_size = static_cast<uint16_t>(boot_bps);
    if ((in.flags & 4) && usable_sector_size(h.sector_size)) drive.sector_size = h.sector_size;
    // The header's count, else (when it has none) the boot sector's.
    uint64_t sectors = h.sector_count;
    if (sectors == 0) sectors = static_cast<uint32_t>(h.boot[19] | (h.boot[20] << 8));
    if (sectors == 0)
        sectors = static_cast<uint32_t>(h.boot[32] | (h.boot[33] << 8) | (h.boot[34] << 16)) |
                  (static_cast<uint32_t>(h.boot[35]) << 24);
    const uint64_t named = sectors * drive.sector_size;
    const size_t bytes = std::max<size_t>(std::min<uint64_t>(named, kMaxDrive), h.boot.size());
    drive.bytes.assign((bytes + drive.sector_size - 1) / drive.sector_size * drive.sector_size, 0);
    auto overlay = [&](uint64_t at, const std::vector<uint8_t>& data) {
        if (at >= drive.bytes.size()) return;
        const size_t n = std::min<uint64_t>(data.size(), drive.bytes.size() - at);
        std::memcpy(drive.bytes.data() + at, data.data(), n);
    };
    if (!(in.flags & 16))
        for (const SnapshotRead& s : h.snapshot)
            if (s.ok) overlay(static_cast<uint64_t>(s.first) * h.sector_size, s.data);
    // With the mark of the journal's run, as its run leaves the volume,
    // unless the input asks for the boot sector as loaded.
    overlay(0, (in.flags & 64) ? h.boot : marked_boot(h.boot, h.nonce));
    if (in.flags & 32) {
        // Another volume at the journal's drive: an image of twice the
        // sector size put where the journal's image was.
        const uint32_t doubled = drive.sector_size * 2u;
        if (!usable_sector_size(doubled)) return drive;
        drive.sector_size = static_cast<uint16_t>(doubled);
        drive.bytes[11] = static_cast<uint8_t>(doubled);
        drive.bytes[12] = static_cast<uint8_t>(doubled >> 8);
        drive.bytes.resize((drive.bytes.size() + doubled - 1) / doubled * doubled, 0);
    }
    return drive;
}

std::vector<std::string> asked_run(uint8_t flags) {
    static const std::vector<std::string> kRuns[] = {{"-a"}, {"-a", "-h"}, {"-a", "-s"}, {"-d"}};
    std::vector<std::string> args{"velk"};
    for (const std::string& a : kRuns[flags & 3]) args.push_back(a);
    args.push_back(std::string("--journal=") + kJournalPath);
    args.push_back("C:");
    return args;
}

}  // namespace

// The restart over the journal file `file`, the drive made from the header
// frame and flags of `in`.
static int restart_over(const JournalInput& in, std::vector<uint8_t> file) {
    FakePlatform fp;
    fp.dos.drives[2] = drive_of(in);
    // The settings the seed journals were written under.
    fp.env.vars["VELK_BATCH_CLUSTERS"] = "16";
    if (in.flags & 8) fp.env.vars["VELK_BATCHES"] = "path";
    MemoryJournalStore store;
    std::string why;
    store.create(kJournalPath, why);
    store.bytes(kJournalPath) = std::move(file);
    fp.platform.journals = &store;
    const int status = velk_main(fp.platform, asked_run(in.flags));
    // For triage of a fuzz finding: what the run printed.
    if (std::getenv("VELK_PIPELINE_TRACE")) std::fputs(fp.console.both.c_str(), stderr);
    const bool finished = fp.console.err_text.find("finishing the run") != std::string::npos;
    return status == 0 && finished ? 1 : 0;
}

int run_journal_restart(const uint8_t* data, size_t size) {
    const JournalInput in = parse_journal_input(data, size);
    return restart_over(in, journal_file_of(in));
}

int run_committed_journal_restart(const uint8_t* data, size_t size) {
    const CommittedJournalInput committed = parse_committed_input(data, size);
    JournalInput in;
    in.flags = committed.flags;
    in.pieces[0] = committed.pieces[1];
    return restart_over(in, journal_file_of(committed));
}

}  // namespace velk::test
