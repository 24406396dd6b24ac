#pragma once
// The held area of a FAT32 run's journal. A region batch reads some contents
// in one phase and writes them in a later one; every phase's record must let
// a finish write what the phase leaves held. Instead of holding those
// contents again in each phase's record, the journal frames each one once,
// behind its two slots, in a cell of its own:
//
//   "VELKHLD1", the frame's length, the journal's nonce, the cluster the
//   content was loaded from, the content, CRC-32C of all before it
//
// and the records of the fifth kind name the cells (place and the content's
// checksum, HeldRef), also when the content is at last written to its
// destination. New frames are written before the record that names
// them and are made durable by the flush that makes the record durable,
// before its commit; a cell is written again only once the newest durable
// record names it no longer, so the area never grows beyond the contents
// two records hold.
#include <cstdint>
#include <map>
#include <vector>

#include "host_journal/journal_format.h"
#include "platform/journal_store.h"

namespace velk {

// Bytes of a held frame around its content.
inline constexpr uint64_t HELD_FRAME_OVERHEAD = FRAME_PREFIX + 8 + 4 + 4;
inline uint64_t held_cell_bytes(uint32_t cluster_bytes) { return HELD_FRAME_OVERHEAD + cluster_bytes; }
// Where the held area of a journal with header h begins: behind both slots.
inline uint64_t held_area_base(const JournalHeader& h) { return h.slot_base + 2 * h.slot_size; }

// The frame of one held content, without the content: what goes before it
// and after it.
struct HeldFrame {
    std::vector<uint8_t> head, tail;
    uint32_t content_crc = 0;
};
HeldFrame encode_held_frame(uint64_t nonce, ClusterNo cluster, const uint8_t* content, uint32_t cluster_bytes);
// The content of a whole frame of this journal (`nonce`) for `cluster`,
// of cluster_bytes bytes whose CRC-32C is `crc`; null otherwise.
const uint8_t* decode_held_frame(const std::vector<uint8_t>& frame, uint64_t nonce, ClusterNo cluster,
                                 uint32_t cluster_bytes, uint32_t crc);

// Which cells the newest durable record names, and the frames the record
// being written adds.
class HeldArea {
public:
    void place(uint64_t base, uint64_t nonce) {
        base_ = base;
        nonce_ = nonce;
    }
    // The references of a phase's record of batch `batch` to the contents it
    // leaves held (`held`, by the cluster each was loaded from, each content
    // where it lies): the cell the newest record names for a content of the
    // same batch, cluster and checksum, else a new frame in a free cell.
    // False: a content is missing, or the clusters changed their size.
    bool prepare(uint32_t batch, uint32_t cluster_bytes, const std::vector<ClusterNo>& held,
                 const std::vector<const uint8_t*>& contents, std::vector<HeldRef>& refs);
    // Then the same record's destinations (the cluster each content was
    // loaded from, each content where it lies): those whose content the
    // newest record names as held are named by its cell (`refs`, by index
    // into the destinations), the others stay in the record.
    void name_dests(const std::vector<ClusterNo>& from, const std::vector<const uint8_t*>& contents,
                    std::vector<JournalRecord::DestRef>& refs);
    // The new frames prepare made, written to the journal (not flushed).
    // `bytes`: how many were written, `end`: where the last one ends.
    bool write_new(JournalFile& f, uint64_t& bytes, uint64_t& end);
    // The record last prepared is durable (or one that names nothing: every
    // record without references ends what the last one named).
    void committed();
    // A finish: the cells the newest record names, its held contents
    // resolved into its contents behind the destinations'.
    void adopt(const JournalRecord& rec);

private:
    struct Cell {
        uint64_t index = 0;
        uint32_t crc = 0;
    };
    struct NewFrame {
        uint64_t index;
        ClusterNo cluster;
        const uint8_t* content;
    };
    uint64_t at(uint64_t index) const { return base_ + index * held_cell_bytes(cluster_bytes_); }

    uint64_t base_ = 0;
    uint64_t nonce_ = 0;
    uint32_t cluster_bytes_ = 0;
    // Named by the newest durable record, of batch named_batch_, by the
    // cluster each content was loaded from; and by the record being written.
    std::map<ClusterNo, Cell> named_, next_;
    // Every cell each of them names (a cluster named twice names two).
    std::vector<uint64_t> named_cells_, next_cells_;
    uint32_t named_batch_ = 0, next_batch_ = 0;
    std::vector<NewFrame> new_;
};

// Reads the held contents record `rec` names (of the fifth kind) into its
// contents, behind its destinations', once held_refs_misfit found every
// reference inside the journal. False: a reference leads to no whole frame
// of this journal's with the content's checksum, and the record cannot be
// used.
bool resolve_held(JournalFile& f, const JournalHeader& h, JournalRecord& rec);

}  // namespace velk
