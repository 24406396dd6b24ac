#!/usr/bin/env python3
"""Journal seeds whose records are of the fourth kind (32-bit clusters).

For every seed NAME-vouching in fuzz/corpus/journal (see
vouching_seeds.py), writes NAME-wide: each record of the third kind made
one of the fourth, the same fields with every cluster number in 32 bits,
so that the fuzz targets decode the kind a FAT32 run writes and hold it
against the drive.

  fuzz/wide_seeds.py [CORPUS_DIR]
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vouching_seeds import Reader, crc32c  # noqa: E402


def clusters(r, out, pairs=False):
    n = r.take('<I')
    out.append(struct.pack('<I', n))
    for _ in range(n * (2 if pairs else 1)):
        out.append(struct.pack('<I', r.take('<H')))


def blob(r, out):
    data = r.blob()
    out.append(struct.pack('<I', len(data)) + data)


def widened(frame):
    """The payload of a record of the third kind with 32-bit clusters."""
    r = Reader(frame, 16)
    out = [frame[16:16 + 8 + 8 + 4 + 1 + 4 + 4 + 4 + 1 + 1 + 4 + 4]]
    r.at += len(out[0])
    clusters(r, out)  # destinations
    clusters(r, out)  # held
    blob(r, out)  # contents
    out.append(struct.pack('<I', r.take('<H')))  # carried cluster
    blob(r, out)  # carried content
    clusters(r, out)  # failed
    clusters(r, out, pairs=True)  # replaced
    start = r.at
    ranges = r.take('<I')
    sectors = sum(r.take('<II')[1] for _ in range(ranges))
    r.at += 4 * sectors
    unknown = r.take('<I')
    r.at += 4 * unknown + 1  # and the flags
    after = r.take('<I')
    r.at += 8 * after
    out.append(frame[start:r.at])
    n = r.take('<I')
    out.append(struct.pack('<I', n))
    for _ in range(n):
        c, crc = r.take('<HI')
        out.append(struct.pack('<II', c, crc))
    if r.at != len(frame) - 4:
        raise ValueError('not a whole record of the third kind')
    return b''.join(out)


def wide_record(frame):
    if len(frame) < 45 or frame[:8] != b'VELKREC3':
        return frame
    # A seed's record may be torn, as a cut leaves it: kept as it is.
    try:
        payload = widened(frame)
    except (ValueError, struct.error):
        return frame
    body = b'VELKREC4' + struct.pack('<Q', 16 + len(payload) + 4) + payload
    return body + struct.pack('<I', crc32c(body))


def convert(seed):
    flags, pieces, at = seed[0], [], 1
    for _ in range(3):
        n = struct.unpack_from('<I', seed, at)[0] if at + 4 <= len(seed) else 0
        pieces.append(seed[at + 4:at + 4 + n])
        at += 4 + n
    if not any(p.startswith(b'VELKREC3') for p in pieces[1:]):
        return None
    wide = [wide_record(p) for p in pieces[1:]]
    if wide == pieces[1:]:
        return None
    pieces[1:] = wide
    return bytes([flags]) + b''.join(struct.pack('<I', len(p)) + p for p in pieces)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'journal')
    for name in sorted(os.listdir(corpus)):
        if not name.endswith('-vouching'):
            continue
        out = convert(open(os.path.join(corpus, name), 'rb').read())
        if out:
            open(os.path.join(corpus, name[:-len('-vouching')] + '-wide'), 'wb').write(out)


if __name__ == '__main__':
    main()
