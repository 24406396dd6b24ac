"""A model of a slow medium, for timing velk's runs from the requests they
really make (VELK_IO_TRACE) rather than from the page cache.

The time of a request is its bytes over the medium's bandwidth, plus a
latency when it does not continue the request before it on the same device
(the same kind, starting where that one ended), plus a cost per flush. The
journal's files lie either on another device (a card's journal lives in the
state directory on the host's own disk) or on the same medium as the volume
(an image's journal lies beside it): then they share the medium's head, and
each file has its own place on it.

  python3 bench/devmodel.py TRACE [--preset card] [--same-medium]
"""

import argparse
import sys
from collections import namedtuple

Preset = namedtuple("Preset", "name read_bw write_bw read_latency write_latency flush")

MB = 1e6
PRESETS = {
    "card": Preset("card", 40 * MB, 20 * MB, 0.0003, 0.002, 0.005),
    "old disk": Preset("old disk", 15 * MB, 15 * MB, 0.009, 0.009, 0.015),
}
# Where a card's journal lives when it is not on the card: the host's disk.
HOST_DISK = Preset("host disk", 500 * MB, 400 * MB, 0.00005, 0.00005, 0.001)

# On the same medium a journal file lies far from the volume: its offsets are
# moved there, one region per file.
JOURNAL_PLACE = 1 << 50


class Device:
    """One device's clock and where its last request ended."""

    def __init__(self, preset):
        self.p = preset
        self.seconds = 0.0
        self.last = None  # (kind, end offset)
        self.reads = self.writes = self.flushes = 0
        self.read_bytes = self.write_bytes = 0

    def request(self, kind, offset, length):
        p = self.p
        if kind == "f":
            self.flushes += 1
            self.seconds += p.flush
            return
        rw = "r" if kind == "r" else "w"
        if self.last != (rw, offset):
            self.seconds += p.read_latency if rw == "r" else p.write_latency
        self.seconds += length / (p.read_bw if rw == "r" else p.write_bw)
        self.last = (rw, offset + length)
        if rw == "r":
            self.reads += 1
            self.read_bytes += length
        else:
            self.writes += 1
            self.write_bytes += length


def read_trace(path):
    """(device, kind, offset, length) per line of a trace."""
    out = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 4:
                continue
            out.append((parts[0], parts[1], int(parts[2]), int(parts[3])))
    return out


class Modeled:
    """The modeled time of a trace and what it asked of the volume's medium."""

    def __init__(self, seconds, medium, journal):
        self.seconds, self.medium, self.journal = seconds, medium, journal


def model(trace, preset, same_medium):
    medium = Device(preset)
    journal = medium if same_medium else Device(HOST_DISK)
    files = 0
    for device, kind, offset, length in trace:
        if device == "drive":
            if kind in ("r", "w", "f"):
                medium.request(kind, offset, length)
            elif kind == "d":
                # Free space is cleared with a trim: one short request.
                medium.request("w", offset, 0)
            continue
        # The journal's files: creating and removing one is made durable at
        # once (the directory is synced), which costs a flush; a truncate is
        # a small metadata write.
        if kind == "c":
            files += 1
            journal.request("f", 0, 0)
        elif kind == "u":
            journal.request("f", 0, 0)
        elif kind == "t":
            journal.request("w", JOURNAL_PLACE * files, 0)
        elif kind in ("r", "w", "f"):
            journal.request(kind, JOURNAL_PLACE * files + offset, length)
    seconds = medium.seconds + (0 if same_medium else journal.seconds)
    return Modeled(seconds, medium, None if same_medium else journal)


def floor(used_bytes, preset, reads=1, writes=1, flushes=1):
    """Every used byte read `reads` times and written `writes` times, each
    pass sequential, and `flushes` flushes."""
    p = preset
    return (reads * (p.read_latency + used_bytes / p.read_bw)
            + writes * (p.write_latency + used_bytes / p.write_bw) + flushes * p.flush)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("trace")
    ap.add_argument("--preset", default="card", choices=sorted(PRESETS))
    ap.add_argument("--same-medium", action="store_true")
    args = ap.parse_args()
    m = model(read_trace(args.trace), PRESETS[args.preset], args.same_medium)
    d = m.medium
    print("%.2f s modeled: %d reads (%d MB), %d writes (%d MB), %d flushes on the medium"
          % (m.seconds, d.reads, d.read_bytes // 1000000, d.writes, d.write_bytes // 1000000, d.flushes))
    if m.journal:
        j = m.journal
        print("journal elsewhere: %.2f s, %d writes (%d MB), %d flushes"
              % (j.seconds, j.writes, j.write_bytes // 1000000, j.flushes))


if __name__ == "__main__":
    sys.exit(main())
