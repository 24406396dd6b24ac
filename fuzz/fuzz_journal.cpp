// libFuzzer target: a journal left beside a drive, read by a restart (the
// journal's read, the finish's decision and the finish itself), over an
// in-memory drive and journal store.
//
// Every frame of a journal carries a CRC-32C, so a plain byte mutation is
// nearly always a torn frame and the reader goes no further. The mutator
// below mutates a frame's payload and frames it again (magic, length,
// payload, checksum), so most mutants are journals the reader believes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include <algorithm>

#include "host_journal/crc32c.h"
#include "support/fuzz_harnesses.h"
#include "support/journal_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using velk::test::JournalInput;

constexpr size_t kPrefix = 16;  // magic and total length
constexpr size_t kCheck = 4;    // CRC-32C of all before it
constexpr char kRecordMagic1[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '1'};
constexpr char kRecordMagic2[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '2'};
constexpr char kRecordMagic3[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '3'};
constexpr char kRecordMagic4[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '4'};
constexpr char kRecordMagic5[8] = {'V', 'E', 'L', 'K', 'R', 'E', 'C', '5'};

void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// The frame's length field and checksum made true again.
void reframe(std::vector<uint8_t>& frame) {
    put_le(frame.data() + 8, frame.size(), 8);
    put_le(frame.data() + frame.size() - kCheck, velk::crc32c(frame.data(), frame.size() - kCheck), 4);
}

// A header whose frame grew over its slots gets them moved behind it, as
// the journal places them, most of the time.
void keep_slots_behind_header(std::vector<uint8_t>& header) {
    if (header.size() < kPrefix + 16 + kCheck) return;
    const uint64_t slot_base = get_le(header.data() + kPrefix, 8);
    if (slot_base >= header.size()) return;
    put_le(header.data() + kPrefix, (header.size() + 4095) / 4096 * 4096, 8);
}

size_t input_size(const JournalInput& in) {
    size_t n = 1;
    for (const auto& p : in.pieces) n += 4 + p.size();
    return n;
}

// Mutates the payload of piece k in place and frames it again; false when
// the piece is too short to be a frame.
bool mutate_payload(JournalInput& in, int k, size_t max_size, std::minstd_rand& rng) {
    std::vector<uint8_t>& frame = in.pieces[k];
    if (frame.size() < kPrefix + kCheck) return false;
    const size_t others = input_size(in) - frame.size();
    if (others + kPrefix + kCheck >= max_size) return false;
    const size_t room = max_size - others - kPrefix - kCheck;
    std::vector<uint8_t> payload(frame.begin() + kPrefix, frame.end() - kCheck);
    const size_t old_size = payload.size();
    if (old_size > room) return false;
    payload.resize(room);
    const size_t n = LLVMFuzzerMutate(payload.data(), old_size, room);
    payload.resize(n);
    frame.resize(kPrefix);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(frame.size() + kCheck);
    // Now and then a record of another kind: the earlier kinds lack fields,
    // the third has the volume's (vouching_seeds.py makes such seeds), the
    // fourth holds its clusters in 32 bits (wide_seeds.py), the fifth names
    // its held contents in the held area (fuzz_journal_held fuzzes that).
    if (k > 0 && rng() % 16 == 0) {
        const char* kinds[] = {kRecordMagic1, kRecordMagic2, kRecordMagic3, kRecordMagic4, kRecordMagic5};
        std::memcpy(frame.data(), kinds[rng() % 5], 8);
    }
    if (k == 0 && rng() % 4 != 0) keep_slots_behind_header(frame);
    reframe(frame);
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    // Now and then the bytes as they are: torn frames and broken layouts.
    if (rng() % 16 == 0) return LLVMFuzzerMutate(data, size, max_size);
    JournalInput in = velk::test::parse_journal_input(data, size);
    const unsigned choice = rng() % 16;
    bool done = false;
    if (choice == 0) {
        in.flags = static_cast<uint8_t>(rng());
        done = true;
    } else if (choice == 1) {
        // One slot's frame copied into the other (or cleared).
        const int from = 1 + static_cast<int>(rng() % 2);
        in.pieces[3 - from] = rng() % 4 == 0 ? std::vector<uint8_t>{} : in.pieces[from];
        done = true;
    } else {
        // The header a third of the time, a slot's record otherwise.
        const int k = choice % 3 == 0 ? 0 : 1 + static_cast<int>(rng() % 2);
        done = mutate_payload(in, k, max_size, rng);
    }
    if (!done) return LLVMFuzzerMutate(data, size, max_size);
    std::vector<uint8_t> out = velk::test::encode_journal_input(in);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_journal_restart(data, size);
    return 0;
}
