// A FAT32 root directory is a cluster chain that the boot sector names
// (BPB RootClus) rather than a fixed area. The load gives it a stand-in
// entry, entry 0, so that the check, the plan and the fix-up treat it as the
// directory it is; the write-back never writes that entry into a directory,
// but re-points the boot sector and its backup when the root has moved.
#include <algorithm>
#include <vector>

#include "disk/disk.h"
#include "memory/memory.h"

namespace velk {

namespace {

constexpr size_t ROOT_CLUSTER_AT = 44;  // BPB RootClus, 32-bit
constexpr size_t BACKUP_BOOT_AT = 50;   // BPB BkBootSec, 16-bit

uint32_t dword_at(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

void put_dword(uint8_t* b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
}

bool has_boot_signature(const std::vector<uint8_t>& sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Reads sector s and, when it is a boot sector (`is_boot`) that names a
// root cluster other than `root`, writes it back with `root` there; `backup`
// learns the sector's BkBootSec. 0, or -1 when a read or a write failed.
int repoint_sector(RunContext& ctx, uint8_t drive, uint32_t s, ClusterNo root, bool& is_boot,
                   uint32_t& backup) {
    std::vector<uint8_t> sector(std::max<size_t>(ctx.dpb.Sec_Len, 512), 0);
    if (abs_disk_io(ctx, OP_READ, drive, s, 1, sector.data()) != 0) return -1;
    is_boot = has_boot_signature(sector);
    if (!is_boot) return 0;
    backup = static_cast<uint32_t>(sector[BACKUP_BOOT_AT] | sector[BACKUP_BOOT_AT + 1] << 8);
    if (dword_at(sector.data() + ROOT_CLUSTER_AT) == root) return 0;
    put_dword(sector.data() + ROOT_CLUSTER_AT, root);
    return write_unless_held(ctx, drive, s, 1, sector.data());
}

}  // namespace

DirEntry root_stand_in(ClusterNo root) {
    DirEntry e{};
    std::fill(e.begin(), e.begin() + 11, static_cast<uint8_t>(' '));
    e[0] = '\\';
    e[11] = 0x10;
    set_entry_first_cluster(e, root, true);
    return e;
}

int write_root_pointer(RunContext& ctx, uint8_t drive, ClusterNo root, ClusterNo loaded_root) {
    if (root == loaded_root) return 0;
    bool is_boot = false;
    uint32_t backup = 0;
    // Sector 0 without its signature is not the boot sector the run was
    // given: the root cannot be re-pointed, and the write-back has failed.
    if (repoint_sector(ctx, drive, 0, root, is_boot, backup) != 0 || !is_boot) return -1;
    // 0 and 0xFFFF say there is no backup; one outside the reserved sectors
    // would overwrite a FAT. A backup that has lost its signature is no copy
    // to keep in step, and is left alone.
    if (backup == 0 || backup >= ctx.dpb.Res_Sec) return 0;
    uint32_t ignored = 0;
    return repoint_sector(ctx, drive, backup, root, is_boot, ignored);
}

}  // namespace velk
