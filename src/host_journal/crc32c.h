#pragma once
// CRC-32C (Castagnoli), the checksum of every journal record: a torn or
// half-written record does not match it.
#include <cstddef>
#include <cstdint>

namespace velk {

uint32_t crc32c(const void* data, size_t len, uint32_t crc = 0);

}  // namespace velk
