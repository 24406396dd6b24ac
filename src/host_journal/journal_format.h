#pragma once
// The journal file: a header written once before the run's first write to
// the drive, then records in two slots that take turns, each the last group
// of writes begun. Every piece is framed as magic, length, payload, CRC-32C,
// so a torn or half-written piece is recognised and ignored.
//
//   0            header (identity, switches, the sectors the run loaded)
//   slot_base    slot 0: records with an even sequence number
//   + slot_size  slot 1: records with an odd one
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "relocate/write_group.h"
#include "run_context.h"

namespace velk {

// A read the run made before its first write: what the drive answered.
struct SnapshotRead {
    uint32_t first = 0;
    uint16_t count = 0;
    bool ok = false;
    std::vector<uint8_t> data;  // count sectors when ok
};

struct JournalHeader {
    uint64_t nonce = 0;          // ties the records to this header
    std::string drive_path;      // what the drive letter was mapped to
    uint8_t drive_no = 0;
    uint16_t sector_size = 0;
    uint32_t sector_count = 0;
    std::vector<uint8_t> boot;   // the volume's first sector
    uint32_t fat_first = 0;      // FAT copy 1, for the identity check
    uint32_t fat_sectors = 0;
    uint32_t fat_crc = 0;        // of FAT copy 1 as loaded
    uint32_t plan_crc = 0;       // of the plan (dest_tbl) the run carried out
    uint32_t conv_paragraphs = 0;
    Options opt;
    PatternLists pat;
    bool zero_free = false;
    std::vector<SnapshotRead> snapshot;
    uint64_t slot_base = 0;
    uint64_t slot_size = 0;
    // What told the drive's block device apart from another with its
    // numbers (host_drive.h); empty for an image file, and in headers
    // written before it was kept, which end after the snapshot.
    std::string device_identity;
};

// A run of sectors whose contents a record vouches for, one CRC-32C each.
struct SectorRange {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const SectorRange&) const = default;
};

// Where a held content's frame lies in the journal's held area (behind the
// slots; see held_area.h), and the CRC-32C of the content it holds.
struct HeldRef {
    uint64_t at = 0;
    uint32_t crc = 0;
    bool operator==(const HeldRef&) const = default;
};

// A record written after everything of its run reached the drive and before
// the volume's mark is cleared: a finish that finds it has nothing to write.
inline constexpr uint8_t PHASE_COMPLETE = 3;

struct JournalRecord {
    uint64_t nonce = 0;
    uint64_t seq = 0;
    GroupKey key;
    uint32_t paths = 0;          // final: paths followed
    bool aborted = false;        // final: the user stopped the relocation
    bool metadata_written = false;  // a checkpoint or the final write-back has begun
    // A record of the fourth kind: every cluster number in 32 bits, as a
    // FAT32 volume's run writes them (the third kind's are 16-bit).
    bool wide = false;
    uint32_t batch_steps = 0;
    uint32_t cluster_bytes = 0;
    // Cluster numbers are held 32-bit; the record kinds below store them in
    // 16 bits (record_fits_16_bits says whether a record can be written).
    std::vector<ClusterNo> dest;
    std::vector<uint8_t> contents;  // dest's, then held's
    ClusterNo carry_cluster = 0;
    std::vector<uint8_t> carry;
    uint32_t region_budget = 0;     // a region batch's phase: its schedule's bound
    std::vector<ClusterNo> held;     // and the contents it leaves in memory
    // A record of the fifth kind (a FAT32 run's phase that leaves contents
    // held) names each held content's frame in the held area instead of
    // holding it: one reference per held cluster. `contents` then holds the
    // destinations' alone, until a read journal resolves the references and
    // puts the held contents behind them (held_area.h).
    std::vector<HeldRef> held_at;
    // And destinations whose contents were framed there while they were
    // held: each one's index into `dest`, ascending, the cluster its content
    // was loaded from, and its frame. Their contents are left out of
    // `contents` likewise until resolved.
    struct DestRef {
        uint32_t index = 0;
        ClusterNo from = 0;
        HeldRef ref;
        bool operator==(const DestRef&) const = default;
    };
    std::vector<DestRef> dest_at;
    std::vector<ClusterNo> failed;   // every write that failed before this group
    // Where a region batch put each content whose write failed.
    std::vector<std::pair<ClusterNo, ClusterNo>> replaced;
    // Records of the third kind say what the volume holds, so that a finish
    // applies them only to a volume in a state their run could have left
    // (see journal_identity.h); false in older ones.
    bool vouches = false;
    // The tables' sectors (FAT copy 1, the root directory) as the drive holds
    // them when the group begins: one checksum per sector, range by range;
    // `table_unknown` the indexes (into table_crcs) of sectors whose content
    // a failed write left unknown.
    std::vector<SectorRange> table_ranges;
    std::vector<uint32_t> table_crcs;
    std::vector<uint32_t> table_unknown;
    bool writes_tables = false;  // the group writes FAT or directory sectors
    // For a group that writes them: whether the sectors it changes are known
    // (a checkpoint or the final write-back, rendered before the record is
    // written), and each one's index into table_crcs and checksum after it.
    bool after_known = false;
    std::vector<std::pair<uint32_t, uint32_t>> table_after;
    // A region phase that ends with the checkpoints gathered into its batch:
    // the sectors they change are written behind the record's frame, in an
    // annex, before the first of them (after_known once it is read back).
    // Without a whole annex none of them was written.
    bool annexed = false;
    // The contents this group reads again from their places when it is
    // redone (the cluster each lies in, its checksum), taken before the
    // group could overwrite any of them.
    std::vector<std::pair<ClusterNo, uint32_t>> reread;
};

