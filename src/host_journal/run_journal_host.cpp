#include "host_journal/run_journal_host.h"

#include <algorithm>
#include <random>

#include "disk/disk.h"
#include "host_journal/crc32c.h"
#include "relocate/transfer_batch.h"

namespace velk {

uint32_t plan_checksum(const RunContext& ctx) {
    const std::vector<uint16_t>& d = ctx.tbl.dest_tbl;
    return crc32c(d.data(), d.size() * sizeof(uint16_t));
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
        !fat_checksum(ctx, h.sector_size, h.fat_first, h.fat_sectors, h.fat_crc)) {
        say_journal(ctx, std::string("cannot read drive ") + letter +
                             ": to identify it in the journal; nothing was written");
        return false;
    }
    h.plan_crc = plan_checksum(ctx);
    h.conv_paragraphs = conv_paragraphs_;
    h.opt = ctx.opt;
    h.pat = ctx.pat;
    h.zero_free = ctx.host_opt.zero_free;
    // A slot holds a batch that follows its paths or a region phase, the
    // larger of the two bounds (a region budget is never below 4).
    h.slot_size = journal_slot_size(std::max(run_batch_capacity(ctx, true), run_region_budget(ctx, true)),
                                    static_cast<uint32_t>(ctx.dpb.Sec_Clu + 1u) * ctx.dpb.Sec_Len);
    std::string why;
    journal_ = Journal::create(store_, path_, std::move(h), why);
    if (!journal_) {
        say_journal(ctx, "cannot create the journal " + path_ + ": " + why + "; nothing was written to drive " +
                             letter + ": (--journal=PATH keeps it elsewhere, --no-journal runs without one)");
        return false;
    }
    journal_->count_into(ctx.host.stats);
    ctx.write_log = journal_.get();
    return true;
}

void NewRunJournal::complete(RunContext& ctx) {
    if (!journal_) return;
    ctx.write_log = nullptr;
    if (ctx.xfer.log_failed) {
        say_journal(ctx, "cannot write the journal " + path_ + ": " + journal_->error() +
                             "; the run stops here, and the next start of velk on drive " +
                             static_cast<char>('A' + ctx.opt.drive_no) + ": finishes it");
        return;
    }
    // The last writes are durable before the journal that could redo them goes.
    disk_reset(ctx);
    if (!journal_->remove()) say_journal(ctx, "cannot remove the journal " + path_);
}

}  // namespace velk
