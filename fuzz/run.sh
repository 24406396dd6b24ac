#!/usr/bin/env bash
# One fuzz target for a while: fuzz/run.sh BUILD_DIR TARGET SECONDS [OPTION...]
# TARGET is volume, journal, journal_commit, journal_held, journal_index, data_file, locator,
# report, fat32, device_identity or fat32_dirs; the options go to libFuzzer. The corpus grows in
# $FUZZ_WORK/corpus/TARGET (FUZZ_WORK: BUILD_DIR by default), seeded from
# fuzz/corpus/; a finding is written to $FUZZ_WORK/artifacts/TARGET/ and
# ends the run with a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 target=$2 seconds=$3
shift 3
seeds=$target
case $target in
    volume) max_len=131072 ;;
    report) max_len=131072 seeds=volume ;;
    journal) max_len=262144 ;;
    journal_commit) max_len=262144 ;;
    journal_held) max_len=65536 ;;
    journal_index) max_len=65536 ;;
    data_file) max_len=4096 ;;
    locator) max_len=65536 ;;
    fat32) max_len=262144 ;;
    device_identity) max_len=70000 ;;
    fat32_dirs) max_len=131072 ;;
    *) echo "fuzz/run.sh: no target $target" >&2; exit 2 ;;
esac
work=${FUZZ_WORK:-$build}
mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
exec "$build/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" "$@" \
    "$work/corpus/$target" "$here/corpus/$seeds"
