#pragma once
// The DOS stand-in over the host: drive letters mapped (VELK_DRIVE_<L>,
// --drive=) to image files or block devices, bare or MBR-partitioned or at
// PATH@@OFFSET; the drive parameter block built from the boot sector; bounded
// sector I/O; an exclusive lock unless read-only, and no write access to a
// mounted volume (host_linux/mount_check.h) or one that another process has
// open (host_linux/drive_sharing.h); fault injection from the
// VELK_FAIL_READ, VELK_FAIL_WRITE, VELK_FLAKY_READ, VELK_LOST_WRITE settings;
// with a PowerCut, a volatile write cache under the fault injection.
#include <memory>
#include <string>

#include "platform/dos.h"
#include "platform/host_drive.h"
#include "rehearsal/io_stats.h"
#include "rehearsal/io_trace.h"
#include "platform/platform.h"

namespace velk {

class PowerCut;

class HostDos : public DosServices, public HostDrive {
public:
    explicit HostDos(Environment& env, PowerCut* power_cut = nullptr);
    ~HostDos() override;

    int major_version() override;
    uint8_t current_drive() override;
    bool get_dpb(uint8_t drive, std::vector<uint8_t>& block) override;
    bool get_extended_dpb(uint8_t drive, ExtendedDpb& params) override;
    int abs_read(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) override;
    int abs_write(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* buf) override;
    void disk_reset() override;

    void map_drive(char letter, const std::string& path) override;
    void set_read_only(bool read_only) override;
    DriveLock lock_drive(uint8_t drive) override;
    std::string last_error() const override;
    bool drive_busy() const override;
    std::string refusal_hint() const override;
    std::string take_open_warning() override;
    bool volume_place(uint8_t drive, std::string& path, uint64_t& offset) override;
    std::string drive_identity(uint8_t drive) override;
    std::string journal_path(uint8_t drive, std::string& why) override;
    bool journal_place_unknown() const override { return journal_place_unknown_; }
    int read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) override;
    int write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                     size_t piece_count, size_t piece_bytes) override;
    // Through the drive's bounded (and fault-injecting) volume: holes where
    // the image file or device can punch them, zero writes elsewhere.
    int discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count, uint16_t sector_bytes) override;

    // Counts every request that reaches an open drive into `stats` (reads,
    // writes, discards, flushes and their bytes); null counts nothing.
    void count_into(IoStats* stats);
    // Every request to a drive opened after this is traced there (VELK_IO_TRACE).
    void trace_into(IoTrace* trace);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool journal_place_unknown_ = false;
};

}  // namespace velk
