#pragma once
// Conventional memory as an XMS driver's block move reaches it: host buffers
// lent under real-mode segment:offset addresses for as long as a loan lives.
// A far address is held as one 32-bit number, segment in the high word and
// offset in the low word, as it lies in the move structure (offset first in
// memory, i.e. little-endian).
#include <cstddef>
#include <cstdint>
#include <map>

namespace velk {

class LowMemory {
public:
    // One lent buffer; gives its address back when it ends.
    class Loan {
    public:
        Loan() = default;
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        Loan(Loan&& other) noexcept { *this = static_cast<Loan&&>(other); }
        Loan& operator=(Loan&& other) noexcept;
        ~Loan();
        // 0 when the loan failed (no room below 640 KB).
        uint32_t address() const { return address_; }

    private:
        friend class LowMemory;
        Loan(LowMemory* owner, uint32_t linear, uint32_t address)
            : owner_(owner), linear_(linear), address_(address) {}
        LowMemory* owner_ = nullptr;
        uint32_t linear_ = 0;
        uint32_t address_ = 0;
    };

    LowMemory() = default;
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;

    // Places `size` bytes at a fresh paragraph-aligned address (offset 0).
    Loan lend(uint8_t* data, size_t size);

    // The host bytes behind [address, address + length), or nullptr unless
    // the range lies wholly inside one lent buffer.
    uint8_t* resolve(uint32_t far_address, uint32_t length);

    size_t loans() const { return regions_.size(); }

private:
    struct Region {
        uint8_t* data;
        size_t size;
    };
    void give_back(uint32_t linear) { regions_.erase(linear); }

    // Linear address -> lent buffer. Loans are placed from 64 KB upwards,
    // below the 640 KB line.
    std::map<uint32_t, Region> regions_;
};

}  // namespace velk
