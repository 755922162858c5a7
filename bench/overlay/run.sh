#!/bin/sh
# Image watermark benchmark: what a big overlay picture adds to a zelvo-convert job. The
# bench/cli transcode job (a 1280x720 H.264 + AAC source to MPEG-4 320x240 768 kbit/s, AAC
# 128 kbit/s 44100 Hz stereo, MP4) on a 10-second source (CLIP_SECONDS), run as
#   plain  no effects
#   part   a 1180x620 PNG overlay at 100,100: the part of the big one that lands on the
#          picture, so the same blend on every frame without the big picture to decode
#   big    a 4000x4000 PNG overlay at 100,100
# Each mode runs once to warm up (its output is then checked with ffprobe, the overlay
# outputs against the plain one and against each other, so a wrong conversion is never
# timed) and ROUNDS times more, the modes in rotating order. Prints the median wall time,
# CPU time (user + system) and peak memory (maximum resident set size) of each and their
# ratios; exits 1 when big/plain wall time is over 1.3.
#
#   bench/overlay/run.sh               # builds into build-bench/, 7 rounds
#   BUILD_DIR=... ROUNDS=... WORK_DIR=... CLIP_SECONDS=... bench/overlay/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-overlay-bench}
ROUNDS=${ROUNDS:-7}
CLIP_SECONDS=${CLIP_SECONDS:-10}
PROFILE=402 # the catalog's generic MP4 entry, as in bench/cli
LIMIT=1.3

if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
    echo "ffmpeg is not installed" >&2
    exit 2
fi
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 2; }

. "$ROOT/bench/common.sh"
build_bench_target zelvo-convert
CONVERT=$BUILD/bin/zelvo-convert
[ -x "$CONVERT" ] || { echo "building zelvo-convert failed" >&2; exit 1; }

mkdir -p "$WORK"
SOURCE=$WORK/source_720p_${CLIP_SECONDS}s.mp4
make_720p_source "$SOURCE" "$CLIP_SECONDS"
# Gradient plus per-pixel noise: a photo-like PNG that does not compress to nothing (about
# 40 MB), so decoding it costs what a real one does.
BIG=$WORK/overlay_4000.png
PART=$WORK/overlay_1180x620.png
[ -s "$BIG" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "color=black:s=4000x4000,format=gbrp,geq=r='X*0.054+random(1)*32':g='Y*0.054+random(1)*32':b='(X+Y)*0.027+random(1)*32',format=rgb24" \
    -frames:v 1 "$BIG"
[ -s "$PART" ] || ffmpeg -hide_banner -loglevel error -y -i "$BIG" -vf crop=1180:620:0:0 "$PART"

# Nothing outside the work folder is read or written, the user's settings included.
export XDG_CONFIG_HOME="$WORK/config"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$XDG_CONFIG_HOME"
SETTINGS=$WORK/settings.ini
printf '[settings]\nFormatCode=%s\nOutPutDir=%s\n' "$PROFILE" "$WORK/out" >"$SETTINGS"

# One conversion into a fresh WORK/<mode>/; appends "seconds kilobytes cpu-seconds" to
# WORK/<mode>.txt.
run() { # mode
    out=$WORK/$1
    rm -rf "$out"
    mkdir -p "$out"
    # Every profile parameter is given so the settings file cannot change the job.
    set -- "$1" "$CONVERT" --settings "$SETTINGS" -p "$PROFILE" -o "$out" --zoom full \
        --param paraVideoEncoder=mpeg4 --param paraVideoSize=320x240 \
        --param paraVideoBitRate=768 --param paraFrameRate=25 \
        --param paraAudioEncoder=aac --param paraAudioBitRate=128 \
        --param paraSampleRate=44100 --param paraChannel=2 --param paraVolume=256
    case $1 in
    part) set -- "$@" --image "$PART" --image-pos 100,100 ;;
    big) set -- "$@" --image "$BIG" --image-pos 100,100 ;;
    esac
    mode=$1
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$WORK/time.txt" "$@" "$SOURCE" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || {
        echo "$mode failed:" >&2
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '{ printf "%.3f %d %.2f\n", ns / 1e9, $1, $2 + $3 }' \
        "$WORK/time.txt" >>"$WORK/$mode.txt"
}

output_of() { sed -n 's/^done: //p' "$WORK/stdout.txt" | tail -n 1; }

