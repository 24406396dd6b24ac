#!/usr/bin/env bash
# The main job on a generated sample: a seeded, fragmented FAT12 floppy image
# from the fixture builder, a read-only look at how fragmented it is,
# `velk -a C:` on it, the same look again, and fsck.fat's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/${BUILD:-build}"
velk="$build/velk"
mkfixture="$build/mkfixture"
for exe in "$velk" "$mkfixture"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built (run make demo)" >&2; exit 1; }
done
command -v fsck.fat >/dev/null || { echo "demo: fsck.fat is missing (install dosfstools)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
img="$work/sample.img"
export VELK_DRIVE_C="$img"

# The report's sections from "Files and directories" on: counts, the most
# fragmented files, free space and the cluster map; the map also as a
# picture, build/demo-before.svg and build/demo-after.svg, kept after the demo.
report() {
  "$velk" --report --map="$build/demo-$1.svg" C: </dev/null 2>/dev/null | sed -n '/^Files and directories/,$p'
}

echo "== mkfixture --out sample.img --seed 7 --files 40 --dirs 6"
"$mkfixture" --out "$img" --seed 7 --files 40 --dirs 6
echo
echo "== before: velk --report --map=build/demo-before.svg C:"
report before
echo
echo "== VELK_DRIVE_C=sample.img velk -a C:"
status=0
"$velk" -a C: </dev/null || status=$?
echo "== velk exit status: $status"
echo
echo "== after: velk --report --map=build/demo-after.svg C:"
report after
echo
echo "== fsck.fat -n sample.img"
fsck.fat -n "$img"
exit "$status"
