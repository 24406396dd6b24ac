#!/usr/bin/env python3
"""Runs bench/io_methods.cpp (a measurement, not a test).

Makes a 255 MB FAT16 image with 4 KB clusters whose data area does not start
on a 4 KB boundary (mkfs.fat -a), fills its data area with seeded random
bytes, and times each way of moving 52,000 clusters along random cycles on a
fresh copy of it, the methods taking turns, N runs each (median). Every copy
is flushed before its run; with --cold the page cache is dropped too (root).
With --loop the copy is attached to a loop device and the method runs on the
block device. Every result must equal the plain method's, byte for byte.

  bench/io_methods.py [--runs N] [--cold] [--loop] [--methods a,b,...]
                      [--batch B] [--moves N] [--window MB] [--dir DIR]
"""

import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build")
MOVES = ["pread", "sorted", "preadv", "uring", "mmap", "mmap-populate", "mmap-random",
         "mmap-willneed", "mmap-populate-read", "mmap-window"]
READS = ["verify-fadvise", "verify-direct", "verify-direct-1m"]


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw).stdout


def make_base(path, seed):
    if os.path.exists(path):
        return
    sh(["mkfs.fat", "-a", "-C", "-F", "16", "-S", "512", "-s", "8", "-n", "BENCH", "-i",
        "1234ABCD", "--invariant", path + ".tmp", str(255 * 1024)])
    with open(path + ".tmp", "r+b") as f:
        boot = f.read(512)
        bps = int.from_bytes(boot[11:13], "little")
        data = (int.from_bytes(boot[14:16], "little") + boot[16] * int.from_bytes(boot[22:24], "little")
                + int.from_bytes(boot[17:19], "little") * 32 // bps)
        size = os.fstat(f.fileno()).st_size
        f.seek(data * bps)
        rng = random.Random(seed)
        left = size - data * bps
        while left:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n
    os.rename(path + ".tmp", path)


def fresh_copy(base, work, cold):
    with open(base, "rb") as src, open(work, "wb") as dst:
        while True:
            b = src.read(1 << 22)
            if not b:
                break
            dst.write(b)
        dst.flush()
        os.fsync(dst.fileno())
    if cold:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 22)
            if not b:
                return h.hexdigest()
            h.update(b)


def run_one(binary, method, work, args):
    target = work
    loop = None
    if args.loop:
        loop = sh(["losetup", "--find", "--show", work]).strip()
        target = loop
    try:
        out = sh([binary, method, target, "--moves", str(args.moves), "--batch", str(args.batch),
                  "--window", str(args.window)])
    finally:
        if loop:
            sh(["losetup", "-d", loop])
    name, secs, requests = out.split()
    return float(secs), int(requests)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cold", action="store_true")
    ap.add_argument("--loop", action="store_true")
    ap.add_argument("--methods", default=",".join(MOVES + ["floor"] + READS))
    ap.add_argument("--batch", type=int, default=4096)
    ap.add_argument("--moves", type=int, default=52000)
    ap.add_argument("--window", type=int, default=16, help="MB brought in at once by mmap-window")
    ap.add_argument("--dir", default=os.path.join(HERE, "cache"))
    args = ap.parse_args()
    sh(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    sh(["cmake", "--build", BUILD, "--target", "io_methods", "-j", "4"])
    binary = os.path.join(BUILD, "io_methods")
    os.makedirs(args.dir, exist_ok=True)
    base = os.path.join(args.dir, "io-base.img")
    work = os.path.join(args.dir, "io-work.img")
    make_base(base, 7)
    base_digest = digest(base)
    methods = args.methods.split(",")
    times = {m: [] for m in methods}
    requests = {}
    moved_digest = None
    for _ in range(args.runs):
        for m in methods:
            fresh_copy(base, work, args.cold)
            secs, requests[m] = run_one(binary, m, work, args)
            d = digest(work)
            if m in MOVES:
                moved_digest = moved_digest or d
                ok = d == moved_digest and d != base_digest
            else:
                ok = d == base_digest
            if not ok:
                print("%s: wrong result, dropped" % m, file=sys.stderr)
                continue
            times[m].append(secs)
    os.unlink(work)
    floor = statistics.median(times["floor"]) if times.get("floor") else None
    where = "loop device" if args.loop else "image file"
    cache = "cold cache" if args.cold else "warm cache"
    print("%s, %s, %d clusters moved, batch %d, window %d MB"
          % (where, cache, args.moves, args.batch, args.window))
    print("| method | time | per cluster | requests | against the floor |")
    print("|---|---|---|---|---|")
    for m in methods:
        if not times[m]:
            print("| %s | failed | | | |" % m)
            continue
        t = statistics.median(times[m])
        ratio = "%.2f" % (t / floor) if floor else "-"
        print("| %s | %.3f s | %.2f us | %d | %s |" % (m, t, t / args.moves * 1e6, requests[m], ratio))


if __name__ == "__main__":
    main()
