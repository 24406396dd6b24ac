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

#include "relocate/write_log.h"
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
};

struct JournalRecord {
    uint64_t nonce = 0;
    uint64_t seq = 0;
    GroupKey key;
    uint32_t paths = 0;          // final: paths followed
    bool aborted = false;        // final: the user stopped the relocation
    bool metadata_written = false;  // a checkpoint or the final write-back has begun
    uint32_t batch_steps = 0;
    uint32_t cluster_bytes = 0;
    std::vector<uint16_t> dest;
    std::vector<uint8_t> contents;  // dest's, then held's
    uint16_t carry_cluster = 0;
    std::vector<uint8_t> carry;
    uint32_t region_budget = 0;     // a region batch's phase: its schedule's bound
    std::vector<uint16_t> held;     // and the contents it leaves in memory
    std::vector<uint16_t> failed;   // every write that failed before this group
    // Where a region batch put each content whose write failed.
    std::vector<std::pair<uint16_t, uint16_t>> replaced;
};

std::vector<uint8_t> encode_header(const JournalHeader& h);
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

}  // namespace velk
