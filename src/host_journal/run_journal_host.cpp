#include "host_journal/run_journal_host.h"

#include <algorithm>
#include <random>

#include "disk/disk.h"
#include "host_journal/crc32c.h"
#include "host_journal/indexed_journal.h"
#include "host_journal/run_boot.h"
#include "host_journal/volume_mark.h"
#include "host_journal/watched_sectors.h"
#include "host_linux/free_memory.h"
#include "relocate/transfer_batch.h"

namespace velk {

// Over the table as little-endian words: 16-bit ones on FAT12 and FAT16,
// as the journals of those volumes have always recorded it, 32-bit beyond.
uint32_t plan_checksum(const RunContext& ctx) {
    const std::vector<ClusterNo>& d = ctx.tbl.dest_tbl;
    const size_t width = wide_clusters(ctx.dpb) ? 4 : 2;
    std::vector<uint8_t> words;
    words.reserve(std::min<size_t>(d.size(), 1u << 16) * width);
    uint32_t crc = 0;
    for (size_t k = 0; k < d.size(); ++k) {
        for (size_t b = 0; b < width; ++b) words.push_back(static_cast<uint8_t>(d[k] >> (8 * b)));
        if (words.size() >= (1u << 16) * width || k + 1 == d.size()) {
            crc = crc32c(words.data(), words.size(), crc);
            words.clear();
        }
    }
    return crc;
}

bool fat_checksum(RunContext& ctx, uint16_t sector_size, uint32_t first, uint32_t sectors, uint32_t& crc) {
    std::vector<uint8_t> buf(sector_size);
    crc = 0;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (abs_disk_io(ctx, OP_READ, static_cast<uint8_t>(ctx.opt.drive_no), first + s, 1, buf.data()) != 0)
            return false;
        crc = crc32c(buf.data(), buf.size(), crc);
    }
    return true;
}

void say_journal(RunContext& ctx, const std::string& text) { ctx.host.console.err("velk: " + text + "\n"); }

bool clear_mark(RunContext& ctx, const Journal& journal) {
    // As loaded, but for the root cluster a FAT32 write-back re-pointed.
    std::vector<uint8_t> boot;
    if (boot_as_left(ctx, journal.header().boot, boot) && write_boot_sector(ctx, boot)) return true;
    say_journal(ctx, std::string("cannot write the boot sector of drive ") +
                         static_cast<char>('A' + ctx.opt.drive_no) + ": to clear the mark of the run; the journal " +
                         journal.path() + " is kept, and the next start of velk on the drive finishes the run");
    return false;
}

std::vector<SectorRange> table_ranges(const DriveParams& d, const Fat32Drive& f) {
    std::vector<SectorRange> r{{d.Res_Sec, d.Sec_Fat}};
    if (d.Sta_Dat > d.Sta_Dir) r.push_back({d.Sta_Dir, static_cast<uint32_t>(d.Sta_Dat - d.Sta_Dir)});
    for (uint32_t copy = 1; copy < d.Fat_Num; ++copy)
        r.push_back({d.Res_Sec + copy * uint32_t{d.Sec_Fat}, d.Sec_Fat});
    // A FAT32 write-back re-points the root in the backup boot sector too;
    // the boot sector itself bears the mark and is proven on its own.
    if (f.is_fat32 && f.backup_boot_sector != 0 && f.backup_boot_sector < d.Res_Sec)
        r.push_back({f.backup_boot_sector, 1});
    return r;
}

bool watch_run(RunContext& ctx, const std::vector<SnapshotRead>& loaded, bool wide, TableWatch& watch) {
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    const WatchedDrive at{.drive = drive,
                          .sector_size = ctx.dpb.Sec_Len,
                          .first_data = ctx.dpb.Sta_Dat,
                          .cluster_sectors = ctx.dpb.Sec_Clu + 1u};
    WatchedSectors w = watched_sectors(loaded, table_ranges(ctx.dpb, ctx.fat32), at, ctx.tbl.dest_tbl,
                                       most_watched_sectors(wide), [&](uint32_t first, uint16_t count, uint8_t* buf) {
                                           return abs_disk_io(ctx, OP_READ, drive, first, count, buf);
                                       });
    // FAT copy 1 and the root directory are what every record vouches for.
    const std::vector<SectorRange> tables = table_ranges(ctx.dpb, ctx.fat32);
    const size_t kept = std::min<size_t>(tables.size(), 2);
    if (w.ranges.size() < kept || !std::equal(tables.begin(), tables.begin() + kept, w.ranges.begin())) return false;
    for (size_t k = 0; k < tables[0].count + (kept > 1 ? tables[1].count : 0); ++k)
        if (w.unknown[k]) return false;
    watch.follow(at, std::move(w));
    return true;
}

void render_tables_for(RunContext& ctx, Journal& journal) {
    journal.render_tables_with([&ctx](SectorCapture& rendered) {
        // Held back instead of sent, as a gathered checkpoint is; the shadow
        // takes what is rendered as held without learning it, and what the
        // directories' memo learns is forgotten again, so the write-back
        // that follows sends what it would have.
        const DirWriteMemo memo = ctx.dir_memo;
        SectorCapture* held = ctx.capture;
        ctx.capture = &rendered;
        ctx.shadow.render_over(&rendered);
        const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
        const bool whole = store_fat(ctx, drive, false) == 0 && write_all_dirs(ctx) == 0;
        ctx.shadow.render_over(nullptr);
        ctx.capture = held;
        ctx.dir_memo = memo;
        return whole;
    });
}

