#include "host_journal/journal_format.h"

#include <algorithm>
#include <cstring>

#include "host_journal/byte_codec.h"
#include "host_journal/crc32c.h"

namespace velk {

namespace {

constexpr char kHeaderMagic[8] = {'V', 'E', 'L', 'K', 'J', 'N', 'L', '1'};
// Records of the second kind add region batches and replaced writes, those
// of the third what the volume holds; the earlier ones are still read, so
// that a run cut short by an earlier velk is finished.
constexpr char kRecordMagic[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '3'};
constexpr char kRecordMagicV2[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '2'};
constexpr char kRecordMagicV1[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '1'};
// Records of the fourth kind are the third's with every cluster number in
// 32 bits, for FAT32 volumes; FAT12 and FAT16 runs write the third kind.
constexpr char kRecordMagicWide[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '4'};
// Records of the fifth kind are the fourth's whose held contents lie in the
// journal's held area, each named by its place and checksum; a FAT32 run
// writes them for the phases that leave contents held.
constexpr char kRecordMagicHeldAt[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '5'};
// A place and a checksum; a destination's besides its index and cluster.
constexpr size_t kHeldRefBytes = 12;
constexpr size_t kDestRefBytes = 20;
// No FAT32 volume has more clusters (28-bit entries, less the reserved
// values); a count beyond is damage.
constexpr uint32_t kMostWideClusters = 0x0FFFFFF6;
// Far beyond any header or record velk writes; a length past it is damage.
constexpr uint64_t kMaxFrame = uint64_t{1} << 32;
// A header's device identity follows its tag ("DVID").
constexpr uint32_t kDeviceIdentityTag = 0x44495644;
constexpr size_t kMostIdentityBytes = 8192;

uint64_t frame_length(const char (&magic)[8], const uint8_t* first16) {
    if (std::memcmp(first16, magic, 8) != 0) return 0;
    ByteReader r(first16 + 8, 8);
    const uint64_t n = r.u64();
    return n < FRAME_PREFIX + 4 || n > kMaxFrame ? 0 : n;
}

// The payload of a whole, undamaged frame; false otherwise.
bool unframe(const char (&magic)[8], const std::vector<uint8_t>& f, ByteReader& payload) {
    if (f.size() < FRAME_PREFIX + 4 || frame_length(magic, f.data()) != f.size()) return false;
    ByteReader tail(f.data() + f.size() - 4, 4);
    if (tail.u32() != crc32c(f.data(), f.size() - 4)) return false;
    payload = ByteReader(f.data() + FRAME_PREFIX, f.size() - FRAME_PREFIX - 4);
    return true;
}

// The switches that shape a run, so that a finish plans it again alike.
void put_options(ByteWriter& w, const Options& o) {
    for (uint16_t v : {o.drive_no, o.opt_auto, o.opt_high_speed, o.opt_verify, o.opt_safety,
                       static_cast<uint16_t>(o.safety_step), o.opt_fix, o.opt_pre, o.opt_entry,
                       o.opt_info, o.opt_demo, o.opt_ems, static_cast<uint16_t>(o.ems_pages),
                       o.opt_xms, o.xms_kbytes})
        w.u16(v);
}

void get_options(ByteReader& r, Options& o) {
    o.drive_no = r.u16();
    o.opt_auto = r.u16();
    o.opt_high_speed = r.u16();
    o.opt_verify = r.u16();
    o.opt_safety = r.u16();
    o.safety_step = static_cast<int16_t>(r.u16());
    o.opt_fix = r.u16();
    o.opt_pre = r.u16();
    o.opt_entry = r.u16();
    o.opt_info = r.u16();
    o.opt_demo = r.u16();
    o.opt_ems = r.u16();
    o.ems_pages = static_cast<int16_t>(r.u16());
    o.opt_xms = r.u16();
    o.xms_kbytes = r.u16();
}

void put_list(ByteWriter& w, const std::vector<std::string>& list) {
    w.u32(static_cast<uint32_t>(list.size()));
    for (const std::string& s : list) w.text(s);
}

bool get_list(ByteReader& r, std::vector<std::string>& list) {
    // Each text takes at least its length field: a count is never believed
    // beyond what the frame can hold, so it never sizes a huge allocation.
    const uint32_t n = r.u32();
    if (!r.ok() || n > 0xFFFF || n > r.remaining() / 4) return false;
    list.resize(n);
    for (std::string& s : list)
        if (!r.text(s)) return false;
    return true;
}

// A cluster number as the record's kind stores it: 32-bit in the fourth,
// 16-bit in the others (record_fits_16_bits held for them).
void put_cluster(ByteWriter& w, ClusterNo c, bool wide) {
    if (wide)
        w.u32(c);
    else
        w.u16(static_cast<uint16_t>(c));
}

ClusterNo get_cluster(ByteReader& r, bool wide) { return wide ? r.u32() : r.u16(); }

size_t cluster_width(bool wide) { return wide ? 4 : 2; }

// The most cluster numbers a list of the record's kind holds.
uint32_t most_clusters(bool wide) { return wide ? kMostWideClusters : 0x10000; }

// What a record of the third or fourth kind vouches for (see JournalRecord).
void put_vouchers(ByteWriter& w, const JournalRecord& rec) {
    w.u32(static_cast<uint32_t>(rec.table_ranges.size()));
    for (const SectorRange& r : rec.table_ranges) {
        w.u32(r.first);
        w.u32(r.count);
    }
    for (uint32_t crc : rec.table_crcs) w.u32(crc);
    w.u32(static_cast<uint32_t>(rec.table_unknown.size()));
    for (uint32_t k : rec.table_unknown) w.u32(k);
    w.u8(static_cast<uint8_t>((rec.writes_tables ? 1 : 0) | (rec.after_known ? 2 : 0) | (rec.annexed ? 4 : 0)));
    w.u32(static_cast<uint32_t>(rec.table_after.size()));
    for (auto [k, crc] : rec.table_after) {
        w.u32(k);
        w.u32(crc);
    }
    w.u32(static_cast<uint32_t>(rec.reread.size()));
    for (auto [c, crc] : rec.reread) {
        put_cluster(w, c, rec.wide);
        w.u32(crc);
    }
}

// Every count is held against what the frame can still hold before it
// sizes anything.
bool get_vouchers(ByteReader& r, JournalRecord& rec, bool wide) {
    const uint32_t ranges = r.u32();
    if (!r.ok() || ranges > MOST_WATCHED_RANGES || ranges > r.remaining() / 8) return false;
    rec.table_ranges.resize(ranges);
    uint64_t sectors = 0;
    for (SectorRange& range : rec.table_ranges) {
        range.first = r.u32();
        range.count = r.u32();
        sectors += range.count;
    }
    if (!r.ok() || sectors > most_watched_sectors(wide) || sectors > r.remaining() / 4) return false;
    rec.table_crcs.resize(static_cast<size_t>(sectors));
    for (uint32_t& crc : rec.table_crcs) crc = r.u32();
    const uint32_t unknown = r.u32();
    if (!r.ok() || unknown > sectors || unknown > r.remaining() / 4) return false;
    rec.table_unknown.resize(unknown);
    for (uint32_t& k : rec.table_unknown) {
        k = r.u32();
        if (k >= sectors) return false;
    }
    const uint8_t flags = r.u8();
    rec.writes_tables = (flags & 1) != 0;
    rec.after_known = (flags & 2) != 0;
    rec.annexed = (flags & 4) != 0;
    const uint32_t after = r.u32();
    if (!r.ok() || flags > 7 || after > sectors || after > r.remaining() / 8) return false;
    rec.table_after.resize(after);
    for (auto& [k, crc] : rec.table_after) {
        k = r.u32();
        crc = r.u32();
        if (k >= sectors) return false;
    }
    const uint32_t reread = r.u32();
    if (!r.ok() || reread > most_clusters(wide) || reread > r.remaining() / (cluster_width(wide) + 4)) return false;
    rec.reread.resize(reread);
    for (auto& [c, crc] : rec.reread) {
        c = get_cluster(r, wide);
        crc = r.u32();
    }
    rec.vouches = r.ok();
    return rec.vouches;
}

// A count, then that many cluster numbers.
bool get_clusters(ByteReader& r, std::vector<ClusterNo>& out, bool wide) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > most_clusters(wide) || n > r.remaining() / cluster_width(wide)) return false;
    out.resize(n);
    for (ClusterNo& c : out) c = get_cluster(r, wide);
    return r.ok();
}

