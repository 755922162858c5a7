#!/bin/sh
# Probe benchmark: the time to probe COUNT media files (copies of the test media) with
# our probe_bench program against `ffprobe -show_format -show_streams`, measured in the
# same run on the same files. Both tools start once per file, as a user would run them;
# the best of ROUNDS rounds counts. A second figure shows our probe on all files in one
# process (the way the program itself probes a list of added files).
#
#   bench/probe/run.sh                 # builds into build-bench/, 100 files, 3 rounds
#   BUILD_DIR=... COUNT=... ROUNDS=... bench/probe/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-probe-bench}
COUNT=${COUNT:-100}
ROUNDS=${ROUNDS:-3}

command -v ffprobe >/dev/null || { echo "ffprobe is not installed" >&2; exit 2; }

. "$ROOT/bench/common.sh"
build_bench_target probe_bench
PROBE=$BUILD/bin/probe_bench

# COUNT copies of the media fixtures, in rotation; reused while they are complete.
mkdir -p "$WORK"
if [ "$(find "$WORK" -name 'file_*' | wc -l)" -ne "$COUNT" ]; then
    rm -f "$WORK"/file_*
    set --
    for f in "$ROOT"/tests/data/*; do
        case "$f" in *.sh | *.ffmeta | *.png) continue ;; esac
        set -- "$@" "$f"
    done
    i=0
    while [ "$i" -lt "$COUNT" ]; do
        for f in "$@"; do
            [ "$i" -lt "$COUNT" ] || break
            ext=${f##*.}
            cp "$f" "$WORK/$(printf 'file_%03d.%s' "$i" "$ext")"
            i=$((i + 1))
        done
    done
fi

now() { date +%s%N; }

time_ffprobe() {
    t0=$(now)
    for f in "$WORK"/file_*; do
        ffprobe -show_format -show_streams "$f" >/dev/null 2>&1
    done
    echo $(($(now) - t0))
}

time_ours() {
    t0=$(now)
    for f in "$WORK"/file_*; do
        "$PROBE" "$f" >/dev/null 2>&1
    done
    echo $(($(now) - t0))
}

time_ours_one_process() {
    t0=$(now)
    "$PROBE" "$WORK"/file_* >/dev/null 2>&1
    echo $(($(now) - t0))
}

# Every file must probe cleanly with both tools before anything is timed (this also
# warms the page cache).
"$PROBE" "$WORK"/file_* >/dev/null
for f in "$WORK"/file_*; do ffprobe -v error -show_format -show_streams "$f" >/dev/null; done

best_ff=0 best_ours=0 best_one=0
r=0
while [ "$r" -lt "$ROUNDS" ]; do
    # Alternate the order so neither tool always runs on a warmer machine.
    if [ $((r % 2)) -eq 0 ]; then
        ff=$(time_ffprobe); ours=$(time_ours)
    else
        ours=$(time_ours); ff=$(time_ffprobe)
    fi
    one=$(time_ours_one_process)
    [ "$best_ff" -eq 0 ] || [ "$ff" -lt "$best_ff" ] && best_ff=$ff
    [ "$best_ours" -eq 0 ] || [ "$ours" -lt "$best_ours" ] && best_ours=$ours
    [ "$best_one" -eq 0 ] || [ "$one" -lt "$best_one" ] && best_one=$one
    r=$((r + 1))
done

awk -v n="$COUNT" -v ff="$best_ff" -v ours="$best_ours" -v one="$best_one" -v rounds="$ROUNDS" 'BEGIN {
    printf "files: %d, best of %d rounds\n", n, rounds
    printf "ffprobe -show_format -show_streams, one process per file: %8.1f ms (%.2f ms/file)\n", ff / 1e6, ff / 1e6 / n
    printf "probe_bench, one process per file:                        %8.1f ms (%.2f ms/file)\n", ours / 1e6, ours / 1e6 / n
    printf "probe_bench, all files in one process:                    %8.1f ms (%.2f ms/file)\n", one / 1e6, one / 1e6 / n
    printf "ratio ours/ffprobe, process per file: %.2f (limit 1.50)\n", ours / ff
    printf "ratio ours/ffprobe, one process:      %.2f\n", one / ff
    exit (ours / ff <= 1.5) ? 0 : 1
}'