bool complete_journal(RunContext& ctx, Journal& journal) {
    if (!journal.log_complete()) {
        say_journal(ctx, "cannot write the journal " + journal.path() + ": " +
                             (journal.error().empty() ? std::string("unknown error") : journal.error()) +
                             "; everything else is on drive " + std::string(1, static_cast<char>('A' + ctx.opt.drive_no)) +
                             ":, and the next start of velk on it finishes the run from the journal");
        return false;
    }
    return clear_mark(ctx, journal);
}

bool NewRunJournal::begin(RunContext& ctx) {
    const char letter = static_cast<char>('A' + ctx.opt.drive_no);
    JournalHeader h;
    h.nonce = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    h.drive_no = static_cast<uint8_t>(ctx.opt.drive_no);
    h.sector_size = ctx.dpb.Sec_Len;
    h.boot.resize(ctx.dpb.Sec_Len);
    h.fat_first = ctx.dpb.Res_Sec;
    h.fat_sectors = ctx.dpb.Sec_Fat;
    h.snapshot = recorder_.take();
    if (abs_disk_io(ctx, OP_READ, h.drive_no, 0, 1, h.boot.data()) != 0 ||
        !fat_checksum(ctx, h.sector_size, h.fat_first, h.fat_sectors, h.fat_crc) ||
        !watch_run(ctx, h.snapshot, names_root_cluster(h.boot), watch_)) {
        say_journal(ctx, std::string("cannot read drive ") + letter +
                             ": to identify it in the journal; nothing was written");
        return false;
    }
    h.device_identity = ctx.host.drive.drive_identity(h.drive_no);
    h.plan_crc = plan_checksum(ctx);
    h.conv_paragraphs = conv_paragraphs_;
    h.opt = ctx.opt;
    h.pat = ctx.pat;
    h.zero_free = ctx.host_opt.zero_free;
    // A slot holds a batch that follows its paths or a region phase, the
    // larger of the two bounds (a region budget is never below 4).
    h.slot_size = journal_slot_size(std::max(run_batch_capacity(ctx, true), run_region_budget(ctx, true)),
                                    static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len,
                                    watch_room(watch_.sector_count(), watch_.range_count()),
                                    names_root_cluster(h.boot));
    std::string why;
    journal_ = Journal::create(store_, path_, std::move(h), why);
    return_freed_memory();
    if (!journal_) {
        say_journal(ctx, "cannot create the journal " + path_ + ": " + why + "; nothing was written to drive " +
                             letter + ": (--journal=PATH keeps it elsewhere, --no-journal runs without one)");
        return false;
    }
    journal_->count_into(ctx.host.stats);
    journal_->watch_tables(&watch_);
    render_tables_for(ctx, *journal_);
    // The index tells where the journal is before the volume says it is
    // mid-run, so that a marked volume moved away finds it.
    index_journal_begun(ctx, *journal_);
    // The volume says it is mid-run before anything else is written to it.
    if (!write_boot_sector(ctx, marked_boot(journal_->header().boot, journal_->header().nonce))) {
        say_journal(ctx, std::string("cannot write drive ") + letter + ": (its boot sector, which marks the run as "
                         "under way); nothing else was written, and the next start of velk on it puts the boot "
                         "sector back from the journal " + path_);
        return false;
    }
    in_place_ = std::make_unique<InPlaceWrites>(ctx);
    writes_ = std::make_unique<JournaledWrites>(*in_place_, *journal_);
    ctx.journaled_writes = writes_.get();
    return true;
}

std::string relocation_stop_text(const RunContext& ctx, const Journal& journal) {
    const std::string drive = std::string(1, static_cast<char>('A' + ctx.opt.drive_no)) + ":";
    // A journal kept elsewhere is found there again through the index, or
    // when asked for.
    const std::string again = ctx.host_opt.journal_path.empty() || ctx.host.journal_index
                                  ? std::string()
                                  : " given --journal=" + journal.path() + " again";
    switch (ctx.xfer.stop) {
    case RelocationStop::log_write:
        return "cannot write the journal " + journal.path() + ": " +
               (journal.error().empty() ? std::string("unknown error") : journal.error()) +
               "; the run stops here, and the next start of velk on drive " + drive + again + " finishes it";
    case RelocationStop::log_mismatch:
        return "the writes of drive " + drive + " being finished are not those the journal " + journal.path() +
               " holds; the run stops here, nothing more was written, and the journal is kept";
    case RelocationStop::internal_check:
    case RelocationStop::none:
        break;
    }
    return "the relocation on drive " + drive + " stopped at an internal check; nothing more was written, and the journal " +
           journal.path() + " is kept: the next start of velk on drive " + drive + again + " takes the run up from there";
}

void NewRunJournal::complete(RunContext& ctx) {
    if (!journal_) return;
    ctx.journaled_writes = nullptr;
    if (ctx.xfer.stop != RelocationStop::none) {
        say_journal(ctx, relocation_stop_text(ctx, *journal_));
        return;
    }
    // The last writes are durable before the mark is cleared, and the mark is
    // cleared before the journal that could redo them goes.
    disk_reset(ctx);
    if (!complete_journal(ctx, *journal_)) return;
    if (!journal_->remove()) {
        say_journal(ctx, "cannot remove the journal " + path_);
        return;
    }
    index_journal_removed(ctx, *journal_, false);
}

}  // namespace velk
