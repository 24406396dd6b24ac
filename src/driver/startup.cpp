// The start-up range of a run: screen, banner, options, the parse result,
// the option conflict, the echo of the settings and the pattern listing.
#include "driver/driver.h"
#include "platform/dos.h"
#include "platform/host_drive.h"
#include "host_linux/terminal.h"

namespace velk {

namespace {

// The banner text after the version is ours to choose.
constexpr const char* kBanner = "VELK.EXE ver.2.11  FAT12/FAT16 disk optimiser\n";

void list_patterns(RunContext& ctx, const char* heading, const std::vector<std::string>& list) {
    std::string text = heading;
    text += '\n';
    for (const std::string& record : list) {
        text += pattern_display(record);
        text += '\n';
    }
    ctx.host.console.out(text);
}

// The screen clear belongs to a terminal; a pipe or a log gets none.
bool screen_control_wanted(RunContext& ctx) {
    if (ctx.host.terminal) return ctx.host.terminal->stderr_wants_control();
    return HostTerminal(ctx.host.env).stderr_wants_control();
}

}  // namespace

int run_startup(RunContext& ctx, std::vector<std::string> args) {
    Console& con = ctx.host.console;
    Options& o = ctx.opt;
    ctx.tuning = read_run_tuning(ctx.host.env);

    // Long options first: --version answers with the banner line alone, with
    // no screen clear in front of it.
    const bool long_ok = take_long_options(ctx, args);
    if (ctx.host_opt.version) {
        con.out(kBanner);
        return 1;
    }

    // 1. Screen and banner.
    if (screen_control_wanted(ctx)) con.err("\x1b[2J\x1b[;H");
    con.out(kBanner);

    // 2. Options.
    set_defaults(ctx);
    o.drive_no = ctx.host.dos.current_drive();
    if (!long_ok) o.error_bits |= ERR_PARAM;
    if (ctx.host_opt.help) {
        // --help is -? placed before every switch: usage, then status 0.
        print_usage(ctx);
        o.usage_shown = true;
        return 1;
    }
    parse_command_line(ctx, args);
    if (o.usage_shown) return 1;

    // 3. Parse result.
    if (o.error_bits != 0) {
        if (o.error_bits & ERR_PARAM) con.err("Error : Parameter error.\n");
        if (o.error_bits & ERR_PATTERN) con.err("Error : Out of memory. \n");
        if (o.error_bits & ERR_DATAFILE) con.err("Error : Can't open DATA file.\n");
        return -1;
    }

    // 4. Conflict.
    if (o.opt_high_speed && (o.opt_fix || o.opt_pre || o.opt_entry)) {
        con.err("Error : Irregal options.\n");
        return -1;
    }

    // 5. Echo.
    std::string echo = "Drive : ";
    echo += static_cast<char>('A' + o.drive_no);
    echo += "\nOptions : ";
    const struct { uint16_t flag; const char* text; } kFlags[] = {
        {o.opt_auto, "a "},    {o.opt_demo, "d "},   {o.opt_entry, "e "},
        {o.opt_fix, "f "},     {o.opt_high_speed, "h "}, {o.opt_info, "i "},
        {o.opt_pre, "p "},     {o.opt_data_file, "r "}, {o.opt_safety, "s "},
        {o.opt_verify, "v "},  {o.opt_ems, "xp "},   {o.opt_xms, "xt "},
    };
    for (const auto& f : kFlags)
        if (f.flag) echo += f.text;
    echo += '\n';
    con.out(echo);

    // 6. Pattern listing.
    if (o.opt_info) {
        if (o.opt_fix) list_patterns(ctx, "-f", ctx.pat.fix_list);
        if (o.opt_pre) list_patterns(ctx, "-p", ctx.pat.pre_list);
    }

    // A run that never writes opens its drive read-only and unlocked; the
    // settings are final from here on.
    const HostOptions& h = ctx.host_opt;
    ctx.read_only = o.opt_demo || h.report || !h.map_svg.empty() || h.json;
    ctx.host.drive.set_read_only(ctx.read_only);
    return 0;
}

}  // namespace velk
