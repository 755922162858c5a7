#!/bin/sh
# Frame-hook benchmark: the engine benchmark's conversion (20 s of 1280x720 H.264 + AAC to
# MPEG-4 320x240) through the task component
#   off        no hook
#   untouched  a hook that leaves every picture alone (Update false)
#   watermark  a hook that draws a text on every picture
#   neutral    a job without effects, hooked the way the conversion driver does it
# and Debian's ffmpeg doing the same job with the same colour round trip
# (-vf format=bgr24,format=yuv420p). Median wall time, CPU time (user + system) and peak
# memory of ROUNDS runs each; each round starts one mode further on, so no mode always runs
# first. The neutral job differs from no hook by a few per cent at most, below the run-to-run
# noise of a handful of rounds: give it 11 or more.
#
#   bench/transcoder/run.sh            # builds into build-bench/, 11 rounds
#   BUILD_DIR=... ROUNDS=... bench/transcoder/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-transcoder-bench}
ROUNDS=${ROUNDS:-11}

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 2; }

. "$ROOT/bench/common.sh"
build_bench_target transcoder_bench
BENCH=$BUILD/bin/transcoder_bench

mkdir -p "$WORK"
SOURCE=$WORK/source_720p.mp4
make_720p_source "$SOURCE"

measure() { # file, command...: appends "seconds kilobytes cpu-seconds"
    out=$1
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '{ printf "%.3f %d %.2f\n", ns / 1e9, $1, $2 + $3 }' \
        "$WORK/time.txt" >>"$out"
}
run() {
    case $1 in
    ffmpeg) measure "$WORK/ffmpeg.txt" ffmpeg -hide_banner -nostdin -loglevel error -y -i "$SOURCE" \
        -vf format=bgr24,format=yuv420p -c:v mpeg4 -s 320x240 -b:v 768k \
        -c:a aac -b:a 128k -ar 44100 -ac 2 "$WORK/ffmpeg.mp4" ;;
    *) measure "$WORK/$1.txt" "$BENCH" "$1" "$SOURCE" "$WORK/$1.mp4" ;;
    esac
}

MODES="off untouched watermark neutral ffmpeg"
for m in $MODES; do : >"$WORK/$m.txt"; done
run ffmpeg; : >"$WORK/ffmpeg.txt" # warm-up
run_rounds

echo "median of $ROUNDS rounds, $(nproc) cores"
for m in $MODES; do
    printf "%-10s %7.3f s wall %6.2f s cpu %8d kB peak\n" "$m" "$(median 1 "$WORK/$m.txt")" \
        "$(median 3 "$WORK/$m.txt")" "$(median 2 "$WORK/$m.txt")"
done
awk -v off="$(median 1 "$WORK/off.txt")" -v un="$(median 1 "$WORK/untouched.txt")" \
    -v wm="$(median 1 "$WORK/watermark.txt")" -v ff="$(median 1 "$WORK/ffmpeg.txt")" \
    -v ne="$(median 1 "$WORK/neutral.txt")" -v offc="$(median 3 "$WORK/off.txt")" \
    -v nec="$(median 3 "$WORK/neutral.txt")" 'BEGIN {
    printf "untouched hook / no hook:   %.3f (limit 1.20)\n", un / off
    printf "watermark hook / ffmpeg:    %.3f (limit 1.45)\n", wm / ff
    printf "neutral job / no hook:      %.3f wall, %.3f cpu (limit 1.02)\n", ne / off, nec / offc
    exit (un / off <= 1.20 && wm / ff <= 1.45 && ne / off <= 1.02) ? 0 : 1
}'
