#pragma once
// The state of one run: settings, pattern lists, drive parameters, working
// tables, entry store and transfer state, owned by one context that every
// routine takes by reference. A test builds a fresh one over stand-ins.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/first_cluster_index.h"
#include "state/drive_shadow.h"
#include "state/sector_capture.h"
#include "platform/cluster_numbers.h"
#include "platform/platform.h"

namespace velk {

class GroupWrites;
class GroupReplay;
class RunJournal;
class MergedWrites;

using DirEntry = std::array<uint8_t, 32>;

// error_bits
inline constexpr uint16_t ERR_PARAM = 1;
inline constexpr uint16_t ERR_PATTERN = 2;
inline constexpr uint16_t ERR_DATAFILE = 4;

// mark_tbl flags
inline constexpr uint8_t MARK_PLACED = 1;
inline constexpr uint8_t MARK_CONTIG = 2;
inline constexpr uint8_t MARK_DIR = 4;
inline constexpr uint8_t MARK_SKIP = 8;

// List end / empty head in the high-speed lists (prints as -1 through int32_t).
inline constexpr EntryNo LIST_END = 0xFFFFFFFF;

// The switches of the DOS command line and the data file. Flags hold 0 or 1.
struct Options {
    uint16_t drive_no = 2;
    uint16_t opt_auto = 0;
    uint16_t opt_high_speed = 0;
    uint16_t opt_verify = 0;
    uint16_t opt_safety = 0;
    int16_t safety_step = 0;
    uint16_t opt_fix = 0;
    uint16_t opt_pre = 0;
    uint16_t opt_entry = 0;
    uint16_t opt_info = 0;
    uint16_t opt_demo = 0;
    uint16_t opt_ems = 0;
    int16_t ems_pages = 20;
    uint16_t opt_xms = 0;
    uint16_t xms_kbytes = 512;
    uint16_t opt_data_file = 0;
    uint16_t opt_dump = 0;
    std::string dump_dir;
    uint16_t error_bits = 0;
    // -? was met: the usage text has been printed and the run ends with 0.
    bool usage_shown = false;
};

// Long options (--name), taken off the command line before the switches.
struct HostOptions {
    std::map<char, std::string> drives;  // --drive=L:PATH, wins over VELK_DRIVE_L
    bool help = false;
    bool version = false;
    bool report = false;       // --report
    std::string map_svg;       // --map=FILE.svg
    bool zero_free = false;    // --zero-free
    std::string journal_path;  // --journal=PATH: instead of the default place
    bool no_journal = false;   // --no-journal: rewrite in place
    bool json = false;         // --json: the report as one JSON object
};

// A pattern record holds exactly the bytes stored: a name pattern (upper-cased,
// never starting with '\'), or an attribute pattern of two bytes, '\' and a mask.
struct PatternLists {
    std::vector<std::string> fix_list;
    std::vector<std::string> pre_list;
    uint16_t fix_count = 0;
    uint16_t pre_count = 0;
};

inline constexpr uint16_t MAX_PATTERNS = 100;

// The nine fields copied from the drive parameter block, in record order.
// The four that outgrow 16 bits on a FAT32 volume are 32-bit; a FAT12 or
// FAT16 drive's values fit 16 bits.
struct DriveParams {
    uint16_t Sec_Len = 0;
    uint16_t Sec_Clu = 0;
    uint16_t Res_Sec = 0;
    uint16_t Fat_Num = 0;
    uint16_t Num_Dir = 0;
    uint32_t Sta_Dat = 0;
    uint32_t Max_Clu = 0;
    uint32_t Sec_Fat = 0;
    uint32_t Sta_Dir = 0;
    // Not a field of the block: set with Fat32Drive::is_fat32 when the drive
    // is FAT32, so that what takes only these parameters knows the kind.
    bool fat32 = false;
};

// The highest cluster number of the largest FAT16 volume (65,524 clusters);
// a FAT32 volume has at least 65,525 clusters, so its Max_Clu is above it.
inline constexpr uint32_t kFat16HighestMaxClu = 0xFFF5;

// A FAT12 or FAT16 drive's parameter block holds the highest cluster number
// in 16 bits, and the DOS program's counters and signed values wrap there; a
// FAT32 drive's cluster numbers and counts are whole, also on a volume of
// 65,525 to 65,534 clusters, whose highest cluster number fits 16 bits.
inline bool wide_clusters(const DriveParams& d) { return d.fat32; }

// A count as the DOS program's 16-bit counters hold it: wrapped to 16 bits
// on FAT12 and FAT16 (a wrap kept on purpose), whole on a wider volume.
inline uint32_t dos_count(const DriveParams& d, uint64_t v) {
    return wide_clusters(d) ? static_cast<uint32_t>(v) : static_cast<uint16_t>(v);
}

// What a FAT32 drive adds to DriveParams (the DOS record of nine fields):
// from its extended parameter block, and what the FAT's load keeps for the
// store. Left as it is (is_fat32 false) on FAT12 and FAT16.
struct Fat32Drive {
    bool is_fat32 = false;
    ClusterNo root_cluster = 0;
    uint16_t fsinfo_sector = 0;       // 0: none
    uint16_t backup_boot_sector = 0;  // 0: none
    bool mirrored = true;             // off: only active_fat is read and written
    uint8_t active_fat = 0;
    // The top four bits of every FAT entry as loaded, two entries a byte (the
    // even one low); empty when every one was zero.
    std::vector<uint8_t> top_nibbles;
    // The end marks other than 0x0FFFFFFF as loaded (any of 0x0FFFFFF8 to
    // 0x0FFFFFFE ends a chain): the run sees them as end_mark, and the store
    // writes the value found back to a cluster that still ends a chain. One
    // word each, cluster << 4 | the mark's low four bits, in cluster order.
    std::vector<uint32_t> other_end_marks;
    // The bytes of the FAT's last entry sector behind entry Max_Clu.
    std::vector<uint8_t> fat_tail;
    // The FSInfo sector as loaded; empty when there is none or its
    // signatures did not match, and it is then never written.
    std::vector<uint8_t> fsinfo;
    // The first free cluster when the table was loaded (0xFFFFFFFF: none).
    ClusterNo first_free_at_load = 0xFFFFFFFF;
};

// One directory's run of entries as the loader stored it. The analysis uses
// these to prove that the write-back's cut at "." entries gives the same
// blocks back.
struct DirBlock {
    EntryNo start = 0;            // entry number of the block's first entry
    uint32_t count = 0;           // live entries stored
    ClusterNo first_cluster = 0;  // 0 for the root
};

struct Tables {
    // FAT-kind constants.
    ClusterNo end_mark = 0x0FFF;
    ClusterNo bad_mark = 0x0FF7;
    uint16_t bar_width = 20;

