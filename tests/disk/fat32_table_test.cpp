// FAT32's drive parameters, table load and store over volumes made by
// mkfs.fat -F 32 and fragmented by mtools: what is loaded is what mshowfat
// lists, a store of an unchanged table changes no byte, a changed one is
// clean for fsck.fat -n with the FSInfo figures it counts, and mirroring
// off reads and writes the active copy alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "disk/fat32_entries.h"
#include "disk/fat32_table.h"
#include "disk/fsinfo.h"
#include "dos_standins/dpb_builder.h"
#include "support/disk_run.h"
#include "support/fat32_images.h"
#include "support/scratch_dir.h"

namespace velk::test {
namespace {

// A FAT32 image whose front (reserved area and FATs) is drive C: of an
// in-memory run, as DOS would report it once FAT32 runs are taken.
struct Fat32Run {
    std::string img;
    BpbFacts facts;
    std::unique_ptr<DiskRun> run;

    bool open(const std::string& path) {
        img = path;
        const std::vector<uint8_t> boot = read_bytes(img, 0, 512);
        const uint64_t size = std::filesystem::file_size(img);
        std::string why;
        if (!read_bpb(boot.data(), size, facts, why)) return false;
        run = std::make_unique<DiskRun>(read_bytes(img, 0, static_cast<size_t>(facts.data_start) * facts.bytes_per_sector));
        ExtendedDpb x;
        if (!lay_out_dpb(facts, 6, run->drive().dpb).ok() || !build_extended_dpb(boot.data(), size, x).ok()) return false;
        run->drive().extended = x;
        return run->prepare();
    }
    // The front as the run left it, written into the image.
    bool write_back() const { return write_bytes(img, 0, run->bytes()); }
    // FAT copy k of the front, where the run reads and writes it.
    uint64_t fat_copy_at(uint32_t k) const {
        return (facts.reserved_sectors + uint64_t{k} * facts.sectors_per_fat) * facts.bytes_per_sector;
    }
    std::span<uint8_t> fat_copy(uint32_t k) {
        return {run->bytes().data() + fat_copy_at(k), size_t{facts.sectors_per_fat} * facts.bytes_per_sector};
    }
    RunContext& ctx() { return run->ctx; }
};

class Fat32Table : public ::testing::TestWithParam<Fat32Geometry> {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_fat32_image(dir / "f32.img", GetParam()));
        ASSERT_TRUE(fragment_fat32_image(dir / "f32.img", GetParam().cluster_bytes()));
        ASSERT_TRUE(r.open(dir / "f32.img"));
    }
    ScratchDir dir;
    Fat32Run r;
};

TEST_P(Fat32Table, DriveParamsAreTheExtendedBlocks) {
    const DriveParams& d = r.ctx().dpb;
    EXPECT_EQ(d.Sec_Len, r.facts.bytes_per_sector);
    EXPECT_EQ(d.Sec_Clu + 1u, r.facts.sectors_per_cluster);
    EXPECT_EQ(d.Res_Sec, r.facts.reserved_sectors);
    EXPECT_EQ(d.Fat_Num, r.facts.fat_count);
    EXPECT_EQ(d.Num_Dir, 0);
    EXPECT_EQ(d.Sta_Dat, r.facts.data_start);
    EXPECT_EQ(d.Max_Clu, r.facts.clusters + 1);
    EXPECT_EQ(d.Sec_Fat, r.facts.sectors_per_fat);
    EXPECT_EQ(d.Sta_Dir, r.facts.data_start);
    const Fat32Drive& x = r.ctx().fat32;
    EXPECT_TRUE(x.is_fat32);
    EXPECT_EQ(x.root_cluster, 2u);
    EXPECT_EQ(x.fsinfo_sector, 1);
    EXPECT_EQ(x.backup_boot_sector, 6);
    EXPECT_TRUE(x.mirrored);
    EXPECT_EQ(r.ctx().tbl.end_mark, 0x0FFFFFFFu);
    EXPECT_EQ(r.ctx().tbl.bad_mark, 0x0FFFFFF7u);
    EXPECT_EQ(cluster_sector(d, 2), d.Sta_Dat);
    EXPECT_EQ(cluster_sector(d, d.Max_Clu), d.Sta_Dat + (d.Max_Clu - 2) * (d.Sec_Clu + 1u));
}

