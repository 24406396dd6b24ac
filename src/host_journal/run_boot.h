#pragma once
// The boot sector as a run leaves it. A run changes two things in it: the
// mark (volume_mark.h), there for as long as the run is under way, and, on
// a FAT32 volume, the first cluster of the root directory (bytes 44 to 47),
// which the write-back re-points when the root has moved. Anything else in
// it that differs from the boot sector the run loaded is another volume's.
#include <cstdint>
#include <vector>

#include "run_context.h"

namespace velk {

// Whether `boot` is a FAT32 boot sector (no fixed root, no 16-bit FAT size,
// a 32-bit one): one that names its root directory's first cluster.
bool names_root_cluster(const std::vector<uint8_t>& boot);

// The root directory's first cluster that a FAT32 boot sector names; 0
// for any other.
uint32_t root_cluster_of(const std::vector<uint8_t>& boot);

// `boot` naming the root cluster that `from` names, when both are FAT32
// boot sectors of one size; `boot` as it is otherwise.
std::vector<uint8_t> with_root_of(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& from);

// How the drive's first sector, read now, stands to the boot sector a run
// loaded: `marked` with that run's mark, `as_loaded` without it; on FAT32
// naming the loaded root cluster, or another one where `root_may_move`
// (the run's write-back may have begun). Neither: another volume's.
enum class RunBoot { foreign, as_loaded, marked };
RunBoot boot_of_run(const std::vector<uint8_t>& drive, const std::vector<uint8_t>& loaded, uint64_t nonce,
                    bool root_may_move);

// The boot sector a run leaves once its mark is taken back: `loaded`, on
// FAT32 with the root cluster the drive's first sector names now (read from
// the drive; a FAT12 or FAT16 volume's is `loaded`, not read). False when
// it cannot be read.
bool boot_as_left(RunContext& ctx, const std::vector<uint8_t>& loaded, std::vector<uint8_t>& out);

// The boot sector as the index of pending journals keys it: on FAT32 with
// the root cluster cleared, so that a volume whose write-back re-pointed
// its root is found by the key its run recorded; as it is otherwise.
std::vector<uint8_t> index_key_boot(const std::vector<uint8_t>& boot);

}  // namespace velk