// `emptied`: h's own snapshot, whose sectors are let go once encoded.
std::vector<uint8_t> encode_header_with(const JournalHeader& h, size_t room_before,
                                        std::vector<SnapshotRead>* emptied) {
    size_t snapshot_bytes = 0;
    for (const SnapshotRead& r : h.snapshot) snapshot_bytes += r.data.size() + 16;
    ByteWriter w;
    // The loaded sectors make most of a header: its room is taken at once,
    // and the frame is built around the payload in place.
    w.data().reserve(room_before + FRAME_PREFIX + 4096 + h.boot.size() + snapshot_bytes + 4);
    w.bytes(reinterpret_cast<const uint8_t*>(kHeaderMagic), 8);
    w.u64(0);  // the frame's length, below
    w.u64(h.slot_base);
    w.u64(h.slot_size);
    w.u64(h.nonce);
    w.text(h.drive_path);
    w.u8(h.drive_no);
    w.u16(h.sector_size);
    w.u32(h.sector_count);
    w.blob(h.boot);
    w.u32(h.fat_first);
    w.u32(h.fat_sectors);
    w.u32(h.fat_crc);
    w.u32(h.plan_crc);
    w.u32(h.conv_paragraphs);
    put_options(w, h.opt);
    put_list(w, h.pat.fix_list);
    put_list(w, h.pat.pre_list);
    w.u16(h.pat.fix_count);
    w.u16(h.pat.pre_count);
    w.u8(h.zero_free ? 1 : 0);
    w.u32(static_cast<uint32_t>(h.snapshot.size()));
    for (size_t i = 0; i < h.snapshot.size(); ++i) {
        const SnapshotRead& s = h.snapshot[i];
        w.u32(s.first);
        w.u16(s.count);
        w.u8(s.ok ? 1 : 0);
        w.blob(s.data);
        if (emptied) std::vector<uint8_t>().swap((*emptied)[i].data);
    }
    // Added behind what older headers end with, only where there is one.
    if (!h.device_identity.empty()) {
        w.u32(kDeviceIdentityTag);
        w.text(h.device_identity);
    }
    std::vector<uint8_t>& out = w.data();
    const uint64_t total = out.size() + 4;
    for (int k = 0; k < 8; ++k) out[8 + k] = static_cast<uint8_t>(total >> (8 * k));
    const uint32_t crc = crc32c(out.data(), out.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return std::move(out);
}

}  // namespace

