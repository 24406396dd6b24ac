#pragma once
// A tiny volume held in memory with its working tables filled by hand, so
// that a test can lay out chains and a plan exactly and then check where
// every byte went. One sector per cluster unless asked otherwise; the root
// directory is one sector (16 slots) unless asked otherwise.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "memory/memory.h"
#include "support/fake_platform.h"

namespace velk::test {

// The in-memory drive with the faults a real one shows: reads that return
// different bytes each time, writes that report success and change nothing,
// and a log of every operation in order.
class FaultyDos : public MemoryDos {
public:
    struct Op {
        char kind;  // 'r' read, 'v' verification read, 'w' write, 'f' flush (disk reset)
        uint32_t sector;
        bool operator==(const Op&) const = default;
    };
    int abs_read(uint8_t drive, uint32_t s, uint16_t n, uint8_t* buf) override {
        log.push_back({'r', s});
        counts.push_back(n);
        return faulty_read(drive, s, n, buf);
    }
    int read_uncached(uint8_t drive, uint32_t s, uint16_t n, uint8_t* buf) override {
        log.push_back({'v', s});
        counts.push_back(n);
        return faulty_read(drive, s, n, buf);
    }
    int abs_write(uint8_t drive, uint32_t s, uint16_t n, const uint8_t* buf) override {
        log.push_back({'w', s});
        counts.push_back(n);
        if (fail_write_times > 0) {
            --fail_write_times;
            return -1;
        }
        for (uint32_t k = s; k < s + n; ++k)
            if (lost_write.count(k)) return 0;
        return MemoryDos::abs_write(drive, s, n, buf);
    }
    void disk_reset() override {
        log.push_back({'f', 0});
        counts.push_back(0);
        MemoryDos::disk_reset();
    }
    std::set<uint32_t> flaky_read, lost_write;
    int fail_write_times = 0;  // the next writes that fail, whatever the sector
    std::vector<Op> log;
    std::vector<uint16_t> counts;  // sectors of each logged request

private:
    int faulty_read(uint8_t drive, uint32_t s, uint16_t n, uint8_t* buf) {
        int rc = MemoryDos::abs_read(drive, s, n, buf);
        for (uint32_t k = s; k < s + n; ++k)
            if (rc == 0 && flaky_read.count(k)) buf[(k - s) * 512] ^= static_cast<uint8_t>(++flake);
        return rc;
    }
    uint8_t flake = 0;
};

struct FileSpec {
    std::string name;                // 8.3 without dot, e.g. "A       TXT"
    std::vector<uint16_t> chain;     // clusters as loaded, in chain order
    std::vector<uint16_t> dest;      // planned numbers, same order
    uint8_t attr = 0x20;
};

class SmallVolume {
public:
    static constexpr uint8_t DRIVE = 2;

    explicit SmallVolume(uint16_t clusters, uint16_t secs_per_cluster = 1, uint16_t root_sectors = 1)
        : platform{fp.console, fp.keyboard, fp.clock, fp.env, dos, dos, fp.conv, fp.files, fp.signals,
                   nullptr, nullptr},
          ctx(platform) {
        DriveParams& d = ctx.dpb;
        d.Sec_Len = 512;
        d.Sec_Clu = static_cast<uint16_t>(secs_per_cluster - 1);
        d.Res_Sec = 1;
        d.Fat_Num = 2;
        d.Sec_Fat = static_cast<uint16_t>((clusters + 2) * 2 / 512 + 1);
        d.Sta_Dir = static_cast<uint16_t>(d.Res_Sec + 2 * d.Sec_Fat);
        d.Num_Dir = static_cast<uint16_t>(root_sectors * 16);
        d.Sta_Dat = static_cast<uint16_t>(d.Sta_Dir + root_sectors);
        d.Max_Clu = static_cast<uint16_t>(clusters + 1);
        set_fat_kind(ctx.tbl, d.Max_Clu);
        ctx.opt.drive_no = DRIVE;
        // These tests follow every request in order: one cluster at a time.
        ctx.xfer.one_cluster_moves = true;
        MemoryDrive& drv = dos.drives[DRIVE];
        drv.bytes.assign(static_cast<size_t>(d.Sta_Dat + clusters * secs_per_cluster) * 512, 0);
        Tables& t = ctx.tbl;
        t.fat_img.assign(d.Max_Clu + 2u, 0);
        t.fat_img[0] = 0xFFF0 & t.end_mark;
        t.fat_img[1] = t.end_mark;
        t.back_tbl.assign(d.Max_Clu + 1u, 0);
        t.dest_tbl.assign(d.Max_Clu + 1u, 0);
        t.next_pos = 2;
        ctx.store.dir_tbl.assign(512 * 32, 0);
        t.dir_max = 512;
    }

