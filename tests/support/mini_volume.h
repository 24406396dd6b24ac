/*
 * Builds a FAT12 or FAT16 image in one byte vector and hands out pointers into it, so that a test
 * can change a chosen sector, FAT entry or directory slot. The constructor derives the layout in
 * disk order (reserved sectors, FAT copies, root directory, data) and writes the boot sector. The
 * FATs stay zero until set_fat, format_fat or chain fills them. Positions are not range-checked,
 * and the pointers last only while bytes is not resized.
 */
#pragma once
// Tiny FAT volumes laid out byte by byte in memory, for tests that need a
// fault at an exact place. The packing here is written independently of the
// program's own FAT code so that each checks the other.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velk::test {

// The defaults put the root directory at sector 3 (1 + 2 * 1), give it 2 sectors (32 * 32 bytes)
// and start the data at sector 5, 105 sectors in all. sectors_per_fat is taken as given, not
// worked out from clusters, so a larger volume needs it raised as well.
struct MiniGeometry {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t root_entries = 32;
    uint16_t sectors_per_fat = 1;
    uint32_t clusters = 100;  // Max_Clu = clusters + 1
    const char* fs_type = "FAT12   ";
};

struct MiniVolume {
    explicit MiniVolume(const MiniGeometry& geo) : g(geo) {
        const uint32_t bps = g.bytes_per_sector;
        root_start = g.reserved + static_cast<uint32_t>(g.fats) * g.sectors_per_fat;
        root_sectors = (g.root_entries * 32u + bps - 1) / bps;
        data_start = root_start + root_sectors;
        total = data_start + g.clusters * g.sectors_per_cluster;
        bytes.assign(static_cast<size_t>(total) * bps, 0);
        uint8_t* b = bytes.data();
        b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
        std::memcpy(b + 3, "MINIVOL ", 8);
        put16(11, bps);
        b[13] = g.sectors_per_cluster;
        put16(14, g.reserved);
        b[16] = g.fats;
        put16(17, g.root_entries);
        // A total above 65535 goes into the 32-bit field and leaves the 16-bit one zero, which
        // tells a reader to look there.
        if (total <= 0xFFFF) put16(19, static_cast<uint16_t>(total));
        else put32(32, total);
        b[21] = 0xF8;
        put16(22, g.sectors_per_fat);
        b[38] = 0x29;
        std::memcpy(b + 43, "NO NAME    ", 11);
        std::memcpy(b + 54, g.fs_type, 8);
        b[510] = 0x55; b[511] = 0xAA;
    }

    uint16_t max_clu() const { return static_cast<uint16_t>(g.clusters + 1); }
    // The entry width follows from the cluster count, not from fs_type: 4085 clusters still pack
    // as FAT12, 4086 as FAT16.
    bool fat16() const { return max_clu() >= 4087; }
    uint8_t* sector(uint32_t s) { return bytes.data() + static_cast<size_t>(s) * g.bytes_per_sector; }
    // Cluster numbers start at 2, so cluster 2 is the first data sector; 0 and 1 have no place
    // here.
    uint8_t* cluster(uint16_t c) { return sector(data_start + (c - 2u) * g.sectors_per_cluster); }
    uint32_t fat_offset(int copy = 0) const {
        return (g.reserved + static_cast<uint32_t>(copy) * g.sectors_per_fat) * g.bytes_per_sector;
    }

    // Entry n of FAT copy `copy` (every copy when copy < 0).
    void set_fat(uint32_t n, uint16_t v, int copy = -1) {
        // Naming one copy lets a test make the FATs disagree.
        for (int k = 0; k < g.fats; ++k) {
            if (copy >= 0 && k != copy) continue;
            uint8_t* f = bytes.data() + fat_offset(k);
            if (fat16()) {
                f[2 * n] = static_cast<uint8_t>(v);
                f[2 * n + 1] = static_cast<uint8_t>(v >> 8);
            } else if (n % 2 == 0) {
                // Two 12-bit entries share three bytes, so the neighbour's half of the middle byte
                // is kept. Entry 2 = 0x123 and entry 3 = 0x456 both start at byte 3 and give 23 61
                // 45.
                const uint32_t at = 3 * (n / 2);
                f[at] = static_cast<uint8_t>(v);
                f[at + 1] = static_cast<uint8_t>((f[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
            } else {
                const uint32_t at = 3 * (n / 2);
                f[at + 1] = static_cast<uint8_t>((f[at + 1] & 0x0F) | ((v & 0x0F) << 4));
                f[at + 2] = static_cast<uint8_t>(v >> 4);
            }
        }
    }
    uint16_t get_fat(uint32_t n, int copy = 0) const {
        const uint8_t* f = bytes.data() + fat_offset(copy);
        if (fat16()) return static_cast<uint16_t>(f[2 * n] | (f[2 * n + 1] << 8));
        // The reverse of set_fat: from 23 61 45, entry 3 is 0x6 | 0x450 = 0x456.
        const uint32_t at = 3 * (n / 2);
        if (n % 2 == 0) return static_cast<uint16_t>(f[at] | ((f[at + 1] & 0x0F) << 8));
        return static_cast<uint16_t>((f[at + 1] >> 4) | (f[at + 2] << 4));
    }
    // The two reserved entries as a formatter writes them.
    void format_fat() {
        // The low byte of entry 0 repeats the media byte 0xF8 of the boot sector.
        set_fat(0, fat16() ? 0xFFF8 : 0xFF8);
        set_fat(1, fat16() ? 0xFFFF : 0xFFF);
    }
    // A chain over the given clusters, ended by end_mark.
    void chain(const std::vector<uint16_t>& cl) {
        // {5, 6, 9} links 5 to 6 and 6 to 9, then ends at 9; an empty list changes nothing.
        for (size_t k = 0; k < cl.size(); ++k)
            set_fat(cl[k], k + 1 < cl.size() ? cl[k + 1] : (fat16() ? 0xFFFF : 0x0FFF));
    }

    static void slot(uint8_t* at, const std::string& name11, uint8_t attr, uint16_t first,
                     uint32_t size = 0) {
        std::memset(at, 0, 32);
        // A name shorter than 11 characters is followed by zero bytes, not by spaces.
        std::memcpy(at, name11.data(), std::min<size_t>(11, name11.size()));
        at[11] = attr;
        at[26] = static_cast<uint8_t>(first);
        at[27] = static_cast<uint8_t>(first >> 8);
        for (int k = 0; k < 4; ++k) at[28 + k] = static_cast<uint8_t>(size >> (8 * k));
    }
    uint8_t* root_slot(uint32_t i) { return sector(root_start) + 32 * i; }
    // A 512-byte cluster holds 16 slots, so index 16 falls in the cluster that comes next on disk,
    // whatever the chain says.
    uint8_t* dir_slot(uint16_t c, uint32_t i) { return cluster(c) + 32 * i; }

    MiniGeometry g;
    uint32_t root_start = 0, root_sectors = 0, data_start = 0, total = 0;
    std::vector<uint8_t> bytes;

private:
    void put16(size_t at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
};

}  // namespace velk::test
