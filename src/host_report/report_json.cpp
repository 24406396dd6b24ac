// The report as JSON (--report --json): the text report's figures, for
// scripts. Field names are part of the interface; doc/usage.md lists them.
#include <string>

#include "host_report/json_writer.h"
#include "host_report/report.h"

namespace velk {

namespace {

// The keys depend on the outcome: a refused plan has a message and no figures, so a reader must
// look at planned first. The way_out of the text report is not written.
void plan_object(JsonWriter& w, const PlanOutcome& p) {
    w.begin_object();
    w.key("planned").boolean(p.planned);
    if (p.planned) {
        w.key("move").uint(p.moved);
        w.key("stay").uint(p.stay);
        w.key("used").uint(p.used);
        w.key("move_percent").decimal(percent_of(p.moved, p.used), 1);
    } else {
        w.key("message").string(p.message);
    }
    w.end_object();
}

// Writes only the value; the caller must have written the key just before, or the object would
// stand in its parent without a name.
void count_object(JsonWriter& w, uint32_t count, uint32_t fragmented) {
    w.begin_object();
    w.key("count").uint(count);
    w.key("fragmented").uint(fragmented);
    w.end_object();
}

}  // namespace

// Writes one object from the same figures as report_text. Each key must be followed by exactly one
// value, since the writer checks nothing.
std::string report_json(const VolumeSurvey& s, const PlanOutcome& normal, const PlanOutcome& fast,
                        bool high_speed_run, char letter, const std::string& image_path) {
    JsonWriter w;
    w.begin_object();
    w.key("drive").string(std::string(1, letter) + ":");

    w.key("volume").begin_object();
    w.key("fat").string(s.fat_kind());
    w.key("cluster_bytes").uint(s.cluster_bytes);
    w.key("clusters").uint(s.clusters);
    w.key("used").uint(s.used);
    w.key("free").uint(s.free);
    w.key("bad").uint(s.bad);
    // The key is always there, with null for a volume without a label. The raw label bytes are
    // passed, as json_quote deals with those that are not UTF-8.
    w.key("label");
    if (s.label_bytes.empty()) w.null();
    else w.string(s.label_bytes);
    w.key("path");
    if (image_path.empty()) w.null();
    else w.string(image_path);
    w.end_object();

    w.key("files");
    count_object(w, s.files, s.frag_files);
    w.key("directories");
    count_object(w, s.dirs, s.frag_dirs);
    w.key("extents").uint(s.extents);
    w.key("lost_clusters").uint(s.lost);

    w.key("most_fragmented").begin_array();
    // The pointers lead into the survey s, which outlives the loop.
    for (const ChainFacts* c : most_fragmented_files(s, MOST_FRAGMENTED_SHOWN)) {
        w.begin_object();
        w.key("path").string(c->json_path);
        // The 8.3 path beside a long one; a path of short names alone has none.
        if (c->short_path != c->json_path) w.key("short_path").string(c->short_path);
        w.key("extents").uint(c->walk.extents);
        w.end_object();
    }
    w.end_array();

    w.key("free_space").begin_object();
    w.key("extents").uint(s.free_extents);
    w.key("largest").uint(s.largest_free);
    w.key("runs").begin_array();
    // Each run is a pair of first cluster and length: 5 free clusters from cluster 2 on give
    // [2,5].
    for (const VolumeSurvey::FreeRun& run : s.free_runs) w.begin_array().uint(run.first).uint(run.length).end_array();
    w.end_array();
    w.end_object();

    w.key("plans").begin_object();
    w.key("normal");
    plan_object(w, normal);
    w.key("high_speed");
    plan_object(w, fast);
    w.end_object();
    w.key("run_mode").string(high_speed_run ? "high_speed" : "normal");
    w.end_object();
    // Returned by value, so the text is copied out before w goes away.
    return w.text();
}

}  // namespace velk
