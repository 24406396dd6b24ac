#pragma once
// The mark a volume carries while a journaled run is under way, so that the
// volume itself says it was left mid-run wherever it goes (moved, copied,
// attached elsewhere), and which run's journal finishes it. The mark is the
// boot sector's OEM name (bytes 3 to 10), which no FAT driver or boot code
// reads: "VLK~" and four letters taken from the run's nonce. It is written
// and flushed right after the journal's header, before anything else reaches
// the drive, and the boot sector as loaded is written back once everything
// else is on the drive, so the volume ends byte for byte as without it.
#include <cstdint>
#include <string>
#include <vector>

#include "run_context.h"

namespace velk {

// `boot` with the mark of the run `nonce` in place of its OEM name.
std::vector<uint8_t> marked_boot(const std::vector<uint8_t>& boot, uint64_t nonce);
// Whether a boot sector carries a mark of any run.
bool carries_a_mark(const std::vector<uint8_t>& boot);
// The OEM name as it reads, for messages.
std::string oem_name(const std::vector<uint8_t>& boot);

// The drive's boot sector: sector_size bytes, or as many as it gives for
// itself when that is 0. False when it cannot be read.
bool read_boot_sector(RunContext& ctx, uint16_t sector_size, std::vector<uint8_t>& boot);
// Writes `boot` as the drive's first sector and flushes; false on failure.
bool write_boot_sector(RunContext& ctx, const std::vector<uint8_t>& boot);

}  // namespace velk
