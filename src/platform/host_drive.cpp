/*
 * Carries out host-side drive requests through the one DosServices reference, which must outlive
 * the object. Nothing is remembered between calls. Transfer results pass straight back, except
 * that discard_sectors turns any non-zero result into -1.
 */
#include "platform/host_drive.h"

#include <vector>

#include "platform/dos.h"
#include "platform/gathered_pieces.h"

namespace velk {

HostDrive::DriveLock DosOnlyDrive::lock_drive(uint8_t drive) {
    std::vector<uint8_t> block;
    return dos_.get_dpb(drive, block) ? DriveLock::taken : DriveLock::unavailable;
}

std::string DosOnlyDrive::journal_path(uint8_t /*drive*/, std::string& why) {
    why = "no journal for this drive";
    return {};
}

int DosOnlyDrive::read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) {
    return dos_.abs_read(drive, first_sector, count, buf);
}

int DosOnlyDrive::write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                               size_t piece_count, size_t piece_bytes) {
    // Gathered inside the call so that a returned buffer lives until abs_write is done; a data()
    // pointer kept from an earlier statement could dangle.
    return dos_.abs_write(drive, first_sector, count, gathered_pieces(pieces, piece_count, piece_bytes).data());
}

int DosOnlyDrive::discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) {
    constexpr uint32_t chunk = 64;
    // Without this the zero buffer would be empty while abs_write was still asked for sectors.
    if (sector_bytes == 0) return -1;
    const std::vector<uint8_t> zeros(static_cast<size_t>(chunk) * sector_bytes, 0);
    // 150 sectors go out as 64, 64 and 22; a count of 0 writes nothing and succeeds.
    while (count > 0) {
        const auto n = static_cast<uint16_t>(count < chunk ? count : chunk);
        if (dos_.abs_write(drive, first_sector, n, zeros.data()) != 0) return -1;
        first_sector += n;
        count -= n;
    }
    return 0;
}

}  // namespace velk
