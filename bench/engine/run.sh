#!/bin/sh
# Engine benchmark: a 20-second 1280x720 H.264 + AAC source converted to MPEG-4 320x240 at
# 768 kbit/s with AAC 128 kbit/s, 44100 Hz stereo, by our engine (engine_bench) and by
# Debian's ffmpeg with the same settings, in the same run on the same file. Each tool runs
# ROUNDS times, in alternating order; the median wall time and the median peak memory
# (maximum resident set size) of each count.
#
#   bench/engine/run.sh                 # builds into build-bench/, 5 rounds
#   BUILD_DIR=... ROUNDS=... bench/engine/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-engine-bench}
ROUNDS=${ROUNDS:-5}

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 2; }

. "$ROOT/bench/common.sh"
build_bench_target engine_bench
BENCH=$BUILD/bin/engine_bench

mkdir -p "$WORK"
SOURCE=$WORK/source_720p.mp4
make_720p_source "$SOURCE"

# One run: prints "seconds kilobytes".
measure() {
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    cat "$WORK/time.txt"
}
run_ffmpeg() {
    measure ffmpeg -hide_banner -nostdin -loglevel error -y -i "$SOURCE" \
        -c:v mpeg4 -s 320x240 -b:v 768k -c:a aac -b:a 128k -ar 44100 -ac 2 "$WORK/ffmpeg.mp4"
}
run_ours() {
    measure "$BENCH" "$SOURCE" "$WORK/ours.mp4" \
        vcodec=mpeg4 s=320x240 b=768000 acodec=aac ab=128000 ar=44100 ac=2
}

: >"$WORK/ffmpeg.txt"
: >"$WORK/ours.txt"
run_ffmpeg >/dev/null # warms the page cache and the libraries
r=0
while [ "$r" -lt "$ROUNDS" ]; do
    if [ $((r % 2)) -eq 0 ]; then
        run_ffmpeg >>"$WORK/ffmpeg.txt"; run_ours >>"$WORK/ours.txt"
    else
        run_ours >>"$WORK/ours.txt"; run_ffmpeg >>"$WORK/ffmpeg.txt"
    fi
    r=$((r + 1))
done

ff_time=$(median 1 "$WORK/ffmpeg.txt"); ff_mem=$(median 2 "$WORK/ffmpeg.txt")
our_time=$(median 1 "$WORK/ours.txt"); our_mem=$(median 2 "$WORK/ours.txt")

for f in ffmpeg ours; do
    ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels:format=duration \
        -of compact=nokey=1 "$WORK/$f.mp4" | tr '\n' ' ' | sed "s/^/$f output: /"
    echo
done
awk -v ft="$ff_time" -v fm="$ff_mem" -v ot="$our_time" -v om="$our_mem" -v n="$ROUNDS" 'BEGIN {
    printf "median of %d rounds\n", n
    printf "ffmpeg:       %6.2f s  %8d kB peak\n", ft, fm
    printf "engine_bench: %6.2f s  %8d kB peak\n", ot, om
    printf "wall time ratio ours/ffmpeg:   %.2f (limit 1.10)\n", ot / ft
    printf "peak memory ratio ours/ffmpeg: %.2f (limit 1.50)\n", om / fm
    exit (ot / ft <= 1.10 && om / fm <= 1.5) ? 0 : 1
}'
