// The FAT32 entry and FSInfo codecs over volumes made by mkfs.fat and
// fragmented by mtools, checked against what mshowfat, minfo and fsck.fat
// see, and over hand-made sectors for the cases the tools never write.
#include <gtest/gtest.h>

#include <filesystem>

#include "disk/fat32_entries.h"
#include "disk/fsinfo.h"
#include "platform/bpb.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// A fragmented FAT32 image, its BPB and its FAT copies as bytes.
struct Fat32Sample {
    // The image file stays the reference: f and copies are a snapshot taken by load_sample, and
    // edits to copies reach the file only through write_copies.
    std::string img;
    BpbFacts f;
    std::vector<std::vector<uint8_t>> copies;

    // Byte offset of FAT copy k, counted from 0. The cast keeps the arithmetic in 64 bits.
    uint64_t copy_at(uint32_t k) const {
        return (f.reserved_sectors + static_cast<uint64_t>(k) * f.sectors_per_fat) * f.bytes_per_sector;
    }
    uint64_t fat_bytes() const { return static_cast<uint64_t>(f.sectors_per_fat) * f.bytes_per_sector; }
    // Cluster 2 is the first one in the data area, so c must be at least 2: cluster 5 starts three
    // clusters after data_start.
    uint64_t cluster_at(uint32_t c) const {
        return (f.data_start + static_cast<uint64_t>(c - 2) * f.sectors_per_cluster) * f.bytes_per_sector;
    }
    uint32_t cluster_bytes() const { return static_cast<uint32_t>(f.sectors_per_cluster) * f.bytes_per_sector; }
    // Reads the sector from the file on each call, so it shows what was last written there.
    std::vector<uint8_t> fsinfo() const {
        return read_bytes(img, static_cast<uint64_t>(f.fsinfo_sector) * f.bytes_per_sector, f.bytes_per_sector);
    }
    bool write_copies() const {
        bool ok = true;
        // Once a write fails, the short circuit skips the copies that follow.
        for (uint32_t k = 0; k < copies.size(); ++k) ok = ok && write_bytes(img, copy_at(k), copies[k]);
        return ok;
    }
};

bool load_sample(const std::string& img, Fat32Sample& s) {
    s.img = img;
    const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
    std::string why;
    // The BPB must be read first: copy_at and fat_bytes below work from s.f.
    if (!read_bpb(boot.data(), std::filesystem::file_size(img), s.f, why)) return false;
    s.copies.clear();
    for (uint32_t k = 0; k < s.f.fat_count; ++k) s.copies.push_back(read_bytes(img, s.copy_at(k), s.fat_bytes()));
    return true;
}

// The chain from `first` by the codec; stops at an end mark or after more
// links than the volume has clusters.
std::vector<uint32_t> chain(const std::vector<uint8_t>& fat, const BpbFacts& f, uint32_t first) {
    std::vector<uint32_t> out;
    // A free entry (0) and a bad mark also end the walk, as both lie outside 2 to clusters + 1. A
    // looping chain stops at clusters + 1 items.
    for (uint32_t c = first; c >= 2 && c <= f.clusters + 1 && out.size() <= f.clusters;
         c = fat32_entry(fat, c))
        out.push_back(c);
    return out;
}

class Fat32Codecs : public ::testing::TestWithParam<Fat32Geometry> {
protected:
    // Loading comes last so that the snapshot holds the fragmented FAT. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        const Fat32Geometry g = GetParam();
        ASSERT_TRUE(make_fat32_image(dir / "f32.img", g));
        ASSERT_TRUE(fragment_fat32_image(dir / "f32.img", g.cluster_bytes()));
        ASSERT_TRUE(load_sample(dir / "f32.img", s));
    }
    ScratchDir dir;
    Fat32Sample s;
};

