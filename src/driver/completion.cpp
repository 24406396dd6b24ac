// The last range of a run: analysis, confirmation, relocation, write-back
// and the timing report.
#include <cctype>
#include <string>

#include "disk/disk.h"
#include "driver/driver.h"
#include "run_journal.h"
#include "host_image/zero_free.h"
#include "memory/memory.h"
#include "plan/plan.h"
#include "text/format.h"
#include "relocate/relocate.h"
#include "relocate/write_group.h"

namespace velk {

namespace {

void print_time(RunContext& ctx, const char* label, int64_t seconds) {
    const long t = static_cast<long>(static_cast<int32_t>(seconds));
    ctx.host.console.out(strfmt("%s%3ld:%02ld:%02ld \n", label, t / 3600, (t / 60) % 60, t % 60));
}

}  // namespace

namespace {

// Said before the user is asked, since the write-back cannot be undone.
void note_dropped_entries(RunContext& ctx) {
    if (ctx.deleted_entries == 0) return;
    ctx.host.console.err(strfmt("velk: the directories hold %u deleted entries; writing the directories back "
                                "drops them, so undelete tools find nothing of them afterwards\n",
                                ctx.deleted_entries));
}

}  // namespace

// End of input counts as "n": a prompt nobody can answer must not spin.
bool confirm_start(RunContext& ctx) {
    Keyboard& kb = ctx.host.keyboard;
    for (;;) {
        kb.drop_typeahead();
        ctx.host.console.err("\aStart O.K.  y/n ? ");
        const int key = kb.read_key();
        if (key < 0) {
            ctx.host.console.err("\n");
            return false;
        }
        const char c = static_cast<char>(key & 0xFF);
        ctx.host.console.err(std::string(1, c) + "\n");
        if (c == 'n' || c == 'N') return false;
        if (c == 'y' || c == 'Y') return true;
    }
}

namespace {

// The moved data reaches stable storage before the FAT that names it.
void write_back(RunContext& ctx) {
    ctx.host.console.out("\nWrite (new)FAT & Directories to DISK.\n");
    disk_reset(ctx);
    const auto drive = static_cast<uint8_t>(ctx.opt.drive_no);
    // Nothing is written after it but free space: its requests are joined
    // into long ones, the FAT flushed before the directories as always, and
    // the drive shadow is asked but taught nothing.
    ctx.shadow.stop_learning();
    if (store_fat(ctx, drive, true, TableRequests::joined) != 0) {
        ctx.final_write_failed = true;
        ctx.host.console.err("Error : Can't write the new FAT to DISK.\n");
    }
    if (write_all_dirs(ctx, TableRequests::joined) != 0) {
        ctx.final_write_failed = true;
        ctx.host.console.err("Error : Can't write all Directories to DISK.\n");
    }
}

// Why the relocation stopped short, when no journal tells it.
std::string stop_reason_text(RelocationStop stop) {
    switch (stop) {
    case RelocationStop::log_write:
        return "its write log could not be written";
    case RelocationStop::log_mismatch:
        return "a group being finished is not the one its log holds";
    case RelocationStop::internal_check:
    case RelocationStop::none:
        break;
    }
    return "an internal check failed";
}

// The relocation stopped short: nothing more is written now. A journal says
// why and keeps what it holds for the next start; without one, the reason is
// said here.
int stopped_short(RunContext& ctx, bool journaled) {
    if (journaled) {
        ctx.run_journal->complete(ctx);
    } else {
        const std::string drive = std::string(1, static_cast<char>('A' + ctx.opt.drive_no)) + ":";
        ctx.host.console.err("velk: the relocation on drive " + drive + " stopped (" +
                             stop_reason_text(ctx.xfer.stop) +
                             "); nothing more was written, and its FAT and directories were not written back "
                             "(check it with fsck.fat -n before anything else)\n");
    }
    release_extended_store(ctx);
    return -1;
}

}  // namespace

int analyze_relocate_complete(RunContext& ctx) {
    Console& con = ctx.host.console;
    Clock& clock = ctx.host.clock;

    const BootCheck boot = keep_boot_files(ctx);
    if (boot.refused) return failure_exit(ctx);

    reset_tables(ctx);
    con.err(std::string(14, ' ') + std::string(ctx.tbl.bar_width, '_') + "\rAnalyzing ... ");

    const int64_t a0 = clock.now_seconds();
    const int planned = ctx.opt.opt_high_speed ? high_speed_plan(ctx) : check_and_plan(ctx);
    const int64_t analyze_time = clock.now_seconds() - a0;

    if (planned == -1) con.err("Error : Check FAT & Directory.\n");
    if (ctx.opt.opt_info) info_listing(ctx);
    if (planned == -1) {
        con.err("Program abort.\n");
        ctx.refusal_note = bad_fat_id_note(ctx);
        return failure_exit(ctx);
    }

    if (boot.unknown_code) warn_about_system_files(ctx);
    if (!ctx.opt.opt_auto && !ctx.opt.opt_demo) note_dropped_entries(ctx);
    if (!ctx.opt.opt_auto && !confirm_start(ctx)) {
        con.err("Program abort.\n");
        return failure_exit(ctx);
    }

    // From here a stop request is answered by the move rather than ending
    // the process, so none can leave the journal below without its run.
    ctx.host.signals.hold_stop_requests();
    // The journal comes into being right before the first write; a demo run
    // never writes, so it keeps none.
    const bool journaled = !ctx.opt.opt_demo && ctx.run_journal;
    if (journaled && !ctx.run_journal->begin(ctx)) {
        release_extended_store(ctx);
        return -1;
    }

    const int64_t r0 = clock.now_seconds();
    relocate_all(ctx);
    const int64_t execute_time = clock.now_seconds() - r0;
    if (ctx.xfer.stop != RelocationStop::none) return stopped_short(ctx, journaled);

    if (ctx.opt.opt_info) info_listing(ctx);
    if (!ctx.opt.opt_demo) {
        const WriteGroup final_group{.key = {ctx.xfer.steps_done, PHASE_FINAL},
                                     .paths = ctx.xfer.paths_followed,
                                     .aborted = ctx.xfer.aborted};
        if (ctx.journaled_writes && !ctx.journaled_writes->begin(final_group)) {
            ctx.xfer.stop = RelocationStop::log_write;
            return stopped_short(ctx, journaled);
        }
        write_back(ctx);
        if (ctx.host_opt.zero_free) clear_free_space(ctx);
        if (ctx.journaled_writes) ctx.journaled_writes->commit();
        // Also after a failed final write: a finish could only try the same
        // writes again, at every start.
        if (journaled) ctx.run_journal->complete(ctx);
    }
    release_extended_store(ctx);
    con.err("Complete.\n");
    if (ctx.opt.opt_dump) dump_files(ctx);
    print_time(ctx, "Analyze time : ", analyze_time);
    print_time(ctx, "Execute time : ", execute_time);
    // A failed final write was reported where it happened; the run still did
    // everything else, but it must not end as a success.
    return ctx.final_write_failed || ctx.zero_free_failed ? -1 : 0;
}

}  // namespace velk
