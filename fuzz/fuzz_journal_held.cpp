// libFuzzer target: a FAT32 journal's record of the fifth kind and the held
// area its references point into (tests/support/held_area_reading.cpp).
//
// The record and every held frame close with a CRC-32C, so a plain byte
// mutation nearly always fails them; the mutator below makes the record's
// checksum true again, and now and then every frame's in the area behind
// it, so that the references and the frames' fields are what is fuzzed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "host_journal/crc32c.h"
#include "support/fuzz_harnesses.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

uint64_t get_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

void put_crc(uint8_t* frame, size_t len) {
    const uint32_t crc = velk::crc32c(frame, len - 4);
    for (int k = 0; k < 4; ++k) frame[len - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

// Each frame that names its own length, one after the other, checksummed again.
void reframe_area(uint8_t* area, size_t len) {
    size_t at = 0;
    while (len - at >= 20) {
        const uint64_t n = get_le(area + at + 8, 8);
        if (n < 20 || n > len - at) return;
        put_crc(area + at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    const size_t n = LLVMFuzzerMutate(data, size, max_size);
    if (n < 5 || rng() % 16 == 0) return n;
    const size_t frame_len = static_cast<size_t>(get_le(data + 1, 4));
    if (frame_len >= 20 && frame_len <= n - 5) {
        // The record's length field and checksum made true again.
        for (int k = 0; k < 8; ++k) data[5 + 8 + k] = static_cast<uint8_t>(uint64_t{frame_len} >> (8 * k));
        put_crc(data + 5, frame_len);
        if (rng() % 2 == 0) reframe_area(data + 5 + frame_len, n - 5 - frame_len);
    }
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_held_area(data, size);
    return 0;
}
