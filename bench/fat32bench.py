"""The FAT32 figures of the bench, side by side in one run:

  velk -a -d against fsck.fat -n     wall time on the page cache, median of N
  velk -a against the floor          on the device model (bench/devmodel.py),
                                     from the requests velk really makes
                                     (VELK_IO_TRACE), and on the page cache
  peak memory of velk -a             against the budget of 16 bytes per
                                     cluster, 300 per directory entry and the
                                     batch buffers

On its own it times every mode on the card model instead, one traced run
each on a fresh copy (doc/benchmarks.md, "Every mode on the card model"):

  python3 bench/fat32bench.py [--volume fat32-large] [--seed N] [--velk PATH]"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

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


# The modes timed on their own: label, switches (DATA_FILE: -r with a data
# file that puts every directory first), whether the result is packed from
# cluster 2 (fixed files stay, -h leaves clusters in place), and how many
# times it reads every cluster (-v reads twice and reads back what it wrote).
DATA_FILE = "/P \\D\n"
MODES = (("-a", ["-a"], True, 1),
         ("-a -pD000.", ["-a", "-pD000."], True, 1),
         ("-a -r (/P \\D)", None, True, 1),
         ("-a -s", ["-a", "-s"], True, 1),
         ("-a -s10", ["-a", "-s10"], True, 1),
         ("-a -v", ["-a", "-v"], True, 3),
         ("-a -f*.TXT", ["-a", "-f*.TXT"], False, 1),
         ("-a -h", ["-a", "-h"], False, 1),
         ("-a -e", ["-a", "-e"], True, 1))


def mode_row(row, label, switches, packed, reads, img, copy, work, velk, seed):
    """One mode's Markdown row: card seconds against its floors, the medium's requests."""
    bench.fresh_copy(img, copy)
    r = velk_run(row, velk, switches, copy, work, True)
    bad = "exited" if not r or row.trace is None else bench.check_sound(copy, row.meta, seed, packed)
    if not bad and velkrun.journals(copy):
        bad = "journal left behind"
    if bad:
        return "| `%s` | UNSOUND: %s |" % (label, bad)
    p = devmodel.PRESETS["card"]
    floor = devmodel.floor(row.used_bytes, p, reads=reads)
    journaled = devmodel.floor(row.used_bytes, p, reads=reads, writes=2)
    alone, same = devmodel.model(row.trace, p, False), devmodel.model(row.trace, p, True)
    d = alone.medium
    return ("| `%s` | {:,.2f} | %.2f | {:,.2f} | %.2f | %s (%s MB), %s (%s MB), %s |".format(alone.seconds, same.seconds)
            % (label, alone.seconds / floor, same.seconds / journaled,
               "{:,}".format(d.reads), "{:,}".format(d.read_bytes // 1000000), "{:,}".format(d.writes),
               "{:,}".format(d.write_bytes // 1000000), "{:,}".format(d.flushes)))


def modes_table(name, seed, velk, work):
    img, meta = bench.make_volume(name, seed)
    row = Row(name, meta, fatvol.Volume(img))
    copy = os.path.join(work, name + ".img")
    data_file = os.path.join(work, "dirsfirst.dat")
    with open(data_file, "w") as f:
        f.write(DATA_FILE)
    p = devmodel.PRESETS["card"]
    out = ["%s, seed %d: floors %.2f s, journaled %.2f s (-v: %.2f s and %.2f s)"
           % (name, seed, devmodel.floor(row.used_bytes, p), devmodel.floor(row.used_bytes, p, writes=2),
              devmodel.floor(row.used_bytes, p, reads=3), devmodel.floor(row.used_bytes, p, reads=3, writes=2)), "",
           "| run | card s | / floor | journal on the card | / journaled floor | medium's reads, writes, flushes |",
           "|---|---|---|---|---|---|"]
    for label, switches, packed, reads in MODES:
        row.trace = None
        out.append(mode_row(row, label, switches or ["-a", "-r" + data_file], packed, reads, img, copy, work,
                            velk, seed))
        print(out[-1], flush=True)
    os.unlink(copy)
    return out


def main():
    ap = argparse.ArgumentParser(description="Every mode of velk on a FAT32 volume on the card model.")
    ap.add_argument("--volume", default="fat32-large")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--velk", default=os.path.join(bench.ROOT, "build", "velk"))
    args = ap.parse_args()
    os.makedirs(bench.OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velk-fat32-modes-", dir=bench.OUT)
    try:
        print("\n".join(modes_table(args.volume, args.seed, args.velk, work)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
