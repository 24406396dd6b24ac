#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_journal/crc32c.h"

namespace velk::test {
namespace {

TEST(Crc32c, KnownValuesAndPiecesAgreeWithTheWhole) {
    // The check value of CRC-32C, and the iSCSI test vector of 32 zero bytes.
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    const std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
    std::vector<uint8_t> bytes(1000);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 31 + 7);
    const uint32_t whole = crc32c(bytes.data(), bytes.size());
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{500}, size_t{999}})
        EXPECT_EQ(crc32c(bytes.data() + cut, bytes.size() - cut, crc32c(bytes.data(), cut)), whole) << cut;
}

}  // namespace
}  // namespace velk::test