TEST_P(Fat32Codecs, ChainsAreTheOnesMshowfatLists) {
    const char* names[] = {"::DATA/F2.DAT", "::DATA/F24.DAT", "::DOS/G6.SYS", "::DATA", "::DATA/SUB/S6.TXT"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> listed = mshowfat_clusters(s.img, name);
        ASSERT_FALSE(listed.empty());
        const std::vector<uint32_t> read = chain(s.copies[0], s.f, listed.front());
        EXPECT_EQ(read, listed);
        // The walk stops at any value out of range, so equal lists do not yet prove a proper end;
        // the last entry is looked at itself.
        EXPECT_GE(fat32_entry(s.copies[0], read.back()), 0x0FFFFFF8u);  // an end mark
    }
    // The root's chain starts where the boot sector says.
    EXPECT_EQ(chain(s.copies[0], s.f, s.f.root_cluster).front(), s.f.root_cluster);
    // The other tests read copy 0 alone, which speaks for the volume only while the copies agree.
    for (size_t k = 1; k < s.copies.size(); ++k) EXPECT_EQ(s.copies[k], s.copies[0]) << "mirrored copies";
}

TEST_P(Fat32Codecs, FreeCountIsTheToolsCount) {
    uint32_t free_entries = 0;
    // Entries 0 and 1 belong to no cluster, and the FAT's last sector may have room past the last
    // cluster; neither may be counted as free.
    for (uint32_t c = 2; c <= s.f.clusters + 1; ++c) free_entries += fat32_entry(s.copies[0], c) == 0 ? 1 : 0;
    FsInfo info;
    ASSERT_TRUE(parse_fsinfo(s.fsinfo(), info));
    uint32_t used = 0, total = 0;
    const FsckVerdict v = fsck_fat(s.img);
    ASSERT_TRUE(v.clean) << v.output;
    ASSERT_TRUE(fsck_clusters(v, used, total));
    EXPECT_EQ(info.free_count, total - used);
    EXPECT_EQ(info.free_count, free_entries);
    EXPECT_EQ(info.free_count, minfo_numbers(s.img)["free clusters"]);
    EXPECT_EQ(info.next_free, minfo_numbers(s.img)["last allocated cluster"]);
}

TEST_P(Fat32Codecs, RewritingEveryEntryAsReadChangesNoByte) {
    std::vector<uint8_t> fat = s.copies[0];
    // Runs over the whole FAT, the two reserved entries and any slack at its end included.
    for (uint32_t c = 0; c < fat.size() / 4; ++c) set_fat32_entry(fat, c, fat32_entry(fat, c));
    EXPECT_EQ(fat, s.copies[0]);
    // The same round trip with the top nibble handed over explicitly, since put_fat32_entry
    // replaces it where set_fat32_entry keeps it.
    for (uint32_t c = 0; c < fat.size() / 4; ++c)
        put_fat32_entry(fat, c, fat32_entry(fat, c), fat32_top_nibble(fat, c));
    EXPECT_EQ(fat, s.copies[0]);
}