    // Per-cluster tables, Max_Clu + 1 elements (fat_img has room for one more,
    // which FAT12 packing uses when Max_Clu is even).
    std::vector<ClusterNo> fat_img;
    std::vector<ClusterNo> back_tbl;
    std::vector<ClusterNo> dest_tbl;
    std::vector<EntryNo> owner_tbl;  // empty unless owner_present
    uint16_t owner_present = 0;

    // Per-entry tables, dir_count elements.
    std::vector<ClusterNo> first_tbl;
    std::vector<uint8_t> mark_tbl;
    std::vector<EntryNo> link_tbl;
    std::vector<uint32_t> size_tbl;  // only with -h

    uint32_t dir_count = 0;
    uint32_t dir_max = 0;
    ClusterNo next_pos = 2;
    uint32_t used_clusters = 0;

    std::array<EntryNo, 10> top{LIST_END, LIST_END, LIST_END, LIST_END, LIST_END,
                                LIST_END, LIST_END, LIST_END, LIST_END, LIST_END};
    EntryNo mvtop = LIST_END;
    char name_buf[13] = {};

    // Directory blocks as loaded, in load order.
    std::vector<DirBlock> loaded_blocks;
};

// The run's open EMS handle.
struct EmsFile {
    uint16_t handle = 0;
    uint16_t pages = 0;
    char name[9] = {};
    int32_t size = 0;
    uint16_t page = 0;
    uint16_t offset = 0;
    int32_t position = 0;
};

struct EntryStore {
    std::vector<uint8_t> dir_tbl;      // conventional store: dir_max * 32 bytes
    std::optional<EmsFile> ems_file;   // -xp, while the handle is open
    bool xms_allocated = false;        // -xt, while the block is held
    uint16_t xms_handle = 0;
    uint32_t xms_entry = 0;            // driver entry point, segment:offset
    // Set when the EMS handle or XMS block has been released: its entries
    // were copied to dir_tbl first, so later reads (the dump) still see them.
    bool extended_released = false;
};

// Why a relocation stopped before its end, each told apart to the user.
enum class RelocationStop : uint8_t {
    none,
    log_write,       // the write log could not be written (the log's error says why)
    log_mismatch,    // a group being finished is not the one the log holds
    internal_check,  // the relocation's own bookkeeping disagreed with itself
};

// How the run moves data, as the host's settings tune it for rehearsals and
// tests: read once at start-up, so that the relocation reads no environment.
struct RunTuning {
    // VELK_BATCH_CLUSTERS: fewer clusters in memory while moving data, when
    // it is at least a batch's least and below its bound; 0: not asked.
    uint64_t batch_clusters = 0;
    // VELK_REGION_MOVES: a region batch ends at the path that reaches this
    // many moves, when it is below the bound in bytes; 0: not asked.
    uint64_t region_moves = 0;
    // VELK_BATCHES=path, or any fault setting: batches that follow the
    // plan's paths, cut by memory, instead of region batches (see
    // region_schedule.h), so faults come in the order of one-cluster moves.
    bool path_batches = false;
};

struct TransferState {
    std::array<std::vector<uint8_t>, 2> cluster_buf;
    int cur_buf = 0;
    std::vector<uint8_t> verify_buf;
    uint16_t cluster_secs = 0;
    // 32 bits: a 64 KB cluster would wrap a 16-bit byte count to 0.
    uint32_t cluster_bytes = 0;
    // Moves one cluster at a time in the path's order instead of in sorted,
    // merged batches (tests that follow every request use it).
    bool one_cluster_moves = false;
    // Where the relocation ended: moves carried out, paths followed, and
    // whether the user stopped it.
    uint32_t steps_done = 0;
    uint32_t paths_followed = 0;
    bool aborted = false;
    // Why the relocation stopped short; nothing more may reach the drive.
    RelocationStop stop = RelocationStop::none;
};

struct RunContext {
    explicit RunContext(Platform& platform) : host(platform) {}

