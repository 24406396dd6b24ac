"""FAT32 volumes for the bench and the crash rehearsal, made with the real
tools: mkfs.fat -F 32 formats a sparse image, and mtools fill it in rounds
that write into every directory at once (so the directories grow between
the files and end up fragmented), delete every other small file in disk
order, and fill the holes with larger files (so those are fragmented too).
A third of the files have long names; a few are read-only, hidden or
system files.

mtools continues from the FSInfo sector's next-free hint, so before every
round that is to fill holes the hint is set to "unknown" (0xFFFFFFFF, which
the format allows): the search then starts at cluster 2.

Each round is one `mcopy -s` of a tree prepared on the host (tmpfs when
there is one), so even the large volume is a few hundred mtools calls."""

import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time

import fatvol

# Long names want mtools' VFAT handling, so MTOOLS_NO_VFAT stays unset here.
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
MTOOLS_ENV.pop("MTOOLS_NO_VFAT", None)

# name: size in MB, cluster bytes, top directories, subdirectories each,
# one-cluster files first, larger files into their holes (2..largest
# clusters), the share of small files deleted next, files of 1..3 clusters
# after that, the least number of files at the end, rounds per phase.
VOLUMES = {
    "fat32-small": dict(size_mb=48, cluster=512, top=8, sub=4, first=9000, largest=8,
                        delete_share=0.3, later=1500, least_files=5000, rounds=3),
    "fat32-large": dict(size_mb=8192, cluster=4096, top=100, sub=10, first=240000, largest=8,
                        delete_share=0.25, later=60000, least_files=205000, rounds=4),
}
ARG_CHUNK = 2000
FSINFO_NEXT_FREE = 492
NEXT_FREE_UNKNOWN = 0xFFFFFFFF


def is_fat32(name):
    return name in VOLUMES