TEST_P(Fat32Table, LoadsTheChainsMshowfatListsAndStoresThemUnchanged) {
    const std::vector<uint8_t> before = r.run->bytes();
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    const std::vector<ClusterNo>& fat = r.ctx().tbl.fat_img;
    for (const char* name : {"::DATA/F2.DAT", "::DOS/G6.SYS", "::DATA"}) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> listed = mshowfat_clusters(r.img, name);
        ASSERT_FALSE(listed.empty());
        for (size_t k = 0; k + 1 < listed.size(); ++k) EXPECT_EQ(fat[listed[k]], listed[k + 1]);
        EXPECT_EQ(fat[listed.back()], 0x0FFFFFFFu);
    }
    EXPECT_TRUE(r.ctx().fat32.top_nibbles.empty());  // none set: none kept
    ASSERT_EQ(store_fat(r.ctx(), 2), 0);
    EXPECT_EQ(r.run->bytes(), before);
    ASSERT_EQ(store_fat(r.ctx(), 2, true, TableRequests::joined), 0);
    EXPECT_EQ(r.run->bytes(), before);
}

// A file's last cluster moved to the first free one, in fat_img as a
// packing leaves it: fsck.fat finds nothing to mend, mtools reads the same
// file, and the FSInfo figures are the ones fsck.fat and the table count.
TEST_P(Fat32Table, AChangedTableIsCleanForFsckWithItsFsInfo) {
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    std::vector<ClusterNo>& fat = r.ctx().tbl.fat_img;
    const std::string name = "::DATA/F4.DAT";
    std::string before, after;
    ASSERT_TRUE(command_output("mtype -i '" + r.img + "' " + name, before));
    const std::vector<uint32_t> chain = mshowfat_clusters(r.img, name);
    ASSERT_GE(chain.size(), 2u);
    ClusterNo spare = 2;
    while (fat[spare] != 0) ++spare;
    const uint64_t cb = static_cast<uint64_t>(r.ctx().dpb.Sec_Clu + 1u) * r.ctx().dpb.Sec_Len;
    const auto at = [&](ClusterNo c) { return static_cast<uint64_t>(cluster_sector(r.ctx().dpb, c)) * r.ctx().dpb.Sec_Len; };
    ASSERT_TRUE(write_bytes(r.img, at(spare), read_bytes(r.img, at(chain.back()), cb)));
    fat[chain[chain.size() - 2]] = spare;
    fat[spare] = r.ctx().tbl.end_mark;
    fat[chain.back()] = 0;
    ASSERT_EQ(store_fat(r.ctx(), 2, true, TableRequests::joined), 0);
    ASSERT_TRUE(r.write_back());
    const FsckVerdict v = fsck_fat(r.img);
    EXPECT_TRUE(v.clean) << v.output;
    ASSERT_TRUE(command_output("mtype -i '" + r.img + "' " + name, after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(mshowfat_clusters(r.img, name).back(), spare);

    uint32_t used = 0, total = 0;
    ASSERT_TRUE(fsck_clusters(v, used, total));
    FsInfo info;
    ASSERT_TRUE(parse_fsinfo(read_bytes(r.img, r.ctx().dpb.Sec_Len, r.ctx().dpb.Sec_Len), info));
    EXPECT_EQ(info.free_count, total - used);
    EXPECT_EQ(info.free_count, fsinfo_of(r.ctx()).free_count);
    ClusterNo first_free = 2;
    while (fat[first_free] != 0) ++first_free;
    EXPECT_EQ(info.next_free, first_free);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Fat32Table, ::testing::ValuesIn(fat32_geometries()),
                         [](const auto& info) { return info.param.name(); });

// One small fragmented volume, for the cases that need one only.
class Fat32TableCases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_fat32_image(dir / "f32.img", Fat32Geometry{}));
        ASSERT_TRUE(fragment_fat32_image(dir / "f32.img", 512));
    }
    ScratchDir dir;
};