    Platform& host;
    Options opt;
    HostOptions host_opt;
    // The run never writes (-d, --report, --map=, --json): decided once by
    // the start-up, which opens the drive so; a nested run has the mode of
    // the run it serves.
    bool read_only = false;
    RunTuning tuning;
    PatternLists pat;
    DriveParams dpb;
    Fat32Drive fat32;
    Tables tbl;
    EntryStore store;
    TransferState xfer;
    // The journal's layer over the relocation's writes (relocate/write_group.h);
    // null: they are written in place.
    GroupWrites* journaled_writes = nullptr;
    // What the journal of a run being finished recorded; null: nothing is
    // replayed, every group is carried out.
    const GroupReplay* replay = nullptr;
    RunJournal* run_journal = nullptr;
    // Which entries name which first cluster: the host's own index, not a
    // table of the program, used in place of the searches of first_tbl when
    // there is no owner table.
    FirstClusterIndex first_index;
    // What the drive holds of the FAT and directory sectors last written, so
    // a checkpoint writes only the sectors that changed since.
    DriveShadow shadow;
    DirWriteMemo dir_memo;
    // While a gathered checkpoint is rendered: where its writes go instead
    // of the drive (and its flushes are left out).
    SectorCapture* capture = nullptr;
    // While a write-back's requests are joined into long ones: where they
    // are gathered (see disk/merged_writes.h).
    MergedWrites* merging = nullptr;

    // Set when the final FAT store or a directory write failed, so the run can
    // end with an error instead of reporting success.
    bool final_write_failed = false;
    // Set when --zero-free could not clear every free cluster.
    bool zero_free_failed = false;
    // Deleted (0xE5) slots the directory load passed over: the write-back
    // leaves them out.
    uint32_t deleted_entries = 0;
    // One line for the user, without the "velk: " prefix, after a refusal
    // of the start-up, the load or the analysis: the cause and the way out.
    // Empty when the program's own message says all there is.
    std::string refusal_note;
};

}  // namespace velk
