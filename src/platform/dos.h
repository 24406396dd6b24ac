#pragma once
// The DOS stand-in: drive letters mapped to volumes, the version and current
// drive services, the drive parameter block (INT 21h/32h), absolute sector
// read and write (INT 25h/26h) and disk reset (INT 21h/0Dh).
// Sector numbers are volume-relative; nothing outside the volume is reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

class DosServices {
public:
    virtual ~DosServices() = default;

    virtual int major_version() = 0;     // INT 21h/30h
    virtual uint8_t current_drive() = 0;  // 0 = A:

    // Maps a drive letter to an image file or block device path (--drive=);
    // wins over the environment.
    virtual void map_drive(char letter, const std::string& path) = 0;

    // Opens the drives for a run that never writes (-d, --report): read-only,
    // with no lock that keeps another reader off. Must be called before the
    // first drive access to matter.
    virtual void set_read_only(bool read_only) = 0;

    // INT 21h/32h for drive (0 = A:). Fills `block` with the drive parameter
    // block in the layout of major_version() (DOS 3 or DOS 4+). False when the
    // drive is unknown, cannot be opened or locked, is mounted while it is to
    // be written, or does not hold a sane FAT12/FAT16 boot sector;
    // last_error() then says why, for the host.
    virtual bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) = 0;
    virtual std::string last_error() const = 0;
    // Opens the drive ahead of its first use and takes its lock (a shared
    // one for a run that only reads), so that the drive's journal is looked
    // at only while no other run can begin on it. held_by_run: another run
    // that writes holds the lock; unavailable: the drive cannot be opened
    // (get_dpb then says why).
    enum class DriveLock { taken, held_by_run, unavailable };
    virtual DriveLock lock_drive(uint8_t drive) {
        std::vector<uint8_t> block;
        return get_dpb(drive, block) ? DriveLock::taken : DriveLock::unavailable;
    }
    // True when the last get_dpb failed because another program holds the
    // volume's lock, or the kernel holds the volume (mounted, claimed), so the
    // run can say so instead of blaming the volume.
    virtual bool drive_busy() const { return false; }
    // One line for the user, without the "velk: " prefix, after a failed
    // get_dpb: which drive, what was tried, why it failed and how to put it
    // right. Empty when the program's own message says all there is (another
    // run holds the volume's lock) and after a drive opened well.
    virtual std::string refusal_hint() const { return {}; }
    // A warning about the drive just opened, for the user (a run that only
    // reads a mounted drive), handed out once; empty when there is none.
    virtual std::string take_open_warning() { return {}; }
    // Where the drive's volume lies on the host, for a hint that names bytes
    // to change: the image file or device and the byte offset of the
    // volume's first sector in it. False when the drive is not open or has
    // no such place.
    virtual bool volume_place(uint8_t /*drive*/, std::string& /*path*/, uint64_t& /*offset*/) { return false; }

    // INT 25h / INT 26h. 0 on success, -1 on failure.
    virtual int abs_read(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) = 0;
    virtual int abs_write(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* buf) = 0;
    // One write of `count` sectors that lie in memory as pieces of
    // `piece_sectors` sectors each (a batch's contents where they were read).
    // Not a DOS call: by default the pieces are gathered and written with
    // abs_write, so every stand-in of the drive sees one plain write.
    virtual int abs_write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                                 size_t piece_count, size_t piece_bytes);

    // A read for verification: the bytes must come from the device itself,
    // not from a cache that would hand back what was just written. Stand-ins
    // without a cache of their own read as usual.
    virtual int abs_read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) {
        return abs_read(drive, first_sector, count, buf);
    }

    // Clears `count` sectors of `sector_bytes` bytes each from `first_sector`
    // so that they read as zeros (--zero-free): 0 or -1, bounded to the volume
    // like a write. A host that can deallocate them (punch holes in an image
    // file) does so; this default writes zero sectors through abs_write, a
    // bounded number at a time. A failure may leave part of the range cleared.
    virtual int discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count,
                                uint16_t sector_bytes) {
        constexpr uint32_t chunk = 64;
        if (sector_bytes == 0) return -1;
        const std::vector<uint8_t> zeros(static_cast<size_t>(chunk) * sector_bytes, 0);
        while (count > 0) {
            const auto n = static_cast<uint16_t>(count < chunk ? count : chunk);
            if (abs_write(drive, first_sector, n, zeros.data()) != 0) return -1;
            first_sector += n;
            count -= n;
        }
        return 0;
    }

    // INT 21h/0Dh: flushes every open volume to stable storage.
    virtual void disk_reset() = 0;

    // The host path of the drive's journal (which need not exist yet), or
    // empty with `why` when the drive can have none.
    virtual std::string journal_path(uint8_t /*drive*/, std::string& why) {
        why = "no journal for this drive";
        return {};
    }
    // True when the last journal_path found none because the drive keeps its
    // journal in the per-user state directory and that cannot be told: a run
    // that would write must not go on without one.
    virtual bool journal_place_unknown() const { return false; }
};

}  // namespace velk
