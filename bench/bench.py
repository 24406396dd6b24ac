#!/usr/bin/env python3
"""velk benchmark runner (a measurement, not a test).

Builds fragmented FAT16 volumes with the real tools (mkfs.fat, then mtools
copying files of random sizes into nested directories, deleting some, copying
more, until about 80 % full), caches them by seed, and times side by side,
interleaved, on a fresh copy for every run:

  velk -a C: (with its journal), velk -a --no-journal C: (in place),
  both again with VELK_BATCHES=path (batches that follow the paths, the way
  velk moved data before region batches),
  velk -a -h C:, velk -a -d C:, velk -a -v C:, velk -a -s C:, velk -a -s10 C:
  floor      reading and writing the bytes of all used clusters once, flushed
  copyback   copy every file out with mtools, re-create the volume with the
             same geometry, copy everything back
  fsck       fsck.fat -n, the peer of velk's analysis

Every real run is checked afterwards (fsck.fat -n clean, every file's content
identical to what was written, every file contiguous and packed): a fast wrong
answer does not count.

Every image copy is flushed to the disk before its run is timed, so no run
pays for writing back the copy that was made for it. Peak memory is measured
with /usr/bin/time when it is there (the figure the kernel keeps for a child
of this script would include the script's own memory, inherited before exec).

The velk runs also report their I/O counters (VELK_IO_STATS): the journal's
peak size and, for -s and -s10, the writes and flushes per checkpoint. Where
this velk lacks a feature (the journal, the counters) its cells show n/a and
a note says why.

The FAT32 volumes (fat32-small, fat32-large; bench/fat32vol.py) get their own
table (bench/fat32bench.py): velk -a -d against fsck.fat -n, velk -a against
the floor on the device model, and peak memory against its budget.

  bench/bench.py [--volumes small,medium,large,fat32-large] [--runs N] [--verify-runs N]
                 [--s-runs N] [--s-timeout SECONDS] [--scale] [--seed N] [--velk PATH]
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devmodel  # noqa: E402
import fat32vol  # noqa: E402
import fatvol  # noqa: E402
import velkrun  # noqa: E402

ROOT = os.path.dirname(HERE)
CACHE = os.path.join(HERE, "cache")
OUT = os.path.join(HERE, "out")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")

# name: (size in KB, cluster KB, largest file in clusters, top dirs, subdirs each, FAT bits)
VOLUMES = {
    "floppy": (1440, 1, 12, 3, 2, 12),
    "small": (32 * 1024, 2, 24, 8, 4, 16),
    "medium": (255 * 1024, 4, 16, 30, 6, 16),
    "large": (2047 * 1024, 32, 10, 60, 8, 16),
}


def run(cmd, **kw):
    return subprocess.run(cmd, env=kw.pop("env", MTOOLS_ENV), check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def content(seed, path, size):
    rng = random.Random("%d:%s" % (seed, path))
    return rng.randbytes(size)


def mtools_batch(tool, img, args, tail=None, chunk=400):
    for k in range(0, len(args), chunk):
        cmd = [tool, "-i", img] + args[k:k + chunk] + ([tail] if tail else [])
        run(cmd)


def make_volume(name, seed):
    if fat32vol.is_fat32(name):
        return fat32vol.make_volume(name, seed, CACHE)
    size_kb, cluster_kb, max_clusters, top_dirs, subdirs, fat_bits = VOLUMES[name]
    os.makedirs(CACHE, exist_ok=True)
    img = os.path.join(CACHE, "%s-%d.img" % (name, seed))
    manifest = img + ".json"
    if os.path.exists(img) and os.path.exists(manifest):
        return img, json.load(open(manifest))
    print("building %s volume (seed %d) ..." % (name, seed), flush=True)
    if os.path.exists(img):
        os.unlink(img)
    run(["mkfs.fat", "-C", "-F", str(fat_bits), "-S", "512", "-s", str(cluster_kb * 2),
         "-n", "BENCH", "-i", "1234ABCD", "--invariant", img, str(size_kb)])
    rng = random.Random(seed)
    cluster = cluster_kb * 1024
    vol = fatvol.Volume(img)
    capacity = vol.clusters

    dirs = []
    for t in range(top_dirs):
        top = "D%03d" % t
        dirs.append(top)
        for s in range(subdirs):
            dirs.append("%s/S%02d" % (top, s))
            if rng.random() < 0.3:
                dirs.append("%s/S%02d/T%02d" % (top, s, 0))
    mtools_batch("mmd", img, ["::/" + d for d in dirs])
    used = len(dirs) + 2  # their clusters, roughly

    live = {}
    counter = [0]
    stage = tempfile.mkdtemp(prefix="velk-bench-stage-")

    def add_files(target, lo, hi):
        """Copies files of lo..hi clusters until about `target` clusters are used."""
        nonlocal used
        batch = {}
        while used < target:
            clusters = rng.randint(lo, hi)
            size = (clusters - 1) * cluster + rng.randint(1, cluster)
            d = rng.choice(dirs)
            path = "%s/F%07d.DAT" % (d, counter[0])
            counter[0] += 1
            batch.setdefault(d, []).append((path, size))
            used += clusters
        for d, files in batch.items():
            os.makedirs(os.path.join(stage, d), exist_ok=True)
            names = []
            for path, size in files:
                data = content(seed, path, size)
                host = os.path.join(stage, path)
                with open(host, "wb") as f:
                    f.write(data)
                names.append(host)
                live[path] = (size, hashlib.sha256(data).hexdigest())
            mtools_batch("mcopy", img, names, "::/" + d + "/")
            for h in names:
                os.unlink(h)

    def delete_some(fraction, only_small=False, alternate=False):
        nonlocal used
        names = [p for p in live if not only_small or live[p][0] <= cluster]
        if alternate:
            # Every other file in disk order leaves one-cluster holes.
            first = {e[0]: e[2] for e in fatvol.Volume(img).entries()}
            victims = sorted(names, key=lambda p: first.get(p, 0))[::2]
        else:
            victims = [p for p in names if rng.random() < fraction]
        if victims:
            mtools_batch("mdel", img, ["::/" + p for p in victims])
        for p in victims:
            used -= -(-live.pop(p)[0] // cluster)

    try:
        # One-cluster files fill the volume in creation order, then every other
        # one is deleted: every hole is a single cluster, so every larger file
        # copied next is fragmented. Later rounds delete more of the small
        # files and fill the holes with more fragmented ones.
        add_files(int(0.95 * capacity), 1, 1)
        delete_some(0.5, alternate=True)
        add_files(int(0.65 * capacity), 2, max_clusters)
        delete_some(0.7, only_small=True)
        add_files(int(0.8 * capacity), 2, 4)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    vol = fatvol.Volume(img)
    files, frag, ndirs, fragd = vol.fragmentation()
    meta = {"files": live, "entries": len(live) + len(dirs),
            "summary": "%d files (%d fragmented), %d directories (%d fragmented), %d of %d clusters used"
                       % (files, frag, ndirs, fragd,
                          sum(n for _s, n in vol.used_runs()), vol.clusters)}
    json.dump(meta, open(manifest, "w"))
    return img, meta


GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


class Timed:
    """One timed run: wall seconds, peak RSS in KB (0 when unknown), exit
    status, stdout text, and whether it was stopped at its time limit."""

    def __init__(self, seconds, peak, status, out, timed_out):
        self.seconds, self.peak, self.status = seconds, peak, status
        self.out, self.timed_out = out, timed_out


def timed(cmd, env=None, stdin=subprocess.DEVNULL, timeout=None):
    """Runs cmd; past timeout seconds its whole process group is killed."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as rss:
        full = [GNU_TIME, "-q", "-f", "%M", "-o", rss.name] + cmd if GNU_TIME else cmd
        stopped = threading.Event()
        t0 = time.perf_counter()
        p = subprocess.Popen(full, env=env or MTOOLS_ENV, stdin=stdin, stdout=out,
                             stderr=subprocess.DEVNULL, start_new_session=True)

        def stop():
            stopped.set()
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, stop) if timeout else None
        if timer:
            timer.start()
        _pid, status, _ru = os.wait4(p.pid, 0)
        t = time.perf_counter() - t0
        if timer:
            timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        peak = 0
        if GNU_TIME:
            try:
                peak = int(rss.read().strip().splitlines()[-1])
            except (ValueError, IndexError):
                peak = 0
        return Timed(t, peak, p.returncode, out.read().decode("latin-1"), stopped.is_set())


