// libFuzzer target: a journal as velk writes it now, every piece named by a
// one-sector commit, read by a restart (tests/support/journal_restart.cpp):
// the commits' decoding, the journal's read that tells a cut from damage,
// the finish's decision and the finish itself.
//
// Commits and frames close with a CRC-32C, and a commit names its frame's
// length and checksum, so a plain byte mutation is nearly always a torn
// piece. The mutator below mutates a commit's fields and seals it again, or
// a frame's payload, frames it again and makes its commit name it, so that
// most mutants are journals the reader believes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "host_journal/crc32c.h"
#include "support/fuzz_harnesses.h"
#include "support/journal_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using velk::test::CommittedJournalInput;

constexpr size_t kSector = 512;  // a commit
constexpr size_t kPrefix = 16;   // a frame's magic and total length
constexpr size_t kCheck = 4;     // CRC-32C of all before it
// In a commit: magic 8, nonce 8, seq 8, frame length 8, frame checksum 4,
// file length 8, the inline frame's length 4, then that frame.
constexpr size_t kCommitLength = 24;
constexpr size_t kCommitCrc = 32;
constexpr size_t kCommitFields = 48;

void put_le(uint8_t* p, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

void seal(std::vector<uint8_t>& sector) {
    sector.resize(kSector, 0);
    put_le(sector.data() + kSector - kCheck, velk::crc32c(sector.data(), kSector - kCheck), 4);
}

void reframe(std::vector<uint8_t>& frame) {
    put_le(frame.data() + 8, frame.size(), 8);
    put_le(frame.data() + frame.size() - kCheck, velk::crc32c(frame.data(), frame.size() - kCheck), 4);
}

// The commit names `frame` (its length and closing checksum) again.
void name_frame(std::vector<uint8_t>& commit, const std::vector<uint8_t>& frame) {
    if (commit.size() < kSector || frame.size() < kPrefix + kCheck) return;
    put_le(commit.data() + kCommitLength, frame.size(), 8);
    put_le(commit.data() + kCommitCrc, get_le(frame.data() + frame.size() - kCheck, 4), 4);
    seal(commit);
}

size_t input_size(const CommittedJournalInput& in) {
    size_t n = 1;
    for (const auto& p : in.pieces) n += 4 + p.size();
    return n;
}

// A commit's fields mutated (its length bytes, checksums, inline frame), sealed again.
bool mutate_commit(CommittedJournalInput& in, int k, std::minstd_rand& rng) {
    std::vector<uint8_t>& commit = in.pieces[k];
    if (commit.size() < kSector) return false;
    // The fields, or now and then the inline frame behind them too.
    const size_t span = (rng() % 4 == 0 ? kSector - kCheck : kCommitFields) - 8;
    LLVMFuzzerMutate(commit.data() + 8, span, span);
    seal(commit);
    return true;
}

// A frame's payload mutated, framed again, and named by its commit.
bool mutate_frame(CommittedJournalInput& in, int k, size_t max_size) {
    std::vector<uint8_t>& frame = in.pieces[k];
    if (frame.size() < kPrefix + kCheck) return false;
    const size_t others = input_size(in) - frame.size();
    if (others + kPrefix + kCheck >= max_size) return false;
    const size_t room = max_size - others - kPrefix - kCheck;
    std::vector<uint8_t> payload(frame.begin() + kPrefix, frame.end() - kCheck);
    const size_t old_size = payload.size();
    if (old_size > room) return false;
    payload.resize(room);
    payload.resize(LLVMFuzzerMutate(payload.data(), old_size, room));
    frame.resize(kPrefix);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.resize(frame.size() + kCheck);
    reframe(frame);
    name_frame(in.pieces[k - 1], frame);
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    // Now and then the bytes as they are: torn pieces and broken layouts.
    if (rng() % 16 == 0) return LLVMFuzzerMutate(data, size, max_size);
    CommittedJournalInput in = velk::test::parse_committed_input(data, size);
    const unsigned choice = rng() % 8;
    bool done = false;
    if (choice == 0) {
        in.flags = static_cast<uint8_t>(rng());
        done = true;
    } else if (choice == 1) {
        // One slot's commit (and frame) copied over the other's, or cleared.
        const int from = 2 + 2 * static_cast<int>(rng() % 2), to = 6 - from;
        const bool clear = rng() % 4 == 0;
        in.pieces[to] = clear ? std::vector<uint8_t>{} : in.pieces[from];
        in.pieces[to + 1] = clear ? std::vector<uint8_t>{} : in.pieces[from + 1];
        done = true;
    } else if (choice < 5) {
        done = mutate_commit(in, 2 * static_cast<int>(rng() % 3), rng);
    } else {
        done = mutate_frame(in, 1 + 2 * static_cast<int>(rng() % 3), max_size);
    }
    if (!done) return LLVMFuzzerMutate(data, size, max_size);
    const std::vector<uint8_t> out = velk::test::encode_committed_input(in);
    if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_committed_journal_restart(data, size);
    return 0;
}