// A file's last cluster moved to a free one, as a packing does: the chain
// re-linked in every copy and the FSInfo figures set. fsck.fat finds nothing
// to mend and mtools reads the same file.
TEST_P(Fat32Codecs, RelinkedChainIsCleanForFsckAndReadsTheSame) {
    const std::string name = "::DATA/F4.DAT";
    std::string before, after;
    ASSERT_TRUE(command_output("mtype -i '" + s.img + "' " + name, before));
    const std::vector<uint32_t> old_chain = chain(s.copies[0], s.f, mshowfat_clusters(s.img, name).front());
    // The move needs a cluster before the tail whose link can be changed.
    ASSERT_GE(old_chain.size(), 2u);
    const uint32_t tail = old_chain.back(), before_tail = old_chain[old_chain.size() - 2];
    // Starts at the highest cluster number and walks down; it relies on the volume having a free
    // cluster.
    uint32_t spare = s.f.clusters + 1;
    while (fat32_entry(s.copies[0], spare) != 0) --spare;  // the last free cluster
    ASSERT_TRUE(write_bytes(s.img, s.cluster_at(spare), read_bytes(s.img, s.cluster_at(tail), s.cluster_bytes())));
    // With a chain 10, 11, 20 and spare 900 the result is 10, 11, 900, and 20 is free. One cluster
    // is taken and one released, so the free count in FSInfo still holds and fsck.fat is content
    // before that sector is touched.
    for (auto& fat : s.copies) {
        set_fat32_entry(fat, before_tail, spare);
        set_fat32_entry(fat, spare, kFat32EndMark);
        set_fat32_entry(fat, tail, 0);
    }
    ASSERT_TRUE(s.write_copies());
    EXPECT_TRUE(fsck_fat(s.img).clean) << fsck_fat(s.img).output;
    ASSERT_TRUE(command_output("mtype -i '" + s.img + "' " + name, after));
    EXPECT_EQ(after, before);
    std::vector<uint32_t> moved = mshowfat_clusters(s.img, name);
    EXPECT_EQ(moved.back(), spare);

    // A wrong free count is what fsck.fat reports; the exact one is clean.
    std::vector<uint8_t> sector = s.fsinfo();
    FsInfo info;
    ASSERT_TRUE(parse_fsinfo(sector, info));
    const uint32_t exact = info.free_count;
    info.free_count = exact - 1;
    ASSERT_TRUE(render_fsinfo(sector, info));
    const uint64_t fsinfo_at = static_cast<uint64_t>(s.f.fsinfo_sector) * s.f.bytes_per_sector;
    ASSERT_TRUE(write_bytes(s.img, fsinfo_at, sector));
    EXPECT_FALSE(fsck_fat(s.img).clean);
    // The tail has just been freed, so it differs from the spare, and minfo must report it as the
    // figure written here.
    info = {exact, tail};
    ASSERT_TRUE(render_fsinfo(sector, info));
    ASSERT_TRUE(write_bytes(s.img, fsinfo_at, sector));
    EXPECT_TRUE(fsck_fat(s.img).clean) << fsck_fat(s.img).output;
    EXPECT_EQ(minfo_numbers(s.img)["last allocated cluster"], tail);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Fat32Codecs, ::testing::ValuesIn(fat32_geometries()),
                         [](const auto& info) { return info.param.name(); });

// An FSInfo sector as mkfs.fat lays it out, by hand.
std::vector<uint8_t> fsinfo_sector(size_t bytes) {
    std::vector<uint8_t> b(bytes);
    for (size_t k = 0; k < bytes; ++k) b[k] = static_cast<uint8_t>(k * 7 + 3);  // every byte told apart
    // Stores low byte first, so 0xAA550000 at 508 puts 0x55 and 0xAA at bytes 510 and 511.
    auto put = [&](size_t at, uint32_t v) {
        for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0, 0x41615252);
    put(484, 0x61417272);
    put(488, 1234);
    put(492, 56);
    put(508, 0xAA550000);
    return b;
}

TEST(FsInfoCodec, RendersTheFiguresAndKeepsEveryOtherByte) {
    for (size_t bytes : {512u, 4096u}) {
        const std::vector<uint8_t> found = fsinfo_sector(bytes);
        std::vector<uint8_t> b = found;
        FsInfo info;
        ASSERT_TRUE(parse_fsinfo(b, info));
        EXPECT_EQ(info.free_count, 1234u);
        EXPECT_EQ(info.next_free, 56u);
        ASSERT_TRUE(render_fsinfo(b, FsInfo{0x01020304, kFsInfoUnknown}));
        for (size_t k = 0; k < bytes; ++k) {
            // The two 32-bit figures fill bytes 488 to 495; any other byte must match the sector
            // as found.
            const bool figure = k >= 488 && k < 496;
            EXPECT_TRUE(figure || b[k] == found[k]) << k;
        }
        ASSERT_TRUE(parse_fsinfo(b, info));
        EXPECT_EQ(info.free_count, 0x01020304u);
        EXPECT_EQ(info.next_free, kFsInfoUnknown);
    }
}

