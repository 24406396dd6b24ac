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


def record(cluster_bytes, dest, held, cells):
    """A region phase's record whose held contents lie in `cells`."""
    body = struct.pack('<QQIBIIIBBII', NONCE, 4, 40, 1, 2, 64, 0, 0, 0, 30, cluster_bytes)
    body += struct.pack('<I', len(dest)) + b''.join(struct.pack('<I', c) for c in dest)
    body += struct.pack('<I', len(held)) + b''.join(struct.pack('<I', c) for c in held)
    body += b''.join(struct.pack('<QI', AREA + k * (32 + cluster_bytes), crc32c(content))
                     for k, content in cells)
    contents = b''.join(bytes([c & 0xFF]) * cluster_bytes for c in dest)
    body += struct.pack('<I', len(contents)) + contents
    body += struct.pack('<I', 0) + struct.pack('<I', 0)  # nothing carried
    body += struct.pack('<I', 0) + struct.pack('<I', 0)  # no failed, no replaced writes
    # Vouching for nothing: no ranges, no unknown sectors, no flags, none
    # changed, nothing read again.
    body += struct.pack('<IIBII', 0, 0, 0, 0, 0)
    return framed(b'VELKREC5', body)


def seed(cluster_bytes, dest, held, flags):
    contents = [bytes([(c * 7 + k) & 0xFF for k in range(cluster_bytes)]) for c in held]
    # The cells out of order: the second content in the first cell.
    order = list(range(len(held)))
    if len(order) > 1:
        order[0], order[1] = order[1], order[0]
    area = b''.join(held_frame(held[i], contents[i]) for i in order)
    cells = [(order.index(i), contents[i]) for i in range(len(held))]
    rec = record(cluster_bytes, dest, held, cells)
    return bytes([flags]) + struct.pack('<I', len(rec)) + rec + area


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              'corpus', 'journal_held')
    os.makedirs(out, exist_ok=True)
    seeds = {
        'one-held-512': seed(512, [0x00100000], [0x00200000], 0),
        'three-held-4096': seed(4096, [5, 6], [0x0FFFFF00, 9, 10], 0x0A),
        'held-only-512': seed(512, [], [7, 8], 0x01),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
