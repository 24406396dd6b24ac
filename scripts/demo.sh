#!/usr/bin/env bash
# The main job on a built-in sample: a small FAT12 image made with mkfs.fat
# and mcopy in a temporary directory, then `velk C: -a` on it.
set -euo pipefail
cd "$(dirname "$0")/.."
velk="$PWD/${BUILD:-build}/velk"
[ -x "$velk" ] || { echo "demo: $velk is not built (run make demo)" >&2; exit 1; }
for tool in mkfs.fat mcopy fsck.fat; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (install dosfstools and mtools)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
img="$work/sample.img"

mkfs.fat -C -F 12 -n VELKDEMO -i 0x12345678 "$img" 1440 >/dev/null
for i in 1 2 3 4 5; do
  head -c $((i * 3000)) /dev/zero | tr '\0' "$i" >"$work/file$i.txt"
done
printf 'velk sample\r\n' >"$work/readme.txt"
mmd -i "$img" ::/DOCS
mcopy -i "$img" "$work/file1.txt" "$work/file2.txt" "$work/file3.txt" ::/
mcopy -i "$img" "$work/file4.txt" "$work/file5.txt" ::/DOCS/
# Deleting two files leaves gaps; the next file is split across them.
mdel -i "$img" ::/FILE2.TXT ::/DOCS/FILE4.TXT
head -c 40000 /dev/zero | tr '\0' 'x' >"$work/big.txt"
mcopy -i "$img" "$work/big.txt" "$work/readme.txt" ::/DOCS/
echo "== sample image, with a fragmented DOCS/BIG.TXT:"
mdir -i "$img" -/ -b ::

echo "== VELK_DRIVE_C=sample.img velk C: -a"
status=0
VELK_DRIVE_C="$img" "$velk" C: -a </dev/null || status=$?
echo "== velk exit status: $status"

echo "== fsck.fat -n sample.img"
fsck.fat -n "$img"
exit "$status"