// The most sectors and ranges of them a record vouches for (FAT copies, the
// root directory, directory clusters).
inline constexpr uint32_t MOST_WATCHED_SECTORS = 0x40000;
inline constexpr uint32_t MOST_WATCHED_RANGES = 0x20000;
// A FAT32 volume's records (the fourth kind) vouch for more: two FATs of the
// most clusters FAT32 numbers, in 512-byte sectors, and directories beside.
inline constexpr uint32_t MOST_WATCHED_SECTORS_WIDE = 0x800000;
inline uint32_t most_watched_sectors(bool wide) { return wide ? MOST_WATCHED_SECTORS_WIDE : MOST_WATCHED_SECTORS; }
// The most bytes vouching for `sectors` sectors in `ranges` ranges adds to a
// record and its annex.
uint64_t watch_room(uint64_t sectors, uint64_t ranges);

// Whether every cluster number of the record fits the 16-bit fields of the
// record kinds written today. A record that does not is never written (it
// would be cut), so the group it stands for is not carried out.
bool record_fits_16_bits(const JournalRecord& r);

// The annex of record `seq`: the table sectors its group changes (each
// one's index into the record's checksums, and its checksum after).
struct TablesAnnex {
    uint64_t nonce = 0;
    uint64_t seq = 0;
    std::vector<std::pair<uint32_t, uint32_t>> after;
};
std::vector<uint8_t> encode_annex(const TablesAnnex& a);
// The most bytes an annex of `sectors` table sectors takes.
uint64_t annex_room(uint64_t sectors);
uint64_t annex_frame_length(const uint8_t* first16);
bool decode_annex(const std::vector<uint8_t>& frame, TablesAnnex& a);

// `room_before`: bytes the caller will put in front of the frame, kept in
// its capacity so that they go there without copying the frame.
std::vector<uint8_t> encode_header(const JournalHeader& h, size_t room_before = 0);
// The same, emptying each of h's loaded sectors once it is encoded, so that
// they are not held twice.
std::vector<uint8_t> encode_header_emptying(JournalHeader& h, size_t room_before);
// Sets the slots' offset in an encoded header (its first field), checksum
// and all, once the header's own length is known.
void set_header_slot_base(std::vector<uint8_t>& frame, uint64_t slot_base);
std::vector<uint8_t> encode_record(const JournalRecord& r);
// The same frame in three pieces, the contents given apart and not copied:
// head, then `contents` (contents_len bytes; r.contents is not looked at),
// then tail. Written one after the other they are encode_record's bytes.
struct RecordPieces {
    std::vector<uint8_t> head, tail;
};
RecordPieces encode_record_pieces(const JournalRecord& r, const uint8_t* contents, size_t contents_len);
// Likewise with the contents in `count` pieces of `piece_len` bytes each.
RecordPieces encode_record_pieces(const JournalRecord& r, const uint8_t* const* pieces, size_t count,
                                  size_t piece_len);
// The frame's total length from its first 16 bytes; 0 when they are no frame
// of that kind.
uint64_t header_frame_length(const uint8_t* first16);
uint64_t record_frame_length(const uint8_t* first16);
bool decode_header(const std::vector<uint8_t>& frame, JournalHeader& h);
bool decode_record(const std::vector<uint8_t>& frame, JournalRecord& r);

inline constexpr size_t FRAME_PREFIX = 16;  // magic, then the total length

// A commit: one sector, written only once what it names is durable, so that a
// frame it names that fails its checksum was damaged after it was written,
// while one torn by a cut was never committed. Sectors are taken to reach the
// file whole or not at all. A header's commit lies at offset 0 and names the
// header frame at COMMIT_SECTOR; a record's lies at its slot's start and
// either holds the record's frame (a small one) or names the frame that
// follows it.
inline constexpr size_t COMMIT_SECTOR = 512;
struct Commit {
    uint64_t nonce = 0;
    uint64_t seq = 0;          // a record's; 0 for the header
    uint64_t frame_length = 0;
    uint32_t frame_crc = 0;    // the frame's own closing checksum
    uint64_t file_length = 0;  // the header's: the journal's length, both slots included
    std::vector<uint8_t> inline_frame = {};  // a record's frame when it fits here
};
enum class CommitState { empty, valid, damaged };
std::vector<uint8_t> encode_header_commit(const Commit& c);  // COMMIT_SECTOR bytes
std::vector<uint8_t> encode_record_commit(const Commit& c);
// Whether a frame of `frame_length` bytes fits a record's commit.
bool fits_in_commit(uint64_t frame_length);
// `sector` is COMMIT_SECTOR bytes: all zero (empty: never written), a valid
// commit of that kind, or anything else (damaged).
CommitState decode_header_commit(const uint8_t* sector, Commit& c);
CommitState decode_record_commit(const uint8_t* sector, Commit& c);
// The closing checksum of a whole frame (its last four bytes).
uint32_t frame_crc_of(const std::vector<uint8_t>& frame);
// Whether the frame starts with a header magic of the kind written before
// commits (a journal whose header lies at offset 0).
bool is_uncommitted_header(const uint8_t* first16);
// Whether the sector starts with a header commit's magic (whole or not).
bool is_header_commit(const uint8_t* sector);

}  // namespace velk
