#!/usr/bin/env python3
"""Journal seeds whose records vouch for the volume (the third kind).

For every journal seed in fuzz/corpus/journal (see
tests/support/journal_input.h), writes NAME-vouching: its records made
records of the third kind, saying what the drive the fuzz target builds
from the header holds of FAT copy 1 and the root directory (one CRC-32C a
sector, from the sectors the header holds), which sectors a checkpoint or
the final write-back changes, and one content read again. So the target
reaches the finish's proof of the volume with fields that pass it.

  fuzz/vouching_seeds.py [CORPUS_DIR]
"""

import os
import struct
import sys

POLY = 0x82F63B78
TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ POLY if c & 1 else c >> 1
    TABLE.append(c)


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


class Reader:
    def __init__(self, data, at):
        self.data, self.at = data, at

    def take(self, fmt):
        v = struct.unpack_from(fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return v[0] if len(v) == 1 else v

    def blob(self):
        n = self.take('<I')
        v = self.data[self.at:self.at + n]
        self.at += n
        return v


def header_sectors(frame):
    """The sector size, the FAT's first sector and length, the root
    directory's place, and every sector the header holds."""
    r = Reader(frame, 16)
    r.take('<QQQ')  # slot base, slot size, nonce
    r.blob()  # drive path
    r.take('<B')
    sector_size = r.take('<H')
    r.take('<I')
    boot = r.blob()
    fat_first, fat_sectors = r.take('<II')
    r.take('<III')  # FAT checksum, plan checksum, memory
    r.take('<15H')  # switches
    for _ in range(2):
        for _ in range(r.take('<I')):
            r.blob()
    r.take('<HHB')
    sectors = {}
    for _ in range(r.take('<I')):
        first, count, ok = r.take('<IHB')
        data = r.blob()
        for k in range(count if ok else 0):
            sectors.setdefault(first + k, data[k * sector_size:(k + 1) * sector_size])
    fats, root_entries = boot[16], struct.unpack_from('<H', boot, 17)[0]
    root_first = fat_first + fats * fat_sectors
    root_sectors = (root_entries * 32 + sector_size - 1) // sector_size
    return sector_size, [(fat_first, fat_sectors), (root_first, root_sectors)], sectors


def vouchers(ranges, sectors, sector_size, phase):
    crcs = [crc32c(sectors.get(s, bytes(sector_size))) for first, n in ranges for s in range(first, first + n)]
    out = struct.pack('<I', len(ranges)) + b''.join(struct.pack('<II', f, n) for f, n in ranges)
    out += b''.join(struct.pack('<I', c) for c in crcs) + struct.pack('<I', 0)
    writes = phase != 1
    out += struct.pack('<B', 3 if writes else 0)
    after = [(0, crcs[0] ^ 1)] if writes and crcs else []
    out += struct.pack('<I', len(after)) + b''.join(struct.pack('<II', k, c) for k, c in after)
    return out + struct.pack('<I', 0)


def vouching_record(frame, extra):
    if len(frame) < 45 or frame[:8] != b'VELKREC2':
        return frame
    body = b'VELKREC3' + struct.pack('<Q', len(frame) + len(extra)) + frame[16:-4] + extra
    return body + struct.pack('<I', crc32c(body))


def convert(seed):
    flags, pieces, at = seed[0], [], 1
    for _ in range(3):
        n = struct.unpack_from('<I', seed, at)[0] if at + 4 <= len(seed) else 0
        pieces.append(seed[at + 4:at + 4 + n])
        at += 4 + n
    if not pieces[0].startswith(b'VELKJNL1') or not any(p.startswith(b'VELKREC2') for p in pieces[1:]):
        return None
    sector_size, ranges, sectors = header_sectors(pieces[0])
    for k in (1, 2):
        if pieces[k].startswith(b'VELKREC2'):
            phase = pieces[k][36]
            pieces[k] = vouching_record(pieces[k], vouchers(ranges, sectors, sector_size, phase))
    return bytes([flags]) + b''.join(struct.pack('<I', len(p)) + p for p in pieces)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'journal')
    for name in sorted(os.listdir(corpus)):
        if name.endswith('-vouching'):
            continue
        out = convert(open(os.path.join(corpus, name), 'rb').read())
        if out:
            open(os.path.join(corpus, name + '-vouching'), 'wb').write(out)


if __name__ == '__main__':
    main()