# MPEG-4 320x240 and AAC 44100 Hz stereo as long as the source, or the benchmark stops.
check_output() { # mode file
    [ -s "$2" ] || { echo "$1: no output file" >&2; exit 1; }
    probe=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels:format=duration \
        -of compact=nokey=1 "$2" | tr '\n' ' ')
    printf '%-6s %s\n' "$1" "$probe"
    printf '%s\n' "$probe" | awk -v s="$CLIP_SECONDS" '{
        ok = $0 ~ /stream\|mpeg4\|320\|240 / && $0 ~ /stream\|aac\|44100\|2 /
        if (match($0, /format\|[0-9.]+/)) d = substr($0, RSTART + 7, RLENGTH - 7) + 0
        exit (ok && d > s - 0.5 && d < s + 0.5) ? 0 : 1
    }' || { echo "$1: unexpected output $2" >&2; exit 1; }
}

# PSNR in dB of the middle frame of two outputs over one region (crop=w:h:x:y of 320x240).
region_psnr() { # file file crop
    n=$((CLIP_SECONDS * 25 / 2))
    ffmpeg -hide_banner -nostdin -i "$1" -i "$2" -lavfi \
        "[0:v]select=eq(n\,$n),crop=$3[a];[1:v]select=eq(n\,$n),crop=$3[b];[a][b]psnr" \
        -an -f null - 2>&1 | sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p' | tail -n 1
}

# The overlay starts at source 100,100, which is 25,33 of the 320x240 output: the middle
# of the picture must differ from the plain output's, the rows above it must not.
check_overlay() { # mode file plain-file
    inside=$(region_psnr "$2" "$3" 160:120:120:90)
    above=$(region_psnr "$2" "$3" 320:24:0:0)
    printf '%-6s overlay region %s dB, rows above it %s dB (PSNR against plain)\n' "$1" "$inside" "$above"
    awk -v i="$inside" -v a="$above" 'BEGIN { exit (i != "" && a != "" && i + 0 < 20 && (a == "inf" || a + 0 > 30)) ? 0 : 1 }' ||
        { echo "$1: the overlay is not where it belongs in $2" >&2; exit 1; }
}

MODES="plain part big"
echo "warm-up and output check"
for m in $MODES; do
    run "$m"
    : >"$WORK/$m.txt"
    check_output "$m" "$(output_of)"
    cp "$(output_of)" "$WORK/checked-$m.mp4"
done
check_overlay part "$WORK/checked-part.mp4" "$WORK/checked-plain.mp4"
check_overlay big "$WORK/checked-big.mp4" "$WORK/checked-plain.mp4"
# The big picture clipped to the frame must draw exactly what the part does.
video_md5() { ffmpeg -v error -i "$1" -map 0:v -f md5 -; }
[ "$(video_md5 "$WORK/checked-big.mp4")" = "$(video_md5 "$WORK/checked-part.mp4")" ] ||
    { echo "big: its pictures differ from part's" >&2; exit 1; }
echo "big    pictures identical to part's"

run_rounds

med() { median "$1" "$WORK/$2.txt"; }
echo
echo "median of $ROUNDS rounds, $(nproc) cores"
for m in $MODES; do
    printf '%-6s %7.3f s wall %6.2f s cpu %8d kB peak\n' "$m" "$(med 1 "$m")" "$(med 3 "$m")" "$(med 2 "$m")"
done
awk -v pw="$(med 1 plain)" -v pc="$(med 3 plain)" -v pm="$(med 2 plain)" \
    -v tw="$(med 1 part)" -v tc="$(med 3 part)" -v tm="$(med 2 part)" \
    -v bw="$(med 1 big)" -v bc="$(med 3 big)" -v bm="$(med 2 big)" -v limit="$LIMIT" 'BEGIN {
    printf "part/plain   %.3f wall, %.3f cpu, %.3f peak memory\n", tw / pw, tc / pc, tm / pm
    printf "big/plain    %.3f wall, %.3f cpu, %.3f peak memory (wall limit %.2f)\n", bw / pw, bc / pc, bm / pm, limit
    printf "big/part     %.3f wall, %.3f cpu, %.3f peak memory\n", bw / tw, bc / tc, bm / tm
    exit bw / pw <= limit ? 0 : 1
}'
