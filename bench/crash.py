#!/usr/bin/env python3
"""Crash rehearsal (a measurement, not a test).

Starts `velk -a [-s] C:` on a fragmented volume made with the real tools and
kills it with SIGKILL at seeded random moments across the run. After every
kill it checks what survived: fsck.fat -n on the volume, and every file read
back with mtools against the content that was written. It reports, with and
without -s, how many kills left the volume sound and how many files lost
content.

  bench/crash.py [--kills N] [--seed N] [--volume floppy|small|medium] [--safety=-sN]
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402

ROOT = os.path.dirname(HERE)


def files_damaged(img, meta):
    out = tempfile.mkdtemp(prefix="velk-crash-check-")
    try:
        r = subprocess.run(["mcopy", "-s", "-i", img, "::/*", out + "/"], env=bench.MTOOLS_ENV,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        damaged = 0
        for path, (size, digest) in meta["files"].items():
            try:
                with open(os.path.join(out, path), "rb") as f:
                    data = f.read()
            except OSError:
                damaged += 1
                continue
            if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
                damaged += 1
        return damaged, r.returncode
    finally:
        shutil.rmtree(out, ignore_errors=True)


def fsck_clean(img):
    r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


def rehearse(velk, img, meta, switches, kills, rng, work):
    copy = os.path.join(work, "victim.img")
    env = dict(os.environ, VELK_DRIVE_C=copy)
    shutil.copyfile(img, copy)
    t0 = time.perf_counter()
    subprocess.run([velk, "-a"] + switches + ["C:"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    full = time.perf_counter() - t0
    sound = finished = lost_files = worst = 0
    for _ in range(kills):
        shutil.copyfile(img, copy)
        delay = rng.uniform(0.0, full)
        p = subprocess.Popen([velk, "-a"] + switches + ["C:"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
        else:
            finished += 1
        p.wait()
        clean = fsck_clean(copy)
        damaged, _ = files_damaged(copy, meta)
        sound += clean and damaged == 0
        lost_files += damaged
        worst = max(worst, damaged)
    return {"full run": "%.2f s" % full, "kills": kills, "finished before the kill": finished,
            "volumes sound": sound, "files that lost content (sum)": lost_files,
            "worst kill (files)": worst}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kills", type=int, default=50)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--volume", default="floppy")
    ap.add_argument("--safety", default="-s", help="the safety switch to rehearse, e.g. -s or -s10")
    ap.add_argument("--velk", default=os.path.join(ROOT, "build", "velk"))
    args = ap.parse_args()
    img, meta = bench.make_volume(args.volume, 1)
    print("%s volume: %s" % (args.volume, meta["summary"]))
    work = tempfile.mkdtemp(prefix="velk-crash-")
    try:
        for switches in ([], [args.safety]):
            rng = random.Random(args.seed)
            res = rehearse(args.velk, img, meta, switches, args.kills, rng, work)
            print("velk -a %s C:" % " ".join(switches))
            for k, v in res.items():
                print("  %-32s %s" % (k, v))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
