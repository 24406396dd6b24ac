// The only door to the drive: every sector the program reads or writes goes
// through abs_disk_io (or its piece-wise and clearing kin). Every write that
// passes it makes the drive shadow forget the span first, whatever the write
// is and whether it succeeds, so no caller has to: the shadow never vouches
// for bytes that were overwritten. Only the table write-back, which knows
// what it sent, teaches it again (write_unless_held).
#include "disk/disk.h"
#include "platform/dos.h"
#include "platform/host_drive.h"

namespace velk {

int dos_major_version(RunContext& ctx) { return ctx.host.dos.major_version(); }

void disk_reset(RunContext& ctx) {
    // A gathered checkpoint's sectors are flushed with its batch.
    if (ctx.capture) return;
    ctx.host.dos.disk_reset();
}

int abs_disk_io(RunContext& ctx, int op, uint8_t drive, uint32_t first_sector, uint16_t count,
                uint8_t* buffer) {
    if (op != OP_READ && op != OP_WRITE) return -1;
    if (op == OP_WRITE) ctx.shadow.forget(first_sector, count);
    // DOS 4 and later take a packet with a 32-bit sector number; earlier
    // versions take 16 bits in DX. Cutting the number there would reach the
    // wrong sector, so such a request fails instead.
    if (dos_major_version(ctx) < 4 && first_sector > 0xFFFF) return -1;
    if (op == OP_READ) return ctx.host.dos.abs_read(drive, first_sector, count, buffer) == 0 ? 0 : -1;
    return ctx.host.dos.abs_write(drive, first_sector, count, buffer) == 0 ? 0 : -1;
}

int abs_disk_write_pieces(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint16_t count,
                          const uint8_t* const* pieces, size_t piece_count, size_t piece_bytes) {
    ctx.shadow.forget(first_sector, count);
    if (dos_major_version(ctx) < 4 && first_sector > 0xFFFF) return -1;
    return ctx.host.drive.write_pieces(drive, first_sector, count, pieces, piece_count, piece_bytes) == 0 ? 0 : -1;
}

// Not an INT 26h call, but it addresses the same sectors, so the same DOS 3
// limit holds: a span reaching past sector 0xFFFF fails as a whole.
int abs_disk_discard(RunContext& ctx, uint8_t drive, uint32_t first_sector, uint32_t count) {
    if (count == 0) return 0;
    ctx.shadow.forget(first_sector, count);
    if (dos_major_version(ctx) < 4 && static_cast<uint64_t>(first_sector) + count - 1 > 0xFFFF) return -1;
    return ctx.host.drive.discard_sectors(drive, first_sector, count, ctx.dpb.Sec_Len) == 0 ? 0 : -1;
}

}  // namespace velk
