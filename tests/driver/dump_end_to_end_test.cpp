// End to end: velk with -a -i -B over a small fragmented FAT12 image made by
// mkfs.fat and mtools; the dump files must match the volume as written (and,
// with -d, the layout that a real run writes).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using TempDir = velk::test::TempDir;

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_pattern(const std::string& path, size_t size, uint8_t seed) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + seed) & 0xFF));
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// An independent reading of the volume: the nine drive-parameter values from
// the boot sector, FAT copy 1 widened to words, and the live directory
// entries in the tool's load order (each directory whole, then its
// subdirectories depth first).
struct Volume {
    uint16_t sec_len, sec_clu, res_sec, fat_num, num_dir, sta_dat, max_clu, sec_fat, sta_dir;
    std::vector<uint16_t> fat;
    Bytes entries;

    explicit Volume(const Bytes& img) {
        sec_len = u16(img, 11);
        sec_clu = static_cast<uint16_t>(img[13] - 1);
        res_sec = u16(img, 14);
        fat_num = img[16];
        num_dir = u16(img, 17);
        sec_fat = u16(img, 22);
        uint32_t total = u16(img, 19);
        if (total == 0) total = static_cast<uint32_t>(u16(img, 32)) | (static_cast<uint32_t>(u16(img, 34)) << 16);
        sta_dir = static_cast<uint16_t>(res_sec + fat_num * sec_fat);
        sta_dat = static_cast<uint16_t>(sta_dir + (num_dir * 32u + sec_len - 1) / sec_len);
        max_clu = static_cast<uint16_t>((total - sta_dat) / (sec_clu + 1u) + 1);
        const bool fat16 = max_clu >= 0x0FF7;
        const size_t base = static_cast<size_t>(res_sec) * sec_len;
        for (uint32_t c = 0; c <= max_clu; ++c) {
            if (fat16) {
                fat.push_back(u16(img, base + c * 2));
            } else {
                uint16_t pair = u16(img, base + c * 3 / 2);
                fat.push_back(c & 1 ? pair >> 4 : pair & 0x0FFF);
            }
        }
        load_dir(img, 0);
    }

    void load_dir(const Bytes& img, uint16_t first) {
        std::vector<Bytes> live;
        auto take = [&](size_t at) {
            for (size_t s = at; s < at + sec_len; s += 32)
                if (img[s] != 0x00 && img[s] != 0xE5) live.emplace_back(img.begin() + s, img.begin() + s + 32);
        };
        if (first == 0) {
            for (uint32_t s = sta_dir; s < sta_dat; ++s) {
                if (img[s * sec_len] == 0x00) break;
                take(static_cast<size_t>(s) * sec_len);
            }
        } else {
            for (uint16_t c = first; c >= 2 && c <= max_clu;) {
                for (uint32_t k = 0; k <= sec_clu; ++k)
                    take((static_cast<size_t>(c - 2) * (sec_clu + 1) + sta_dat + k) * sec_len);
                c = fat[c];
            }
        }
        for (const Bytes& e : live) entries.insert(entries.end(), e.begin(), e.end());
        for (const Bytes& e : live)
            if ((e[11] & 0x10) && e[0] != '.') load_dir(img, u16(e, 26));
    }

