#!/usr/bin/env python3
"""velk scale series (a measurement, not a test).

How does the analysis, `velk -a -d`, grow with the number of directory
entries? For 1 k, 3 k, 10 k, 30 k and 60 k entries this builds a FAT16
volume (mkfs.fat formats it; the FAT and the directory tree are then written
straight into the image, since copying 60,000 files in with mtools would
take far too long), checks it with fsck.fat -n, and times `velk -a -d` with
the entries in the extended store (-xt, sized for them) in two memory
settings:

  with the owner table      VELK_CONV_KB=1024
  without it                the least VELK_CONV_KB that still loads, which
                            leaves no room for the owner table

Which setting a run got is read from velk's own memory lines (the owner
table is the last "Use memory  [N bytes]" line, after the per-entry tables).
Each figure is the median of N runs; the settings take turns. The volumes
have about 1.15 clusters per entry (at least the 4,085 that FAT16 needs, at
most what 32 KB clusters give on 2 GB) and are about 82 % full; every
cluster's place is drawn at random, so nearly every chain moves and every
multi-cluster file is fragmented. Only the FAT and the directories are
written: a demo run and fsck.fat -n read nothing else, and the image stays
sparse.

Prints a table (entries, clusters, the two times, time per entry, and
fsck.fat -n on the same volume for comparison) and the growth of the time
per entry from the smallest to the largest volume, and writes it to
bench/out/scale.md. Images are cached in bench/cache/ (sparse, about 15 s
to build all five); the timed runs take a few seconds.

  bench/scale.py [--entries 1000,3000,...] [--runs N] [--seed N] [--velk PATH] [--no-fsck]

From another script: scale.measure(velk, ...) gives the rows, scale.table(rows,
runs) the Markdown, scale.growth(rows, "with" or "without") the ratio.
"""

import argparse
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CACHE = os.path.join(HERE, "cache")
OUT = os.path.join(HERE, "out")

SERIES = [1000, 3000, 10000, 30000, 60000]
CLUSTER_KB = 32
MAX_CLUSTERS = 65495       # 2047 MB in 32 KB clusters
MIN_CLUSTERS = 4300        # FAT16 needs 4085 or more
ENTRIES_PER_DIR = 100
FILL = 0.82
FAT_END = 0xFFFF
DOS_TIME, DOS_DATE = 0x6000, 0x5A21   # 12:00:00, 2025-01-01


def cluster_count(entries):
    return max(MIN_CLUSTERS, min(MAX_CLUSTERS, int(entries * 1.15)))


def entry(name11, attr, first, size):
    return struct.pack("<11sB10sHHHI", name11, attr, b"\0" * 10, DOS_TIME, DOS_DATE, first, size)


