// FAT32 directories: the first cluster's high word, and the root directory
// as a chain named by the boot sector, loaded as entry 0 and its block,
// planned and moved like any directory, written back over its chain with
// the boot sector and its backup re-pointed. Volumes from mkfs.fat -F 32,
// fragmented by mtools (directories, the root among them, grow between
// other files; some clusters lie above 65535), checked with fsck.fat -n and
// read back with mtools.
#include <gtest/gtest.h>

#include "disk/counted_dirs.h"
#include "support/fake_platform.h"
#include "support/fat32_run.h"
#include "support/image_commands.h"
#include "support/scratch_dir.h"
#include "plan/plan.h"
#include "relocate/relocate.h"

namespace velk::test {
namespace {

// Files with long names in the root and in two directories, interleaved so
// that every directory, the root among them, grows between other files,
// and a big file that pushes a directory tree and part of the root above
// cluster 65535.
const char* const kInterleavedScript = R"SH(set -e
mkfs.fat -C -F 32 -s 1 --invariant img 40000 >/dev/null
put() { printf 'content of %s %s\n' "$2" "$(seq -s, 1 $3)" > src; mcopy -i img src "::/$1"; }
for i in 1 2 3 4 5 6; do put "Root file with a long name $i.txt" r$i 40; done
mmd -i img ::/LOWDIR
for i in 1 2 3 4 5 6; do put "LOWDIR/Lower file $i.txt" l$i 300; put "Root file with a long name 1$i.txt" s$i 10; done
head -c 35000000 /dev/zero > big; mcopy -i img big ::/BIG.BIN; rm big
mmd -i img "::/High directory"
for i in 1 2 3 4 5 6 7 8; do put "High directory/High file number $i.txt" h$i 200; put "Root file late $i.txt" t$i 30; done
mmd -i img "::/High directory/Nested"
put "High directory/Nested/deep.txt" d 50
)SH";

// Then the big file deleted, and deletions whose slots later files take.
const char* const kDeletionsScript = R"SH(set -e
put() { printf 'content of %s %s\n' "$2" "$(seq -s, 1 $3)" > src; mcopy -i img src "::/$1"; }
mdel -i img ::/BIG.BIN
for i in 1 3 5; do mdel -i img "::/Root file with a long name $i.txt"; done
for i in 1 2 3 4 5 6; do put "Root file after delete $i.txt" a$i 500; done
)SH";

struct ImageDir {
    TempDir dir;
    std::string sh(const std::string& command) {
        const ProcessResult r = shell_in(dir, command);
        EXPECT_EQ(r.exit_status, 0) << command << "\n" << r.out << r.err;
        return r.out;
    }
    std::vector<uint8_t> image() { return read_file(dir / "img"); }
    void put_image(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(write_file(dir / "img", bytes)); }
    // Every name, size, date and attribute, and every file's bytes.
    std::string listing() { return sh("mdir -/ -a -i img ::"); }
    std::string contents() {
        return sh("rm -rf out && mkdir out && mcopy -s -n -i img ::/ out/ && cd out && "
                  "find . -type f | LC_ALL=C sort | while read -r f; do echo \"$f\"; cat \"$f\"; done");
    }
};

std::vector<uint8_t> fragmented_image(ImageDir& d, bool with_deletions = true) {
    d.sh(kInterleavedScript);
    if (with_deletions) d.sh(kDeletionsScript);
    return d.image();
}

// The root's chain as the FAT names it.
std::vector<uint32_t> chain_in_image(const std::vector<uint8_t>& img, const Fat32Layout& l, uint32_t first) {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; c >= 2 && c <= l.clusters + 1 && chain.size() <= l.clusters;
         c = le32(img, l.fat_entry_at(0, c)) & 0x0FFFFFFF)
        chain.push_back(c);
    return chain;
}

// Live slots of a chain-directory, as the load stores them.
uint32_t live_slots(const std::vector<uint8_t>& img, const Fat32Layout& l, const std::vector<uint32_t>& chain) {
    uint32_t n = 0;
    for (uint32_t c : chain)
        for (uint32_t at = 0; at < l.sector * l.per_cluster; at += 32) {
            const uint8_t b = img[l.cluster_at(c) + at];
            if (b != 0x00 && b != 0xE5) ++n;
        }
    return n;
}

