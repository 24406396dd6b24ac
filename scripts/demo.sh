#!/usr/bin/env bash
# The main job on generated samples: a seeded, fragmented FAT12 floppy image
# from the fixture builder, a read-only look at how fragmented it is,
# `velk -a C:` on it, the same look again, and fsck.fat's verdict; then the
# same for a FAT32 card image made by mkfs.fat and fragmented with mtools.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/${BUILD:-build}"
velk="$build/velk"
mkfixture="$build/mkfixture"
for exe in "$velk" "$mkfixture"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built (run make demo)" >&2; exit 1; }
done
command -v fsck.fat >/dev/null || { echo "demo: fsck.fat is missing (install dosfstools)" >&2; exit 1; }
command -v mcopy >/dev/null || { echo "demo: mcopy is missing (install mtools)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
img="$work/sample.img"
export VELK_DRIVE_C="$img"

# The report's sections from "Files and directories" on: counts, the most
# fragmented files, free space and the cluster map; the map also as a
# picture, build/demo-before.svg and build/demo-after.svg, kept after the demo.
report() {
  "$velk" --report --map="$build/demo-$1.svg" "$2" </dev/null 2>/dev/null | sed -n '/^Files and directories/,$p'
}

# A 40 MB FAT32 card of 512-byte clusters: files of three rounds written
# interleaved, every other one deleted, then more written into the gaps and
# into a subdirectory, so files, the subdirectory and the root are in pieces.
make_card() {
  local card=$1 src=$work/files i r
  mkfs.fat -F 32 -s 1 -n CARD -C "$card" 40960 >/dev/null
  mkdir -p "$src"
  for i in $(seq 1 30); do head -c $((i * 3000)) /dev/urandom >"$src/f$i.bin"; done
  export MTOOLS_SKIP_CHECK=1
  for r in 1 2 3; do
    for i in $(seq "$r" 3 30); do mcopy -i "$card" "$src/f$i.bin" "::/F${r}_$i.BIN"; done
  done
  mmd -i "$card" ::/GAMES
  for i in $(seq 1 2 30); do mdel -i "$card" "::/F*_$i.BIN" 2>/dev/null || true; done
  # mtools go on from FSInfo's next-free hint; set unknown, they fill the gaps.
  printf '\377\377\377\377' | dd of="$card" bs=1 seek=$((512 + 492)) conv=notrunc 2>/dev/null
  for i in $(seq 2 4 30); do
    mcopy -i "$card" "$src/f$i.bin" "::/GAMES/A long name $i.bin"
    mcopy -i "$card" "$src/f$((31 - i)).bin" "::/LATER$i.BIN"
  done
}

echo "== mkfixture --out sample.img --seed 7 --files 40 --dirs 6"
"$mkfixture" --out "$img" --seed 7 --files 40 --dirs 6
echo
echo "== before: velk --report --map=build/demo-before.svg C:"
report before C:
echo
echo "== VELK_DRIVE_C=sample.img velk -a C:"
status=0
"$velk" -a C: </dev/null || status=$?
echo "== velk exit status: $status"
echo
echo "== after: velk --report --map=build/demo-after.svg C:"
report after C:
echo
echo "== fsck.fat -n sample.img"
fsck.fat -n "$img" || status=$?
echo

card="$work/card.img"
echo "== a FAT32 card: mkfs.fat -F 32 card.img, fragmented with mcopy and mdel"
make_card "$card"
echo
echo "== before: velk --report --map=build/demo-card-before.svg card.img"
report card-before "$card"
echo
echo "== velk -a card.img"
card_status=0
"$velk" -a "$card" </dev/null || card_status=$?
echo "== velk exit status: $card_status"
echo
echo "== after: velk --report --map=build/demo-card-after.svg card.img"
report card-after "$card"
echo
echo "== fsck.fat -n card.img"
fsck.fat -n "$card" || card_status=$?
[ "$status" -ne 0 ] || status=$card_status
exit "$status"