def journal_peak_by_polling(cmd, env, img):
    """The largest size the run's journal reached, seen every millisecond."""
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    peak = 0
    while p.poll() is None:
        for j in velkrun.journals(img):
            try:
                peak = max(peak, os.path.getsize(j))
            except OSError:
                pass
        time.sleep(0.001)
    return peak


def fresh_copy(img, copy):
    """A copy of the cached image, on the disk before anything is timed."""
    velkrun.sparse_copy(img, copy)
    fd = os.open(copy, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def floor_copy(img):
    """Reads and writes every used cluster once, then flushes."""
    vol = fatvol.Volume(img)
    t0 = time.perf_counter()
    fd = os.open(img, os.O_RDWR)
    try:
        chunk = max(1, (1 << 20) // vol.cluster_bytes)
        for first, count in vol.used_runs():
            c = first
            while c < first + count:
                n = min(chunk, first + count - c)
                off = vol.cluster_offset(c)
                data = os.pread(fd, n * vol.cluster_bytes, off)
                os.pwrite(fd, data, off)
                c += n
        os.fdatasync(fd)
    finally:
        os.close(fd)
    return time.perf_counter() - t0


def copy_out_and_back(img):
    vol = fatvol.Volume(img)
    out = tempfile.mkdtemp(prefix="velk-bench-out-")
    try:
        t0 = time.perf_counter()
        run(["mcopy", "-s", "-i", img, "::/*", out + "/"])
        run(["mkfs.fat", "-F", "16" if vol.fat16 else "12", "-S", str(vol.bps), "-s", str(vol.spc),
             "-f", str(vol.nfats), "-r", str(vol.root_entries), "-R", str(vol.reserved),
             "-n", "BENCH", "-i", "1234ABCD", "--invariant", img])
        items = [os.path.join(out, n) for n in sorted(os.listdir(out))]
        mtools_batch("mcopy", img, ["-s"] + items if items else [], "::/")
        fd = os.open(img, os.O_RDWR)
        os.fsync(fd)
        os.close(fd)
        return time.perf_counter() - t0
    finally:
        shutil.rmtree(out, ignore_errors=True)


def check_sound(img, meta, seed, want_packed):
    """fsck.fat clean, every file identical, and (for velk) packed and contiguous."""
    r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        return "fsck.fat: " + r.stdout.decode("latin-1").strip().splitlines()[-1]
    out = tempfile.mkdtemp(prefix="velk-bench-check-")
    try:
        run(["mcopy", "-s", "-i", img, "::/*", out + "/"])
        for path, (size, digest) in meta["files"].items():
            host = os.path.join(out, path)
            try:
                with open(host, "rb") as f:
                    data = f.read()
            except OSError:
                return "missing file " + path
            if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
                return "content differs: " + path
    finally:
        shutil.rmtree(out, ignore_errors=True)
    if want_packed and not fatvol.Volume(img).packed_and_contiguous():
        return "not packed and contiguous"
    return None


def clear_leftovers(copy, *paths):
    """Removes what an earlier run left beside the copy: a run stopped at its
    time limit leaves its journal, which the next start must not finish on a
    fresh copy."""
    for stale in velkrun.journals(copy) + list(paths):
        if os.path.exists(stale):
            os.unlink(stale)


def velk_env(img, stats=None):
    env = dict(os.environ, VELK_DRIVE_C=img)
    if stats:
        env["VELK_IO_STATS"] = stats
    return env


class Variant:
    def __init__(self, key, label, switches, runs, timeout=None, env=None):
        self.key, self.label, self.switches, self.runs, self.timeout = key, label, switches, runs, timeout
        self.env = env or {}


VARIANT_KEYS = "a,no-journal,path,h,d,v,s,s10"


def variants(features, runs, verify_runs, s_runs, s_timeout, keys=VARIANT_KEYS):
    """The velk runs named by keys, in the order they take turns."""
    out = [Variant("a", "velk -a", ["-a"], runs)]
    if features.journal:
        out.append(Variant("no-journal", "velk -a --no-journal", ["-a", "--no-journal"], runs))
    if features.region_batches:
        path = {"VELK_BATCHES": "path"}
        out.append(Variant("path", "velk -a, path batches", ["-a"], runs, env=path))
        out.append(Variant("path", "velk -a --no-journal, path batches", ["-a", "--no-journal"], runs, env=path))
    out += [Variant("h", "velk -a -h", ["-a", "-h"], runs),
            Variant("d", "velk -a -d", ["-a", "-d"], runs),
            # Verification reads every written cluster back from the medium,
            # and -s writes FAT and directories at every path: both slow by
            # design, so they are timed fewer times.
            Variant("v", "velk -a -v", ["-a", "-v"], verify_runs),
            Variant("s", "velk -a -s", ["-a", "-s"], s_runs, s_timeout),
            Variant("s10", "velk -a -s10", ["-a", "-s10"], runs, s_timeout),
            Variant("no-journal-s", "velk -a --no-journal -s", ["-a", "--no-journal", "-s"], s_runs,
                    s_timeout)]
    wanted = set(keys.split(","))
    return [v for v in out if v.key in wanted]


class Figures:
    """Medians and counters of one volume."""

    def __init__(self, labels):
        self.times = {k: [] for k in labels}
        self.timeouts = {}
        self.rss = {}
        self.stats = {}
        self.journal_peak = None
        self.notes = []
        self.traces = {}  # label: the requests of its first run (VELK_IO_TRACE)
        self.used_bytes = 0

    def median(self, label):
        v = self.times.get(label)
        return statistics.median(v) if v else None


def entry_store_switches(meta):
    """Entries beyond what conventional memory holds go to the extended
    store, as a user would run it: 32 entries per KB, with room to spare.
    A FAT32 run keeps its tables in host memory: no store switches."""
    if meta.get("fat_bits") != 32 and meta["entries"] > 6000:
        return ["-xt%d" % min(2047, meta["entries"] // 32 + 64)]
    return []


def bench_volume(name, seed, opts, features, velk, work):
    img, meta = make_volume(name, seed)
    print("%s: %s" % (name, meta["summary"]), flush=True)
    xt = entry_store_switches(meta)
    runs = variants(features, opts.runs, opts.verify_runs, opts.s_runs, opts.s_timeout, opts.variants)
    fig = Figures([v.label for v in runs] + ["floor", "copyback", "fsck"])
    vol = fatvol.Volume(img)
    fig.used_bytes = sum(n for _f, n in vol.used_runs()) * vol.cluster_bytes
    copy = os.path.join(work, name + ".img")
    stats_path = os.path.join(work, "io.json")
    trace_path = os.path.join(work, "io.trace")
    for k in range(max(v.runs for v in runs)):
        for v in runs:
            if k >= v.runs:
                continue
            fresh_copy(img, copy)
            clear_leftovers(copy, stats_path, trace_path)
            cmd = [velk] + v.switches + xt + ["C:"]
            env = dict(velk_env(copy, stats_path), **v.env)
            # The first run of each also traces its requests, for the model.
            if k == 0:
                env["VELK_IO_TRACE"] = trace_path
            r = timed(cmd, env=env, timeout=v.timeout)
            if r.timed_out:
                # Counted at the limit, so the median says "more than" when
                # most runs were stopped.
                fig.times[v.label].append(float(v.timeout))
                fig.timeouts[v.label] = v.timeout
                fig.notes.append("%s stopped after %d s" % (v.label, v.timeout))
                continue
            if r.status != 0:
                fig.notes.append("%s exited %d" % (v.label, r.status))
                continue
            fig.times[v.label].append(r.seconds)
            fig.rss[v.label] = max(fig.rss.get(v.label, 0), r.peak)
            stats = velkrun.read_io_stats(stats_path)
            if stats and v.label not in fig.stats:
                fig.stats[v.label] = stats
            if k == 0 and os.path.exists(trace_path):
                fig.traces[v.label] = devmodel.read_trace(trace_path)
            if k == 0:
                line = [ln for ln in r.out.splitlines() if ln.startswith("move ")]
                fig.notes.append("%s: %s" % (v.label, line[0] if line else "no count line"))
            if "-d" not in v.switches:
                bad = check_sound(copy, meta, seed, want_packed=True)
                if not bad and velkrun.journals(copy):
                    bad = "journal left behind"
                if bad:
                    fig.notes.append("%s run %d UNSOUND: %s" % (v.label, k, bad))
                    fig.times[v.label].pop()
        if k >= opts.runs:
            continue
        fresh_copy(img, copy)
        fig.times["floor"].append(floor_copy(copy))
        fresh_copy(img, copy)
        fig.times["copyback"].append(copy_out_and_back(copy))
        bad = check_sound(copy, meta, seed, want_packed=False)
        if bad:
            fig.notes.append("copyback run %d UNSOUND: %s" % (k, bad))
        fresh_copy(img, copy)
        r = timed(["fsck.fat", "-n", copy])
        fig.times["fsck"].append(r.seconds)
    peak = fig.stats.get("velk -a", {}).get("journal_peak_bytes", 0)
    if peak:
        fig.journal_peak = peak
    elif features.journal:
        # Without the counters, the journal's size is watched during one more run.
        fresh_copy(img, copy)
        clear_leftovers(copy)
        fig.journal_peak = journal_peak_by_polling([velk, "-a"] + xt + ["C:"], velk_env(copy), copy)
    return meta, fig


# The targets: on the large volume velk -a at most the floor, at most a third
# of copy-out-and-back, velk -a -d at most fsck.fat -n; on the medium volume
# each ratio within 1.5 times that.
TARGETS = [("velk/floor", "velk -a", "floor", 1.0),
           ("velk/copy-back", "velk -a", "copyback", 1.0 / 3),
           ("velk -d/fsck", "velk -a -d", "fsck", 1.0)]
SLACK = {"large": 1.0, "medium": 1.5}


def verdicts(name, fig):
    out = []
    if name not in SLACK:
        return out
    for label, a, b, limit in TARGETS:
        if fig.median(a) is None or not fig.median(b):
            out.append("%s %s: no figure" % (name, label))
            continue
        got = fig.median(a) / fig.median(b)
        want = limit * SLACK[name]
        out.append("%s %s: %.2f, target at most %.2f: %s"
                   % (name, label, got, want, "met" if got <= want else "MISSED"))
    return out


TIME_COLUMNS = [("velk -a", "velk -a"), ("-a --no-journal", "velk -a --no-journal"),
                ("-a, path batches", "velk -a, path batches"),
                ("-a --no-journal, path batches", "velk -a --no-journal, path batches"),
                ("-a -h", "velk -a -h"), ("-a -d", "velk -a -d"), ("-a -v", "velk -a -v"),
                ("-a -s", "velk -a -s"), ("-a -s10", "velk -a -s10"), ("floor", "floor"),
                ("copy-back", "copyback"), ("fsck.fat -n", "fsck")]
RATIO_COLUMNS = [("velk/floor", "velk -a", "floor"), ("in place/floor", "velk -a --no-journal", "floor"),
                 ("velk/copy-back", "velk -a", "copyback"),
                 ("velk -d/fsck", "velk -a -d", "fsck"), ("-s10/-a", "velk -a -s10", "velk -a"),
                 ("-v/-a", "velk -a -v", "velk -a"),
                 ("journal/no-journal", "velk -a", "velk -a --no-journal")]
PER_CHECKPOINT = [("-s", "velk -a -s"), ("-s10", "velk -a -s10")]


def stopped(fig, label):
    """True when the median run of label was stopped at its time limit."""
    return label in fig.timeouts and fig.median(label) >= fig.timeouts[label]


def time_cell(fig, label):
    m = fig.median(label)
    if m is None:
        return "n/a"
    if stopped(fig, label):
        return "> %d s" % fig.timeouts[label]
    return "%.2f s" % m


def ratio_cell(fig, a, b):
    ma, mb = fig.median(a), fig.median(b)
    if ma is None or not mb:
        return "n/a"
    bound = "> " if stopped(fig, a) else "< " if stopped(fig, b) else ""
    return "%s%.2f" % (bound, ma / mb)


def per_checkpoint_cell(fig, label, counter):
    s = fig.stats.get(label)
    if not s or not s["checkpoints"]:
        return "n/a"
    return "%.1f" % (s[counter] / s["checkpoints"])


def requests_cell(fig, label):
    s = fig.stats.get(label)
    return "%d" % (s["drive_reads"] + s["drive_writes"]) if s else "n/a"


def journal_share_cell(fig):
    s = fig.stats.get("velk -a")
    if not s or not s["drive_write_bytes"] or not s["journal_write_bytes"]:
        return "n/a"
    return "%.2f" % (s["journal_write_bytes"] / s["drive_write_bytes"])


def size_cell(n):
    if n is None:
        return "n/a"
    return "%d KB" % ((n + 1023) // 1024)


def tables(rows):
    """The two tables: times, then ratios and counters."""
    head1 = ["volume"] + [c for c, _ in TIME_COLUMNS]
    head2 = (["volume"] + [c for c, _a, _b in RATIO_COLUMNS] + ["journal peak", "journal/drive bytes",
                                                                "requests in place", "requests, path batches"]
             + ["writes/checkpoint %s" % s for s, _ in PER_CHECKPOINT]
             + ["flushes/checkpoint %s" % s for s, _ in PER_CHECKPOINT] + ["peak RSS velk -a"])
    t1 = ["| " + " | ".join(head1) + " |", "|" + "---|" * len(head1)]
    t2 = ["| " + " | ".join(head2) + " |", "|" + "---|" * len(head2)]
    for name, fig in rows:
        t1.append("| " + " | ".join([name] + [time_cell(fig, l) for _c, l in TIME_COLUMNS]) + " |")
        cells = ([name] + [ratio_cell(fig, a, b) for _c, a, b in RATIO_COLUMNS]
                 + [size_cell(fig.journal_peak), journal_share_cell(fig),
                    requests_cell(fig, "velk -a --no-journal"),
                    requests_cell(fig, "velk -a --no-journal, path batches")]
                 + [per_checkpoint_cell(fig, l, "checkpoint_writes") for _s, l in PER_CHECKPOINT]
                 + [per_checkpoint_cell(fig, l, "checkpoint_flushes") for _s, l in PER_CHECKPOINT]
                 + ["%d KB" % fig.rss["velk -a"] if fig.rss.get("velk -a") else "n/a"])
        t2.append("| " + " | ".join(cells) + " |")
    return t1, t2


# The runs on the device model: (row, the traced run, journal on the same
# medium as the volume, the floor it is held against, the run it is held
# against). The journal's floor writes every used byte twice; the verified
# floor reads them back once more, and -v also verifies every read by a
# second read.
MODEL_ROWS = [("-a, journal elsewhere", "velk -a", False, "floor", None),
              ("-a, journal on the medium", "velk -a", True, "journaled floor", None),
              ("-a --no-journal", "velk -a --no-journal", False, "floor", None),
              ("-a -s", "velk -a -s", False, "floor", "velk -a"),
              ("-a -s, journal on the medium", "velk -a -s", True, "journaled floor", "velk -a"),
              ("-a -s10", "velk -a -s10", False, "floor", "velk -a"),
              ("-a -s10, journal on the medium", "velk -a -s10", True, "journaled floor", "velk -a"),
              ("-a --no-journal -s", "velk -a --no-journal -s", False, "floor", "velk -a --no-journal"),
              ("-a -v", "velk -a -v", False, "verified floor", None)]
MODEL_FLOORS = [("floor", dict(reads=1, writes=1)), ("journaled floor", dict(reads=1, writes=2)),
                ("verified floor", dict(reads=2, writes=1)),
                ("verified floor, reads verified", dict(reads=3, writes=1))]


def model_table(rows):
    """Modeled seconds of every traced run on each preset, against its floor
    and against the run it is held against, with the medium's requests."""
    presets = [devmodel.PRESETS[k] for k in ("card", "old disk")]
    head = ["volume", "run"]
    for p in presets:
        head += ["%s s" % p.name, "/ floor", "/ -a"]
    head += ["medium's reads, writes, flushes (card)"]
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for name, fig in rows:
        if not fig.traces:
            continue
        floors = {f: {p.name: devmodel.floor(fig.used_bytes, p, **kw) for p in presets}
                  for f, kw in MODEL_FLOORS}
        for f, _kw in MODEL_FLOORS:
            out.append("| %s | %s | " % (name, f) + " | ".join(
                "%.2f | |" % floors[f][p.name] for p in presets) + " | |")
        for row, label, same, against, base in MODEL_ROWS:
            trace = fig.traces.get(label)
            if trace is None:
                continue
            cells = [name, row]
            counts = ""
            for p in presets:
                m = devmodel.model(trace, p, same)
                cells.append("%.2f" % m.seconds)
                cells.append("%.2f" % (m.seconds / floors[against][p.name]))
                b = fig.traces.get(base) if base else None
                cells.append("%.2f" % (m.seconds / devmodel.model(b, p, same).seconds) if b else "")
                if p.name == "card":
                    d = m.medium
                    counts = "%d (%d MB), %d (%d MB), %d" % (d.reads, d.read_bytes // 1000000, d.writes,
                                                             d.write_bytes // 1000000, d.flushes)
            cells.append(counts)
            out.append("| " + " | ".join(cells) + " |")
    return out


def scale_series(velk):
    """The table of bench/scale.py, when it is there."""
    script = os.path.join(HERE, "scale.py")
    if not os.path.exists(script):
        return None, "bench/scale.py not found: no scale series"
    usage = subprocess.run([sys.executable, script, "--help"], capture_output=True, text=True)
    cmd = [sys.executable, script] + (["--velk", velk] if "--velk" in usage.stdout else [])
    print("running bench/scale.py ...", flush=True)
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        return None, "bench/scale.py exited %d: %s" % (
            r.returncode, (r.stderr.strip().splitlines() or [""])[-1])
    table = [ln for ln in r.stdout.splitlines() if ln.startswith("|")]
    return table or r.stdout.strip().splitlines(), None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--volumes", default="small,medium,large,fat32-large",
                    help="of %s" % ", ".join(list(VOLUMES) + list(fat32vol.VOLUMES)))
    ap.add_argument("--runs", type=int, default=3, help="timed runs per variant (median)")
    ap.add_argument("--verify-runs", type=int, default=1,
                    help="timed runs of velk -a -v, which reads every written cluster back")
    ap.add_argument("--s-runs", type=int, default=1,
                    help="timed runs of velk -a -s, which writes back at every path")
    ap.add_argument("--s-timeout", type=int, default=120,
                    help="seconds after which a run of -s or -s10 is stopped")
    ap.add_argument("--scale", action="store_true", help="append the series of bench/scale.py")
    ap.add_argument("--variants", default=VARIANT_KEYS + ",no-journal-s",
                    help="the runs to time, of " + VARIANT_KEYS + ",no-journal-s")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--velk", default=os.path.join(ROOT, "build", "velk"))
    args = ap.parse_args()
    if not os.path.exists(args.velk):
        sys.exit("build velk first (make build): %s not found" % args.velk)
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velk-bench-", dir=OUT)
    rows = []
    summary = []
    fat32_text = []
    try:
        all_names = [n for n in args.volumes.split(",") if n]
        for n in all_names:
            if n not in VOLUMES and not fat32vol.is_fat32(n):
                sys.exit("unknown volume %s" % n)
        names = [n for n in all_names if not fat32vol.is_fat32(n)]
        if names:
            probe, probe_meta = make_volume(names[0], args.seed)
            features = velkrun.Features(args.velk, probe, entry_store_switches(probe_meta))
            for line in features.missing(("journal", "io_stats")):
                print("note: " + line, flush=True)
                summary.append(line)
        fat32_names = [n for n in all_names if fat32vol.is_fat32(n)]
        if fat32_names:
            import fat32bench
            fat32_text = fat32bench.section(fat32_names, args.seed, args.runs, args.velk, work)
            print("\n".join(fat32_text), flush=True)
        for name in names:
            meta, fig = bench_volume(name, args.seed, args, features, args.velk, work)
            rows.append((name, fig))
            for t in tables(rows[-1:]):
                print(t[-1], flush=True)
            for n in fig.notes:
                print("   " + n, flush=True)
            summary.append("%s: %s" % (name, meta["summary"]))
            summary.extend(verdicts(name, fig))
            summary.extend("%s: %s" % (name, n) for n in fig.notes
                           if "UNSOUND" in n or "exited" in n or "stopped" in n)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = []
    if rows:
        t1, t2 = tables(rows)
        text = t1 + [""] + t2 + [""]
    t3 = model_table(rows)
    if len(t3) > 2:
        text += ["Modeled on a medium (bench/devmodel.py), from the requests of each run's first run:", ""]
        text += t3 + [""]
    text += ["- " + x for x in summary]
    if fat32_text:
        text += [""] + fat32_text
    if args.scale:
        table, problem = scale_series(args.velk)
        text += ["", "Scale series (bench/scale.py):", ""] + (table or ["- " + problem])
    with open(os.path.join(OUT, "latest.md"), "w") as f:
        f.write("\n".join(text) + "\n")
    print("\n".join(text))


if __name__ == "__main__":
    main()