TEST(FsInfoCodec, ASectorWithoutItsSignaturesIsLeftAlone) {
    // These offsets fall in all three signatures. 508 and 509 hold zeros, yet they count as part
    // of the last one.
    for (size_t at : {0u, 1u, 3u, 484u, 487u, 508u, 509u, 511u}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> b = fsinfo_sector(512);
        b[at] ^= 0x01;
        const std::vector<uint8_t> found = b;
        // Preset figures show that a failed parse leaves the caller's record as it was.
        FsInfo info{7, 8};
        EXPECT_FALSE(parse_fsinfo(b, info));
        EXPECT_EQ(info.free_count, 7u);
        EXPECT_FALSE(render_fsinfo(b, FsInfo{1, 2}));
        EXPECT_EQ(b, found);
    }
    std::vector<uint8_t> short_sector = fsinfo_sector(512);
    // One byte short cuts off the end of the last signature, and both directions must refuse it.
    short_sector.resize(511);
    FsInfo info;
    EXPECT_FALSE(parse_fsinfo(short_sector, info));
    EXPECT_FALSE(render_fsinfo(short_sector, info));
}

TEST(Fat32EntryCodec, TopFourBitsAreKeptAsFound) {
    // Room for four entries of four bytes: entry n starts at 4 * n and its highest byte, at 4 * n
    // + 3, carries the top nibble.
    std::vector<uint8_t> b(16, 0);
    b[7] = 0xA0;  // entry 1: top nibble 0xA, cluster 0
    b[11] = 0x5F; // entry 2: top nibble 0x5, cluster 0x0F000000
    EXPECT_EQ(fat32_entry(b, 1), 0u);
    EXPECT_EQ(fat32_top_nibble(b, 1), 0xA);
    EXPECT_EQ(fat32_entry(b, 2), 0x0F000000u);
    // The value is cut to 0x0FFFFFFF and joined with the nibble 0xA, giving 0xAFFFFFFF.
    set_fat32_entry(b, 1, 0xFFFFFFFF);  // only 28 bits are the entry's
    EXPECT_EQ(b[4], 0xFF);
    EXPECT_EQ(b[7], 0xAF);
    EXPECT_EQ(fat32_entry(b, 1), kFat32EndMark);
    // The nibble 5 stays and the 0xF below it goes: 0x50123456, stored low byte first.
    set_fat32_entry(b, 2, 0x00123456);
    EXPECT_EQ((std::vector<uint8_t>{b[8], b[9], b[10], b[11]}), (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x50}));
    // Entry 3 had nibble 0, so reading back 3 shows that the given nibble was written.
    put_fat32_entry(b, 3, kFat32BadMark, 0x3);
    EXPECT_EQ(fat32_entry(b, 3), kFat32BadMark);
    EXPECT_EQ(fat32_top_nibble(b, 3), 0x3);
    EXPECT_EQ(b[0], 0);  // entry 0 untouched
}

// A 512-byte sector holds 128 entries and a 4096-byte one 1024, so entry 127 ends the first at
// offset 508 and entry 1025 is the second in sector 1, at offset 4. Sectors count from the start
// of the FAT.
TEST(Fat32EntryCodec, PlacesEntriesBySectorSize) {
    EXPECT_EQ(fat32_place(127, 512).sector, 0u);
    EXPECT_EQ(fat32_place(127, 512).offset, 508u);
    EXPECT_EQ(fat32_place(128, 512).sector, 1u);
    EXPECT_EQ(fat32_place(128, 512).offset, 0u);
    EXPECT_EQ(fat32_place(1025, 4096).sector, 1u);
    EXPECT_EQ(fat32_place(1025, 4096).offset, 4u);
    EXPECT_EQ(fat32_place(0x0FFFFFF6, 512).sector, 0x0FFFFFF6u / 128u);
}

}  // namespace
}  // namespace velk::test