TEST_F(Fat32TableCases, MirroringOffReadsAndWritesTheActiveCopyAlone) {
    const std::string img = dir / "f32.img";
    ASSERT_TRUE(set_fat32_mirroring(img, false, 1));
    Fat32Run r;
    ASSERT_TRUE(r.open(img));
    EXPECT_FALSE(r.ctx().fat32.mirrored);
    EXPECT_EQ(r.ctx().fat32.active_fat, 1);
    // Copy 0 says a free cluster is in use; copy 1, the one in use, does not.
    const uint64_t copy0 = r.fat_copy_at(0);
    const uint64_t copy1 = r.fat_copy_at(1);
    const ClusterNo probe = r.facts.clusters;  // near the end: free
    std::vector<uint8_t>& bytes = r.run->bytes();
    std::span<uint8_t> c0 = r.fat_copy(0);
    ASSERT_EQ(fat32_entry(c0, probe), 0u);
    set_fat32_entry(c0, probe, kFat32EndMark);
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    EXPECT_EQ(r.ctx().tbl.fat_img[probe], 0u);
    // A change is written to copy 1 only; copy 0 stays as found.
    const std::vector<uint8_t> found = bytes;
    r.ctx().tbl.fat_img[probe] = 0x0ABCDEF;
    ASSERT_EQ(store_fat(r.ctx(), 2, true, TableRequests::joined), 0);
    EXPECT_EQ(fat32_entry(r.fat_copy(1), probe), 0x0ABCDEFu);
    EXPECT_TRUE(std::equal(found.begin() + static_cast<long>(copy0), found.begin() + static_cast<long>(copy1),
                           bytes.begin() + static_cast<long>(copy0)));
}

TEST_F(Fat32TableCases, TopBitsAndTheBytesBehindTheLastEntryAreKept) {
    Fat32Run r;
    ASSERT_TRUE(r.open(dir / "f32.img"));
    std::vector<uint8_t>& bytes = r.run->bytes();
    const uint32_t max_clu = r.facts.clusters + 1;
    for (uint32_t k = 0; k < r.facts.fat_count; ++k) {
        const std::span<uint8_t> copy = r.fat_copy(k);
        copy[3] |= 0x50;  // entry 0
        copy[4 * 3 + 3] |= 0xA0;  // entry 3, in a chain
        copy[4 * max_clu + 3] |= 0x30;  // the last entry
        if ((max_clu + 1) * 4u < copy.size()) copy[(max_clu + 1) * 4u] = 0x77;  // behind it
    }
    const std::vector<uint8_t> before = bytes;
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    EXPECT_FALSE(r.ctx().fat32.top_nibbles.empty());
    EXPECT_LE(r.ctx().tbl.fat_img[3], 0x0FFFFFFFu);
    ASSERT_EQ(store_fat(r.ctx(), 2), 0);
    EXPECT_EQ(bytes, before);
    r.ctx().tbl.fat_img[3] = 0x0000123;
    ASSERT_EQ(store_fat(r.ctx(), 2), 0);
    EXPECT_EQ(fat32_entry(r.fat_copy(0), 3), 0x123u);
    EXPECT_EQ(fat32_top_nibble(r.fat_copy(0), 3), 0xA);
}

TEST_F(Fat32TableCases, AnFsInfoSectorWithoutItsSignaturesIsLeftAlone) {
    Fat32Run r;
    ASSERT_TRUE(r.open(dir / "f32.img"));
    std::vector<uint8_t>& bytes = r.run->bytes();
    bytes[512 + 484] ^= 0xFF;  // the structure signature
    const std::vector<uint8_t> fsinfo(bytes.begin() + 512, bytes.begin() + 1024);
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    EXPECT_TRUE(r.ctx().fat32.fsinfo.empty());
    r.ctx().tbl.fat_img[r.facts.clusters] = r.ctx().tbl.end_mark;  // one fewer free
    ASSERT_EQ(store_fat(r.ctx(), 2, true, TableRequests::joined), 0);
    EXPECT_TRUE(std::equal(fsinfo.begin(), fsinfo.end(), bytes.begin() + 512));
}

