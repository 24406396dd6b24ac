/*
 * Lends host buffers under real-mode addresses and turns such addresses back into host pointers.
 * One map ties the two: lend adds a region, the loan's end erases it, resolve searches it.
 */
#include "dos_standins/low_memory.h"

namespace velk {

namespace {
constexpr uint32_t LOW_START = 0x10000;
constexpr uint32_t LOW_END = 0xA0000;
}  // namespace

LowMemory::Loan& LowMemory::Loan::operator=(Loan&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->give_back(linear_);
        owner_ = other.owner_;
        linear_ = other.linear_;
        address_ = other.address_;
        // Without an owner the source gives nothing back when it ends, so the region is returned
        // once.
        other.owner_ = nullptr;
        other.address_ = 0;
    }
    return *this;
}

LowMemory::Loan::~Loan() {
    if (owner_) owner_->give_back(linear_);
}

LowMemory::Loan LowMemory::lend(uint8_t* data, size_t size) {
    // First fit between the loans held, each rounded up to whole paragraphs
    // (one paragraph at least, so every loan has its own address).
    uint32_t want = static_cast<uint32_t>(((size ? size : 1) + 15) / 16 * 16);
    if (size > LOW_END - LOW_START) return Loan{};
    uint32_t at = LOW_START;
    for (const auto& [start, region] : regions_) {
        if (at + want <= start) break;
        uint32_t end = start + static_cast<uint32_t>((region.size ? region.size : 1) + 15) / 16 * 16;
        if (end > at) at = end;
    }
    if (at + want > LOW_END) return Loan{};
    regions_[at] = Region{data, size};
    // A 20-byte loan at 0x10000 takes up 32 bytes, so the next goes to 0x10020 and gets address
    // 0x10020000.
    uint32_t address = ((at >> 4) << 16);  // segment:0000
    return Loan(this, at, address);
}

uint8_t* LowMemory::resolve(uint32_t far_address, uint32_t length) {
    uint32_t linear = (far_address >> 16) * 16u + (far_address & 0xFFFF);
    auto it = regions_.upper_bound(linear);
    if (it == regions_.begin()) return nullptr;
    --it;
    uint32_t start = it->first;
    // Checked against the exact size, so the rounding bytes stay out of reach; the 64-bit sum
    // cannot wrap for a huge length.
    if (linear - start + static_cast<uint64_t>(length) > it->second.size) return nullptr;
    return it->second.data + (linear - start);
}

}  // namespace velk
