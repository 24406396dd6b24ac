// The data file: switches and patterns, read with -r.
#include <memory>

#include "driver/driver.h"

namespace velk {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ends_with_separator(const std::string& s) {
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// The names to try, in order. The host's files are case-sensitive, so the
// default name is tried as VELK.DAT and then as velk.dat.
std::vector<std::string> candidate_names(RunContext& ctx, const std::string& text) {
    if (!text.empty() && text[0] != ' ' && text[0] != '\t') return {text};
    // No fixed buffer: a value of any length is used whole. A variable that is
    // set but empty counts as not set.
    std::optional<std::string> value = ctx.host.env.get("VELK");
    if (!value || value->empty()) return {"VELK.DAT", "velk.dat"};
    if (ends_with_separator(*value)) {
        // A directory: either separator names one; the one appended is "/".
        std::string dir = value->substr(0, value->size() - 1) + "/";
        return {dir + "VELK.DAT", dir + "velk.dat"};
    }
    return {*value};
}

// Where a switch ends: the next blank, tab, CR, LF, ";" or the line's end.
size_t switch_end(const std::string& line, size_t from) {
    while (from < line.size() && !is_blank(line[from]) && line[from] != ';') ++from;
    return from;
}

size_t word_end(const std::string& line, size_t from) {
    while (from < line.size() && !is_blank(line[from])) ++from;
    return from;
}

}  // namespace

void read_data_file(RunContext& ctx, const std::string& name) {
    std::unique_ptr<TextReader> file;
    for (const std::string& candidate : candidate_names(ctx, name)) {
        file = ctx.host.files.open_text(candidate);
        if (file) break;
    }
    if (!file) {
        ctx.opt.error_bits |= ERR_DATAFILE;
        return;
    }

    enum class List { none, fix, pre } current = List::none;
    std::string line;
    bool ended_by_eof = false;
    // Pieces of at most 79 characters, each taken as a line; the piece that
    // reaches the end of the file (a last line without a line break) is not
    // processed.
    while (file->read_piece(line, 79, ended_by_eof) && !ended_by_eof) {
        // The line is a C text: a zero byte ends it.
        if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
        size_t i = 0;
        while (i < line.size() && line[i] != ';') {
            char c = line[i];
            if (is_blank(c)) {
                ++i;
            } else if (c == '/' || c == '-') {
                char letter = i + 1 < line.size() ? line[i + 1] : '\0';
                if (letter == 'F' || letter == 'f') {
                    ctx.opt.opt_fix = 1;
                    current = List::fix;
                    i += 2;  // text joined to the letter is the list's first word
                } else if (letter == 'P' || letter == 'p') {
                    ctx.opt.opt_pre = 1;
                    current = List::pre;
                    i += 2;
                } else {
                    // The switch alone, cut where it ends: otherwise "-s" or "-xp"
                    // at a line end would read the line break or the next word as
                    // their number (0) instead of keeping the setting.
                    size_t end = switch_end(line, i + 1);
                    parse_option(ctx, line.substr(i + 1, end - (i + 1)).c_str());
                    i = end;
                }
            } else {
                size_t end = word_end(line, i);
                std::string word = line.substr(i, end - i);
                // A full list or no memory: the word is dropped, reading goes on.
                if (current == List::fix)
                    (void)add_fix_pattern(ctx, word);
                else if (current == List::pre)
                    (void)add_pre_pattern(ctx, word);
                i = end;
            }
        }
    }
}

}  // namespace velk
