// Long options of the host (--name). They are taken off the argument vector
// before the DOS switches are parsed; "-" is no switch letter, so the two
// kinds never collide.
#include <algorithm>

#include "driver/driver.h"
#include "platform/host_drive.h"

namespace velk {

namespace {

// The long options as --help lists them.
constexpr const char* kKnown[] = {"help",   "version", "report", "zero-free", "no-journal",
                                  "journal=PATH", "json", "map=FILE.svg", "drive=L:PATH"};

// Edit distance with a swap of two neighbours as one edit, so a slip of the
// fingers (--reprot) counts 1.
size_t edits(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// What the user meant by an option velk does not know, when one known
// option is close: "--reprot: no such option; did you mean --report?". A
// known name with a value where none belongs (or none where one does) is
// named with its form. Empty when nothing is close.
std::string unknown_option_note(const std::string& arg) {
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name.size() > 64) return {};
    std::string best;
    size_t best_edits = 3;  // at most 2 edits, and fewer than half the name
    for (const char* known : kKnown) {
        const std::string form = known;
        const std::string known_name = form.substr(0, form.find('='));
        if (known_name == name) return arg + ": the option is written --" + form;
        const size_t e = edits(name, known_name);
        if (e < best_edits && e * 2 < known_name.size()) {
            best_edits = e;
            best = form;
        }
    }
    if (best.empty()) return {};
    return arg + ": no such option; did you mean --" + best + "?";
}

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
        ctx.host.drive.map_drive(letter, path);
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
            if (!take_one(ctx, args[i])) {
                all_known = false;
                if (ctx.refusal_note.empty()) ctx.refusal_note = unknown_option_note(args[i]);
            }
        } else {
            rest.push_back(std::move(args[i]));
        }
    }
    args = std::move(rest);
    return all_known;
}

}  // namespace velk