TEST(Fat32Dirs, TheRootIsEntryZeroAndItsChainTheFirstBlock) {
    ImageDir d;
    const std::vector<uint8_t> img = fragmented_image(d);
    Fat32Run f(img);
    ASSERT_TRUE(f.prepare());
    RunContext& ctx = f.run.ctx;
    ASSERT_EQ(load_all_dirs(ctx), 0);

    const std::vector<uint32_t> root = chain_in_image(img, f.layout, f.layout.root);
    ASSERT_GT(root.size(), 3u) << "the root should be fragmented";
    EXPECT_GT(root.back(), 0xFFFFu) << "part of the root should lie above 65535";
    EXPECT_EQ(f.run.entry(0), root_stand_in(f.layout.root));
    ASSERT_FALSE(ctx.tbl.loaded_blocks.empty());
    const DirBlock& b = ctx.tbl.loaded_blocks[0];
    EXPECT_EQ(b.start, 1u);
    EXPECT_EQ(b.count, live_slots(img, f.layout, root));
    EXPECT_EQ(b.first_cluster, f.layout.root);
    // Each subdirectory's block begins with its "." entry, which names the
    // directory's cluster whole, high word included.
    bool high_seen = false;
    for (size_t k = 1; k < ctx.tbl.loaded_blocks.size(); ++k) {
        const DirBlock& s = ctx.tbl.loaded_blocks[k];
        const DirEntry dot = f.run.entry(s.start);
        EXPECT_EQ(dot[0], '.');
        EXPECT_EQ(entry_first_cluster(ctx, dot), s.first_cluster);
        high_seen = high_seen || s.first_cluster > 0xFFFF;
    }
    EXPECT_TRUE(high_seen) << "a directory should lie above cluster 65535";

    uint64_t counted = 0;
    ASSERT_TRUE(count_dir_entries(ctx, counted));
    EXPECT_EQ(counted, ctx.tbl.dir_count);
}

// The count keeps the directory clusters it reads, and the load after it
// takes them from there: each directory cluster is one request of the whole
// count and load, and the load stores what it stores when it reads them.
TEST(Fat32Dirs, TheLoadAfterTheCountReadsNoDirectoryClusterAgain) {
    ImageDir d;
    fragmented_image(d);
    // LOWDIR's last clusters left with deleted slots only.
    d.sh("for i in 3 4 5 6; do mdel -i img \"::/LOWDIR/Lower file $i.txt\"; done");
    const std::vector<uint8_t> img = d.image();
    Fat32Run plain(img);
    ASSERT_TRUE(plain.prepare());
    ASSERT_EQ(load_all_dirs(plain.run.ctx), 0);
    const RunContext& want = plain.run.ctx;

    Fat32Run f(img);
    ASSERT_TRUE(f.prepare());
    RunContext& ctx = f.run.ctx;
    IoStats stats;
    f.run.fp.dos.stats = &stats;
    f.run.drive().reads.clear();
    CountedDirs counted;
    uint64_t total = 0;
    ASSERT_TRUE(count_dir_entries(ctx, total, &counted));
    ASSERT_EQ(load_all_dirs(ctx, &counted), 0);

    // Every directory's clusters, the root's among them; those without a
    // live slot are not kept, and read again.
    uint64_t clusters = 0, without_live = 0;
    for (const DirBlock& b : want.tbl.loaded_blocks)
        for (uint32_t c : chain_in_image(img, f.layout, b.first_cluster)) {
            ++clusters;
            if (live_slots(img, f.layout, {c}) == 0) ++without_live;
            const uint32_t sector = f.layout.data + (c - 2) * f.layout.per_cluster;
            EXPECT_EQ(f.run.drive().reads[sector], live_slots(img, f.layout, {c}) ? 1 : 2) << "cluster " << c;
        }
    ASSERT_GT(clusters, 8u);
    EXPECT_GT(without_live, 0u);
    EXPECT_EQ(stats.get("drive_reads"), clusters + without_live);

    EXPECT_EQ(total, want.tbl.dir_count);
    EXPECT_EQ(ctx.tbl.dir_count, want.tbl.dir_count);
    EXPECT_EQ(ctx.deleted_entries, want.deleted_entries);
    EXPECT_GT(ctx.deleted_entries, 0u);
    ASSERT_EQ(ctx.tbl.loaded_blocks.size(), want.tbl.loaded_blocks.size());
    for (size_t k = 0; k < want.tbl.loaded_blocks.size(); ++k) {
        EXPECT_EQ(ctx.tbl.loaded_blocks[k].start, want.tbl.loaded_blocks[k].start) << k;
        EXPECT_EQ(ctx.tbl.loaded_blocks[k].count, want.tbl.loaded_blocks[k].count) << k;
        EXPECT_EQ(ctx.tbl.loaded_blocks[k].first_cluster, want.tbl.loaded_blocks[k].first_cluster) << k;
    }
    for (uint32_t k = 0; k < want.tbl.dir_count; ++k) {
        const auto n = static_cast<uint16_t>(k);
        EXPECT_EQ(f.run.entry(n), plain.run.entry(n)) << k;
    }
}