def run(cmd):
    subprocess.run(cmd, env=MTOOLS_ENV, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def in_chunks(tool, img, args, before=()):
    for k in range(0, len(args), ARG_CHUNK):
        run([tool, "-i", img] + list(before) + args[k:k + ARG_CHUNK])


def forget_next_free(img):
    """Sets FSInfo's next-free hint to unknown, so mtools fills holes."""
    vol = fatvol.Volume(img)
    with open(img, "r+b") as f:
        f.seek(vol.fsinfo_sector * vol.bps + FSINFO_NEXT_FREE)
        f.write(struct.pack("<I", NEXT_FREE_UNKNOWN))


def directories(rng, top, sub):
    dirs = []
    for t in range(top):
        d = "D%03d" % t
        dirs.append(d)
        for s in range(sub):
            dirs.append("%s/Sub %02d" % (d, s) if s % 3 == 0 else "%s/S%02d" % (d, s))
            if rng.random() < 0.3:
                dirs.append(dirs[-1] + "/T00")
    return dirs


class Maker:
    def __init__(self, img, seed, p, stage_parent):
        self.img, self.seed, self.p = img, seed, p
        self.rng = random.Random(seed)
        self.live = {}  # path: (size, sha256)
        self.counter = 0
        self.stage_parent = stage_parent
        self.dirs = directories(self.rng, p["top"], p["sub"])

    def name(self):
        self.counter += 1
        if self.rng.random() < 1 / 3:
            # Six leading digits keep mtools' short names apart.
            return "%06d long name of a file.txt" % self.counter
        return "F%07d.DAT" % self.counter

    def add(self, count, lo, hi):
        """count files of lo..hi clusters, spread over every directory in rounds."""
        cluster = self.p["cluster"]
        rounds = self.p["rounds"]
        for r in range(rounds):
            n = count // rounds + (1 if r < count % rounds else 0)
            stage = tempfile.mkdtemp(prefix="velk-fat32-stage-", dir=self.stage_parent)
            try:
                for _ in range(n):
                    d = self.rng.choice(self.dirs)
                    path = "%s/%s" % (d, self.name())
                    clusters = self.rng.randint(lo, hi)
                    size = (clusters - 1) * cluster + self.rng.randint(1, cluster)
                    data = random.Random("%d:%s" % (self.seed, path)).randbytes(size)
                    host = os.path.join(stage, path)
                    os.makedirs(os.path.dirname(host), exist_ok=True)
                    with open(host, "wb") as f:
                        f.write(data)
                    self.live[path] = (size, hashlib.sha256(data).hexdigest())
                tops = sorted(os.listdir(stage))
                if tops:
                    run(["mcopy", "-s", "-i", self.img] + [os.path.join(stage, t) for t in tops]
                        + ["::/"])
            finally:
                shutil.rmtree(stage, ignore_errors=True)

    def delete(self, victims):
        in_chunks("mdel", self.img, ["::/" + p for p in victims])
        for p in victims:
            self.live.pop(p)

    def delete_every_other_small(self):
        first = {e[0]: e[2] for e in fatvol.Volume(self.img).entries()}
        small = [p for p, (size, _d) in self.live.items() if size <= self.p["cluster"]]
        self.delete(sorted(small, key=lambda p: first.get(p, 0))[::2])

    def delete_share_of_small(self, share):
        small = [p for p, (size, _d) in self.live.items() if size <= self.p["cluster"]]
        self.delete([p for p in small if self.rng.random() < share])

    def set_attributes(self):
        """A few read-only, hidden and system files, and some without the
        archive bit."""
        paths = sorted(self.live)
        for flag, share in (("+r", 0.01), ("+h", 0.005), ("+s", 0.003), ("-a", 0.02)):
            chosen = [p for p in paths if self.rng.random() < share]
            if chosen:
                in_chunks("mattrib", self.img, ["::/" + p for p in chosen], before=[flag])

    def build(self):
        p = self.p
        in_chunks("mmd", self.img, ["::/" + d for d in self.dirs])
        self.add(p["first"], 1, 1)
        self.delete_every_other_small()
        forget_next_free(self.img)
        holes = p["first"] - p["first"] // 2
        self.add(max(1, holes * 2 // (2 + p["largest"])), 2, p["largest"])
        self.delete_share_of_small(p["delete_share"])
        forget_next_free(self.img)
        self.add(p["later"], 1, 3)
        if len(self.live) < p["least_files"]:
            self.add(p["least_files"] - len(self.live), 1, 1)
        self.set_attributes()


def stage_parent():
    return "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None


def make_volume(name, seed, cache):
    """The cached image of name and its manifest (files, entries, summary,
    fat_bits, the seconds it took to make)."""
    p = VOLUMES[name]
    os.makedirs(cache, exist_ok=True)
    img = os.path.join(cache, "%s-%d.img" % (name, seed))
    manifest = img + ".json"
    if os.path.exists(img) and os.path.exists(manifest):
        with open(manifest) as f:
            return img, json.load(f)
    print("building %s volume (seed %d) ..." % (name, seed), flush=True)
    if os.path.exists(img):
        os.unlink(img)
    t0 = time.monotonic()
    run(["mkfs.fat", "-C", "-F", "32", "-S", "512", "-s", str(p["cluster"] // 512),
         "-n", "BENCH32", "-i", "1234ABCD", "--invariant", img, str(p["size_mb"] * 1024)])
    maker = Maker(img, seed, p, stage_parent())
    try:
        maker.build()
    except BaseException:
        os.unlink(img)
        raise
    seconds = time.monotonic() - t0
    r = subprocess.run(["fsck.fat", "-n", img], stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        os.unlink(img)
        raise RuntimeError("fsck.fat -n finds the new %s volume unsound: %s"
                           % (name, r.stdout.decode("latin-1").strip().splitlines()[-1:]))
    vol = fatvol.Volume(img)
    files, frag, ndirs, fragd = vol.fragmentation()
    used = sum(n for _s, n in vol.used_runs())
    meta = {"files": maker.live, "entries": files + ndirs, "fat_bits": 32,
            "clusters": vol.clusters, "build_seconds": round(seconds, 1),
            "summary": "%d files (%d fragmented), %d directories (%d fragmented), "
                       "%d of %d clusters used, %d MB image, made in %.0f s, fsck.fat -n clean"
                       % (files, frag, ndirs, fragd, used, vol.clusters, p["size_mb"], seconds)}
    with open(manifest, "w") as f:
        json.dump(meta, f)
    return img, meta