std::vector<uint8_t> encode_header(const JournalHeader& h, size_t room_before) {
    return encode_header_with(h, room_before, nullptr);
}

std::vector<uint8_t> encode_header_emptying(JournalHeader& h, size_t room_before) {
    return encode_header_with(h, room_before, &h.snapshot);
}

void set_header_slot_base(std::vector<uint8_t>& frame, uint64_t slot_base) {
    for (int k = 0; k < 8; ++k) frame[FRAME_PREFIX + k] = static_cast<uint8_t>(slot_base >> (8 * k));
    const uint32_t crc = crc32c(frame.data(), frame.size() - 4);
    for (int k = 0; k < 4; ++k) frame[frame.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

bool decode_header(const std::vector<uint8_t>& f, JournalHeader& h) {
    ByteReader r(nullptr, 0);
    if (!unframe(kHeaderMagic, f, r)) return false;
    h.slot_base = r.u64();
    h.slot_size = r.u64();
    h.nonce = r.u64();
    if (!r.text(h.drive_path)) return false;
    h.drive_no = r.u8();
    h.sector_size = r.u16();
    h.sector_count = r.u32();
    if (!r.blob(h.boot)) return false;
    h.fat_first = r.u32();
    h.fat_sectors = r.u32();
    h.fat_crc = r.u32();
    h.plan_crc = r.u32();
    h.conv_paragraphs = r.u32();
    get_options(r, h.opt);
    if (!get_list(r, h.pat.fix_list) || !get_list(r, h.pat.pre_list)) return false;
    h.pat.fix_count = r.u16();
    h.pat.pre_count = r.u16();
    h.zero_free = r.u8() != 0;
    // An entry takes at least 11 bytes (first, count, ok, the data's length).
    const uint32_t n = r.u32();
    if (!r.ok() || n > (1u << 24) || n > r.remaining() / 11) return false;
    h.snapshot.resize(n);
    for (SnapshotRead& s : h.snapshot) {
        s.first = r.u32();
        s.count = r.u16();
        s.ok = r.u8() != 0;
        if (!r.blob(s.data)) return false;
    }
    h.device_identity.clear();
    if (r.ok() && !r.at_end()) {
        if (r.u32() != kDeviceIdentityTag || !r.text(h.device_identity) || h.device_identity.empty() ||
            h.device_identity.size() > kMostIdentityBytes)
            return false;
    }
    return r.ok() && r.at_end();
}

namespace {

// The frame around contents of contents_len bytes; `crc_of_contents` carries
// the checksum on over them.
template <typename CrcOfContents>
RecordPieces frame_record(const JournalRecord& rec, size_t contents_len, CrcOfContents&& crc_of_contents) {
    ByteWriter head;
    head.u64(rec.nonce);
    head.u64(rec.seq);
    head.u32(rec.key.steps);
    head.u8(rec.key.phase);
    head.u32(rec.key.part);
    head.u32(rec.region_budget);
    head.u32(rec.paths);
    head.u8(rec.aborted ? 1 : 0);
    head.u8(rec.metadata_written ? 1 : 0);
    head.u32(rec.batch_steps);
    head.u32(rec.cluster_bytes);
    head.u32(static_cast<uint32_t>(rec.dest.size()));
    // The third kind's 16-bit fields: the journal writes no such record
    // that record_fits_16_bits refuses.
    const bool wide = rec.wide;
    for (ClusterNo d : rec.dest) put_cluster(head, d, wide);
    head.u32(static_cast<uint32_t>(rec.held.size()));
    for (ClusterNo h : rec.held) put_cluster(head, h, wide);
    const bool held_at = wide && (!rec.held_at.empty() || !rec.dest_at.empty());
    if (held_at) {
        for (const HeldRef& ref : rec.held_at) {
            head.u64(ref.at);
            head.u32(ref.crc);
        }
        head.u32(static_cast<uint32_t>(rec.dest_at.size()));
        for (const JournalRecord::DestRef& d : rec.dest_at) {
            head.u32(d.index);
            head.u32(d.from);
            head.u64(d.ref.at);
            head.u32(d.ref.crc);
        }
    }
    head.u32(static_cast<uint32_t>(contents_len));
    ByteWriter tail;
    put_cluster(tail, rec.carry_cluster, wide);
    tail.blob(rec.carry);
    tail.u32(static_cast<uint32_t>(rec.failed.size()));
    for (ClusterNo c : rec.failed) put_cluster(tail, c, wide);
    tail.u32(static_cast<uint32_t>(rec.replaced.size()));
    for (auto [c, s] : rec.replaced) {
        put_cluster(tail, c, wide);
        put_cluster(tail, s, wide);
    }
    put_vouchers(tail, rec);

    RecordPieces p;
    ByteWriter prefix;
    const char* magic = held_at ? kRecordMagicHeldAt : wide ? kRecordMagicWide : kRecordMagic;
    prefix.bytes(reinterpret_cast<const uint8_t*>(magic), 8);
    prefix.u64(FRAME_PREFIX + head.data().size() + contents_len + tail.data().size() + 4);
    p.head = std::move(prefix.data());
    p.head.insert(p.head.end(), head.data().begin(), head.data().end());
    p.tail = std::move(tail.data());
    uint32_t crc = crc32c(p.head.data(), p.head.size());
    crc = crc_of_contents(crc);
    crc = crc32c(p.tail.data(), p.tail.size(), crc);
    ByteWriter c;
    c.u32(crc);
    p.tail.insert(p.tail.end(), c.data().begin(), c.data().end());
    return p;
}

}  // namespace

RecordPieces encode_record_pieces(const JournalRecord& rec, const uint8_t* contents, size_t contents_len) {
    return frame_record(rec, contents_len, [&](uint32_t crc) { return crc32c(contents, contents_len, crc); });
}

RecordPieces encode_record_pieces(const JournalRecord& rec, const uint8_t* const* pieces, size_t count,
                                  size_t piece_len) {
    return frame_record(rec, count * piece_len, [&](uint32_t crc) {
        for (size_t k = 0; k < count; ++k) crc = crc32c(pieces[k], piece_len, crc);
        return crc;
    });
}

bool record_fits_16_bits(const JournalRecord& r) {
    const auto fits = [](ClusterNo c) { return c <= 0xFFFF; };
    for (const std::vector<ClusterNo>* list : {&r.dest, &r.held, &r.failed})
        if (!std::all_of(list->begin(), list->end(), fits)) return false;
    for (const auto& [c, s] : r.replaced)
        if (!fits(c) || !fits(s)) return false;
    for (const auto& [c, crc] : r.reread)
        if (!fits(c)) return false;
    return fits(r.carry_cluster);
}

std::vector<uint8_t> encode_record(const JournalRecord& rec) {
    RecordPieces p = encode_record_pieces(rec, rec.contents.data(), rec.contents.size());
    std::vector<uint8_t> out = std::move(p.head);
    out.insert(out.end(), rec.contents.begin(), rec.contents.end());
    out.insert(out.end(), p.tail.begin(), p.tail.end());
    return out;
}

bool decode_record(const std::vector<uint8_t>& f, JournalRecord& rec) {
    ByteReader r(nullptr, 0);
    const bool v1 = f.size() >= 8 && std::memcmp(f.data(), kRecordMagicV1, 8) == 0;
    const bool v2 = f.size() >= 8 && std::memcmp(f.data(), kRecordMagicV2, 8) == 0;
    const bool held_at = f.size() >= 8 && std::memcmp(f.data(), kRecordMagicHeldAt, 8) == 0;
    const bool wide = held_at || (f.size() >= 8 && std::memcmp(f.data(), kRecordMagicWide, 8) == 0);
    const char(&magic)[8] = v1        ? kRecordMagicV1
                            : v2      ? kRecordMagicV2
                            : held_at ? kRecordMagicHeldAt
                            : wide    ? kRecordMagicWide
                                      : kRecordMagic;
    if (!unframe(magic, f, r)) return false;
    rec = JournalRecord{};
    rec.wide = wide;
    rec.nonce = r.u64();
    rec.seq = r.u64();
    rec.key.steps = r.u32();
    rec.key.phase = r.u8();
    if (!v1) {
        rec.key.part = r.u32();
        rec.region_budget = r.u32();
    }
    rec.paths = r.u32();
    rec.aborted = r.u8() != 0;
    rec.metadata_written = r.u8() != 0;
    rec.batch_steps = r.u32();
    rec.cluster_bytes = r.u32();
    if (!get_clusters(r, rec.dest, wide)) return false;
    if (!v1 && !get_clusters(r, rec.held, wide)) return false;
    if (held_at) {
        // One reference a held cluster, held against what the frame holds
        // before it sizes anything.
        if (rec.held.size() > r.remaining() / kHeldRefBytes) return false;
        rec.held_at.resize(rec.held.size());
        for (HeldRef& ref : rec.held_at) {
            ref.at = r.u64();
            ref.crc = r.u32();
        }
        // Destinations by reference: ascending indexes into dest.
        const uint32_t n = r.u32();
        if (!r.ok() || n > rec.dest.size() || n > r.remaining() / kDestRefBytes) return false;
        rec.dest_at.resize(n);
        for (size_t k = 0; k < n; ++k) {
            JournalRecord::DestRef& d = rec.dest_at[k];
            d.index = r.u32();
            d.from = r.u32();
            d.ref.at = r.u64();
            d.ref.crc = r.u32();
            if (d.index >= rec.dest.size() || (k > 0 && d.index <= rec.dest_at[k - 1].index)) return false;
        }
        if (rec.held_at.empty() && rec.dest_at.empty()) return false;
    }
    if (!r.blob(rec.contents)) return false;
    rec.carry_cluster = get_cluster(r, wide);
    if (!r.blob(rec.carry)) return false;
    if (!get_clusters(r, rec.failed, wide)) return false;
    if (!v1) {
        const uint32_t nr = r.u32();
        if (!r.ok() || nr > most_clusters(wide) || nr > r.remaining() / (2 * cluster_width(wide))) return false;
        rec.replaced.resize(nr);
        for (auto& [c, s] : rec.replaced) {
            c = get_cluster(r, wide);
            s = get_cluster(r, wide);
        }
    }
    if (!v1 && !v2 && !get_vouchers(r, rec, wide)) return false;
    const uint8_t last_phase = v1 || v2 ? PHASE_FINAL : PHASE_COMPLETE;
    if (!r.ok() || !r.at_end() || rec.key.phase > last_phase) return false;
    const size_t inline_contents = held_at ? rec.dest.size() - rec.dest_at.size() : rec.dest.size() + rec.held.size();
    return rec.contents.size() == inline_contents * static_cast<size_t>(rec.cluster_bytes);
}

namespace {

constexpr char kHeaderCommitMagic[8] = {'V', 'E', 'L', 'K', 'J', 'N', 'L', '2'};
constexpr char kRecordCommitMagic[8] = {'V', 'E', 'L', 'K', 'C', 'M', 'T', '1'};
// magic, nonce, seq, frame length, frame checksum, file length, inline length
constexpr size_t kCommitFixed = 8 + 8 + 8 + 8 + 4 + 8 + 4;

std::vector<uint8_t> encode_commit(const char (&magic)[8], const Commit& c) {
    ByteWriter w;
    w.bytes(reinterpret_cast<const uint8_t*>(magic), 8);
    w.u64(c.nonce);
    w.u64(c.seq);
    w.u64(c.frame_length);
    w.u32(c.frame_crc);
    w.u64(c.file_length);
    w.u32(static_cast<uint32_t>(c.inline_frame.size()));
    w.bytes(c.inline_frame.data(), c.inline_frame.size());
    std::vector<uint8_t>& out = w.data();
    out.resize(COMMIT_SECTOR - 4, 0);
    const uint32_t crc = crc32c(out.data(), out.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return std::move(out);
}

CommitState decode_commit(const char (&magic)[8], const uint8_t* sector, Commit& c) {
    if (std::all_of(sector, sector + COMMIT_SECTOR, [](uint8_t b) { return b == 0; })) return CommitState::empty;
    ByteReader tail(sector + COMMIT_SECTOR - 4, 4);
    if (std::memcmp(sector, magic, 8) != 0 || tail.u32() != crc32c(sector, COMMIT_SECTOR - 4))
        return CommitState::damaged;
    ByteReader r(sector + 8, COMMIT_SECTOR - 12);
    c = Commit{};
    c.nonce = r.u64();
    c.seq = r.u64();
    c.frame_length = r.u64();
    c.frame_crc = r.u32();
    c.file_length = r.u64();
    const uint32_t n = r.u32();
    // The length is checked before it sizes anything.
    if (!r.ok() || n > COMMIT_SECTOR - kCommitFixed - 4 || (n != 0 && n != c.frame_length))
        return CommitState::damaged;
    c.inline_frame.resize(n);
    if (!r.bytes(c.inline_frame.data(), n)) return CommitState::damaged;
    return CommitState::valid;
}

}  // namespace

std::vector<uint8_t> encode_header_commit(const Commit& c) { return encode_commit(kHeaderCommitMagic, c); }
std::vector<uint8_t> encode_record_commit(const Commit& c) { return encode_commit(kRecordCommitMagic, c); }
bool fits_in_commit(uint64_t frame_length) { return frame_length <= COMMIT_SECTOR - kCommitFixed - 4; }
CommitState decode_header_commit(const uint8_t* sector, Commit& c) {
    return decode_commit(kHeaderCommitMagic, sector, c);
}
CommitState decode_record_commit(const uint8_t* sector, Commit& c) {
    return decode_commit(kRecordCommitMagic, sector, c);
}

uint32_t frame_crc_of(const std::vector<uint8_t>& frame) {
    if (frame.size() < 4) return 0;
    ByteReader r(frame.data() + frame.size() - 4, 4);
    return r.u32();
}

bool is_uncommitted_header(const uint8_t* first16) { return frame_length(kHeaderMagic, first16) != 0; }
bool is_header_commit(const uint8_t* sector) { return std::memcmp(sector, kHeaderCommitMagic, 8) == 0; }

namespace {
constexpr char kAnnexMagic[8] = {'V', 'E', 'L', 'K', 'A', 'N', 'X', '1'};
}  // namespace

std::vector<uint8_t> encode_annex(const TablesAnnex& a) {
    ByteWriter w;
    w.bytes(reinterpret_cast<const uint8_t*>(kAnnexMagic), 8);
    w.u64(FRAME_PREFIX + 8 + 8 + 4 + 8 * a.after.size() + 4);
    w.u64(a.nonce);
    w.u64(a.seq);
    w.u32(static_cast<uint32_t>(a.after.size()));
    for (auto [k, crc] : a.after) {
        w.u32(k);
        w.u32(crc);
    }
    std::vector<uint8_t>& out = w.data();
    const uint32_t crc = crc32c(out.data(), out.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    return std::move(out);
}

uint64_t annex_room(uint64_t sectors) { return FRAME_PREFIX + 8 + 8 + 4 + 8 * sectors + 4; }

uint64_t watch_room(uint64_t sectors, uint64_t ranges) {
    // Each range, each sector's checksum, its place among the unknown ones
    // and what the group leaves there, then the annex.
    return 8 * ranges + 16 * sectors + annex_room(sectors);
}

uint64_t annex_frame_length(const uint8_t* first16) { return frame_length(kAnnexMagic, first16); }

bool decode_annex(const std::vector<uint8_t>& f, TablesAnnex& a) {
    ByteReader r(nullptr, 0);
    if (!unframe(kAnnexMagic, f, r)) return false;
    a = TablesAnnex{};
    a.nonce = r.u64();
    a.seq = r.u64();
    const uint32_t n = r.u32();
    // Of either kind's record: its checksums bound the indexes once it is read.
    if (!r.ok() || n > MOST_WATCHED_SECTORS_WIDE || n > r.remaining() / 8) return false;
    a.after.resize(n);
    for (auto& [k, crc] : a.after) {
        k = r.u32();
        crc = r.u32();
    }
    return r.ok() && r.at_end();
}

uint64_t header_frame_length(const uint8_t* first16) { return frame_length(kHeaderMagic, first16); }
uint64_t record_frame_length(const uint8_t* first16) {
    for (const auto* magic : {&kRecordMagic, &kRecordMagicWide, &kRecordMagicHeldAt, &kRecordMagicV2, &kRecordMagicV1})
        if (const uint64_t n = frame_length(*magic, first16)) return n;
    return 0;
}

}  // namespace velk