// (The write-back compacts a directory: deleted slots would vanish, so this
// volume has none.)
TEST(Fat32Dirs, EveryAnalysisAcceptsTheTreeAndAWriteBackChangesNoByte) {
    ImageDir d;
    const std::vector<uint8_t> img = fragmented_image(d, false);
    struct Case {
        const char* what;
        bool entry, high_speed, owner;
    };
    for (const Case c : {Case{"disk order", false, false, true}, Case{"disk order", false, false, false},
                         Case{"entry order", true, false, true}, Case{"high speed", false, true, false},
                         Case{"high speed", false, true, true}}) {
        SCOPED_TRACE(std::string(c.what) + (c.owner ? ", owner table" : ""));
        Fat32Run f(img);
        ASSERT_TRUE(f.prepare());
        RunContext& ctx = f.run.ctx;
        ctx.opt.opt_entry = c.entry;
        ctx.opt.opt_high_speed = c.high_speed;
        ASSERT_EQ(load_all_dirs(ctx), 0);
        f.size_entry_tables(c.owner);
        ASSERT_EQ(c.high_speed ? high_speed_plan(ctx) : check_and_plan(ctx), 0) << f.run.fp.console.out_text;
        // Every cluster of the root has a destination: the root is planned.
        for (uint32_t r : chain_in_image(img, f.layout, f.layout.root)) EXPECT_NE(ctx.tbl.dest_tbl[r], 0u) << r;
        ASSERT_EQ(write_all_dirs(ctx), 0);
        EXPECT_TRUE(f.run.bytes() == img) << "a write-back without moves changed the image";
    }
}

// Loads, plans with the -p list given, relocates and writes the FAT and
// every directory back, as a run does; the image as it then stands.
std::vector<uint8_t> packed_image(const std::vector<uint8_t>& img, const std::vector<std::string>& pre,
                                  bool owner) {
    Fat32Run f(img);
    if (!f.prepare()) return {};
    RunContext& ctx = f.run.ctx;
    if (load_all_dirs(ctx) != 0) return {};
    for (const std::string& p : pre) ctx.pat.pre_list.push_back(p);
    ctx.pat.pre_count = static_cast<uint16_t>(pre.size());
    ctx.opt.opt_pre = !pre.empty();
    f.size_entry_tables(owner);
    if (check_and_plan(ctx) != 0) {
        ADD_FAILURE() << f.run.fp.console.out_text;
        return {};
    }
    relocate_all(ctx);
    f.store_fat();
    if (write_all_dirs(ctx) != 0) {
        ADD_FAILURE() << "write-back failed";
        return {};
    }
    return f.run.bytes();
}

