// What a boot sector's code needs of the volume's files, over sectors made
// by the real tools (mkfs.fat, mformat, syslinux) and by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "disk/boot_code.h"
#include "e2e/e2e_support.h"
#include "fixture/fixture.h"

namespace velk {
namespace {

using Sector = std::vector<uint8_t>;

// Copies without a bounds check, so at plus the length must stay within the sector. A plain
// literal turned into a std::string ends at its first zero byte; bytes that hold zeros need an
// explicit length.
void put(Sector& s, size_t at, const std::string& bytes) { std::memcpy(s.data() + at, bytes.data(), bytes.size()); }

// A FAT12/FAT16 boot sector (its 16-bit FAT size is set) without code.
Sector blank_sector() {
    Sector s(512, 0);
    // The jump lands at 2 + 0x3C = 0x3E, right behind the FAT12/FAT16 BPB.
    s[0] = 0xEB, s[1] = 0x3C, s[2] = 0x90;
    s[0x16] = 9;
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

// A FAT32 boot sector without code: the longer BPB's fields as mkfs.fat
// fills them (root cluster, FSInfo, backup, labels) run to 0x5A.
Sector blank_fat32_sector() {
    Sector s(512, 0);
    // The jump lands at 2 + 0x58 = 0x5A. The 16-bit FAT size at 0x16 stays zero, which marks
    // FAT32.
    s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
    s[0x2C] = 2, s[0x30] = 1, s[0x32] = 6, s[0x40] = 0x80, s[0x42] = 0x29;
    // 11 bytes of label and 8 of type name from 0x47 end exactly at 0x5A, so the code area stays
    // zero.
    put(s, 0x47, "NO NAME    FAT32   ");
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

// The first sector of an image the commands make, "IMG" standing for it.
Sector first_sector_of(const std::vector<std::vector<std::string>>& commands) {
    e2e::TempDir tmp;
    const std::string image = tmp.file("v.img");
    // Taken by value, since the placeholder is replaced in the words. The commands run in list
    // order on one image.
    for (std::vector<std::string> argv : commands) {
        for (auto& a : argv)
            if (a == "IMG") a = image;
        e2e::must(argv);
    }
    Sector s = fixture::read_file(image);
    s.resize(512);
    return s;
}

Sector syslinux_on(const std::vector<std::string>& make) {
    return first_sector_of({make, {"syslinux", "--install", "IMG"}});
}

// The sector comes from a function so that the external tools run inside the test, not while the
// cases are registered. Loader sector 0 and an empty file list stand for none expected.
struct CodeCase {
    const char* name;
    std::function<Sector()> sector;
    BootCodeKind kind;
    uint64_t loader_sector;
    std::vector<std::string> system_files;
};

class BootCodeKinds : public ::testing::TestWithParam<CodeCase> {};

// All three results are checked, so a sector of kind none or unknown must also report no loader
// and no files.
TEST_P(BootCodeKinds, AreRecognised) {
    const CodeCase& c = GetParam();
    const Sector s = c.sector();
    const BootCode code = classify_boot_code(s.data(), s.size());
    EXPECT_EQ(code.kind, c.kind);
    EXPECT_EQ(code.loader_sector, c.loader_sector);
    EXPECT_EQ(code.system_files, c.system_files);
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, BootCodeKinds,
    ::testing::Values(
        CodeCase{"blank", blank_sector, BootCodeKind::none, 0, {}},
        CodeCase{"filled_with_one_byte",
                 [] {
                     Sector s = blank_sector();
                     // Fills the 448 bytes from 0x3E up to the signature; a run of one value is
                     // not taken for code.
                     std::fill(s.begin() + 0x3E, s.begin() + 0x1FE, 0xF6);
                     return s;
                 },
                 BootCodeKind::none, 0, {}},
        CodeCase{"mkfs_fat_message", [] { return first_sector_of({{"mkfs.fat", "-C", "-F", "12", "IMG", "1440"}}); },
                 BootCodeKind::none, 0, {}},
        CodeCase{"mformat_chain_loader",
                 [] { return first_sector_of({{"mformat", "-C", "-f", "1440", "-i", "IMG", "::"}}); },
                 BootCodeKind::none, 0, {}},
        CodeCase{"syslinux_installed", [] { return syslinux_on({"mkfs.fat", "-C", "-F", "12", "IMG", "1440"}); },
                 // The first free sector of a 1.44 MB floppy: 1 + 2 * 9 + 14.
                 BootCodeKind::syslinux, 33, {}},
        // FAT32's code starts behind its longer BPB, where its fields no
        // longer look like code.
        CodeCase{"fat32_without_code", blank_fat32_sector, BootCodeKind::none, 0, {}},
        CodeCase{"fat32_mkfs_fat_message",
                 [] { return first_sector_of({{"mkfs.fat", "-C", "-F", "32", "IMG", "70000"}}); }, BootCodeKind::none,
                 0, {}},
        CodeCase{"fat32_mformat_chain_loader",
                 [] {
                     // truncate makes the 70 MB file first, because mformat is run here without
                     // -C, the option that creates an image.
                     return first_sector_of({{"truncate", "-s", "70M", "IMG"}, {"mformat", "-F", "-i", "IMG", "::"}});
                 },
                 BootCodeKind::none, 0, {}},
        CodeCase{"fat32_syslinux_installed",
                 [] { return syslinux_on({"mkfs.fat", "-C", "-F", "32", "-s", "1", "-R", "32", "IMG", "70000"}); },
                 // mkfs.fat's root takes cluster 2, the first data sector
                 // (32 reserved and two FATs of 1,077 sectors); the loader
                 // the cluster after.
                 BootCodeKind::syslinux, 2187, {}},
        CodeCase{"fat32_dos_names",
                 [] {
                     Sector s = blank_fat32_sector();
                     put(s, 0x5A, "\xFA\x33\xC9");
                     // The directory form, 8 padded characters and 3 of extension, is expected
                     // back as IO.SYS.
                     put(s, 0x1E0, "IO      SYS");
                     return s;
                 },
                 BootCodeKind::dos, 0, {"IO.SYS"}},
        CodeCase{"syslinux_name_without_its_load",
                 [] {
                     Sector s = blank_sector();
                     // The name in the OEM field does not make the kind syslinux without the load
                     // of a sector address that the next case holds.
                     put(s, 3, "SYSLINUX");
                     put(s, 0x3E, "\x0E\x1F\xBE\x5B\x7C");
                     return s;
                 },
                 BootCodeKind::unknown, 0, {}},
        CodeCase{"sector_address_of_64_bits",
                 [] {
                     Sector s = blank_sector();
                     put(s, 3, "SYSLINUX");
                     // The two loads hold 0x1234 for the low half and 1 for the high half: 1 *
                     // 2^32 + 0x1234 = 0x100001234. The length 12 keeps the zero bytes.
                     put(s, 0x100, std::string("\x66\xB8\x34\x12\x00\x00\x66\xBA\x01\x00\x00\x00", 12));
                     return s;
                 },
                 BootCodeKind::syslinux, 0x100001234ull, {}},
        CodeCase{"dos_names_in_code_order",
                 [] {
                     Sector s = blank_sector();
                     put(s, 0x3E, "\xFA\x33\xC0");
                     // MSDOS lies at 0x1D0, before IO at 0x1E0, and the expected list follows
                     // these places, not the alphabet.
                     put(s, 0x1D0, "MSDOS   SYS");
                     put(s, 0x1E0, "IO      SYS");
                     return s;
                 },
                 BootCodeKind::dos, 0, {"MSDOS.SYS", "IO.SYS"}},
        CodeCase{"freedos_kernel",
                 [] {
                     Sector s = blank_sector();
                     put(s, 0x3E, "\xFA\xFC\x31\xC0");
                     put(s, 0x1F0, "KERNEL  SYS");
                     return s;
                 },
                 BootCodeKind::dos, 0, {"KERNEL.SYS"}},
        CodeCase{"code_without_names",
                 [] {
                     Sector s = blank_sector();
                     // Code is present but no file name and no loader address, hence unknown and
                     // not none.
                     put(s, 0x3E, "\xFA\x31\xC0\x8E\xD8\xCD\x13\xEA\x00\x80\x00\x00");
                     return s;
                 },
                 BootCodeKind::unknown, 0, {}},
        CodeCase{"short_sector",
                 [] {
                     Sector s = blank_sector();
                     put(s, 0x1F0, "KERNEL  SYS");
                     // One byte short of 512, which also cuts the signature; the name is still
                     // whole, yet nothing is reported.
                     s.resize(511);
                     return s;
                 },
                 BootCodeKind::none, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk
