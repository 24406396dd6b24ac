#!/usr/bin/env python3
"""Seeds for fuzz_journal_held: a FAT32 journal's record of the fifth kind
(its held contents named by their cells in the held area) and the held area
behind the slots, as tests/support/held_area_reading.cpp lays them out.

  fuzz/held_seeds.py [CORPUS_DIR]
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vouching_seeds import crc32c  # noqa: E402

NONCE = 0x1122334455667788
SLOT_BASE, SLOT_SIZE = 4096, 1 << 16
AREA = SLOT_BASE + 2 * SLOT_SIZE


def framed(magic, payload):
    head = magic + struct.pack('<Q', 16 + len(payload) + 4) + payload
    return head + struct.pack('<I', crc32c(head))


def held_frame(cluster, content):
    return framed(b'VELKHLD1', struct.pack('<QI', NONCE, cluster) + content)


def record(cluster_bytes, dest, held, cells, dest_cells=()):
    """A region phase's record whose held contents lie in `cells`, and the
    destinations' of `dest_cells` (index, cluster loaded from, cell) too."""
    body = struct.pack('<QQIBIIIBBII', NONCE, 4, 40, 1, 2, 64, 0, 0, 0, 30, cluster_bytes)
    body += struct.pack('<I', len(dest)) + b''.join(struct.pack('<I', c) for c in dest)
    body += struct.pack('<I', len(held)) + b''.join(struct.pack('<I', c) for c in held)
    body += b''.join(struct.pack('<QI', AREA + k * (32 + cluster_bytes), crc32c(content))
                     for k, content in cells)
    body += struct.pack('<I', len(dest_cells))
    body += b''.join(struct.pack('<IIQI', i, c, AREA + k * (32 + cluster_bytes), crc32c(content))
                     for i, c, k, content in dest_cells)
    named = {i for i, _, _, _ in dest_cells}
    contents = b''.join(bytes([c & 0xFF]) * cluster_bytes for i, c in enumerate(dest) if i not in named)
    body += struct.pack('<I', len(contents)) + contents
    body += struct.pack('<I', 0) + struct.pack('<I', 0)  # nothing carried
    body += struct.pack('<I', 0) + struct.pack('<I', 0)  # no failed, no replaced writes
    # Vouching for nothing: no ranges, no unknown sectors, no flags, none
    # changed, nothing read again.
    body += struct.pack('<IIBII', 0, 0, 0, 0, 0)
    return framed(b'VELKREC5', body)


def content_of(c, cluster_bytes):
    return bytes([(c * 7 + k) & 0xFF for k in range(cluster_bytes)])


def seed(cluster_bytes, dest, held, flags, written=()):
    """`written`: clusters whose framed contents go to the last of `dest`."""
    contents = [content_of(c, cluster_bytes) for c in held]
    # The cells out of order: the second content in the first cell.
    order = list(range(len(held)))
    if len(order) > 1:
        order[0], order[1] = order[1], order[0]
    area = b''.join(held_frame(held[i], contents[i]) for i in order)
    cells = [(order.index(i), contents[i]) for i in range(len(held))]
    dest_cells = []
    for n, c in enumerate(written):
        area += held_frame(c, content_of(c, cluster_bytes))
        dest_cells.append((len(dest) - len(written) + n, c, len(held) + n, content_of(c, cluster_bytes)))
    rec = record(cluster_bytes, dest, held, cells, dest_cells)
    return bytes([flags]) + struct.pack('<I', len(rec)) + rec + area


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              'corpus', 'journal_held')
    os.makedirs(out, exist_ok=True)
    seeds = {
        'one-held-512': seed(512, [0x00100000], [0x00200000], 0),
        'three-held-4096': seed(4096, [5, 6], [0x0FFFFF00, 9, 10], 0x0A),
        'held-only-512': seed(512, [], [7, 8], 0x01),
        'written-from-held-512': seed(512, [3, 4, 5], [0x00300000], 0x02, written=[0x00400000, 11]),
        'all-written-from-held-512': seed(512, [3], [], 0x00, written=[12]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
