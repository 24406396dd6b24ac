#!/usr/bin/env python3
"""velk benchmark runner (a measurement, not a test).

Builds fragmented FAT16 volumes with the real tools (mkfs.fat, then mtools
copying files of random sizes into nested directories, deleting some, copying
more, until about 80 % full), caches them by seed, and times side by side,
interleaved, on a fresh copy for every run:

  velk -a C:, velk -a -h C:, velk -a -d C:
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

  bench/bench.py [--volumes small,medium,large] [--runs N] [--verify-runs N]
                 [--seed N] [--velk PATH]
"""

import argparse
import hashlib
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fatvol  # noqa: E402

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


def timed(cmd, env=None, stdin=subprocess.DEVNULL):
    """Runs cmd; returns (seconds, peak RSS in KB or 0, exit status, stdout text)."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as rss:
        full = [GNU_TIME, "-q", "-f", "%M", "-o", rss.name] + cmd if GNU_TIME else cmd
        t0 = time.perf_counter()
        p = subprocess.Popen(full, env=env or MTOOLS_ENV, stdin=stdin, stdout=out,
                             stderr=subprocess.DEVNULL)
        _pid, status, _ru = os.wait4(p.pid, 0)
        t = time.perf_counter() - t0
        out.seek(0)
        peak = 0
        if GNU_TIME:
            try:
                peak = int(rss.read().strip().splitlines()[-1])
            except (ValueError, IndexError):
                peak = 0
        return t, peak, os.waitstatus_to_exitcode(status), out.read().decode("latin-1")


def fresh_copy(img, copy):
    """A copy of the cached image, on the disk before anything is timed."""
    shutil.copyfile(img, copy)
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


def velk_env(img):
    return dict(os.environ, VELK_DRIVE_C=img)


def bench_volume(name, seed, runs, verify_runs, velk, work):
    img, meta = make_volume(name, seed)
    print("%s: %s" % (name, meta["summary"]), flush=True)
    # Entries beyond what conventional memory holds go to the extended store,
    # as a user would run it: 32 entries per KB, with room to spare.
    xt = []
    if meta["entries"] > 6000:
        xt = ["-xt%d" % min(2047, meta["entries"] // 32 + 64)]
    variants = {
        "velk -a": [velk, "-a"] + xt + ["C:"],
        "velk -a -h": [velk, "-a", "-h"] + xt + ["C:"],
        "velk -a -d": [velk, "-a", "-d"] + xt + ["C:"],
        "velk -a -v": [velk, "-a", "-v"] + xt + ["C:"],
    }
    times = {k: [] for k in list(variants) + ["floor", "copyback", "fsck"]}
    rss = {}
    notes = []
    copy = os.path.join(work, name + ".img")
    for k in range(runs):
        for label, cmd in variants.items():
            # Verification reads every written cluster back from the medium,
            # which is slow by design; it is timed fewer times.
            if label == "velk -a -v" and k >= verify_runs:
                continue
            fresh_copy(img, copy)
            t, peak, rc, out = timed(cmd, env=velk_env(copy))
            if rc != 0:
                notes.append("%s exited %d" % (label, rc))
                continue
            times[label].append(t)
            rss[label] = max(rss.get(label, 0), peak)
            if k == 0:
                line = [ln for ln in out.splitlines() if ln.startswith("move ")]
                notes.append("%s: %s" % (label, line[0] if line else "no count line"))
            if "-d" not in cmd:
                bad = check_sound(copy, meta, seed, want_packed=True)
                if bad:
                    notes.append("%s run %d UNSOUND: %s" % (label, k, bad))
                    times[label].pop()
        fresh_copy(img, copy)
        times["floor"].append(floor_copy(copy))
        fresh_copy(img, copy)
        times["copyback"].append(copy_out_and_back(copy))
        bad = check_sound(copy, meta, seed, want_packed=False)
        if bad:
            notes.append("copyback run %d UNSOUND: %s" % (k, bad))
        fresh_copy(img, copy)
        t, peak, _rc, _out = timed(["fsck.fat", "-n", copy])
        times["fsck"].append(t)
        rss["fsck"] = max(rss.get("fsck", 0), peak)
    med = {k: statistics.median(v) if v else float("nan") for k, v in times.items()}
    return meta, med, rss, notes


# The targets: on the large volume velk -a at most the floor, at most a third
# of copy-out-and-back, velk -a -d at most fsck.fat -n; on the medium volume
# each ratio within 1.5 times that.
TARGETS = [("velk/floor", "velk -a", "floor", 1.0),
           ("velk/copy-back", "velk -a", "copyback", 1.0 / 3),
           ("velk -d/fsck", "velk -a -d", "fsck", 1.0)]
SLACK = {"large": 1.0, "medium": 1.5}


def verdicts(name, med):
    out = []
    if name not in SLACK:
        return out
    for label, a, b, limit in TARGETS:
        got = med[a] / med[b]
        want = limit * SLACK[name]
        out.append("%s %s: %.2f, target at most %.2f: %s"
                   % (name, label, got, want, "met" if got <= want else "MISSED"))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--volumes", default="small,medium,large")
    ap.add_argument("--runs", type=int, default=3, help="timed runs per variant (median)")
    ap.add_argument("--verify-runs", type=int, default=1,
                    help="timed runs of velk -a -v, which reads every written cluster back")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--velk", default=os.path.join(ROOT, "build", "velk"))
    args = ap.parse_args()
    if not os.path.exists(args.velk):
        sys.exit("build velk first (make build): %s not found" % args.velk)
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velk-bench-", dir=OUT)
    lines = ["| volume | velk -a | -a -h | -a -d | -a -v | floor | copy-back | fsck.fat -n |"
             " velk/floor | velk/copy-back | velk -d/fsck | peak RSS velk -a |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    summary = []
    try:
        for name in args.volumes.split(","):
            meta, med, rss, notes = bench_volume(name, args.seed, args.runs, args.verify_runs,
                                                 args.velk, work)
            row = "| %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | %.2f | %s |" % (
                name, med["velk -a"], med["velk -a -h"], med["velk -a -d"], med["velk -a -v"],
                med["floor"], med["copyback"], med["fsck"],
                med["velk -a"] / med["floor"], med["velk -a"] / med["copyback"],
                med["velk -a -d"] / med["fsck"],
                "%d KB" % rss["velk -a"] if rss.get("velk -a") else "n/a")
            lines.append(row)
            print(row, flush=True)
            for n in notes:
                print("   " + n, flush=True)
            summary.append("%s: %s" % (name, meta["summary"]))
            summary.extend(verdicts(name, med))
            summary.extend("%s: %s" % (name, n) for n in notes if "UNSOUND" in n or "exited" in n)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(OUT, "latest.md"), "w") as f:
        f.write("\n".join(lines) + "\n\n" + "\n".join("- " + x for x in summary) + "\n")
    print("\n".join(lines))
    print("\n".join(summary))


if __name__ == "__main__":
    main()