    Bytes dpb_bytes() const {
        Bytes out;
        for (uint16_t v : {sec_len, sec_clu, res_sec, fat_num, num_dir, sta_dat, max_clu, sec_fat, sta_dir}) {
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }
    Bytes fat_bytes() const {
        Bytes out;
        for (uint16_t v : fat) {
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
        return out;
    }
};

// A 1.44 MB FAT12 volume with a subdirectory and two fragmented files.
bool make_image(const TempDir& tmp, const std::string& img) {
    const std::string m = "MTOOLS_SKIP_CHECK=1 ";
    write_pattern(tmp / "a", 3000, 1);
    write_pattern(tmp / "b", 5000, 2);
    write_pattern(tmp / "c", 1500, 3);
    write_pattern(tmp / "d", 2600, 4);
    write_pattern(tmp / "e", 9000, 5);
    return sh("mkfs.fat --invariant -C '" + img + "' 1440 >/dev/null") == 0 &&
           sh(m + "mcopy -i '" + img + "' '" + tmp / "a" + "' ::A.TXT") == 0 &&
           sh(m + "mcopy -i '" + img + "' '" + tmp / "b" + "' ::B.TXT") == 0 &&
           sh(m + "mmd -i '" + img + "' ::SUB") == 0 &&
           sh(m + "mcopy -i '" + img + "' '" + tmp / "c" + "' ::SUB/C.TXT") == 0 &&
           sh(m + "mdel -i '" + img + "' ::B.TXT") == 0 &&
           sh(m + "mcopy -i '" + img + "' '" + tmp / "d" + "' ::SUB/D.TXT") == 0 &&
           sh(m + "mcopy -i '" + img + "' '" + tmp / "e" + "' ::E.TXT") == 0;
}

int run_velk(const TempDir& tmp, const std::string& img, const std::string& flags, const std::string& dump,
             const std::string& env = "") {
    return sh(env + " VELK_DRIVE_C='" + img + "' '" VELK_BINARY "' " + flags + " '-B" + dump + "' C: </dev/null >'" +
              tmp / "out" + "' 2>'" + tmp / "err" + "'");
}

// Reading the root directory fails: the failure exit dumps the record, the
// FAT as loaded and an empty directory table, and the drive is not touched.
TEST(DumpEndToEnd, FailureBeforeAnyEntryIsLoadedDumpsAnEmptyDirFile) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string img = tmp / "vol.img";
    ASSERT_TRUE(make_image(tmp, img));
    fs::create_directory(tmp / "dump");
    const Bytes original = read_bytes(img);
    const Volume v(original);
    ASSERT_EQ(v.sta_dir, 19);

    const int status = run_velk(tmp, img, "-a -i", tmp / "dump", "VELK_FAIL_READ=19");

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string err = read_text(tmp / "err");
    const std::string message = "Error : Can't get Dir or too many Files & Dir. \n";
    ASSERT_GE(err.size(), message.size());
    EXPECT_EQ(err.substr(err.size() - message.size()), message);
    EXPECT_EQ(read_bytes(img), original);
    EXPECT_EQ(read_bytes(tmp / "dump/DPB.DAT"), v.dpb_bytes());
    EXPECT_EQ(read_bytes(tmp / "dump/FAT.DAT"), v.fat_bytes());
    EXPECT_TRUE(fs::exists(tmp / "dump/DIR.DAT"));
    EXPECT_EQ(fs::file_size(tmp / "dump/DIR.DAT"), 0u);
    const std::string out = read_text(tmp / "out");
    EXPECT_EQ(out.substr(out.size() - 32), "Output dpb.dat fat.dat dir.dat.\n");
}

// The same failure with an unwritable dump directory: no files, no closing
// line, and the run's status is that of the failure.
TEST(DumpEndToEnd, MissingDumpDirectoryPrintsNoClosingLine) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string img = tmp / "vol.img";
    ASSERT_TRUE(make_image(tmp, img));