def boot_geometry(img):
    with open(img, "rb") as f:
        boot = f.read(512)
    bps, spc, reserved, nfats, root_entries, total16, _media, fat_sectors = struct.unpack_from(
        "<HBHBHHBH", boot, 11)
    total = total16 or struct.unpack_from("<I", boot, 32)[0]
    root_start = reserved + nfats * fat_sectors
    root_sectors = (root_entries * 32 + bps - 1) // bps
    data_start = root_start + root_sectors
    return {"bps": bps, "spc": spc, "reserved": reserved, "nfats": nfats,
            "fat_sectors": fat_sectors, "root_entries": root_entries,
            "root_start": root_start, "data_start": data_start,
            "clusters": (total - data_start) // spc}


def make_volume(entries, seed):
    """The cached image for `entries` entries and its manifest."""
    os.makedirs(CACHE, exist_ok=True)
    img = os.path.join(CACHE, "scale-%d-%d.img" % (entries, seed))
    manifest = img + ".json"
    if os.path.exists(img) and os.path.exists(manifest):
        with open(manifest) as f:
            return img, json.load(f)
    print("building a volume of %d entries ..." % entries, flush=True)
    if os.path.exists(img):
        os.unlink(img)
    want = cluster_count(entries)
    # Data area plus room for the two FATs and the root directory.
    size_kb = want * CLUSTER_KB + 2 * (want * 2 // 1024 + 1) + 64
    size_kb = min(size_kb, 2047 * 1024)
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-S", "512", "-s", str(CLUSTER_KB * 2),
                    "-i", "5CA1E000", "--invariant", img, str(size_kb)],
                   check=True, stdout=subprocess.DEVNULL)
    g = boot_geometry(img)
    clusters = g["clusters"]
    cbytes = g["bps"] * g["spc"]
    rng = random.Random("%d:%d" % (seed, entries))

    # The tree: about ENTRIES_PER_DIR entries a directory. Every directory
    # costs three entries (its own and its "." and ".."), the rest are files.
    ndirs = max(2, entries // ENTRIES_PER_DIR)
    nfiles = entries - 3 * ndirs
    top = min(ndirs, g["root_entries"] // 2)
    parent = [-1] * top + [rng.randrange(k) for k in range(top, ndirs)]
    children = {d: [] for d in range(-1, ndirs)}   # (kind, index)
    for d in range(ndirs):
        children[parent[d]].append(("d", d))
    root_room = g["root_entries"] - top
    file_dir = []
    for k in range(nfiles):
        d = -1 if root_room > 0 and rng.random() < 0.01 else rng.randrange(ndirs)
        root_room -= d == -1
        file_dir.append(d)
        children[d].append(("f", k))
    for d in children:
        rng.shuffle(children[d])

    # Sizes in clusters: a tenth of the files are empty, the others get one
    # cluster and a share of what is left of the fill.
    dir_clusters = [((len(children[d]) + 2) * 32 + cbytes - 1) // cbytes for d in range(ndirs)]
    file_clusters = [0 if rng.random() < 0.1 else 1 for _ in range(nfiles)]
    nonempty = [k for k in range(nfiles) if file_clusters[k]]
    extra = int(FILL * clusters) - sum(dir_clusters) - len(nonempty)
    for _ in range(max(0, extra)):
        file_clusters[rng.choice(nonempty)] += 1
    used = sum(dir_clusters) + sum(file_clusters)
    if used > clusters:
        sys.exit("scale: %d entries do not fit %d clusters" % (entries, clusters))

    # Every chain's clusters at random places.
    places = rng.sample(range(2, clusters + 2), used)
    fat = [0] * (clusters + 2)
    pos = 0

    def chain(n):
        nonlocal pos
        cs = places[pos:pos + n]
        pos += n
        for a, b in zip(cs, cs[1:]):
            fat[a] = b
        if cs:
            fat[cs[-1]] = FAT_END
        return cs

    dir_chain = [chain(n) for n in dir_clusters]
    file_first = [(chain(n) or [0])[0] for n in file_clusters]

    def listing(d):
        out = []
        if d >= 0:
            own = dir_chain[d][0]
            up = dir_chain[parent[d]][0] if parent[d] >= 0 else 0
            out.append(entry(b".          ", 0x10, own, 0))
            out.append(entry(b"..         ", 0x10, up, 0))
        for kind, k in children[d]:
            if kind == "d":
                out.append(entry(b"D%05d     " % k, 0x10, dir_chain[k][0], 0))
            else:
                n = file_clusters[k]
                size = 0 if n == 0 else (n - 1) * cbytes + 1 + rng.randrange(cbytes)
                out.append(entry(b"F%07dDAT" % k, 0x20, file_first[k], size))
        return b"".join(out)

    with open(img, "r+b") as f:
        raw_fat = bytearray(g["fat_sectors"] * g["bps"])
        f.seek(g["reserved"] * g["bps"])
        head = f.read(4)
        struct.pack_into("<%dH" % len(fat), raw_fat, 0, *fat)
        raw_fat[0:4] = head            # the media and reserved entries as mkfs.fat wrote them
        for k in range(g["nfats"]):
            f.seek((g["reserved"] + k * g["fat_sectors"]) * g["bps"])
            f.write(raw_fat)
        root = listing(-1)
        f.seek(g["root_start"] * g["bps"])
        f.write(root.ljust(g["root_entries"] * 32, b"\0"))
        for d in range(ndirs):
            data = listing(d).ljust(len(dir_chain[d]) * cbytes, b"\0")
            for k, c in enumerate(dir_chain[d]):
                f.seek((g["data_start"] + (c - 2) * g["spc"]) * g["bps"])
                f.write(data[k * cbytes:(k + 1) * cbytes])

    check = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check.returncode != 0:
        sys.exit("scale: fsck.fat -n does not accept %s:\n%s" % (img, check.stdout.decode(errors="replace")))
    meta = {"entries": entries, "clusters": clusters, "used": used, "dirs": ndirs, "files": nfiles}
    with open(manifest, "w") as f:
        json.dump(meta, f)
    return img, meta


def paragraphs(nbytes):
    return (nbytes + 15) // 16


def conv_without_owner(meta):
    """KB of conventional memory that hold the per-cluster and per-entry
    tables but leave no room for the owner table."""
    table = paragraphs((meta["clusters"] + 2) * 2)
    per_entry = paragraphs(meta["entries"]) + 2 * paragraphs(2 * meta["entries"])
    need = 3 * table + per_entry
    return (need * 16 + 1023) // 1024


def owner_present(stdout):
    """True when the memory lines end with the owner table's own line: one
    "Use memory  [N bytes]" line after the per-entry tables' line."""
    lines = stdout.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("Use memory  [") and "," in line:
            nxt = lines[k + 1] if k + 1 < len(lines) else ""
            return nxt.startswith("Use memory  [") and "," not in nxt
    return False


def velk_run(velk, img, meta, conv_kb):
    xt = "-xt%d" % min(2047, meta["entries"] // 32 + 64)
    env = dict(os.environ, VELK_DRIVE_C=img, VELK_CONV_KB=str(conv_kb))
    t0 = time.perf_counter()
    p = subprocess.run([velk, "-a", "-d", xt, "C:"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0, p.returncode, p.stdout.decode("latin-1")


def fsck_time(img):
    t0 = time.perf_counter()
    subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def settings_for(velk, img, meta):
    """(conv KB with the owner table, conv KB without it), each proved by a run."""
    with_kb = 1024
    _t, rc, out = velk_run(velk, img, meta, with_kb)
    if rc != 0 or not owner_present(out):
        sys.exit("scale: %d entries: VELK_CONV_KB=1024 gives no owner table" % meta["entries"])
    kb = conv_without_owner(meta)
    for without_kb in range(max(1, kb - 2), kb + 8):
        _t, rc, out = velk_run(velk, img, meta, without_kb)
        if rc == 0:
            if owner_present(out):
                sys.exit("scale: %d entries: no setting loads without the owner table" % meta["entries"])
            return with_kb, without_kb
    sys.exit("scale: %d entries: velk does not load with %d KB" % (meta["entries"], kb + 7))


def measure(velk, series=SERIES, runs=5, seed=1, fsck=True):
    """One row per entry count: the medians of velk -a -d with and without
    the owner table (and of fsck.fat -n), in seconds."""
    rows = []
    for n in series:
        img, meta = make_volume(n, seed)
        with_kb, without_kb = settings_for(velk, img, meta)
        times = {"with": [], "without": []}
        for _ in range(runs):
            for key, kb in (("with", with_kb), ("without", without_kb)):
                t, rc, out = velk_run(velk, img, meta, kb)
                if rc != 0 or "move  " not in out:
                    sys.exit("scale: velk -a -d failed on %d entries (%s owner table)" % (n, key))
                times[key].append(t)
        row = {"entries": n, "clusters": meta["clusters"], "conv": (with_kb, without_kb),
               "with": statistics.median(times["with"]), "without": statistics.median(times["without"])}
        if fsck:
            row["fsck"] = statistics.median(fsck_time(img) for _ in range(max(1, runs // 2)))
        rows.append(row)
        print("%6d entries: with %.3f s, without %.3f s" % (n, row["with"], row["without"]), flush=True)
    return rows


def us_per_entry(row, key):
    return row[key] / row["entries"] * 1e6


def growth(rows, key):
    """Time per entry at the largest volume over that at the smallest."""
    return us_per_entry(rows[-1], key) / us_per_entry(rows[0], key)


def table(rows, runs):
    """The rows as a Markdown table, with the growth line and the settings."""
    fsck = all("fsck" in r for r in rows)
    head = "| entries | clusters | with owner table | without | µs/entry with | µs/entry without |"
    rule = "|---|---|---|---|---|---|"
    if fsck:
        head += " fsck.fat -n |"
        rule += "---|"
    lines = [head, rule]
    for r in rows:
        line = "| %s | %s | %.3f s | %.3f s | %.2f | %.2f |" % (
            format(r["entries"], ","), format(r["clusters"], ","), r["with"], r["without"],
            us_per_entry(r, "with"), us_per_entry(r, "without"))
        if fsck:
            line += " %.3f s |" % r["fsck"]
        lines.append(line)
    if len(rows) > 1:
        lines.append("")
        lines.append("Growth of the time per entry, %s to %s entries: %.2f with the owner table, "
                     "%.2f without." % (format(rows[0]["entries"], ","), format(rows[-1]["entries"], ","),
                                        growth(rows, "with"), growth(rows, "without")))
    lines.append("")
    lines.append("`velk -a -d -xtN`, median of %d runs; with the owner table VELK_CONV_KB=1024, "
                 "without it %s KB." % (runs, "/".join(str(r["conv"][1]) for r in rows)))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--entries", default=",".join(str(n) for n in SERIES))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--velk", default=os.path.join(ROOT, "build", "velk"))
    ap.add_argument("--no-fsck", dest="fsck", action="store_false", help="do not time fsck.fat -n for comparison")
    args = ap.parse_args()
    series = [int(n) for n in args.entries.split(",") if n]
    if not os.access(args.velk, os.X_OK):
        sys.exit("scale: no velk at %s (make build first)" % args.velk)

    rows = measure(args.velk, series, args.runs, args.seed, args.fsck)
    text = table(rows, args.runs)
    print()
    print(text, end="")
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "scale.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
