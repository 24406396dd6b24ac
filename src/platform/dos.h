#pragma once
// The DOS stand-in: the version and current drive services, the drive
// parameter block (INT 21h/32h), absolute sector read and write (INT
// 25h/26h) and disk reset (INT 21h/0Dh). What the host adds to a drive
// beyond these is in host_drive.h.
// Sector numbers are volume-relative; nothing outside the volume is reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/extended_dpb.h"

namespace velk {

class DosServices {
public:
    virtual ~DosServices() = default;

    virtual int major_version() = 0;     // INT 21h/30h
    virtual uint8_t current_drive() = 0;  // 0 = A:

    // INT 21h/32h for drive (0 = A:). Fills `block` with the drive parameter
    // block in the layout of major_version() (DOS 3 or DOS 4+). False when the
    // drive is unknown, cannot be opened or locked, is mounted while it is to
    // be written, or does not hold a sane FAT12/FAT16 boot sector (the host
    // drive's last_error then says why).
    virtual bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) = 0;

    // INT 21h/7302h of the DOS versions that read FAT32, for a drive whose
    // get_dpb succeeded: the extended block as a record. False as get_dpb.
    virtual bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) = 0;

    // INT 25h / INT 26h. 0 on success, -1 on failure.
    virtual int abs_read(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) = 0;
    virtual int abs_write(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* buf) = 0;

    // INT 21h/0Dh: flushes every open volume to stable storage.
    virtual void disk_reset() = 0;
};

}  // namespace velk
