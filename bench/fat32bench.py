"""The FAT32 figures of the bench, side by side in one run:

  velk -a -d against fsck.fat -n     wall time on the page cache, median of N
  velk -a against the floor          on the device model (bench/devmodel.py),
                                     from the requests velk really makes
                                     (VELK_IO_TRACE), and on the page cache
  peak memory of velk -a             against the budget of 16 bytes per
                                     cluster, 300 per directory entry and the
                                     batch buffers"""

import os
import statistics

import bench
import devmodel
import fatvol
import velkrun

BYTES_PER_CLUSTER = 16
BYTES_PER_ENTRY = 300
# What a journaled run keeps in memory while it moves data.
BATCH_BUFFERS = 16 << 20

TARGETS = (("-d/fsck", 1.0), ("-a/floor, card", 1.1), ("RSS/budget", 1.0))


class Row:
    def __init__(self, name, meta, vol):
        self.name, self.meta = name, meta
        self.clusters = vol.clusters
        self.used_bytes = sum(n for _f, n in vol.used_runs()) * vol.cluster_bytes
        self.times = {"d": [], "fsck": [], "a": [], "floor": []}
        self.rss = 0
        self.trace = None
        self.stats = None
        self.notes = []

    def budget(self):
        return (BYTES_PER_CLUSTER * self.clusters + BYTES_PER_ENTRY * self.meta["entries"]
                + BATCH_BUFFERS)

    def median(self, key):
        v = self.times[key]
        return statistics.median(v) if v else None


def velk_run(row, velk, switches, copy, work, traced):
    """One timed velk run on copy; its Timed, or None when it failed."""
    stats = os.path.join(work, "io32.json")
    trace = os.path.join(work, "io32.trace")
    bench.clear_leftovers(copy, stats, trace)
    env = dict(bench.velk_env(copy, stats), XDG_STATE_HOME=work)
    if traced:
        env["VELK_IO_TRACE"] = trace
    r = bench.timed([velk] + switches + ["C:"], env=env)
    if r.status != 0:
        row.notes.append("velk %s exited %d" % (" ".join(switches), r.status))
        return None
    if traced and os.path.exists(trace):
        row.trace = devmodel.read_trace(trace)
        row.stats = velkrun.read_io_stats(stats)
    return r


def measure(name, seed, runs, velk, work):
    img, meta = bench.make_volume(name, seed)
    print("%s: %s" % (name, meta["summary"]), flush=True)
    row = Row(name, meta, fatvol.Volume(img))
    copy = os.path.join(work, name + ".img")
    bench.fresh_copy(img, copy)
    # Both read only: they take turns on one copy, read once before timing
    # so that both find it in the page cache.
    bench.timed(["fsck.fat", "-n", copy])
    for _ in range(runs):
        r = velk_run(row, velk, ["-a", "-d"], copy, work, False)
        if r:
            row.times["d"].append(r.seconds)
        row.times["fsck"].append(bench.timed(["fsck.fat", "-n", copy]).seconds)
    for k in range(runs):
        bench.fresh_copy(img, copy)
        r = velk_run(row, velk, ["-a"], copy, work, k == 0)
        if r:
            bad = bench.check_sound(copy, meta, seed, want_packed=True)
            if not bad and velkrun.journals(copy):
                bad = "journal left behind"
            if bad:
                row.notes.append("velk -a run %d UNSOUND: %s" % (k, bad))
            else:
                row.times["a"].append(r.seconds)
                row.rss = max(row.rss, r.peak)
        bench.fresh_copy(img, copy)
        row.times["floor"].append(bench.floor_copy(copy))
    return row


def seconds_cell(row, key):
    m = row.median(key)
    return "%.2f s" % m if m is not None else "n/a"


def ratio(a, b):
    return a / b if a is not None and b else None


def ratio_cell(value):
    return "%.2f" % value if value is not None else "n/a"


def card(row):
    """velk -a and the floor on the card model: journal elsewhere against the
    floor, journal on the medium against the journaled floor."""
    p = devmodel.PRESETS["card"]
    out = {"floor": devmodel.floor(row.used_bytes, p),
           "journaled floor": devmodel.floor(row.used_bytes, p, writes=2)}
    if row.trace is not None:
        out["a"] = devmodel.model(row.trace, p, False).seconds
        out["a, same medium"] = devmodel.model(row.trace, p, True).seconds
    return out


def ratios(row):
    c = card(row)
    return {"-d/fsck": ratio(row.median("d"), row.median("fsck")),
            "-a/floor, card": ratio(c.get("a"), c["floor"]),
            "-a on the medium/journaled floor, card": ratio(c.get("a, same medium"),
                                                            c["journaled floor"]),
            "RSS/budget": ratio(row.rss * 1024 if row.rss else None, row.budget())}


COLUMNS = ["volume", "clusters", "entries", "velk -a -d", "fsck.fat -n", "-d/fsck",
           "velk -a", "floor", "velk -a, card", "floor, card", "-a/floor, card",
           "-a, journal on the card / journaled floor", "peak RSS velk -a", "budget",
           "RSS/budget"]


def table(rows):
    out = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows:
        c, q = card(row), ratios(row)
        model_a = "%.2f s" % c["a"] if "a" in c else "n/a"
        cells = [row.name, "{:,}".format(row.clusters), "{:,}".format(row.meta["entries"]),
                 seconds_cell(row, "d"), seconds_cell(row, "fsck"),
                 ratio_cell(q["-d/fsck"]),
                 seconds_cell(row, "a"), seconds_cell(row, "floor"), model_a,
                 "%.2f s" % c["floor"], ratio_cell(q["-a/floor, card"]),
                 ratio_cell(q["-a on the medium/journaled floor, card"]),
                 "%d KB" % row.rss if row.rss else "n/a",
                 "%d KB" % (row.budget() // 1024), ratio_cell(q["RSS/budget"])]
        out.append("| " + " | ".join(cells) + " |")
    return out


def verdicts(rows):
    out = []
    for row in rows:
        q = ratios(row)
        for key, limit in TARGETS:
            got = q[key]
            if got is None:
                out.append("%s %s: no figure" % (row.name, key))
            else:
                out.append("%s %s: %.2f, target at most %.2f: %s"
                           % (row.name, key, got, limit, "met" if got <= limit else "MISSED"))
        out.extend("%s: %s" % (row.name, n) for n in row.notes)
    return out


def section(names, seed, runs, velk, work):
    """The FAT32 table and its verdicts, as Markdown lines."""
    rows = [measure(n, seed, runs, velk, work) for n in names]
    text = ["FAT32 (medians of %d runs; the card model is bench/devmodel.py's \"card\"; "
            "budget = %d B per cluster + %d B per entry + %d MB of batch buffers):"
            % (runs, BYTES_PER_CLUSTER, BYTES_PER_ENTRY, BATCH_BUFFERS >> 20), ""]
    text += table(rows) + [""]
    text += ["- %s: %s" % (r.name, r.meta["summary"]) for r in rows]
    text += ["- " + v for v in verdicts(rows)]
    return text
