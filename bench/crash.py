#!/usr/bin/env python3
"""Crash rehearsal (a measurement, not a test).

Interrupts velk runs on fragmented volumes made with the real tools, with
SIGKILL at seeded moments and with simulated power cuts (VELK_POWER_CUT),
starts velk again with the same switches and checks that the restart
finished the interrupted run: exit status 0, the "velk: " line when a
journal was left, no journal afterwards, and the image byte for byte what
an uninterrupted run and one more run of the same command make. An image
that differs is checked with fsck.fat -n and read back with mtools.

  bench/crash.py [--volumes floppy,small,medium,fat32-small,fat32-large]
                 [--modes="-a,-a -s10,-a -h,-a -v"]
                 [--kills N] [--cuts N] [--seed N] [--jobs N] [--ci] [--no-journal]
                 [--velk PATH]

The default volumes are floppy, small, medium and fat32-small; fat32-large
(8 GB sparse, 205,000 files) is rehearsed when named. FAT32 volumes are
rehearsed in every mode and in "-a -pD000.", which moves the root directory
(not with --modes).
--ci rehearses floppy, small and fat32-small, every mode, 10 kills and 10
cuts each.
--no-journal rehearses the in-place run (the figures before the journal).
The exit status is 1 when any restart did not give the reference image.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402
import fat32vol  # noqa: E402
import velkrun  # noqa: E402

ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "out")

VOLUMES = ("floppy", "small", "medium", "fat32-small", "fat32-large")
MODES = ("-a", "-a -s10", "-a -h", "-a -v")
# FAT32 volumes also get a run that moves the root directory (its first
# top directory put before it), so that the write-back re-points the boot
# sector and its backup.
FAT32_MODES = ("-a -pD000.",)
DEFAULTS = {"volumes": "floppy,small,medium,fat32-small", "kills": 50, "cuts": 50}
CI = {"volumes": "floppy,small,fat32-small", "kills": 10, "cuts": 10}

# Shares of the kills: during the analysis (before anything moves), at a
# seeded point of the relocation's progress, at a seeded time of the run
# (which reaches the write-back and the end).
KILL_BEFORE, KILL_AT_PROGRESS = 0.15, 0.6
DOUBLE_SHARE = 0.2
POLL_SECONDS = 0.0002
SHOWN_FAILURES = 40

PROGRESS = re.compile(rb"(\d+) % done")


# ---------------------------------------------------------------- one run

class Run:
    """One velk start on an image: how it ended and what it said on stderr."""

    def __init__(self, outcome, status, stderr):
        self.outcome = outcome  # "finished", "killed", "cut", "failed", "hung"
        self.status = status
        self.stderr = stderr


def start(cmd, env, err_path):
    with open(err_path, "wb") as err:
        return subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def kill_triggered(plan, err):
    if plan["at"] == "before":
        return b"Analyzing" in err
    if plan["at"] == "finishing":
        return b"velk: " in err
    seen = PROGRESS.findall(err)
    return bool(seen) and int(seen[-1]) >= plan["percent"]


def run_velk(cmd, env, work, plan, limit):
    """Starts velk and interrupts it as plan says (None: not at all)."""
    err_path = os.path.join(work, "stderr.txt")
    if plan and plan["how"] == "cut":
        env = dict(env, VELK_POWER_CUT="%d:%d" % (plan["n"], plan["seed"]))
    p = start(cmd, env, err_path)
    killed = False
    try:
        if plan and plan["how"] == "kill":
            if plan["at"] == "time":
                time.sleep(plan["seconds"])
                if p.poll() is None:
                    p.kill()
                    killed = True
            else:
                deadline = time.monotonic() + limit
                while p.poll() is None and time.monotonic() < deadline:
                    if kill_triggered(plan, read(err_path)):
                        p.kill()
                        killed = True
                        break
                    # The analysis of a small volume takes well under a
                    # millisecond, and a kill at the finishing line is meant
                    # for the moment it appears: neither can wait.
                    if plan["at"] not in ("before", "finishing"):
                        time.sleep(POLL_SECONDS)
        try:
            status = p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            return Run("hung", None, read(err_path))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if killed and status == -signal.SIGKILL:
        outcome = "killed"
    elif status == velkrun.POWER_CUT_STATUS and plan and plan["how"] == "cut":
        outcome = "cut"
    elif status == 0:
        outcome = "finished"
    else:
        outcome = "failed"
    return Run(outcome, status, read(err_path))


def stage(err):
    """Where a run was when it ended, from its progress lines."""
    if b"% done" not in err:
        return "before"
    return "after" if b"100 % done" in err else "during"


def velk_command(velk, mode, in_place_flag, src):
    return ([velk] + mode.split() + bench.entry_store_switches(manifest(src)) + in_place_flag
            + ["C:"])


# ---------------------------------------------------------- file checks

_meta_cache = {}


def manifest(img):
    if img not in _meta_cache:
        with open(img + ".json") as f:
            _meta_cache[img] = json.load(f)
    return _meta_cache[img]


def fsck_clean(img):
    r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return r.returncode == 0


def damaged_files(img, meta):
    """Files whose content does not read back through mtools as written."""
    out = tempfile.mkdtemp(prefix="velk-crash-read-", dir=os.path.dirname(img))
    try:
        subprocess.run(["mcopy", "-s", "-n", "-i", img, "::/*", out + "/"], env=bench.MTOOLS_ENV,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        damaged = 0
        for path, (size, digest) in meta["files"].items():
            try:
                data = read(os.path.join(out, path))
            except OSError:
                damaged += 1
                continue
            if len(data) != size or hashlib.sha256(data).hexdigest() != digest:
                damaged += 1
        return damaged
    finally:
        shutil.rmtree(out, ignore_errors=True)


# ------------------------------------------------------------ reference

def reference(job):
    """Uninterrupted runs of one mode on fresh copies: their duration, the
    image after one run and after one more, the requests they make."""
    velk, src, mode, flag, parent = job["velk"], job["src"], job["mode"], job["flag"], job["work"]
    work = tempfile.mkdtemp(prefix="ref-", dir=parent)
    try:
        img = os.path.join(work, "vol.img")
        stats_path = os.path.join(work, "io.json")
        env = dict(os.environ, VELK_DRIVE_C=img, VELK_IO_STATS=stats_path, XDG_STATE_HOME=work)
        cmd = velk_command(velk, mode, flag, src)
        problems = []
        durations, once = [], set()
        stats = None
        for _ in range(3):
            velkrun.sparse_copy(src, img)
            t0 = time.perf_counter()
            r = run_velk(cmd, env, work, None, 600)
            durations.append(time.perf_counter() - t0)
            if r.outcome != "finished":
                return {"error": "uninterrupted run ended with status %s" % r.status}
            if velkrun.journals(img):
                problems.append("an uninterrupted run left a journal")
            once.add(velkrun.image_digest(img))
            stats = velkrun.read_io_stats(stats_path) or stats
        if len(once) > 1:
            problems.append("uninterrupted runs do not all give the same image")
        bad = bench.check_sound(img, manifest(src), 0, want_packed=True)
        if bad:
            problems.append("reference run unsound: " + bad)
        r = run_velk(cmd, env, work, None, 600)
        if r.outcome != "finished":
            return {"error": "second run ended with status %s" % r.status}
        twice = velkrun.image_digest(img)
        total = velkrun.requests(stats) if stats else None
        if not total and job["power_cut"]:
            total = requests_by_doubling(cmd, env, src, img, work)
        return {"command": " ".join(cmd[1:]), "duration": statistics.median(durations),
                "once": sorted(once)[0],
                "twice": twice, "total": total, "problems": problems}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def requests_by_doubling(cmd, env, src, img, work):
    """An upper bound of the requests of a run: the first N = 2^k at which a
    cut no longer stops it."""
    n = 1
    while n < 1 << 24:
        velkrun.sparse_copy(src, img)
        r = run_velk(cmd, env, work, {"how": "cut", "n": n, "seed": 1}, 600)
        if r.outcome != "cut":
            return n
        n *= 2
    return n


# ---------------------------------------------------------- interruption

def interruption(job):
    """One interrupted run, maybe an interrupted restart, then a plain start."""
    velk, src, mode, flag, ref = job["velk"], job["src"], job["mode"], job["flag"], job["ref"]
    work = tempfile.mkdtemp(prefix="cut-", dir=job["work"])
    try:
        img = os.path.join(work, "vol.img")
        velkrun.sparse_copy(src, img)
        # Each run's per-user state (the index of pending journals) stays
        # with its image, so runs side by side never see each other's.
        env = dict(os.environ, VELK_DRIVE_C=img, XDG_STATE_HOME=work)
        cmd = velk_command(velk, mode, flag, src)
        limit = 30 + 20 * ref["duration"]
        res = {"kind": job["first"]["how"], "plan": job["first"], "double": False,
               "journal": False, "line_expected": False, "line_seen": False, "faults": []}
        first = run_velk(cmd, env, work, job["first"], limit)
        res["landed"] = first.outcome in ("killed", "cut")
        res["stage"] = stage(first.stderr) if res["landed"] else None
        if first.outcome in ("failed", "hung"):
            res["faults"].append("interrupted run ended with status %s" % first.status)
        journal_seen = bool(velkrun.journals(img))
        if job["second"] and res["landed"]:
            res["plan_second"] = job["second"]
            again = run_velk(cmd, env, work, job["second"], limit)
            res["double"] = again.outcome in ("killed", "cut")
            if again.outcome in ("failed", "hung"):
                res["faults"].append("interrupted restart ended with status %s" % again.status)
            if not res["double"]:
                journal_seen = journal_seen or bool(velkrun.journals(img))
        pending = bool(velkrun.journals(img))
        journal_seen = journal_seen or pending
        last = run_velk(cmd, env, work, None, limit)
        res["journal"] = journal_seen
        res["line_expected"] = pending
        res["line_seen"] = pending and b"velk: " in last.stderr
        if last.outcome != "finished":
            res["faults"].append("restart ended with status %s" % last.status)
        if pending and not res["line_seen"]:
            res["faults"].append("no \"velk: \" line from the restart")
        if velkrun.journals(img):
            res["faults"].append("journal left after the restart")
        digest = velkrun.image_digest(img)
        # Before anything was written there is no run to finish: one run's image.
        res["identical"] = digest == ref["twice"] or (not journal_seen and digest == ref["once"])
        res["unclean"] = False
        res["damaged"] = 0
        if not res["identical"]:
            res["unclean"] = not fsck_clean(img)
            res["damaged"] = damaged_files(img, manifest(src))
        return res
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ------------------------------------------------------------ planning

def kill_plan(rng, duration):
    r = rng.random()
    if r < KILL_BEFORE:
        return {"how": "kill", "at": "before"}
    if r < KILL_AT_PROGRESS:
        return {"how": "kill", "at": "progress", "percent": rng.randint(0, 100)}
    return {"how": "kill", "at": "time", "seconds": rng.uniform(0.0, 1.1 * duration)}


def cut_plan(rng, total):
    return {"how": "cut", "n": rng.randint(1, max(1, total)), "seed": rng.randrange(1, 1 << 31)}


def restart_plan(rng, duration, total):
    """An interruption of the restart, aimed at its finishing of the
    interrupted run: a kill as soon as it says so, a kill early in its run,
    or a cut."""
    r = rng.random()
    if r < 0.35:
        return {"how": "kill", "at": "finishing"}
    if r < 0.5:
        return {"how": "kill", "at": "time", "seconds": rng.uniform(0.0, 0.5 * duration)}
    return cut_plan(rng, total)


def plans(seed, volume, mode, kills, cuts, ref):
    rng = random.Random("%d:%s:%s" % (seed, volume, mode))
    total = ref["total"] or 1000
    out = []
    for k in range(kills + cuts):
        first = kill_plan(rng, ref["duration"]) if k < kills else cut_plan(rng, total)
        second = None
        if rng.random() < DOUBLE_SHARE:
            second = restart_plan(rng, ref["duration"], total)
        out.append((first, second))
    return out


# ------------------------------------------------------------- report

COLUMNS = ["volume", "switches", "interruptions", "kills", "power cuts", "doubles",
           "finished first", "byte-identical after restart", "unclean", "damaged files",
           "finishing line seen", "restart faults"]


def row(volume, mode, results):
    n = len(results)
    kills = sum(r["landed"] and r["kind"] == "kill" for r in results)
    cuts = sum(r["landed"] and r["kind"] == "cut" for r in results)
    expected = sum(r["line_expected"] for r in results)
    cells = [volume, "`%s`" % mode, n, kills, cuts, sum(r["double"] for r in results),
             sum(not r["landed"] for r in results), sum(r["identical"] for r in results),
             sum(r["unclean"] for r in results), sum(r["damaged"] for r in results),
             "%d of %d" % (sum(r["line_seen"] for r in results), expected),
             sum(bool(r["faults"]) for r in results)]
    return "| " + " | ".join(str(c) for c in cells) + " |"


def describe(plan):
    if plan["how"] == "cut":
        return "VELK_POWER_CUT=%d:%d" % (plan["n"], plan["seed"])
    if plan["at"] == "before":
        return "kill during the analysis"
    if plan["at"] == "finishing":
        return "kill at the \"velk: \" line"
    if plan["at"] == "progress":
        return "kill at %d %% done" % plan["percent"]
    return "kill at %.4f s" % plan["seconds"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--volumes", help="comma-separated, of %s (default %s)"
                    % (", ".join(VOLUMES), DEFAULTS["volumes"]))
    ap.add_argument("--modes",
                    help="comma-separated switch sets, e.g. \"-a,-a -s10\" (default %s, and on FAT32 %s)"
                    % (",".join(MODES), ",".join(FAT32_MODES)))
    ap.add_argument("--kills", type=int, help="kills per volume and mode (default 50)")
    ap.add_argument("--cuts", type=int, help="power cuts per volume and mode (default 50)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--ci", action="store_true",
                    help="floppy, small and fat32-small, every mode, 10 kills and 10 cuts each "
                         "(unless given)")
    ap.add_argument("--no-journal", action="store_true",
                    help="rehearse the in-place run, without the journal")
    ap.add_argument("--velk", default=os.path.join(ROOT, "build", "velk"))
    args = ap.parse_args()
    defaults = CI if args.ci else DEFAULTS
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    if not os.path.exists(args.velk):
        sys.exit("build velk first (make build): %s not found" % args.velk)
    volumes = [v for v in args.volumes.split(",") if v]
    modes = [m.strip() for m in (args.modes or ",".join(MODES)).split(",") if m.strip()]
    fat32_modes = [] if args.modes else list(FAT32_MODES)
    for v in volumes:
        if v not in VOLUMES:
            sys.exit("unknown volume %s (known: %s)" % (v, ", ".join(VOLUMES)))

    if not volumes:
        sys.exit("no volume named")

    images = {}
    for v in volumes:
        images[v], meta = bench.make_volume(v, 1)
        print("%s volume: %s" % (v, meta["summary"]), flush=True)
    features = velkrun.Features(args.velk, images[volumes[0]],
                                bench.entry_store_switches(manifest(images[volumes[0]])))
    for line in features.missing():
        print("note: " + line, flush=True)
    flag = []
    if args.no_journal:
        if features.journal:
            flag = ["--no-journal"]
        else:
            print("note: --no-journal is not passed to this velk; its runs are in place anyway")

    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="velk-crash-")
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    notes = []
    failures = []
    totals = {"n": 0, "identical": 0, "unclean": 0, "damaged": 0, "faults": 0}
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            pairs = [(v, m) for v in volumes
                     for m in modes + (fat32_modes if fat32vol.is_fat32(v) else [])]
            base = {"velk": args.velk, "flag": flag, "work": work, "power_cut": features.power_cut}
            refs = dict(zip(pairs, pool.map(reference, [dict(base, src=images[v], mode=m)
                                                        for v, m in pairs])))
            futures = {}
            for v, m in pairs:
                ref = refs[(v, m)]
                if "error" in ref:
                    notes.append("%s `%s`: %s" % (v, m, ref["error"]))
                    totals["faults"] += 1
                    continue
                notes.append("%s `%s`: uninterrupted run (velk %s) %.3f s, %s requests%s" % (
                    v, m, ref["command"], ref["duration"], ref["total"] if ref["total"] else "unknown",
                    "" if ref["once"] == ref["twice"] else
                    "; a second run changes the image (the reference is the image after two)"))
                notes.extend("%s `%s`: %s" % (v, m, p) for p in ref["problems"])
                totals["faults"] += len(ref["problems"])
                for index, (first, second) in enumerate(
                        plans(args.seed, v, m, args.kills, args.cuts, ref)):
                    job = dict(base, src=images[v], mode=m, ref=ref, first=first, second=second)
                    futures[pool.submit(interruption, job)] = (v, m, index)
            results = {p: [] for p in pairs}
            for f in concurrent.futures.as_completed(futures):
                v, m, index = futures[f]
                results[(v, m)].append((index, f.result()))
            for v, m in pairs:
                rs = [r for _i, r in sorted(results[(v, m)], key=lambda ir: ir[0])]
                if not rs:
                    continue
                lines.append(row(v, m, rs))
                stages = [r["stage"] for r in rs]
                notes.append("%s `%s`: interruptions before / during / after the relocation: "
                             "%d / %d / %d" % (v, m, stages.count("before"),
                                               stages.count("during"), stages.count("after")))
                for r in rs:
                    if r["faults"] or not r["identical"]:
                        what = describe(r["plan"])
                        if r.get("plan_second"):
                            what += ", then " + describe(r["plan_second"])
                        why = r["faults"] + ([] if r["identical"] else [
                            "image differs (%s, %d damaged files)"
                            % ("unclean" if r["unclean"] else "fsck clean", r["damaged"])])
                        failures.append("%s `%s` %s: %s" % (v, m, what, "; ".join(why)))
                totals["n"] += len(rs)
                totals["identical"] += sum(r["identical"] for r in rs)
                totals["unclean"] += sum(r["unclean"] for r in rs)
                totals["damaged"] += sum(r["damaged"] for r in rs)
                totals["faults"] += sum(bool(r["faults"]) for r in rs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    closing = ("crash rehearsal: %d interruptions, %d byte-identical, %d unclean, %d damaged files"
               % (totals["n"], totals["identical"], totals["unclean"], totals["damaged"]))
    report = os.path.join(OUT, "crash-nojournal.md" if args.no_journal else "crash.md")
    shown = failures[:SHOWN_FAILURES]
    if len(failures) > len(shown):
        shown.append("... %d more in %s" % (len(failures) - len(shown), os.path.relpath(report)))
    print("\n".join(lines))
    print("\n".join("- " + n for n in notes + shown))
    print(closing)
    with open(report, "w") as f:
        f.write("\n".join(lines) + "\n\n" + "\n".join("- " + n for n in notes + failures)
                + "\n\n" + closing + "\n")
    ok = totals["identical"] == totals["n"] and totals["faults"] == 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
