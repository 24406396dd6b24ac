"""What the benchmarks and the rehearsal need to know about a velk binary
and its runs: which host features it has (the journal, the simulated power
cut, the I/O counters), where a run's journal lies, its counters, and the
digest of an image."""

import glob
import hashlib
import json
import os
import shutil
import subprocess
import tempfile

# velk's exit status when VELK_POWER_CUT fired.
POWER_CUT_STATUS = 99

# The counters VELK_IO_STATS may hold; a missing one counts 0.
IO_COUNTERS = ("drive_reads", "drive_writes", "drive_flushes", "drive_read_bytes",
               "drive_write_bytes", "checkpoints", "checkpoint_writes", "checkpoint_flushes",
               "journal_writes", "journal_flushes", "journal_peak_bytes", "journal_write_bytes",
               "region_batches", "region_phases")


def journals(img):
    """The journals a run on img left beside it (with or without an offset)."""
    return sorted(glob.glob(glob.escape(img) + ".velk-journal")
                  + glob.glob(glob.escape(img) + ".*.velk-journal"))


def read_io_stats(path):
    """The counters a run wrote to path, or None when it wrote none."""
    try:
        with open(path) as f:
            raw = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(raw, dict):
        return None
    return {k: int(raw.get(k, 0) or 0) for k in IO_COUNTERS}


def requests(stats):
    """Write and flush requests to the drive and the journal together: the
    count VELK_POWER_CUT=N runs over."""
    return (stats["drive_writes"] + stats["drive_flushes"]
            + stats["journal_writes"] + stats["journal_flushes"])


# Images are compared and copied in blocks of this size; an all-zero block
# counts as a hole, so a sparse image and a copy with its holes written out
# compare equal.
BLOCK = 1 << 20
ZERO_BLOCK = bytes(BLOCK)


def data_blocks(fd):
    """The offsets of the BLOCK-aligned blocks that hold data (not holes)."""
    size = os.fstat(fd).st_size
    pos = 0
    last = -1
    while pos < size:
        try:
            start = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError:
            return  # nothing but a hole after pos
        end = os.lseek(fd, start, os.SEEK_HOLE)
        block = start // BLOCK * BLOCK
        while block < end:
            if block > last:
                yield block
                last = block
            block += BLOCK
        pos = end


def image_digest(path):
    """SHA-256 of the image's size and its non-zero blocks with their offsets."""
    h = hashlib.sha256()
    fd = os.open(path, os.O_RDONLY)
    try:
        h.update(b"%d;" % os.fstat(fd).st_size)
        for off in data_blocks(fd):
            block = os.pread(fd, BLOCK, off)
            if block != ZERO_BLOCK[:len(block)]:
                h.update(b"%d:" % off)
                h.update(block)
        return h.hexdigest()
    finally:
        os.close(fd)


def sparse_copy(src, dst):
    """A copy of src that keeps its holes (an 8 GB image with 1 GB of data
    costs 1 GB)."""
    fin = os.open(src, os.O_RDONLY)
    try:
        fout = os.open(dst, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
        try:
            size = os.fstat(fin).st_size
            for off in data_blocks(fin):
                block = os.pread(fin, min(BLOCK, size - off), off)
                if block != ZERO_BLOCK[:len(block)]:
                    os.pwrite(fout, block, off)
            os.ftruncate(fout, size)
        finally:
            os.close(fout)
    finally:
        os.close(fin)


class Features:
    """The host features of one velk binary, found by trying them on a copy
    of a volume (with the switches that volume needs)."""

    def __init__(self, velk, img, switches=()):
        self.journal = False
        self.power_cut = False
        self.io_stats = False
        self.region_batches = False
        work = tempfile.mkdtemp(prefix="velk-probe-")
        try:
            copy = os.path.join(work, "probe.img")
            env = dict(os.environ, VELK_DRIVE_C=copy, XDG_STATE_HOME=work)
            sparse_copy(img, copy)
            # A velk without the journal rejects --no-journal as it rejects any
            # unknown long option, before it touches the drive.
            extra = list(switches)
            r = subprocess.run([velk, "-d", "--no-journal"] + extra + ["C:"], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True)
            self.journal = b"Parameter error" not in r.stdout + r.stderr
            stats = os.path.join(work, "stats.json")
            subprocess.run([velk, "-d"] + extra + ["C:"], env=dict(env, VELK_IO_STATS=stats),
                           stdin=subprocess.DEVNULL, capture_output=True)
            self.io_stats = read_io_stats(stats) is not None
            # Region batches count themselves; a velk without them moves data
            # in batches that follow the paths, and VELK_BATCHES means nothing.
            sparse_copy(img, copy)
            subprocess.run([velk, "-a", "--no-journal"] + extra + ["C:"], env=dict(env, VELK_IO_STATS=stats),
                           stdin=subprocess.DEVNULL, capture_output=True)
            self.region_batches = (read_io_stats(stats) or {}).get("region_batches", 0) > 0
            sparse_copy(img, copy)
            # The first request fails the power at once; a velk without the
            # simulation just runs through (on a copy).
            r = subprocess.run([velk, "-a"] + extra + ["C:"], env=dict(env, VELK_POWER_CUT="1:1"),
                               stdin=subprocess.DEVNULL, capture_output=True)
            self.power_cut = r.returncode == POWER_CUT_STATUS
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def missing(self, wanted=("journal", "power_cut", "io_stats")):
        """One line per missing feature of those wanted, saying what that
        means for the figures."""
        out = []
        if "journal" in wanted and not self.journal:
            out.append("this velk has no journal (it rejects --no-journal): "
                       "every run is today's in-place run")
        if "power_cut" in wanted and not self.power_cut:
            out.append("this velk has no VELK_POWER_CUT (a cut at the first request "
                       "did not end it with status 99): power-cut runs run to completion")
        if "io_stats" in wanted and not self.io_stats:
            out.append("this velk writes no VELK_IO_STATS: counters are not available")
        return out