TEST(Fat32Dirs, ARootMovedByThePlanIsRepointedInBothBootSectors) {
    ImageDir d;
    const std::vector<uint8_t> img = fragmented_image(d);
    const std::string listing = d.listing(), contents = d.contents();
    const Fat32Layout before(img);
    ASSERT_EQ(before.root, 2u);
    ASSERT_EQ(before.backup, 6u);
    // LOWDIR placed first takes cluster 2 from the root.
    for (bool owner : {true, false}) {
        SCOPED_TRACE(owner ? "owner table" : "no owner table");
        const std::vector<uint8_t> out = packed_image(img, {"LOWDIR."}, owner);
        ASSERT_FALSE(out.empty());
        const Fat32Layout after(out);
        EXPECT_NE(after.root, 2u);
        EXPECT_EQ(le32(out, 6u * 512 + 44), after.root) << "the backup boot sector names the old root";
        // Nothing else of the boot sectors changed.
        for (size_t at : {size_t{0}, size_t{6 * 512}}) {
            for (size_t k = 0; k < 512; ++k) {
                if (k < 44 || k > 47) {
                    EXPECT_EQ(out[at + k], img[at + k]) << at + k;
                }
            }
        }
        const std::vector<uint32_t> root = chain_in_image(out, after, after.root);
        for (size_t k = 1; k < root.size(); ++k) EXPECT_EQ(root[k], root[k - 1] + 1) << "root still fragmented";
        d.put_image(out);
        d.sh("fsck.fat -n img");
        EXPECT_EQ(d.listing(), listing);
        EXPECT_EQ(d.contents(), contents);
    }
}

TEST(Fat32Dirs, EveryOrderPacksTheTreeFsckClean) {
    ImageDir d;
    const std::vector<uint8_t> img = fragmented_image(d);
    const std::string listing = d.listing(), contents = d.contents();
    for (const std::vector<std::string>& pre :
         {std::vector<std::string>{}, {"HIGHDI~1."}, {"*.TXT"}, {"\\\x10"}}) {
        SCOPED_TRACE(pre.empty() ? "disk order" : pre[0]);
        const std::vector<uint8_t> out = packed_image(img, pre, false);
        ASSERT_FALSE(out.empty());
        d.put_image(out);
        d.sh("fsck.fat -n img");
        // Every chain runs on consecutive clusters, all packed from 2.
        const Fat32Layout l(out);
        uint32_t used = 0, highest = 1;
        for (uint32_t c = 2; c <= l.clusters + 1; ++c) {
            const uint32_t v = le32(out, l.fat_entry_at(0, c)) & 0x0FFFFFFF;
            if (v == 0) continue;
            ++used;
            highest = c;
            EXPECT_TRUE(v == c + 1 || v >= 0x0FFFFFF8) << "cluster " << c << " links to " << v;
        }
        EXPECT_EQ(highest, used + 1) << "free space among the packed clusters";
        EXPECT_EQ(d.listing(), listing);
        EXPECT_EQ(d.contents(), contents);
    }
}

// Two directories of 33,000 empty files each, their slots written here
// over chains of some 2,000 clusters that begin where mmd put each directory
// and go on in a far region: the tree holds more than 65,535 entries.
std::vector<uint8_t> many_entries_image(ImageDir& d, uint32_t per_dir) {
    d.sh("mkfs.fat -C -F 32 -s 1 --invariant img 40000 >/dev/null && mmd -i img ::/D1 ::/D2");
    std::vector<uint8_t> img = d.image();
    const Fat32Layout l(img);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) img[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    const uint32_t slots = l.sector * l.per_cluster / 32;
    uint32_t next_free = 20000;
    for (uint32_t dir = 0; dir < 2; ++dir) {
        // D1 and D2 are the root's first two slots; each one's cluster holds
        // its "." and ".." and is followed by the clusters made here.
        const size_t entry = l.cluster_at(l.root) + 32u * dir;
        const uint32_t first = le16(img, entry + 26) | static_cast<uint32_t>(le16(img, entry + 20)) << 16;
        uint32_t cluster = first, slot = 2;
        for (uint32_t n = 0; n < per_dir; ++n, ++slot) {
            if (slot == slots) {
                for (uint32_t copy = 0; copy < l.fats; ++copy) put32(l.fat_entry_at(copy, cluster), next_free);
                cluster = next_free++;
                slot = 0;
            }
            uint8_t* e = img.data() + l.cluster_at(cluster) + 32u * slot;
            std::snprintf(reinterpret_cast<char*>(e), 12, "F%u%06uTXT", dir, n);
            e[11] = 0x20;
        }
        for (uint32_t copy = 0; copy < l.fats; ++copy) put32(l.fat_entry_at(copy, cluster), 0x0FFFFFFF);
        next_free += 100;  // a gap between the two directories' far parts
    }
    // The FSInfo sector's free count no longer holds: set it to unknown.
    put32(static_cast<size_t>(le16(img, 48)) * l.sector + 488, 0xFFFFFFFF);
    d.put_image(img);
    return img;
}