// Any of 0x0FFFFFF8 to 0x0FFFFFFF ends a chain (mkfs.fat ends the root with
// 0x0FFFFFF8 on some geometries): the run sees the table's end mark, and a
// cluster that still ends a chain gets the value it was found with.
TEST_F(Fat32TableCases, EveryEndMarkEndsAChainAndIsWrittenBackAsFound) {
    Fat32Run r;
    ASSERT_TRUE(r.open(dir / "f32.img"));
    std::vector<uint8_t>& bytes = r.run->bytes();
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    std::vector<ClusterNo> ends;  // clusters that end a chain, the root's first
    for (ClusterNo c = 2; c <= r.facts.clusters + 1 && ends.size() < 3; ++c)
        if (r.ctx().tbl.fat_img[c] == kFat32EndMark) ends.push_back(c);
    ASSERT_EQ(ends.size(), 3u);
    const uint32_t found_as[] = {0x0FFFFFF8, 0x0FFFFFFE, 0x0FFFFFFF};
    for (uint32_t k = 0; k < r.facts.fat_count; ++k)
        for (size_t j = 0; j < 3; ++j) set_fat32_entry(r.fat_copy(k), ends[j], found_as[j]);
    const std::vector<uint8_t> before = bytes;
    ASSERT_EQ(load_fat(r.ctx(), 2), 2);
    for (ClusterNo c : ends) EXPECT_EQ(r.ctx().tbl.fat_img[c], kFat32EndMark) << c;
    EXPECT_EQ(r.ctx().tbl.fat_img[0] & 0xFF, 0xF8u);  // the media entry stays as found
    ASSERT_EQ(store_fat(r.ctx(), 2), 0);
    EXPECT_EQ(bytes, before);
    // The second chain now ends one cluster on: the moved end is the
    // table's mark, and the first keeps its 0x0FFFFFF8.
    const ClusterNo free_one = r.facts.clusters + 1;
    ASSERT_EQ(r.ctx().tbl.fat_img[free_one], 0u);
    r.ctx().tbl.fat_img[ends[1]] = free_one;
    r.ctx().tbl.fat_img[free_one] = kFat32EndMark;
    ASSERT_EQ(store_fat(r.ctx(), 2), 0);
    for (uint32_t k = 0; k < r.facts.fat_count; ++k) {
        EXPECT_EQ(fat32_entry(r.fat_copy(k), ends[0]), 0x0FFFFFF8u);
        EXPECT_EQ(fat32_entry(r.fat_copy(k), ends[1]), free_one);
        EXPECT_EQ(fat32_entry(r.fat_copy(k), free_one), kFat32EndMark);
    }
}

}  // namespace
// A store leaves out the sectors of free entries the drive holds as zeros
// already: the copy in use is known from the load, the other copies are
// read first. A second copy that differs from the first in a sector the
// table did not change is still written to mirror it, fsck.fat clean.
TEST_F(Fat32TableCases, AStoreLeavesOutFreeSectorsTheDriveHoldsAndStillMirrors) {
    for (const TableRequests requests : {TableRequests::alone, TableRequests::joined}) {
        SCOPED_TRACE(requests == TableRequests::alone ? "alone" : "joined");
        Fat32Run r;
        ASSERT_TRUE(r.open(dir / "f32.img"));
        ASSERT_EQ(r.facts.fat_count, 2u);
        const uint32_t bytes = r.facts.bytes_per_sector;
        const auto sector = [&](uint32_t copy, uint32_t k) {
            return static_cast<uint32_t>(r.fat_copy_at(copy) / bytes) + k;
        };
        const auto zeros = [&](uint32_t copy, uint32_t k) {
            const std::span<uint8_t> s = r.fat_copy(copy).subspan(size_t{k} * bytes, bytes);
            return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
        };
        const uint32_t entries = ((r.facts.clusters + 2) * 4 + bytes - 1) / bytes;
        const uint32_t stale = entries - 2, still = entries - 3;  // free entries in both copies
        for (uint32_t k : {stale, still}) ASSERT_TRUE(zeros(0, k) && zeros(1, k)) << k;
        r.fat_copy(1)[size_t{stale} * bytes + 100] = 0x77;
        ASSERT_EQ(load_fat(r.ctx(), 2), 2);
        std::map<uint32_t, int>& reads = r.run->drive().reads;
        std::map<uint32_t, int>& writes = r.run->drive().writes;
        reads.clear();
        writes.clear();

        ASSERT_EQ(store_fat(r.ctx(), 2, true, requests), 0);
        const std::span<const uint8_t> first = r.fat_copy(0), second = r.fat_copy(1);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin())) << "the copies differ";
        for (const auto& [s, n] : reads)
            EXPECT_TRUE(s >= sector(1, 0) && s < sector(2, 0)) << "copy 1 is known from the load: " << s;
        if (requests == TableRequests::alone) {
            EXPECT_EQ(writes[sector(1, stale)], 1);
            EXPECT_EQ(writes[sector(0, stale)], 0);
            EXPECT_EQ(writes[sector(0, still)], 0);
            EXPECT_EQ(writes[sector(1, still)], 0);
            EXPECT_LT(writes.size(), entries / 2) << "most of the table is free";
        }
        ASSERT_TRUE(r.write_back());
        const FsckVerdict v = fsck_fat(r.img);
        EXPECT_TRUE(v.clean) << v.output;
    }
}

}  // namespace velk::test