    MemoryDrive& drive() { return dos.drives[DRIVE]; }
    uint32_t cluster_bytes() const { return (ctx.dpb.Sec_Clu + 1u) * 512u; }
    uint8_t* cluster_data(uint16_t c) {
        return drive().bytes.data() + static_cast<size_t>(cluster_sector(c)) * 512;
    }
    uint32_t cluster_sector(uint16_t c) const {
        return static_cast<uint32_t>(c - 2) * (ctx.dpb.Sec_Clu + 1u) + ctx.dpb.Sta_Dat;
    }
    std::vector<uint8_t> read_cluster(uint16_t c) {
        uint8_t* p = cluster_data(c);
        return {p, p + cluster_bytes()};
    }
    // Each cluster's content names the cluster it was loaded from.
    void tag_cluster(uint16_t c) {
        uint8_t* p = cluster_data(c);
        for (uint32_t k = 0; k < cluster_bytes(); ++k) p[k] = static_cast<uint8_t>(c * 7 + k);
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
    }
    std::vector<uint8_t> tag_of(uint16_t c) {
        std::vector<uint8_t> v(cluster_bytes());
        for (uint32_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(c * 7 + k);
        v[0] = static_cast<uint8_t>(c);
        v[1] = static_cast<uint8_t>(c >> 8);
        return v;
    }

    static DirEntry make_entry(const std::string& name11, uint8_t attr, uint16_t first,
                               uint32_t size) {
        DirEntry e{};
        for (size_t k = 0; k < 11; ++k) e[k] = k < name11.size() ? name11[k] : ' ';
        e[11] = attr;
        e[13] = 0x5A;  // creation time fraction, proves the other bytes survive
        e[22] = 0x34;
        e[24] = 0x56;
        set_entry_first_cluster(e, first);
        e[28] = static_cast<uint8_t>(size);
        e[29] = static_cast<uint8_t>(size >> 8);
        e[30] = static_cast<uint8_t>(size >> 16);
        return e;
    }

    // Appends an entry to the table; returns its number.
    uint16_t add_entry(const DirEntry& e) {
        uint16_t i = ctx.tbl.dir_count++;
        put_entry(ctx, i, e);
        first.push_back(entry_first_cluster(e));
        return i;
    }

    // A chain owned by a new entry, its clusters tagged, its plan recorded.
    uint16_t add_file(const FileSpec& f) {
        uint16_t head = f.chain.empty() ? 0 : f.chain[0];
        uint16_t i = add_entry(make_entry(f.name, f.attr, head,
                                          static_cast<uint32_t>(f.chain.size()) * cluster_bytes()));
        link_chain(f.chain, f.dest);
        files.push_back({i, f.chain});
        if (head) owner[head] = i;
        return i;
    }

    void link_chain(const std::vector<uint16_t>& chain, const std::vector<uint16_t>& dest) {
        Tables& t = ctx.tbl;
        for (size_t k = 0; k < chain.size(); ++k) {
            uint16_t c = chain[k];
            t.fat_img[c] = k + 1 < chain.size() ? chain[k + 1] : t.end_mark;
            t.back_tbl[c] = k == 0 ? t.end_mark : chain[k - 1];
            t.dest_tbl[c] = dest.empty() ? c : dest[k];
            tag_cluster(c);
        }
    }

    // Per-entry tables, counters and, on request, the owner table.
    void finish(bool with_owner) {
        Tables& t = ctx.tbl;
        t.first_tbl = first;
        t.first_tbl.resize(t.dir_count, 0);
        t.mark_tbl.assign(t.dir_count, 0);
        t.link_tbl.resize(t.dir_count, 0);
        t.used_clusters = 0;
        uint16_t hi = 1;
        for (uint32_t c = 2; c <= ctx.dpb.Max_Clu; ++c) {
            if (t.fat_img[c] > 1 && t.fat_img[c] != t.bad_mark) ++t.used_clusters;
            if (t.dest_tbl[c] > hi) hi = t.dest_tbl[c];
        }
        t.next_pos = static_cast<uint16_t>(hi + 1);
        t.owner_present = with_owner ? 1 : 0;
        if (with_owner) {
            t.owner_tbl.assign(ctx.dpb.Max_Clu + 1u, 0);
            for (auto [c, i] : owner) t.owner_tbl[c] = i;
        }
        // Contents as loaded, by loaded cluster number.
        for (auto& f : files)
            for (uint16_t c : f.second) loaded[c] = read_cluster(c);
    }

    DirEntry entry(uint16_t i) {
        DirEntry e;
        get_entry(ctx, i, e);
        return e;
    }

    // The chain of entry i as fat_img now gives it.
    std::vector<uint16_t> chain_of(uint16_t i) {
        std::vector<uint16_t> out;
        uint16_t c = entry_first_cluster(entry(i));
        const Tables& t = ctx.tbl;
        while (c >= 2 && c <= ctx.dpb.Max_Clu && out.size() <= ctx.dpb.Max_Clu) {
            out.push_back(c);
            c = t.fat_img[c];
        }
        return out;
    }

    FakePlatform fp;
    FaultyDos dos;
    Platform platform;
    RunContext ctx;
    std::vector<ClusterNo> first;
    std::map<uint16_t, uint16_t> owner;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> files;  // entry, chain as loaded
    std::map<uint16_t, std::vector<uint8_t>> loaded;
};

}  // namespace velk::test
