/*
 * Keeps the list of journal entries as one checksummed block of bytes and edits it. encode_index
 * and decode_index are mirror images, so a field added to one must be added to the other at the
 * same place. The list runs from oldest to newest: the edits append at the end, trimming takes
 * from the front, and entries_for walks it backwards. index_add and index_end both pass through
 * change_index, which decodes, edits and encodes again inside one update of the file.
 */
#include "host_journal/journal_index.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "host_journal/byte_codec.h"
#include "host_journal/crc32c.h"
#include "host_journal/run_boot.h"
#include "host_journal/volume_mark.h"

namespace velk {

namespace {

constexpr char kMagic[8] = {'V', 'E', 'L', 'K', 'I', 'D', 'X', '1'};
// nonce, state, given, sector size, checksum, and four text lengths
constexpr size_t kEntryFixed = 8 + 1 + 1 + 2 + 4 + 4 * 4;

// A power of two shares no bit with the number below it: 512 & 511 is 0 and passes, while 1536 &
// 1535 is 1024 and is refused.
bool sector_size_fits(uint16_t n) { return n >= 512 && n <= 4096 && (n & (n - 1)) == 0; }

// The length is held against both the limit and the bytes left before the string is resized, so a
// damaged length cannot ask for a huge allocation.
bool get_text(ByteReader& r, std::string& s, bool required) {
    const uint32_t n = r.u32();
    if (!r.ok() || n > kIndexMaxText || n > r.remaining() || (required && n == 0)) return false;
    s.resize(n);
    return r.bytes(reinterpret_cast<uint8_t*>(s.data()), n);
}

bool decode_entry(ByteReader& r, IndexEntry& e) {
    e.nonce = r.u64();
    const uint8_t state = r.u8();
    const uint8_t given = r.u8();
    e.sector_size = r.u16();
    e.marked_boot_crc = r.u32();
    // State is checked before the cast below, so the enum never holds a value it does not name.
    if (!r.ok() || state > 1 || given > 1 || !sector_size_fits(e.sector_size)) return false;
    e.state = static_cast<IndexEntry::State>(state);
    e.given = given != 0;
    const bool ended = e.state == IndexEntry::State::ended;
    // The texts are read in the order encode_entry writes them. An ended entry must name its
    // volume, and bytes left over after the last text fail the entry.
    return get_text(r, e.journal, true) && get_text(r, e.home, true) && get_text(r, e.volume, false) &&
           get_text(r, e.ended_on, ended) && r.at_end();
}

void encode_entry(ByteWriter& w, const IndexEntry& e) {
    ByteWriter body;
    body.u64(e.nonce);
    body.u8(static_cast<uint8_t>(e.state));
    body.u8(e.given ? 1 : 0);
    body.u16(e.sector_size);
    body.u32(e.marked_boot_crc);
    for (const std::string* s : {&e.journal, &e.home, &e.volume, &e.ended_on}) body.text(*s);
    w.blob(body.data());
}

// Drops the oldest entries in `state` beyond `keep`.
void keep_newest(std::vector<IndexEntry>& entries, IndexEntry::State state, size_t keep) {
    // Counts first, then erases from the front until the excess is gone: with 65 pending entries
    // and a limit of 64, only the first pending one goes. Entries in the other state are stepped
    // over and keep their order.
    size_t seen = static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.state == state; }));
    for (auto it = entries.begin(); it != entries.end() && seen > keep;) {
        if (it->state == state) {
            it = entries.erase(it);
            --seen;
        } else {
            ++it;
        }
    }
}

// Texts no longer than the index holds, so that what is written reads back.
IndexEntry bounded(IndexEntry e) {
    for (std::string* s : {&e.journal, &e.home, &e.volume, &e.ended_on})
        if (s->size() > kIndexMaxText) s->resize(kIndexMaxText);
    return e;
}

}  // namespace

std::vector<uint8_t> encode_index(const std::vector<IndexEntry>& entries) {
    ByteWriter w;
    w.bytes(reinterpret_cast<const uint8_t*>(kMagic), 8);
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const IndexEntry& e : entries) encode_entry(w, e);
    std::vector<uint8_t>& out = w.data();
    const uint32_t crc = crc32c(out.data(), out.size());
    // Low byte first: a checksum of 0x11223344 is stored as 44 33 22 11. It covers the magic, the
    // count and the entries, but not itself.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    // `out` is a reference into the writer, so without the move the whole buffer would be copied.
    return std::move(out);
}