    const int status = run_velk(tmp, img, "-a", tmp / "nowhere", "VELK_FAIL_READ=19");

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(read_text(tmp / "out").find("Output dpb.dat"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST(DumpEndToEnd, DumpFilesMatchTheVolumeAsWritten) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string img = tmp / "vol.img";
    ASSERT_TRUE(make_image(tmp, img));
    fs::create_directory(tmp / "dump");
    const Volume before(read_bytes(img));

    ASSERT_EQ(run_velk(tmp, img, "-a -i", tmp / "dump"), 0) << read_text(tmp / "err");

    const Bytes after_img = read_bytes(img);
    const Volume after(after_img);
    EXPECT_EQ(read_bytes(tmp / "dump/DPB.DAT"), after.dpb_bytes());
    EXPECT_EQ(read_bytes(tmp / "dump/FAT.DAT"), after.fat_bytes());
    EXPECT_EQ(read_bytes(tmp / "dump/DIR.DAT"), after.entries);
    EXPECT_EQ(read_bytes(tmp / "dump/FAT.DAT").size(), (after.max_clu + 1u) * 2u);
    // The relocation did move something, so the dump is not the old FAT.
    EXPECT_NE(after.fat, before.fat);

    const std::string out = read_text(tmp / "out");
    const size_t closing = out.find("Output dpb.dat fat.dat dir.dat.\n");
    ASSERT_NE(closing, std::string::npos) << out;
    EXPECT_EQ(out.find("Analyze time : ", closing), closing + 32);
    // The listing at both points, each with every cluster line.
    const std::string last_cluster = " 0B20( 2848) : ";
    const size_t first_list = out.find("mvtop   = -1\n");
    ASSERT_NE(first_list, std::string::npos);
    EXPECT_NE(out.find("mvtop   = -1\n", first_list + 1), std::string::npos);
    EXPECT_NE(out.find(last_cluster), out.rfind(last_cluster));
    EXPECT_EQ(sh("fsck.fat -n '" + img + "' >/dev/null 2>&1"), 0);
}

TEST(DumpEndToEnd, DemoModeDumpsThePlannedLayoutAndLeavesTheVolume) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string demo_img = tmp / "demo.img", real_img = tmp / "real.img";
    ASSERT_TRUE(make_image(tmp, demo_img));
    fs::copy_file(demo_img, real_img);
    const Bytes original = read_bytes(demo_img);
    fs::create_directory(tmp / "demo");
    fs::create_directory(tmp / "real");

    ASSERT_EQ(run_velk(tmp, demo_img, "-a -d", tmp / "demo/"), 0) << read_text(tmp / "err");
    ASSERT_EQ(run_velk(tmp, real_img, "-a", tmp / "real"), 0) << read_text(tmp / "err");

    EXPECT_EQ(read_bytes(demo_img), original);
    const Volume real(read_bytes(real_img));
    EXPECT_EQ(read_bytes(tmp / "demo/DPB.DAT"), real.dpb_bytes());
    EXPECT_EQ(read_bytes(tmp / "demo/FAT.DAT"), real.fat_bytes());
    EXPECT_EQ(read_bytes(tmp / "demo/DIR.DAT"), real.entries);
    EXPECT_NE(read_bytes(tmp / "demo/FAT.DAT"), Volume(original).fat_bytes());
}

TEST(DumpEndToEnd, AnalysisFailureStillDumpsTheTablesAsLoaded) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string img = tmp / "vol.img";
    ASSERT_TRUE(make_image(tmp, img));
    fs::create_directory(tmp / "dump");
    // A second reserved FAT entry other than the end mark: the analysis
    // refuses the drive, and the failure exit still dumps.
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(512 + 1);
    // Entry 1 of the packed FAT12 table is the upper nibble of byte 1 and
    // byte 2; entry 0's upper nibble (0xF) stays.
    const char bad[2] = {0x0F, 0x00};
    f.write(bad, 2);
    f.close();
    const Bytes damaged = read_bytes(img);

    const int status = run_velk(tmp, img, "-a -i", tmp / "dump");

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);

    EXPECT_EQ(read_bytes(img), damaged);
    const Volume v(damaged);
    EXPECT_EQ(read_bytes(tmp / "dump/FAT.DAT"), v.fat_bytes());
    EXPECT_EQ(read_bytes(tmp / "dump/DIR.DAT"), v.entries);
    const std::string out = read_text(tmp / "out");
    EXPECT_NE(out.find("Output dpb.dat fat.dat dir.dat.\n"), std::string::npos);
    // The listing after the failed analysis shows the damaged entry and no plan.
    EXPECT_NE(out.find("mvtop   = -1\n"), std::string::npos);
    EXPECT_NE(out.find(" 0001(    1) : 0000 [0000 | 0000"), std::string::npos);
    EXPECT_EQ(out.find("mvtop   = -1\n"), out.rfind("mvtop   = -1\n"));
}

}  // namespace
