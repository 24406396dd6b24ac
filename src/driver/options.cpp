// Option settings: start values, the walk over the DOS command line, and the
// one-switch parser shared with the data file.
#include <cstdint>

#include "driver/driver.h"
#include "platform/dos.h"
#include "platform/host_drive.h"

namespace velk {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The C library's decimal conversion to a 32-bit integer: leading blanks and
// a sign allowed, stops at the first non-digit, no digits gives 0. The sum
// wraps modulo 2^32 on purpose (no overflow trap, as the 16-bit C runtime
// behaved); callers keep only the low 16 bits.
uint16_t low16_number(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<uint16_t>(value);
}

// The first parameter error that can be explained is.
void note_not_a_volume(RunContext& ctx, const std::string& word) {
    const std::string why = ctx.host.files.why_not_volume(word);
    if (!why.empty() && ctx.refusal_note.empty()) ctx.refusal_note = word + ": " + why;
}

}  // namespace

void set_defaults(RunContext& ctx) {
    Options& o = ctx.opt;
    ctx.tbl.next_pos = 2;
    ctx.tbl.owner_present = 0;
    o.opt_auto = o.opt_entry = o.opt_fix = o.opt_pre = o.opt_info = 0;
    o.opt_demo = o.opt_verify = o.opt_safety = o.opt_ems = o.opt_xms = 0;
    o.opt_dump = o.opt_high_speed = 0;
    o.error_bits = 0;
    o.safety_step = 0;
    // The lists hold exactly `count` records.
    ctx.pat.fix_count = ctx.pat.pre_count = 0;
    ctx.pat.fix_list.clear();
    ctx.pat.pre_list.clear();
    // ems_pages, xms_kbytes and opt_data_file keep their program-start values.
}

void parse_option(RunContext& ctx, const char* text) {
    Options& o = ctx.opt;
    switch (upper(text[0])) {
    case 'A': o.opt_auto = 1; break;
    case 'D': o.opt_demo = 1; break;
    case 'E': o.opt_entry = 1; break;
    case 'H': o.opt_high_speed = 1; break;
    case 'I': o.opt_info = 1; break;
    case 'V': o.opt_verify = 1; break;
    case 'S':
        o.opt_safety = 1;
        if (text[1] != '\0') o.safety_step = static_cast<int16_t>(low16_number(text + 1));
        break;
    case 'X':
        if (upper(text[1]) == 'T') {
            if (o.opt_ems) { o.error_bits |= ERR_PARAM; break; }
            o.opt_xms = 1;
            if (text[2] != '\0') o.xms_kbytes = low16_number(text + 2);
        } else {
            // -xp, and -x followed by anything else (or nothing), ask for EMS.
            if (o.opt_xms) { o.error_bits |= ERR_PARAM; break; }
            o.opt_ems = 1;
            const char* number = upper(text[1]) == 'P' ? text + 2 : text + 1;
            if (*number != '\0') {
                int16_t pages = static_cast<int16_t>(low16_number(number));
                o.ems_pages = pages > 63 ? int16_t{63} : pages;
            }
        }
        break;
    default:
        o.error_bits |= ERR_PARAM;
        break;
    }
}

// A word that names an existing image file or block device (PATH or
// PATH@@OFFSET) stands for the current drive's volume in this run. Anything
// else parses as the DOS command line always did: a switch, a drive, or a
// parameter error. An absolute path begins with the switch character '/', so
// such a word is first asked whether it names a volume; no switch of the
// program ("/a", "/s5", "/B/tmp") is the name of one.
void parse_command_line(RunContext& ctx, const std::vector<std::string>& args) {
    Options& o = ctx.opt;
    bool letter_given = false;
    std::vector<std::string> paths;
    for (size_t i = 1; i < args.size(); ++i) {
        const char* arg = args[i].c_str();
        const bool drive_word = ((arg[0] >= 'A' && arg[0] <= 'Z') || (arg[0] >= 'a' && arg[0] <= 'z')) &&
                                arg[1] == ':';
        if (!drive_word && arg[0] != '-' && ctx.host.files.names_volume(args[i])) {
            paths.push_back(args[i]);
        } else if (arg[0] == '-' || arg[0] == '/') {
            const uint16_t faults_before = o.error_bits;
            const char* value = arg[1] != '\0' ? arg + 2 : arg + 1;
            switch (upper(arg[1])) {
            case '?':
                print_usage(ctx);
                // Ends the run with status 0; later arguments are not looked at.
                o.usage_shown = true;
                return;
            case 'F':
                if (add_fix_pattern(ctx, value) != 0) o.error_bits |= ERR_PATTERN;
                o.opt_fix = 1;
                break;
            case 'P':
                if (add_pre_pattern(ctx, value) != 0) o.error_bits |= ERR_PATTERN;
                o.opt_pre = 1;
                break;
            case 'R':
                o.opt_data_file = 1;
                read_data_file(ctx, value);
                break;
            case 'B':
                o.opt_dump = 1;
                if (*value == '\0')
                    o.error_bits |= ERR_PARAM;
                else
                    o.dump_dir = value;
                break;
            default:
                parse_option(ctx, arg + 1);
                break;
            }
            // "/no/such.img" parses as the switch "/n"; once it proves a
            // parameter error, the user learns what the path is not.
            if (arg[0] == '/' && !(faults_before & ERR_PARAM) && (o.error_bits & ERR_PARAM))
                note_not_a_volume(ctx, args[i]);
        } else if (drive_word) {
            o.drive_no = static_cast<uint16_t>(upper(arg[0]) - 'A');
            letter_given = true;
        } else {
            o.error_bits |= ERR_PARAM;
            note_not_a_volume(ctx, args[i]);
        }
    }
    if (paths.empty()) return;
    // A drive letter and a path, or two paths, leave open which volume is
    // meant: refused rather than guessed.
    if (paths.size() > 1 || letter_given) {
        o.error_bits |= ERR_PARAM;
        return;
    }
    // The path wins over --drive= and VELK_DRIVE_ for the current drive.
    const char letter = static_cast<char>('A' + o.drive_no);
    ctx.host_opt.drives[letter] = paths.front();
    ctx.host.drive.map_drive(letter, paths.front());
}

void print_usage(RunContext& ctx) {
    static constexpr const char* kLines[] = {
        "================================================",
        " Usage : velk [drive] [options] ",
        "-----------------<options>----------------------",
        "  -a      : Auto  ",
        "  -h      : High speed",
        "  -v      : Verify",
        "  -s[n]   : Safety mode",
        "  -f..    : Fix file",
        "  -p..    : Preceding file",
        "  -e      : Entry",
        "  -i      : Infomation",
        "  -d      : Demo mode",
        "  -xp[n]  : Use EMS memory",
        "  -xt[n]  : Use EMB(XMS) memory",
        "  -r..    : Read data file (default 'VELK.DAT')",
        "  -?      : Help  ",
        "================================================",
    };
    std::string text;
    for (const char* line : kLines) {
        text += line;
        text += '\n';
    }
    ctx.host.console.out(text);
}

}  // namespace velk
