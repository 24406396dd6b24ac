#pragma once
// What the host adds to a DOS drive (dos.h): drive letters mapped to images
// and devices, the access mode and the lock, why a drive was refused and
// where it lies, where its journal goes, and the transfers DOS has no call
// for (uncached, piece-wise, clearing). The same drive is reached through
// both interfaces; a decorator wraps whichever it needs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace velk {

class DosServices;

class HostDrive {
public:
    virtual ~HostDrive() = default;

    // Maps a drive letter to an image file or block device path (--drive=);
    // wins over the environment.
    virtual void map_drive(char letter, const std::string& path) = 0;

    // Opens the drives for a run that never writes (-d, --report): read-only,
    // with no lock that keeps another reader off. Must be called before the
    // first drive access to matter.
    virtual void set_read_only(bool read_only) = 0;

    // Opens the drive ahead of its first use and takes its lock (a shared
    // one for a run that only reads), so that the drive's journal is looked
    // at only while no other run can begin on it. held_by_run: another run
    // that writes holds the lock; unavailable: the drive cannot be opened
    // (get_dpb then says why).
    enum class DriveLock { taken, held_by_run, unavailable };
    virtual DriveLock lock_drive(uint8_t drive) = 0;

    // Why the last get_dpb failed, for the host.
    virtual std::string last_error() const = 0;
    // True when the last get_dpb failed because another program holds the
    // volume's lock, or the kernel holds the volume (mounted, claimed), so the
    // run can say so instead of blaming the volume.
    virtual bool drive_busy() const = 0;
    // One line for the user, without the "velk: " prefix, after a failed
    // get_dpb: which drive, what was tried, why it failed and how to put it
    // right. Empty when the program's own message says all there is (another
    // run holds the volume's lock) and after a drive opened well.
    virtual std::string refusal_hint() const = 0;
    // A warning about the drive just opened, for the user (a run that only
    // reads a mounted drive), handed out once; empty when there is none.
    virtual std::string take_open_warning() = 0;
    // Where the drive's volume lies on the host, for a hint that names bytes
    // to change: the image file or device and the byte offset of the
    // volume's first sector in it. False when the drive is not open or has
    // no such place.
    virtual bool volume_place(uint8_t drive, std::string& path, uint64_t& offset) = 0;

    // What tells the drive's block device apart from another that takes its
    // numbers (its serial, a loop device's backing file), as the journal
    // keeps it (host_linux/device_identity.h); empty for an image file, or
    // when the host names nothing.
    virtual std::string drive_identity(uint8_t /*drive*/) { return {}; }

    // The host path of the drive's journal (which need not exist yet), or
    // empty with `why` when the drive can have none.
    virtual std::string journal_path(uint8_t drive, std::string& why) = 0;
    // True when the last journal_path found none because the drive keeps its
    // journal in the per-user state directory and that cannot be told: a run
    // that would write must not go on without one.
    virtual bool journal_place_unknown() const = 0;

    // A read for verification: the bytes must come from the device itself,
    // not from a cache that would hand back what was just written. 0 or -1,
    // as the DOS reads.
    virtual int read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) = 0;
    // One write of `count` sectors that lie in memory as pieces of
    // `piece_bytes` bytes each (a batch's contents where they were read).
    virtual int write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                             size_t piece_count, size_t piece_bytes) = 0;
    // Clears `count` sectors of `sector_bytes` bytes each from `first_sector`
    // so that they read as zeros (--zero-free): 0 or -1, bounded to the volume
    // like a write. A failure may leave part of the range cleared.
    virtual int discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) = 0;
};

// A drive with nothing of the host's beyond its DOS: no mapping, lock or
// journal place of its own, and the extra transfers made of plain DOS calls,
// so that every stand-in of the DOS sees them as reads and writes.
class DosOnlyDrive : public HostDrive {
public:
    explicit DosOnlyDrive(DosServices& dos) : dos_(dos) {}

    void map_drive(char /*letter*/, const std::string& /*path*/) override {}
    void set_read_only(bool /*read_only*/) override {}
    // Taken when the drive opens.
    DriveLock lock_drive(uint8_t drive) override;
    std::string last_error() const override { return {}; }
    bool drive_busy() const override { return false; }
    std::string refusal_hint() const override { return {}; }
    std::string take_open_warning() override { return {}; }
    bool volume_place(uint8_t /*drive*/, std::string& /*path*/, uint64_t& /*offset*/) override { return false; }
    std::string journal_path(uint8_t drive, std::string& why) override;
    bool journal_place_unknown() const override { return false; }
    // The plain read: there is no cache of its own to pass by.
    int read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) override;
    // The pieces gathered into one plain write.
    int write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                     size_t piece_count, size_t piece_bytes) override;
    // Zero sectors written, a bounded number at a time.
    int discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) override;

private:
    DosServices& dos_;
};

}  // namespace velk
