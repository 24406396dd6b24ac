// The velk command: the host platform around one run.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "dos_standins/conventional_memory.h"
#include "platform/exit_status.h"
#include "platform/status.h"
#include "dos_standins/host_dos.h"
#include "dos_standins/host_extended_memory.h"
#include "host_linux/free_memory.h"
#include "host_linux/host_journal_index.h"
#include "host_linux/host_journal_store.h"
#include "host_linux/host_platform.h"
#include "rehearsal/io_stats.h"
#include "rehearsal/io_trace.h"
#include "host_linux/journal_location.h"
#include "rehearsal/power_cut.h"
#include "rehearsal/power_cut_journal.h"
#include "host_linux/terminal.h"

namespace {

// VELK_CONV_KB: KB of conventional memory, 640 when unset or not a whole
// number above 0, capped at 1024.
uint32_t conventional_kb(velk::Environment& env) {
    std::optional<std::string> value = env.get("VELK_CONV_KB");
    if (!value || value->empty()) return 640;
    char* end = nullptr;
    unsigned long kb = std::strtoul(value->c_str(), &end, 10);
    // strtoul stops at the first character it cannot use, so "512k" leaves end on the k and gives
    // 640. It also accepts a minus sign and wraps, so without the sign test "-1" would become a
    // huge number and be capped to 1024.
    if (*end != '\0' || kb == 0 || (*value)[0] == '-') return 640;
    // A number too large for unsigned long comes back as ULONG_MAX and so meets the cap too.
    return kb > 1024 ? 1024 : static_cast<uint32_t>(kb);
}

}  // namespace

// The platform's parts are locals, destroyed in reverse order after velk_main returns, so a part
// must be declared after those it points to.
int main(int argc, char** argv) {
    velk::map_large_blocks_apart();
    velk::HostConsole console;
    velk::HostKeyboard keyboard;
    velk::HostClock clock;
    velk::HostEnvironment env;
    // First in, last out: the counters reach their file on every way out.
    velk::IoStatsFile io_stats(env.get("VELK_IO_STATS").value_or(""));
    std::unique_ptr<velk::IoTrace> io_trace;
    if (auto path = env.get("VELK_IO_TRACE"); path && !path->empty()) io_trace = velk::IoTrace::open(*path);
    // A memory or power-cut setting that is not understood stops the run
    // before anything else, rather than running other than the user asked.
    // The power cut outlives everything that holds writes for it.
    velk::Status ems_set, xms_set, cut_set;
    std::unique_ptr<velk::EmsManager> ems = velk::make_host_ems(env, ems_set);
    std::unique_ptr<velk::XmsDriver> xms = velk::make_host_xms(env, xms_set);
    std::unique_ptr<velk::PowerCut> power_cut = velk::make_host_power_cut(env, cut_set);
    // All three settings have been parsed by now, but only the first bad one is reported, in the
    // order EMS, XMS, power cut.
    for (const velk::Status* set : {&ems_set, &xms_set, &cut_set}) {
        if (!set->ok()) {
            console.err("velk: " + set->text() + "\n");
            return velk::EXIT_STATUS_FAILED;
        }
    }
    velk::HostDos dos(env, power_cut.get());
    dos.count_into(io_stats.active());
    dos.trace_into(io_trace.get());
    // The allocator counts in 16-byte paragraphs: 640 KB gives 40960, and the cap of 1024 KB gives
    // 65536, so the product stays well inside 32 bits.
    velk::ParagraphAllocator conv(conventional_kb(env) * 1024 / 16);
    velk::HostFileSystem files;
    velk::HostSignals signals;
    std::string no_state_dir, state_base;
    const std::string state_dir = velk::journal_state_directory(env, no_state_dir, &state_base);
    velk::HostJournalStore host_journals(state_dir, state_base);
    std::optional<velk::HostJournalIndexFile> journal_index;
    if (!state_dir.empty()) journal_index.emplace(state_dir, state_base);
    std::unique_ptr<velk::TracedJournalStore> traced_journals;
    if (io_trace) traced_journals = std::make_unique<velk::TracedJournalStore>(host_journals, *io_trace);
    // The cast gives both arms the common base type, so this binds to the chosen store itself and
    // makes no copy.
    velk::JournalStore& journal_medium =
        traced_journals ? static_cast<velk::JournalStore&>(*traced_journals) : host_journals;
    std::unique_ptr<velk::PowerCutJournalStore> cut_journals;
    // The layers nest: power cut around trace around host store, with either wrapper left out when
    // its setting is absent.
    if (power_cut) cut_journals = std::make_unique<velk::PowerCutJournalStore>(journal_medium, *power_cut);
    velk::HostTerminal terminal(env);
    velk::Platform platform{console, keyboard, clock, env,       dos,       dos,
                            conv,    files,    signals, ems.get(), xms.get(), &terminal};
    // The run gets the outermost layer; handing it an inner one would bypass the power cut.
    platform.journals = cut_journals ? static_cast<velk::JournalStore*>(cut_journals.get()) : &journal_medium;
    // Null when there is no state directory.
    platform.journal_index = journal_index ? &*journal_index : nullptr;
    platform.stats = io_stats.active();
    platform.meter = io_stats.meter();

    std::vector<std::string> args(argv, argv + argc);
    return velk::velk_main(platform, args);
}