bool decode_index(const std::vector<uint8_t>& bytes, std::vector<IndexEntry>& entries) {
    // Cleared before any check and filled only after the last one, so a failure part way never
    // hands back some of the entries.
    entries.clear();
    if (bytes.size() < 8 + 4 + 4 || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
    ByteReader tail(bytes.data() + bytes.size() - 4, 4);
    if (tail.u32() != crc32c(bytes.data(), bytes.size() - 4)) return false;
    ByteReader r(bytes.data() + 8, bytes.size() - 8 - 4);
    // Bounded before the vector below is sized by it. An entry takes at least 4 + 32 = 36 bytes,
    // so 100 bytes left admit a count of 2 at most.
    const uint32_t count = r.u32();
    // Each entry takes at least its length and fixed fields.
    if (!r.ok() || count > kIndexMaxEntries || count > r.remaining() / (4 + kEntryFixed)) return false;
    std::vector<IndexEntry> out(count);
    for (IndexEntry& e : out) {
        const uint32_t n = r.u32();
        if (!r.ok() || n < kEntryFixed || n > r.remaining()) return false;
        std::vector<uint8_t> body(n);
        if (!r.bytes(body.data(), n)) return false;
        // Each entry gets a reader of its own, so that decode_entry's test for the end holds it to
        // exactly its stated length.
        ByteReader er(body.data(), body.size());
        if (!decode_entry(er, e)) return false;
    }
    if (!r.at_end()) return false;
    entries = std::move(out);
    return true;
}

void add_entry(std::vector<IndexEntry>& entries, IndexEntry e) {
    // Recording a run again replaces its entry, whatever its state, and moves it to the newest
    // place.
    std::erase_if(entries, [&](const IndexEntry& x) { return x.nonce == e.nonce && x.journal == e.journal; });
    entries.push_back(bounded(std::move(e)));
    keep_newest(entries, IndexEntry::State::pending, kIndexKeepPending);
}

void remove_entry(std::vector<IndexEntry>& entries, uint64_t nonce, const std::string& journal) {
    std::erase_if(entries, [&](const IndexEntry& x) { return x.nonce == nonce && x.journal == journal; });
}

void end_entry(std::vector<IndexEntry>& entries, uint64_t nonce, const std::string& journal,
               const std::string& volume) {
    // Only a pending entry matches, so ending the same run twice leaves the first note as it was.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const IndexEntry& x) {
        return x.nonce == nonce && x.journal == journal && x.state == IndexEntry::State::pending;
    });
    if (it == entries.end()) return;
    IndexEntry e = std::move(*it);
    entries.erase(it);
    e.state = IndexEntry::State::ended;
    // Never left empty: decode_entry refuses an ended entry without this text, and that would fail
    // the whole index.
    e.ended_on = volume.empty() ? std::string("?") : volume;
    entries.push_back(bounded(std::move(e)));
    keep_newest(entries, IndexEntry::State::ended, kIndexKeepEnded);
}

std::vector<IndexEntry> entries_for(const std::vector<IndexEntry>& entries, const std::vector<uint8_t>& boot) {
    std::vector<IndexEntry> out;
    if (!carries_a_mark(boot)) return out;
    // The checksum is compared over the form without the root cluster, so an entry still matches
    // after the root has moved. Marking the sector again with the entry's nonce must then change
    // nothing.
    const std::vector<uint8_t> key = index_key_boot(boot);
    const uint32_t crc = crc32c(key.data(), key.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->sector_size == boot.size() && it->marked_boot_crc == crc && marked_boot(boot, it->nonce) == boot)
            out.push_back(*it);
    return out;
}

IndexRead read_index(JournalIndexFile& file) {
    IndexRead out;
    std::vector<uint8_t> bytes;
    if (!file.read(bytes, out.why)) return out;
    // No bytes means no entries, not damage.
    if (!bytes.empty() && !decode_index(bytes, out.entries)) {
        out.damaged = true;
        out.why = "the index " + file.place() + " fails its checks";
    }
    return out;
}

namespace {

// An index that fails its checks is begun again: its entries cannot be
// told apart from damage, and the journals it named are where they were.
bool change_index(JournalIndexFile& file, const std::function<void(std::vector<IndexEntry>&)>& edit,
                  std::string& note) {
    bool started_again = false;
    const bool ok = file.update(
        [&](std::vector<uint8_t>& bytes) {
            std::vector<IndexEntry> entries;
            // A failed decode leaves `entries` empty, so the edit starts from a clean list.
            started_again = !bytes.empty() && !decode_index(bytes, entries);
            edit(entries);
            // An index without entries is no file at all.
            if (entries.empty())
                bytes.clear();
            else
                bytes = encode_index(entries);
        },
        note);
    // Set only on success, so that a failed update keeps the reason it gave.
    if (ok && started_again) note = "the index " + file.place() + " failed its checks and was begun again";
    return ok;
}

}  // namespace

bool index_add(JournalIndexFile& file, const IndexEntry& e, std::string& note) {
    return change_index(file, [&](std::vector<IndexEntry>& entries) { add_entry(entries, e); }, note);
}

// On an index that fails its checks there is no entry to end, so the list stays empty and the
// bytes are cleared.
bool index_end(JournalIndexFile& file, uint64_t nonce, const std::string& journal, const std::string& volume,
               bool keep_note, std::string& note) {
    return change_index(
        file,
        [&](std::vector<IndexEntry>& entries) {
            if (keep_note)
                end_entry(entries, nonce, journal, volume);
            else
                remove_entry(entries, nonce, journal);
        },
        note);
}

}  // namespace velk
