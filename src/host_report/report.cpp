/*
 * Loads the drive into a second, quiet context, surveys it, plans it once per mode and prints the
 * outcome as text or JSON. run_report drives the whole: the load fills the tables, survey_volume
 * reads them, and plan_in_memory then resets and refills the planning tables for the normal and
 * the high-speed mode in turn. Both plans share that context and one capturing console, so each
 * has to clear what the one before left. The text form adds a cluster map for the terminal, and an
 * SVG map is written last if a path was given.
 */
#include "host_report/report.h"

#include <algorithm>
#include <memory>

#include "host_report/capturing_console.h"
#include "host_report/cluster_map.h"
#include "host_report/svg_map.h"
#include "host_report/volume_survey.h"
#include "memory/memory.h"
#include "nested_run.h"
#include "plan/plan.h"
#include "text/format.h"
#include "host_linux/terminal.h"

namespace velk {

namespace {

// Strips line ends and spaces at both ends only; line breaks inside a message of several lines
// stay.
std::string trim_lines(std::string s) {
    auto blank = [](char c) { return c == '\n' || c == '\r' || c == ' '; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    return s.substr(b);
}

std::string percent(uint32_t part, uint32_t whole) { return strfmt("%.1f %%", percent_of(part, whole)); }

// A path given in the options wins over the environment, where drive C is looked up as
// VELK_DRIVE_C. Empty when neither knows the drive, which callers take as not known.
std::string drive_path(RunContext& ctx, char letter) {
    auto it = ctx.host_opt.drives.find(letter);
    if (it != ctx.host_opt.drives.end()) return it->second;
    return ctx.host.env.get(std::string("VELK_DRIVE_") + letter).value_or("");
}

// Has three outcomes: refused with a known remedy, refused without one, where the advice falls
// back to a disk checker, and planned. The order matters, as the second test relies on the first
// having taken the refusals with a way_out.
std::string plan_line(const char* mode, const PlanOutcome& p) {
    if (!p.planned && !p.way_out.empty())
        return strfmt("  %-18s refused: %s\n", mode, p.message.c_str()) +
               strfmt("  %-18s %s\n", "", p.way_out.c_str());
    if (!p.planned)
        return strfmt("  %-18s refused: %s\n", mode, p.message.c_str()) +
               strfmt("  %-18s the FAT and the directories do not agree: run a disk checker first "
                      "(fsck.fat -n shows what is wrong)\n",
                      "");
    return strfmt("  %-18s move %u of %u clusters in use (%s), %u stay\n", mode, p.moved, p.used,
                  percent(p.moved, p.used).c_str(), p.stay);
}

// Puts the sections together from finished figures and computes only the percentages. The 18-wide
// label column is shared with plan_line, so a change of width has to be made in both.
std::string report_text(const VolumeSurvey& s, const PlanOutcome& normal, const PlanOutcome& fast,
                        bool high_speed_run, char letter) {
    std::string o;
    o += strfmt("Report of drive %c:", letter);
    o += s.label.empty() ? std::string(" (no volume label)\n") : " (" + s.label + ")\n";
    o += "\nVolume\n";
    o += strfmt("  %-18s %s\n", "FAT kind", s.fat_kind());
    o += strfmt("  %-18s %u bytes\n", "cluster size", s.cluster_bytes);
    o += strfmt("  %-18s %u in all, %u used, %u free, %u bad\n", "clusters", s.clusters, s.used, s.free, s.bad);

    o += "\nFiles and directories\n";
    o += strfmt("  %-18s %u, %u fragmented\n", "files", s.files, s.frag_files);
    o += strfmt("  %-18s %u, %u fragmented\n", "directories", s.dirs, s.frag_dirs);
    o += strfmt("  %-18s %u in all\n", "extents", s.extents);
    // Left out when zero, unlike the JSON form, which gives the count each time.
    if (s.lost > 0) o += strfmt("  %-18s %u (in use, reached from no entry)\n", "lost clusters", s.lost);

    const std::vector<const ChainFacts*> worst = most_fragmented_files(s, MOST_FRAGMENTED_SHOWN);
    if (worst.empty()) {
        o += strfmt("  %-18s none\n", "most fragmented");
    } else {
        o += "  most fragmented files (extents, path)\n";
        for (const ChainFacts* c : worst) o += strfmt("  %8u  %s\n", c->walk.extents, c->path.c_str());
    }

    o += "\nFree space\n";
    o += strfmt("  %-18s %u, largest %u clusters\n", "free extents", s.free_extents, s.largest_free);

    o += "\nWhat a run would do\n";
    o += plan_line("normal mode", normal);
    o += plan_line("high-speed mode", fast);
    o += strfmt("  (a run with these switches uses the %s mode)\n", high_speed_run ? "high-speed" : "normal");
    return o;
}

// A plan the run would not reach: it stops before its analysis.
PlanOutcome refused_before_analysis(const std::string& why, const std::string& way_out) {
    // planned stays false and the counts stay 0, so plan_line prints the reason and the remedy and
    // never reaches the percentage.
    PlanOutcome p;
    p.message = why;
    p.way_out = way_out;
    return p;
}

}  // namespace

double percent_of(uint32_t part, uint32_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

PlanOutcome plan_in_memory(RunContext& ctx, CapturingConsole& captured, bool high_speed) {
    Tables& t = ctx.tbl;
    // Kept because the caller reads the option again after both plans, to tell which mode a real
    // run would use.
    const uint16_t saved_mode = ctx.opt.opt_high_speed;
    ctx.opt.opt_high_speed = high_speed ? 1 : 0;
    // Fresh tables for each plan, as a run starts with: reset_tables clears
    // size_tbl only in high-speed mode, and next_pos is set at start-up.
    if (high_speed) t.size_tbl.assign(t.dir_count, 0);
    // resize keeps the values already there and only sets the length, so reset_tables has to
    // follow it.
    t.first_tbl.resize(t.dir_count);
    t.mark_tbl.resize(t.dir_count);
    t.link_tbl.resize(t.dir_count);
    reset_tables(ctx);
    // Cluster numbers on a FAT volume start at 2, so this is the first position a plan can fill.
    t.next_pos = 2;

    // The analysis prints its marks and its message to the capture.
    captured.out_text.clear();
    // The buffers still hold the lines of the load or of the plan before. Without the clearing, a
    // refusal would be reported with that older text in its message.
    captured.err_text.clear();
    int r = high_speed ? high_speed_plan(ctx) : check_and_plan(ctx);
    // Restored before the result is looked at, so the refusal's early return leaves the option
    // right as well.
    ctx.opt.opt_high_speed = saved_mode;

    PlanOutcome p;
    p.used = t.used_clusters;
    if (r != 0) {
        // The reason for a refusal exists only as printed text, so it is taken from the captured
        // standard output. An empty way_out makes plan_line fall back to its disk checker advice.
        p.message = trim_lines(captured.out_text);
        if (p.message.empty()) p.message = "the analysis gave no reason";
        p.way_out = bad_fat_id_note(ctx);
        return p;
    }
    p.planned = true;
    // Counted as the relocation counts: every cluster with a destination is
    // dealt with once, and stays when the destination is its own number.
    for (uint32_t c = 2; c <= ctx.dpb.Max_Clu; ++c) {
        // A destination of 0 means none was given, so the cluster counts as neither. With
        // dest_tbl[5] = 5 and dest_tbl[6] = 9, cluster 5 stays and cluster 6 moves. Max_Clu is
        // itself a cluster number, so the loop includes it.
        if (t.dest_tbl[c] == 0) continue;
        if (t.dest_tbl[c] == c) ++p.stay;
        else ++p.moved;
    }
    return p;
}

// Works on its own context q, so the tables and options of ctx stay as they are; of the load only
// the refusal note is carried back. Results go to the caller's console, everything the load and
// the plans print goes to load_out.
int run_report(RunContext& ctx, NestedRuns& runs) {
    Console& con = ctx.host.console;
    // The stage and memory lines of the load are not part of the report;
    // its error lines are relayed.
    CapturingConsole load_out;
    Platform quiet = platform_with(ctx.host, {.console = &load_out});
    // A look keeps no journal and counts nothing.
    quiet.journals = nullptr;
    quiet.stats = nullptr;
    quiet.meter = nullptr;
    RunContext q(quiet);
    q.opt = ctx.opt;
    q.opt.opt_dump = 0;  // the report writes no dump files
    // The look loads and plans as a demo run does, and never writes: the
    // start-up of a report opened the drive read-only and unlocked.
    q.opt.opt_demo = 1;
    q.read_only = true;
    q.host_opt = ctx.host_opt;
    q.pat = ctx.pat;
    q.tbl.next_pos = ctx.tbl.next_pos;
    LookRefusals refused;
    if (runs.load_for_a_look(q, refused) != 0) {
        con.err(load_out.err_text.empty() ? "Error : Can't load the drive.\n" : load_out.err_text);
        ctx.refusal_note = q.refusal_note;
        return -1;
    }

    // Has to come before the plans, which reset the tables of q: the survey describes the drive as
    // it was loaded.
    const VolumeSurvey survey = survey_volume(q);
    // A reason filled in by the load means a run in this mode would stop before its analysis, so
    // no plan is tried and the reason stands in for it.
    const PlanOutcome normal = refused.normal.empty() ? plan_in_memory(q, load_out, false)
                                                      : refused_before_analysis(refused.normal, "keep fewer files in place with -f");
    const PlanOutcome fast = refused.high_speed.empty() ? plan_in_memory(q, load_out, true)
                                                        : refused_before_analysis(refused.high_speed, "run without -h");
    release_extended_store(q);

    // Drive numbers count from 0, so 0 is A and 2 is C.
    const char letter = static_cast<char>('A' + q.opt.drive_no);
    const bool with_fixed = !q.pat.fix_list.empty();
    const bool json = ctx.host_opt.json;
    if (json)
        con.out(report_json(survey, normal, fast, q.opt.opt_high_speed != 0, letter, drive_path(ctx, letter)) +
                "\n");
    else
        con.out(report_text(survey, normal, fast, q.opt.opt_high_speed != 0, letter));

    if (!json) {
        // Declared outside the if so that a terminal made here lives until the style has been read
        // from it.
        std::unique_ptr<HostTerminal> own_terminal;
        Terminal* term = ctx.host.terminal;
        if (!term) {
            own_terminal = std::make_unique<HostTerminal>(ctx.host.env);
            term = own_terminal.get();
        }
        TextMapStyle style;
        style.columns = term->stdout_columns();
        style.colour = term->stdout_wants_colour();
        con.out("\n" + render_text_map(survey, with_fixed, style));
    }

    if (!ctx.host_opt.map_svg.empty()) {
        const std::string& path = ctx.host_opt.map_svg;
        SvgMapText text;
        std::string host_path = drive_path(ctx, letter);
        text.title = strfmt("Drive %c:", letter) + (survey.label.empty() ? "" : " " + survey.label) +
                     (host_path.empty() ? "" : " (" + host_path + ")");
        text.subtitle = strfmt("%s, %u clusters of %u bytes: %u used (%s), %u free, %u bad; %u of %u files fragmented",
                               survey.fat_kind(), survey.clusters, survey.cluster_bytes, survey.used,
                               percent(survey.used, survey.clusters).c_str(), survey.free, survey.bad,
                               survey.frag_files, survey.files);
        const std::string svg = render_svg_map(survey, with_fixed, text);
        auto w = ctx.host.files.create_binary(path);
        // A null w means the file could not be created, and the && keeps it from being used.
        bool ok = w && w->write(svg.data(), svg.size());
        // Closed even after a failed write, and its result counts, since buffered data may fail to
        // reach the disk only at this point. The report is already printed by then, so a failure
        // changes just the error line and the return value.
        if (w && !w->close()) ok = false;
        if (!ok) {
            con.err(strfmt("Error : Can't write the map to %s.\n", path.c_str()));
            return -1;
        }
        // Standard output holds the JSON object alone.
        if (!json) con.out(strfmt("\nMap written to %s.\n", path.c_str()));
    }
    return 0;
}

}  // namespace velk
