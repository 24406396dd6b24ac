// The host part of --help: how velk is pointed at a volume and set up on
// Linux. It follows the program's own usage text, which stays as it is.
#include "driver/driver.h"

namespace velk {

// Prints the Linux part of the help: the switches, the environment variables and the exit
// statuses. The lines sit in a fixed table, a loop joins them into one string, and that string
// goes to the console in a single call. Nothing is read from the run's options or from a volume,
// so the text is the same every time.
void print_host_help(RunContext& ctx) {
    // Nothing ties this text to the code it describes. The switch names are repeated in kKnown and
    // take_one, and the default of 640 and cap of 1024 in conventional_kb, so a change there must
    // be made here by hand.
    static constexpr const char* kLines[] = {
        "On Linux:",
        "  velk [switches] PATH     PATH (an image file or block device) is the current drive",
        "                           for this run; PATH@@OFFSET: the volume starts OFFSET bytes in",
        "  --drive=L:PATH           map drive letter L to an image file or block device",
        "  --report                 a read-only look: figures, fragmentation, what a run would",
        "                           move, and a cluster map",
        "  --json                   with --report: the report as JSON",
        "  --map=FILE.svg           with --report: the cluster map also as an SVG picture",
        "  --zero-free              after the run, clear every free cluster",
        "  --journal=PATH           keep the journal at PATH",
        "  --no-journal             rewrite in place without a journal (a kill or power",
        "                           failure mid-run then damages files)",
        "  --version                print the version line",
        "  --help                   this text",
        "Environment:",
        "  VELK_DRIVE_x=PATH        map drive letter x (--drive= and a PATH argument win)",
        "  VELK_CURRENT_DRIVE=L     the current drive (default C)",
        "  VELK=FILE or DIR/        the data file of a bare -r (default VELK.DAT)",
        "  VELK_CONV_KB=N           KB of conventional memory (default 640, at most 1024)",
        "  VELK_EMS_PAGES=N|none    free EMS pages (default 2048; none: no EMS manager)",
        "  VELK_XMS_KB=N|none       largest free XMS block in KB (default 65535; none: no driver)",
        "  VELK_DOS_VERSION=N       DOS major version reported (default 6)",
        "  VELK_FAIL_READ, VELK_FAIL_WRITE, VELK_FLAKY_READ, VELK_LOST_WRITE=a,b-c",
        "                           sectors whose reads or writes fail, that read back",
        "                           differently each time, or whose writes are lost",
        "  VELK_POWER_CUT=N[:SEED]  a simulated power cut at the N-th write or flush",
        "Exit status: 0 after a complete run, an aborted relocation, the usage text or",
        "--version; 255 after every failure.",
        "See velk(1).",
    };
    std::string text;
    for (const char* line : kLines) {
        // The prefix and the newline are added here, so a table entry carries neither: "See
        // velk(1)." goes out as "velk: See velk(1)." and a line end.
        text += "velk: ";
        text += line;
        text += '\n';
    }
    ctx.host.console.out(text);
}

}  // namespace velk
