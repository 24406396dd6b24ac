#!/usr/bin/env bash
# Regenerates the seed corpora in fuzz/corpus/ from real tools: FAT12 and
# FAT16 volumes made with mkfs.fat and fragmented with mtools (contents of
# zeros, so a volume keeps only its front: the fuzz targets complete it to
# the size its boot sector names), and journals that simulated power cuts
# leave (VELK_POWER_CUT) over those volumes, with failed writes and every
# kind of record, and the index of pending journals they leave. Needs a
# built velk: make_seeds.sh [BUILD_DIR].
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
velk=$(cd "${1:-$here/../build}" && pwd)/velk
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# The volume's front: everything up to the last sector that is not zero.
front() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
bps = int(sys.argv[3])
end = len(data.rstrip(b'\0'))
open(sys.argv[2], 'wb').write(data[:(end + bps - 1) // bps * bps])
PY
}

# A volume with nested directories and files fragmented by deleting every
# other one and writing larger ones into the gaps.
make_volume() {  # name, KB, mkfs.fat arguments...
    local name=$1 kb=$2; shift 2
    local img=$work/$name.img
    mkfs.fat -C -n SEED -i 1234abcd "$@" "$img" "$kb" >/dev/null
    mmd -i "$img" ::DOS ::DOS/SUB ::DATA
    for i in $(seq 1 24); do
        head -c $((i * 700)) /dev/zero >"$work/f$i"
        mcopy -i "$img" "$work/f$i" "::DATA/F$i.DAT"
    done
    for i in $(seq 1 2 24); do mdel -i "$img" "::DATA/F$i.DAT"; done
    for i in 1 2 3 4 5 6; do
        head -c $((i * 5000)) /dev/zero >"$work/g$i"
        mcopy -i "$img" "$work/g$i" "::DOS/SUB/G$i.SYS"
    done
    mattrib -i "$img" +h +s ::DOS/SUB/G1.SYS
}

mkdir -p "$corpus/volume" "$corpus/journal" "$corpus/journal_commit" "$corpus/journal_index" "$corpus/locator" "$corpus/data_file"
make_volume fat12-512 720 -F 12 -S 512 -s 1 -r 112
make_volume fat12-2048 1440 -F 12 -S 2048 -s 1 -r 64
make_volume fat16-512 2200 -F 16 -S 512 -s 1 -r 512
make_volume fat16-2048 8800 -F 16 -S 2048 -s 1 -r 512
for v in fat16-512:512 fat16-2048:2048; do
    front "$work/${v%%:*}.img" "$corpus/volume/${v%%:*}-front.img" "${v##*:}"
done

# Journals: each kept as its pieces (see tests/support/journal_input.h):
# for the journal target its frames, laid out again as velk wrote them
# before commits; for journal_commit the commits and frames as they are.
# journal_pieces.py reads either layout.
cat >"$work/journal_pieces.py" <<'PY'
import struct, sys

def frame_at(j, at):
    if at + 16 > len(j): return b''
    return j[at:at + struct.unpack_from('<Q', j, at + 8)[0]]

def pieces(j):
    """[header commit, header frame, slot 0 commit, its frame, slot 1 commit, its frame]"""
    if j[:8] == b'VELKJNL1':  # before commits: the header at 0
        out = [b'', frame_at(j, 0)]
        base, size = struct.unpack_from('<QQ', j, 16)
        for k in range(2):
            at = base + k * size
            out += [b'', frame_at(j, at) if j[at:at + 7] == b'VELKREC' else b'']
        return out
    header = frame_at(j, 512)
    out = [j[:512], header]
    base, size = struct.unpack_from('<QQ', header, 16)
    for k in range(2):
        at = base + k * size
        commit = j[at:at + 512]
        inline = struct.unpack_from('<I', commit, 44)[0] if len(commit) == 512 else 0
        body = b'' if inline or commit[:8] != b'VELKCMT1' else frame_at(j, at + 512)
        out += [commit if commit.strip(b'\0') else b'', body]
    return out

def records(j):
    """Each slot's record frame, inline in its commit or behind it."""
    p = pieces(j)
    for k in range(2):
        commit, body = p[2 + 2 * k], p[3 + 2 * k]
        if body: yield body
        elif len(commit) == 512 and struct.unpack_from('<I', commit, 44)[0]:
            yield commit[48:48 + struct.unpack_from('<I', commit, 44)[0]]

def encode(flags, ps):
    return bytes([flags]) + b''.join(struct.pack('<I', len(p)) + p for p in ps)

if __name__ == '__main__':
    j = open(sys.argv[2], 'rb').read()
    if sys.argv[1] == 'phase':  # of the latest record: 0 checkpoint, 1 batch, 2 final
        best = None
        for r in records(j):
            seq, phase = struct.unpack_from('<Q', r, 24)[0], r[36]
            if best is None or seq > best[0]: best = (seq, phase)
        print('none' if best is None else best[1])
    else:  # frames JOURNAL OUT COMMITTED_OUT FLAGS
        flags = int(sys.argv[5])
        p = pieces(j)
        recs = [b'', b'']
        for k in range(2):
            commit, body = p[2 + 2 * k], p[3 + 2 * k]
            n = struct.unpack_from('<I', commit, 44)[0] if len(commit) == 512 else 0
            recs[k] = body or (commit[48:48 + n] if n else b'')
        open(sys.argv[3], 'wb').write(encode(flags, [p[1]] + recs))
        if p[0]: open(sys.argv[4], 'wb').write(encode(flags, p))
PY

frames() {  # journal, name, flags byte
    python3 "$work/journal_pieces.py" frames "$1" "$corpus/journal/$2" "$corpus/journal_commit/$2" "$3"
}

last_phase() {  # journal
    python3 "$work/journal_pieces.py" phase "$1" 2>/dev/null || echo none
}

# One run cut short at request N: true when it left a journal.
cut_run() {  # volume, N:SEED, environment..., -- velk switches...
    local vol=$1 at=$2; shift 2
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    cp "$work/$vol.img" "$work/run.img"
    rm -f "$work/run.journal"
    env VELK_BATCH_CLUSTERS=16 VELK_POWER_CUT="$at" "${envs[@]}" \
        "$velk" "$@" --journal="$work/run.journal" "$work/run.img" >/dev/null 2>&1 </dev/null || true
    [ -s "$work/run.journal" ]
}

cut() {  # volume, N:SEED, flags, name, environment..., -- velk switches...
    local vol=$1 at=$2 flags=$3 name=$4; shift 4
    if cut_run "$vol" "$at" "$@"; then frames "$work/run.journal" "$name" "$flags"; fi
}

# The first cut, in steps of 10 requests, whose latest record is of the
# phase asked for.
cut_at_phase() {  # volume, phase, flags, name, environment..., -- velk switches...
    local vol=$1 phase=$2 flags=$3 name=$4; shift 4
    for n in $(seq 10 10 4000); do
        cut_run "$vol" "$n:$n" "$@" || continue
        if [ "$(last_phase "$work/run.journal")" = "$phase" ]; then
            frames "$work/run.journal" "$name" "$flags"
            return
        fi
    done
    echo "make_seeds: no cut of $vol leaves a record of phase $phase" >&2
}

for vol in fat12-512 fat12-2048 fat16-512 fat16-2048; do
    cut $vol 6:1 0 $vol-batch -- -a
    cut $vol 40:2 0 $vol-region-late -- -a
    cut $vol 9:3 1 $vol-high-speed -- -a -h
    cut $vol 10:5 8 $vol-path VELK_BATCHES=path -- -a
    cut_at_phase $vol 0 2 $vol-checkpoint -- -a -s
    cut_at_phase $vol 2 0 $vol-final -- -a
done
cut fat12-512 15:6 0 fat12-512-failed-writes VELK_FAIL_WRITE=40-44,60 -- -a
cut fat16-512 15:7 0 fat16-512-failed-writes VELK_FAIL_WRITE=120-130 -- -a -v
# And each of them with records that vouch for the volume's tables.
python3 "$here/vouching_seeds.py" "$corpus/journal"
# And those with records of the fourth kind, as a FAT32 run writes them.
python3 "$here/wide_seeds.py" "$corpus/journal"

# The index of pending journals as cut runs leave it: one run, three, and
# three after one was finished on a copy of its volume (an ended note).
index_seeds() {
    local state=$work/state dir=$corpus/journal_index k
    mkdir -p "$state" "$dir"
    for k in 1 2 3; do
        cp "$work/fat12-512.img" "$work/index$k.img"
        env XDG_STATE_HOME="$state" VELK_BATCH_CLUSTERS=16 VELK_POWER_CUT="$((8 + 4 * k)):$k" \
            "$velk" -a "$work/index$k.img" >/dev/null 2>&1 </dev/null || true
        if [ "$k" = 1 ]; then cp "$state/velk/journals.index" "$dir/one-pending"; fi
    done
    cp "$state/velk/journals.index" "$dir/three-pending"
    cp "$work/index1.img" "$work/index1-copy.img"
    env XDG_STATE_HOME="$state" "$velk" -a "$work/index1-copy.img" >/dev/null 2>&1 </dev/null || true
    cp "$state/velk/journals.index" "$dir/ended-and-pending"
}
index_seeds

# The locator: a disk with an MBR and a FAT12 partition from sector 1, and
# the same volume found at an explicit offset.
python3 - "$work/fat12-512.img" "$corpus/locator" <<'PY'
import struct, sys
vol = open(sys.argv[1], 'rb').read()[:8 * 512]
mbr = bytearray(512)
mbr[0x1BE:0x1BE + 16] = bytes([0x80, 0, 2, 0, 0x01, 0, 0, 0]) + struct.pack('<II', 1, 1440)
mbr[510:512] = b'\x55\xaa'
open(sys.argv[2] + '/mbr-fat12.img', 'wb').write(bytes(mbr) + vol)
open(sys.argv[2] + '/offset-fat12.img', 'wb').write(b'@@512\n' + bytes(512) + vol)
open(sys.argv[2] + '/bare-fat12.img', 'wb').write(vol)
PY

# FAT32: volumes of 512- and 4096-byte sectors, fragmented as above, kept
# as their reserved area (boot sector, FSInfo, backup) and their FAT's first
# sectors; one with mirroring off and the second FAT active.
mkdir -p "$corpus/fat32"
fat32_seed() {  # name, KB, mkfs.fat arguments...
    local name=$1 kb=$2; shift 2
    local img=$work/$name.img
    mkfs.fat -C -F 32 -n SEED -i 1234abcd "$@" "$img" "$kb" >/dev/null
    mmd -i "$img" ::DOS ::DATA
    for i in $(seq 1 12); do
        head -c $((i * 1500)) /dev/zero >"$work/h$i"
        mcopy -i "$img" "$work/h$i" "::DATA/H$i.DAT"
    done
    for i in $(seq 1 2 12); do mdel -i "$img" "::DATA/H$i.DAT"; done
    mcopy -i "$img" "$work/h12" "::DOS/BIG.SYS"
    python3 - "$img" "$corpus/fat32/$name.img" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read(1 << 20)
bps, reserved = struct.unpack_from('<H', img, 11)[0], struct.unpack_from('<H', img, 14)[0]
open(sys.argv[2], 'wb').write(img[:(reserved + 8) * bps])
PY
}
fat32_seed fat32-512 34000 -S 512 -s 1
fat32_seed fat32-4096 270000 -S 4096 -s 1 -f 1
fat32_seed fat32-unmirrored 34000 -S 512 -s 1
printf '\x81\x00' | dd of="$corpus/fat32/fat32-unmirrored.img" bs=1 seek=40 conv=notrunc status=none
printf '\x81\x00' | dd of="$corpus/fat32/fat32-unmirrored.img" bs=1 seek=$((6 * 512 + 40)) conv=notrunc status=none

# FAT32 directories (tests/support/fat32_dirs_pipeline.cpp): the root
# cluster, the FAT's entries up to the highest cluster in use and those
# clusters' contents of a volume whose root and directories mtools grew
# between files with long names.
mkdir -p "$corpus/fat32_dirs"
fat32_dirs_seed() {  # name, files in the root
    local name=$1 files=$2
    local img=$work/$name.img
    mkfs.fat -C -F 32 -s 1 -f 1 -i 1234abcd "$img" 34000 >/dev/null
    mmd -i "$img" ::/SUB
    for i in $(seq 1 "$files"); do
        head -c $((i * 97 % 1400 + 1)) /dev/zero >"$work/d$i"
        mcopy -i "$img" "$work/d$i" "::/A long file name $i.txt"
        mcopy -i "$img" "$work/d$i" "::/SUB/In a subdirectory $i.txt"
    done
    mmd -i "$img" "::/SUB/Nested directory"
    for i in $(seq 1 3 "$files"); do mdel -i "$img" "::/A long file name $i.txt"; done
    python3 - "$img" "$corpus/fat32_dirs/$name.bin" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
bps, spc, reserved, fats = struct.unpack_from('<HBHB', img, 11)
fat_sectors, root = struct.unpack_from('<I', img, 36)[0], struct.unpack_from('<I', img, 44)[0]
fat = img[reserved * bps:(reserved + fat_sectors) * bps]
entries = [struct.unpack_from('<I', fat, 4 * c)[0] for c in range(len(fat) // 4)]
high = max(c for c, v in enumerate(entries) if v & 0x0FFFFFFF)
data = (reserved + fats * fat_sectors) * bps
out = struct.pack('<IH', root, high + 1) + fat[:4 * (high + 1)] + img[data:data + (high - 1) * spc * bps]
open(sys.argv[2], 'wb').write(out)
PY
}
fat32_dirs_seed fat32-dirs-small 8
fat32_dirs_seed fat32-dirs-long 40

printf '%s\n' '; a data file' '-a -s5' '/f*.SYS \HS' '/pDOS SUB' '/e' >"$corpus/data_file/switches.dat"
printf '%s\n' '-fIO.SYS MSDOS.SYS COMMAND.COM' '-p\D' '-s' >"$corpus/data_file/patterns.dat"