TEST(Fat32Dirs, MoreThan65535EntriesAreLoadedPlannedAndWrittenWhole) {
    ImageDir d;
    const std::vector<uint8_t> img = many_entries_image(d, 33000);
    const std::string listing = d.listing();
    Fat32Run f(img);
    ASSERT_TRUE(f.prepare(100000));
    RunContext& ctx = f.run.ctx;
    ASSERT_EQ(load_all_dirs(ctx), 0);
    // The stand-in, D1 and D2, and each directory's ".", ".." and files.
    EXPECT_EQ(ctx.tbl.dir_count, 3u + 2 * 33002u);
    ASSERT_EQ(ctx.tbl.loaded_blocks.size(), 3u);
    EXPECT_EQ(ctx.tbl.loaded_blocks[2].start, 3u + 33002u);
    EXPECT_EQ(ctx.tbl.loaded_blocks[2].count, 33002u);
    uint64_t counted = 0;
    ASSERT_TRUE(count_dir_entries(ctx, counted));
    EXPECT_EQ(counted, ctx.tbl.dir_count);
    f.size_entry_tables(true);
    ASSERT_EQ(check_and_plan(ctx), 0) << f.run.fp.console.out_text;
    relocate_all(ctx);
    f.store_fat();
    ASSERT_EQ(write_all_dirs(ctx), 0);
    d.put_image(f.run.bytes());
    d.sh("fsck.fat -n img");
    EXPECT_EQ(d.listing(), listing);
    // Each directory now lies on consecutive clusters.
    const Fat32Layout l(f.run.bytes());
    for (const DirBlock& b : ctx.tbl.loaded_blocks) {
        const DirEntry dot = f.run.entry(b.start == 1 ? 0 : b.start);
        const std::vector<uint32_t> chain = chain_in_image(f.run.bytes(), l, entry_first_cluster(ctx, dot));
        for (size_t k = 1; k < chain.size(); ++k) EXPECT_EQ(chain[k], chain[k - 1] + 1);
    }
}

