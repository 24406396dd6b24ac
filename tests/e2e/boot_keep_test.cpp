// Boot disks keep booting: disks that QEMU boots before a run boot with the
// same message after `velk -a --zero-free` (the clearing of free space makes
// a loader that looks where its file used to lie fail for sure). A SYSLINUX
// floppy and a SYSLINUX FAT32 card made by Debian's syslinux, and a
// DOS-style system floppy whose boot sector, written here byte by byte,
// reads IO.SYS from the place it records and runs it. Without QEMU the boots
// are skipped; what the run keeps is checked all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "e2e/e2e_support.h"
#include "fixture/fat32_reader.h"
#include "fixture/fixture.h"

namespace velk::e2e {
namespace {

constexpr const char* kSyslinuxModules = "/usr/lib/syslinux/modules/bios/";

bool have(const std::string& command) { return run({"sh", "-c", "command -v " + command}).status == 0; }

struct Boot {
    int status = -1;
    std::string serial;
};

// How the machine sees the image: a floppy, or a hard disk that is one
// volume without a partition table, as a card in a reader is often made.
enum class Drive { floppy, disk };

// One bounded boot from the image, headless; the serial console is read
// back. A loader that fails waits for a key, so the bound ends it.
Boot boot(const std::string& image, TempDir& tmp, const std::string& name, Drive drive = Drive::floppy) {
    const std::string serial = tmp.file(name + ".serial");
    const bool floppy = drive == Drive::floppy;
    RunResult r = run({"timeout", "60", "qemu-system-i386", "-display", "none", "-no-reboot", "-m", "32",
                       "-serial", "file:" + serial, "-drive",
                       "file=" + image + ",format=raw,if=" + (floppy ? "floppy" : "ide"), "-boot", floppy ? "a" : "c",
                       "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"});
    Boot b;
    b.status = r.status;
    const std::vector<uint8_t> bytes = fixture::read_file(serial);
    b.serial.assign(bytes.begin(), bytes.end());
    return b;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void copy_in(const std::string& image, const std::string& host, const std::string& name) {
    must({"mcopy", "-i", image, host, "::/" + name});
}

// Files that a run rearranges: a hole in front of everything, pieces after.
void add_movable_files(const std::string& image, TempDir& tmp) {
    for (int k = 1; k <= 3; ++k) {
        const std::string host = tmp.file("F" + std::to_string(k));
        write_bytes(host, random_bytes(7000u * k, 20u + k));
        copy_in(image, host, "F" + std::to_string(k) + ".BIN");
    }
    must({"mdel", "-i", image, "::/F2.BIN"});
    const std::string big = tmp.file("BIG");
    write_bytes(big, random_bytes(20000, 31));
    copy_in(image, big, "BIG.BIN");
}

// Every file's chain and bytes, read by the fixture's own readers: FAT12
// and FAT16 by one, FAT32 by the other.
struct FileSnap {
    std::vector<uint32_t> chain;
    std::vector<uint8_t> content;
};
struct Snapshot {
    bool ok = false;
    std::string error;
    std::map<std::string, FileSnap> files;
    const FileSnap* find(const std::string& path) const {
        const auto it = files.find(path);
        return it == files.end() ? nullptr : &it->second;
    }
};

Snapshot fat32_snapshot(const std::vector<uint8_t>& image) {
    Snapshot snap;
    const fixture::Fat32Facts f = fixture::read_fat32(image);
    snap.ok = f.ok;
    snap.error = f.error;
    const size_t cluster_bytes = static_cast<size_t>(f.bytes_per_sector) * f.sectors_per_cluster;
    for (const fixture::Fat32File& file : f.files) {
        if (file.is_dir) continue;
        FileSnap& s = snap.files[file.path];
        s.chain = file.chain;
        for (uint32_t c : file.chain) {
            const size_t at = (static_cast<size_t>(f.data_start) + (c - 2u) * size_t{f.sectors_per_cluster}) *
                              f.bytes_per_sector;
            if (at + cluster_bytes > image.size()) break;
            s.content.insert(s.content.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                             image.begin() + static_cast<std::ptrdiff_t>(at + cluster_bytes));
        }
        s.content.resize(std::min<size_t>(s.content.size(), file.size));
    }
    return snap;
}

Snapshot snapshot(const std::string& image) {
    const std::vector<uint8_t> bytes = fixture::read_file(image);
    // FAT32 keeps its FAT size in the 32-bit field only.
    if (bytes.size() >= 512 && bytes[0x16] == 0 && bytes[0x17] == 0) return fat32_snapshot(bytes);
    Snapshot snap;
    const fixture::VolumeFacts v = fixture::read_volume(bytes);
    snap.ok = v.ok;
    snap.error = v.error;
    for (const fixture::FileFacts& f : v.files) {
        if (!f.is_dir) snap.files[f.path] = {std::vector<uint32_t>(f.chain.begin(), f.chain.end()), f.content};
    }
    return snap;
}

struct Outcome {
    Snapshot before, after;
    RunResult run;
};

Outcome run_velk(const std::string& image) {
    Outcome o;
    o.before = snapshot(image);
    o.run = run({VELK_BINARY, "-a", "--zero-free", image});
    o.after = snapshot(image);
    return o;
}

void expect_kept_and_work_done(const Outcome& o, const std::string& kept) {
    ASSERT_TRUE(o.before.ok) << o.before.error;
    ASSERT_TRUE(o.after.ok) << o.after.error;
    ASSERT_EQ(o.run.status, 0) << o.run.out << o.run.err;
    const FileSnap* b = o.before.find(kept);
    const FileSnap* a = o.after.find(kept);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->chain, b->chain) << kept << " moved";
    EXPECT_EQ(a->content, b->content);
    // Something else moved: the run did its work around the kept file.
    bool moved = false;
    ASSERT_EQ(o.after.files.size(), o.before.files.size());
    for (const auto& [path, f] : o.after.files) {
        const FileSnap* was = o.before.find(path);
        ASSERT_NE(was, nullptr) << path;
        EXPECT_EQ(f.content, was->content) << path;
        moved |= f.chain != was->chain;
    }
    EXPECT_TRUE(moved);
}

// SYSLINUX installed on a volume made by `mkfs`, its loader behind a file
// deleted afterwards, so that packing would move it to the front; it must
// boot after the run as before.
void expect_syslinux_boots_after_a_run(const std::vector<std::string>& mkfs, Drive drive) {
    if (!have("syslinux")) GTEST_SKIP() << "syslinux is not installed";
    if (fixture::read_file(std::string(kSyslinuxModules) + "reboot.c32").empty())
        GTEST_SKIP() << "syslinux's modules are not installed";
    TempDir tmp;
    const std::string image = tmp.file("syslinux.img");
    std::vector<std::string> make = mkfs;
    make.insert(make.end() - 1, image);
    must(make);
    const std::string pad = tmp.file("pad");
    write_bytes(pad, random_bytes(30000, 7));
    copy_in(image, pad, "PAD.BIN");
    const std::string cfg = tmp.file("syslinux.cfg");
    {
        std::ofstream f(cfg);
        f << "SERIAL 0 115200\nPROMPT 0\nDEFAULT check\nLABEL check\n  COM32 reboot.c32\n";
    }
    copy_in(image, cfg, "SYSLINUX.CFG");
    copy_in(image, std::string(kSyslinuxModules) + "reboot.c32", "REBOOT.C32");
    copy_in(image, std::string(kSyslinuxModules) + "libcom32.c32", "LIBCOM32.C32");
    must({"syslinux", "--install", image});
    must({"mdel", "-i", image, "::/PAD.BIN"});
    add_movable_files(image, tmp);

    const bool qemu = have("qemu-system-i386");
    Boot first;
    if (qemu) {
        first = boot(image, tmp, "before", drive);
        // The configuration's reboot ends the boot; -no-reboot turns it into
        // QEMU's exit.
        ASSERT_EQ(first.status, 0) << first.serial;
        ASSERT_NE(first.serial.find("SYSLINUX 6"), std::string::npos) << first.serial;
    }

    const Outcome o = run_velk(image);
    EXPECT_NE(o.run.err.find("velk: keeping LDLINUX.SYS where it is: the SYSLINUX boot sector loads it from sector "),
              std::string::npos)
        << o.run.err;
    expect_kept_and_work_done(o, "LDLINUX.SYS");
    // syslinux leaves the backup boot sector as mkfs.fat wrote it, which
    // fsck.fat reports without calling it an error.
    EXPECT_EQ(run({"fsck.fat", "-n", image}).status, 0);

    if (!qemu) GTEST_SKIP() << "qemu-system-i386 is not installed: the boots were left out";
    const Boot second = boot(image, tmp, "after", drive);
    EXPECT_EQ(second.status, 0) << second.serial;
    EXPECT_EQ(second.serial, first.serial);
}

TEST(BootKeep, SyslinuxFloppyBootsAfterARun) {
    expect_syslinux_boots_after_a_run({"mkfs.fat", "-C", "-F", "12", "--invariant", "1440"}, Drive::floppy);
}

TEST(BootKeep, SyslinuxFat32CardBootsAfterARun) {
    expect_syslinux_boots_after_a_run({"mkfs.fat", "-C", "-F", "32", "-s", "1", "--invariant", "70000"}, Drive::disk);
}

// A boot sector in the DOS manner: it names its system file ("IO      SYS")
// and reads the file's first sector from the cylinder, head and sector its
// installer wrote into it, then jumps there. On a read error it sends "E"
// and ends QEMU with status 5.
std::vector<uint8_t> dos_style_boot_code(uint16_t lba) {
    const uint8_t cylinder = static_cast<uint8_t>(lba / 36), head = static_cast<uint8_t>(lba / 18 % 2),
                  sector = static_cast<uint8_t>(lba % 18 + 1);
    std::vector<uint8_t> code = {
        0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB,  // segments, stack
        0xB8, 0x01, 0x02,                                                              // read 1 sector
        0xB9, sector, cylinder,                                                        // cx: cylinder, sector
        0xB6, head,                                                                    // dh: head (dl: BIOS's)
        0xBB, 0x00, 0x80,                                                              // es:bx = 0:8000
        0xCD, 0x13, 0x72, 0x05,                                                        // int 13h; jc fail
        0xEA, 0x00, 0x80, 0x00, 0x00,                                                  // jmp 0000:8000
        0xB0, 'E', 0xBA, 0xF8, 0x03, 0xEE,                                             // fail: "E" to COM1
        0xB0, 0x02, 0xE6, 0xF4, 0xF4, 0xEB, 0xFD,                                      // exit 5; hlt
    };
    const std::string name = "IO      SYS";
    code.insert(code.end(), name.begin(), name.end());
    return code;
}

// IO.SYS's first sector: its message to COM1, then QEMU's exit with status 1.
std::vector<uint8_t> system_file(const std::string& message) {
    std::vector<uint8_t> file = {
        0xBE, 0x15, 0x80,        // si = message
        0xBA, 0xF8, 0x03,        // dx = COM1
        0xAC, 0x84, 0xC0,        // lodsb; test al, al
        0x74, 0x03, 0xEE,        // jz done; out dx, al
        0xEB, 0xF8,              // jmp back to lodsb
        0xB0, 0x00, 0xE6, 0xF4,  // done: exit 1
        0xF4, 0xEB, 0xFD,        // hlt
    };
    file.insert(file.end(), message.begin(), message.end());
    file.push_back(0);
    const std::vector<uint8_t> rest = random_bytes(4000, 3);
    file.resize(512, 0);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

// A 1.44 MB floppy whose IO.SYS lies behind a hole, with `code` in its boot
// sector (the code gets IO.SYS's first sector).
std::string dos_style_floppy(TempDir& tmp, std::vector<uint8_t> (*code)(uint16_t)) {
    const std::string image = tmp.file("dos.img");
    must({"mkfs.fat", "-C", "-F", "12", "--invariant", image, "1440"});
    const std::string pad = tmp.file("pad");
    write_bytes(pad, random_bytes(9000, 5));
    copy_in(image, pad, "PAD.BIN");
    const std::string io = tmp.file("io");
    write_bytes(io, system_file("DOS-STYLE BOOT: IO.SYS LOADED\r\n"));
    copy_in(image, io, "IO.SYS");
    must({"mattrib", "-i", image, "+s", "+h", "+r", "::/IO.SYS"});
    must({"mdel", "-i", image, "::/PAD.BIN"});
    add_movable_files(image, tmp);

    std::vector<uint8_t> bytes = fixture::read_file(image);
    const fixture::VolumeFacts v = fixture::read_volume(bytes);
    const fixture::FileFacts* f = v.find("IO.SYS");
    if (!v.ok || f == nullptr || f->chain.empty()) return {};
    // 1.44 MB: data from sector 33, one sector per cluster.
    const std::vector<uint8_t> c = code(static_cast<uint16_t>(33 + f->chain.front() - 2));
    std::fill(bytes.begin() + 0x3E, bytes.begin() + 0x1FE, 0);
    std::copy(c.begin(), c.end(), bytes.begin() + 0x3E);
    write_bytes(image, bytes);
    return image;
}

TEST(BootKeep, DosStyleFloppyBootsAfterARun) {
    TempDir tmp;
    const std::string image = dos_style_floppy(tmp, dos_style_boot_code);
    ASSERT_FALSE(image.empty());
    ASSERT_NE(fixture::read_volume(fixture::read_file(image)).find("IO.SYS")->chain.front(), 2)
        << "IO.SYS must lie where packing would move it from";

    const bool qemu = have("qemu-system-i386");
    Boot first;
    if (qemu) {
        first = boot(image, tmp, "before");
        ASSERT_EQ(first.status, 1) << first.serial;
        ASSERT_NE(first.serial.find("DOS-STYLE BOOT: IO.SYS LOADED"), std::string::npos) << first.serial;
    }

    const Outcome o = run_velk(image);
    EXPECT_NE(o.run.err.find("velk: keeping IO.SYS where it is: the DOS boot sector loads it from where it lies\n"),
              std::string::npos)
        << o.run.err;
    expect_kept_and_work_done(o, "IO.SYS");
    EXPECT_EQ(run({"fsck.fat", "-n", image}).status, 0);

    if (!qemu) GTEST_SKIP() << "qemu-system-i386 is not installed: the boots were left out";
    const Boot second = boot(image, tmp, "after");
    EXPECT_EQ(second.status, 1) << second.serial;
    EXPECT_EQ(second.serial, first.serial);
}

// The same loader without the system file's name: velk does not know it,
// says which system files the run moves and the switch that keeps them,
// and the run goes on as it would; the switch it names does keep them.
std::vector<uint8_t> unknown_boot_code(uint16_t lba) {
    std::vector<uint8_t> code = dos_style_boot_code(lba);
    code.resize(code.size() - 11);
    return code;
}

TEST(BootKeep, UnknownBootCodeNamesTheSystemFilesItMoves) {
    TempDir tmp;
    const std::string image = dos_style_floppy(tmp, unknown_boot_code);
    ASSERT_FALSE(image.empty());
    const std::vector<uint8_t> original = fixture::read_file(image);

    RunResult asked = run({VELK_BINARY, image}, {}, "n");
    EXPECT_EQ(asked.status, 255);
    const std::string warning =
        "velk: the boot sector holds code velk does not recognise, and this run moves IO.SYS, which has the "
        "system attribute; if the disk starts from it, keep it in place with -fIO.SYS (or -f\\S for every "
        "system file)\n";
    const size_t at = asked.err.find(warning);
    ASSERT_NE(at, std::string::npos) << asked.err;
    EXPECT_LT(at, asked.err.find("Start O.K.")) << asked.err;
    EXPECT_EQ(fixture::read_file(image), original);

    // Warned, not changed: IO.SYS moves.
    const Outcome o = run_velk(image);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_NE(o.after.find("IO.SYS")->chain, o.before.find("IO.SYS")->chain);

    // The switch named keeps it.
    ASSERT_TRUE(fixture::write_file(image, original));
    RunResult kept = run({VELK_BINARY, "-a", "-fIO.SYS", image});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err.find("velk: the boot sector"), std::string::npos) << kept.err;
    EXPECT_EQ(snapshot(image).find("IO.SYS")->chain, o.before.find("IO.SYS")->chain);
}

// High-speed mode moves every file: on a boot disk it is refused, the
// volume untouched, with the reason and the way out. A demo run is not.
TEST(BootKeep, HighSpeedRunOnABootDiskIsRefused) {
    TempDir tmp;
    const std::string image = dos_style_floppy(tmp, dos_style_boot_code);
    ASSERT_FALSE(image.empty());
    const std::vector<uint8_t> original = fixture::read_file(image);
    RunResult r = run({VELK_BINARY, "-a", "-h", image});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("velk: IO.SYS must stay where it is (the DOS boot sector loads it from where it lies), "
                         "and -h moves every file: run without -h\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fixture::read_file(image), original);
    EXPECT_EQ(run({VELK_BINARY, "-a", "-h", "-d", image}).status, 0);
}

// The report says what the runs would do: the normal plan keeps IO.SYS in
// place, whichever mode was asked for, and the high-speed plan is refused
// as the run is.
TEST(BootKeep, ReportShowsWhatTheRunsWouldDoOnABootDisk) {
    TempDir tmp;
    const std::string image = dos_style_floppy(tmp, dos_style_boot_code);
    ASSERT_FALSE(image.empty());
    const std::vector<uint8_t> original = fixture::read_file(image);
    for (const std::vector<std::string>& switches : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
        std::vector<std::string> args = {VELK_BINARY, "--report"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(image);
        RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("  high-speed mode    refused: IO.SYS must stay where it is (the DOS boot sector "
                             "loads it from where it lies), and -h moves every file\n"
                             "                     run without -h\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  normal mode        move "), std::string::npos) << r.out;
        RunResult json = run([&] {
            std::vector<std::string> a = args;
            a.insert(a.begin() + 2, "--json");
            return a;
        }());
        EXPECT_NE(json.out.find("\"high_speed\":{\"planned\":false"), std::string::npos) << json.out;
    }
    // What the normal plan keeps, a normal run keeps.
    RunResult kept = run({VELK_BINARY, "-a", image});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(fixture::read_volume(fixture::read_file(image)).find("IO.SYS")->chain,
              fixture::read_volume(original).find("IO.SYS")->chain);
}

}  // namespace
}  // namespace velk::e2e
