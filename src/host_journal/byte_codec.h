/*
 * Packs integers, byte runs and strings into a flat byte vector and unpacks them again. The writer
 * only appends; the reader moves one cursor forward, and its first failed request sets a flag that
 * makes every later read fail too. Fields carry no tags, so they must be read in the order and
 * widths they were written.
 */
#pragma once
// Little-endian fields for the journal's records, read back with bounds
// checks so that a short or damaged record fails to decode instead of
// reading past its end.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velk {

class ByteWriter {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    void blob(const std::vector<uint8_t>& v) {
        u32(static_cast<uint32_t>(v.size()));
        bytes(v.data(), v.size());
    }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::vector<uint8_t>& data() { return out_; }

private:
    // Lowest byte first: u16(0x1234) appends 0x34, then 0x12.
    void put(uint64_t v, int n) {
        for (int k = 0; k < n; ++k) out_.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    std::vector<uint8_t> out_;
};

class ByteReader {
public:
    // Keeps the pointer without copying, so the buffer must outlive the reader.
    ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == n_; }
    size_t remaining() const { return n_ - at_; }
    uint8_t u8() { return static_cast<uint8_t>(get(1)); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    uint64_t u64() { return get(8); }
    bool bytes(uint8_t* dst, size_t n) {
        if (!take(n)) return false;
        if (n > 0) std::memcpy(dst, p_ + at_ - n, n);
        return true;
    }
    bool blob(std::vector<uint8_t>& v) {
        const uint32_t n = u32();
        // Tested before the assign, so a damaged length can neither read past the end nor size the
        // vector.
        if (!ok_ || n > n_ - at_) return ok_ = false;
        v.assign(p_ + at_, p_ + at_ + n);
        at_ += n;
        return true;
    }
    bool text(std::string& s) {
        std::vector<uint8_t> v;
        if (!blob(v)) return false;
        s.assign(v.begin(), v.end());
        return true;
    }

private:
    bool take(size_t n) {
        // Comparing n with what is left cannot wrap, as at_ + n could.
        if (!ok_ || n > n_ - at_) return ok_ = false;
        at_ += n;
        return true;
    }
    uint64_t get(int n) {
        // 0 is also a valid value, so only ok() tells a failed read apart.
        if (!take(static_cast<size_t>(n))) return 0;
        uint64_t v = 0;
        // take() has already moved at_ past the field, hence the step back by n.
        for (int k = 0; k < n; ++k) v |= static_cast<uint64_t>(p_[at_ - n + k]) << (8 * k);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace velk
