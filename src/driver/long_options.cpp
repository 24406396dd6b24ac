// Long options of the host (--name). They are taken off the argument vector
// before the DOS switches are parsed; "-" is no switch letter, so the two
// kinds never collide.
#include "driver/driver.h"
#include "platform/dos.h"

namespace velk {

namespace {

bool take_one(RunContext& ctx, const std::string& arg) {
    HostOptions& h = ctx.host_opt;
    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos
                                                                                : arg.find('=') - 2);
    const bool has_value = arg.find('=') != std::string::npos;
    const std::string value = has_value ? arg.substr(arg.find('=') + 1) : std::string();

    if (name == "help" && !has_value) { h.help = true; return true; }
    if (name == "version" && !has_value) { h.version = true; return true; }
    if (name == "report" && !has_value) { h.report = true; return true; }
    if (name == "zero-free" && !has_value) { h.zero_free = true; return true; }
    if (name == "no-journal" && !has_value) { h.no_journal = true; return true; }
    if (name == "journal" && has_value && !value.empty()) { h.journal_path = value; return true; }
    if (name == "json" && !has_value) { h.json = true; return true; }
    if (name == "map" && has_value && !value.empty()) { h.map_svg = value; return true; }
    if (name == "drive" && has_value) {
        // L:PATH with a non-empty path; the letter in either case.
        if (value.size() < 3 || value[1] != ':') return false;
        char letter = value[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return false;
        std::string path = value.substr(2);
        h.drives[letter] = path;  // a later --drive for the same letter wins
        ctx.host.dos.map_drive(letter, path);
        return true;
    }
    return false;
}

}  // namespace

bool take_long_options(RunContext& ctx, std::vector<std::string>& args) {
    bool all_known = true;
    std::vector<std::string> rest;
    rest.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // args[0] is the program's name, never an option.
        if (i > 0 && args[i].rfind("--", 0) == 0) {
            if (!take_one(ctx, args[i])) all_known = false;
        } else {
            rest.push_back(std::move(args[i]));
        }
    }
    args = std::move(rest);
    return all_known;
}

}  // namespace velk