// A root the boot sector names badly ends the load or the check, as a
// damaged subdirectory does.
TEST(Fat32Dirs, ADamagedRootChainIsRefused) {
    ImageDir d;
    const std::vector<uint8_t> img = fragmented_image(d);
    const Fat32Layout l(img);
    const std::vector<uint32_t> root = chain_in_image(img, l, l.root);
    auto with_root = [&](uint32_t r) {
        std::vector<uint8_t> b = img;
        for (int k = 0; k < 4; ++k) b[44 + k] = static_cast<uint8_t>(r >> (8 * k));
        return b;
    };
    auto with_link = [&](uint32_t c, uint32_t to) {
        std::vector<uint8_t> b = img;
        const size_t at = l.fat_entry_at(0, c);
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(to >> (8 * k));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool loads;
    };
    const Case cases[] = {
        {"root cluster 0", with_root(0), false},
        {"root cluster 1", with_root(1), false},
        {"root cluster past the last", with_root(l.clusters + 2), false},
        {"root chain loops", with_link(root.back(), root.front()), false},
        {"root chain ends on a bad cluster", with_link(root[1], 0x0FFFFFF7), true},
        {"root chain ends on a free cluster", with_link(root[1], 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fat32Run f(c.image);
        ASSERT_TRUE(f.prepare());
        RunContext& ctx = f.run.ctx;
        if (!c.loads) {
            EXPECT_EQ(load_all_dirs(ctx), -1);
            continue;
        }
        ASSERT_EQ(load_all_dirs(ctx), 0);
        f.size_entry_tables(false);
        EXPECT_EQ(check_and_plan(ctx), -1);
        EXPECT_NE(f.run.fp.console.out_text.find("Irregal FAT"), std::string::npos) << f.run.fp.console.out_text;
    }
}

// The boot sector and its backup learn the new root cluster, and only when
// the root moved; a backup the boot sector does not name soundly is left.
TEST(Fat32Dirs, TheRootPointerGoesIntoTheBootSectorAndItsBackup) {
    ImageDir d;
    d.sh("mkfs.fat -C -F 32 -s 1 --invariant img 40000 >/dev/null");
    const std::vector<uint8_t> img = d.image();
    auto with16 = [&](size_t at, uint16_t v) {
        std::vector<uint8_t> b = img;
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint32_t fail_sector;  // 0xFFFFFFFF: none
        int result;
        bool boot, backup;  // re-pointed
    };
    const Case cases[] = {
        {"both", img, 0xFFFFFFFF, 0, true, true},
        {"no backup (0)", with16(50, 0), 0xFFFFFFFF, 0, true, false},
        {"no backup (0xFFFF)", with16(50, 0xFFFF), 0xFFFFFFFF, 0, true, false},
        {"backup beyond the reserved sectors", with16(50, 32), 0xFFFFFFFF, 0, true, false},
        {"backup without its signature", with16(6 * 512 + 510, 0), 0xFFFFFFFF, 0, true, false},
        {"sector 0 without its signature", with16(510, 0), 0xFFFFFFFF, -1, false, false},
        {"sector 0 refuses the write", img, 0, -1, false, false},
        {"the backup refuses the write", img, 6, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fat32Run f(c.image);
        ASSERT_TRUE(f.prepare());
        if (c.fail_sector != 0xFFFFFFFF) f.run.drive().fail_write.insert(c.fail_sector);
        EXPECT_EQ(write_root_pointer(f.run.ctx, 2, 2, 2), 0) << "the root did not move";
        EXPECT_TRUE(f.run.drive().writes.empty());
        EXPECT_EQ(write_root_pointer(f.run.ctx, 2, 0x00012345, 2), c.result);
        const std::vector<uint8_t>& out = f.run.bytes();
        EXPECT_EQ(le32(out, 44), c.boot ? 0x00012345u : 2u);
        EXPECT_EQ(le32(out, 6 * 512 + 44), c.backup ? 0x00012345u : 2u);
        // Nothing but the pointers changed.
        std::vector<uint8_t> expected = c.image;
        for (size_t at : {size_t{44}, size_t{6 * 512 + 44}})
            std::copy(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at) + 4,
                      expected.begin() + static_cast<long>(at));
        EXPECT_TRUE(out == expected);
    }
}

TEST(Fat32Dirs, TheHighWordIsOnlyTheFat32Field) {
    DirEntry e{};
    for (size_t k = 0; k < e.size(); ++k) e[k] = static_cast<uint8_t>(0xA0 + k);
    DirEntry fat16 = e;
    set_entry_first_cluster(fat16, 0x1234, false);
    EXPECT_EQ(fat16[20], e[20]);
    EXPECT_EQ(fat16[21], e[21]);
    EXPECT_EQ(entry_first_cluster(fat16, false), 0x1234u);
    DirEntry fat32 = e;
    set_entry_first_cluster(fat32, 0x0ABC1234, true);
    EXPECT_EQ(fat32[20], 0xBC);
    EXPECT_EQ(fat32[21], 0x0A);
    EXPECT_EQ(fat32[26], 0x34);
    EXPECT_EQ(fat32[27], 0x12);
    EXPECT_EQ(entry_first_cluster(fat32, true), 0x0ABC1234u);
    EXPECT_EQ(entry_first_cluster(fat32, false), 0x1234u);
    // Only the first-cluster bytes differ from the record as it was.
    for (size_t k = 0; k < e.size(); ++k) {
        if (k != 20 && k != 21 && k != 26 && k != 27) {
            EXPECT_EQ(fat32[k], e[k]) << k;
        }
    }
}

// A long-name slot's bytes 20-21 are its ninth character: read and written
// through the run's accessors it has the low word alone on FAT32 too.
TEST(Fat32Dirs, ALongNameSlotHasNoHighWord) {
    FakePlatform fp;
    RunContext ctx(fp.platform);
    ctx.fat32.is_fat32 = true;
    DirEntry slot{};
    slot[11] = 0x0F;
    slot[20] = ' ';  // a blank as the ninth character
    slot[21] = 0x00;
    EXPECT_EQ(entry_first_cluster(ctx, slot), 0u);
    set_entry_first_cluster(ctx, slot, 0x00200005);
    EXPECT_EQ(slot[20], ' ');
    EXPECT_EQ(slot[21], 0x00);
    DirEntry file = slot;
    file[11] = 0x20;
    EXPECT_EQ(entry_first_cluster(ctx, file), 0x00200005u);
}

}  // namespace
}  // namespace velk::test
