// libFuzzer target: the index of pending journals as the state directory
// holds it, read, searched and changed (tests/support/journal_index_reading.cpp).
//
// The index closes with a CRC-32C, so a plain byte mutation nearly always
// fails it and the reader goes no further; the mutator below makes the
// checksum true again most of the time, so that the fields behind it are
// what is fuzzed.
#include <cstddef>
#include <cstdint>
#include <random>

#include "host_journal/crc32c.h"
#include "support/fuzz_harnesses.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    const size_t n = LLVMFuzzerMutate(data, size, max_size);
    if (n >= 16 && rng() % 16 != 0) {
        const uint32_t crc = velk::crc32c(data, n - 4);
        for (int k = 0; k < 4; ++k) data[n - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
    }
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velk::test::run_journal_index(data, size);
    return 0;
}
