#!/bin/sh
# Modern rows benchmark: zelvo-convert's HEVC, AV1 and VP9 rows against Debian's ffmpeg
# with the same encoder settings, on the same 10-second 1920x1080 25 fps H.264 + AAC
# source, in the same run. Rows (as a user starts them: a fresh settings folder, the
# row's own defaults):
#   hevc  3000 "HEVC 1080p (*.mp4)": libx265, CRF from the row's Quality, AAC
#   av1   3102 "AV1 1080p (*.mp4)": libsvtav1, CRF from the row's Quality, AAC
#   vp9   3200 "VP9 + Opus 1080p (*.webm)": libvpx-vp9, CRF with no bit rate, Opus
# ffmpeg gets what zelvo-convert's output and row hold: the row's EncoderOptions (preset,
# profile, pixel format, GOP, cpu-used, row-mt, tag, movflags), its Quality as -crf, the
# output's picture size and frame rate, the row's audio encoder, bit rate, sample rate and
# channels. Threads are left to the libraries in both tools. The run stops when the two
# outputs differ in codec, profile, size, pixel format, frame rate, frame count, key frame
# positions or audio, or when the settings the encoders report differ: x265's settings
# SEI (without its thread counts) and SVT-AV1's configuration lines; libvpx reports none.
# Each tool and row runs once to warm up (its output checked with ffprobe, so a wrong
# conversion is never timed), then ROUNDS times more in rotating order. Prints the median
# wall time, peak memory (maximum resident set size) and CPU time, zelvo-convert/ffmpeg,
# and the targets: wall time at most 0.95x, peak memory at most 1.2x.
#
#   bench/modern/run.sh                       # builds into build-bench/, 5 rounds
#   BUILD_DIR=... ROUNDS=... WORK_DIR=... SOURCE_SECONDS=... JOBS="hevc vp9" bench/modern/run.sh
#   ZELVO_CONVERT=path/to/zelvo-convert ...   # times that program, builds nothing
#
# Installs its peer tools (Debian packages ffmpeg, time) when missing; needs nothing else.
# Each conversion takes 15-40 s on two shared cores, a round about two to three minutes.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-modern-bench}
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-hevc av1 vp9}
LENGTH=${SOURCE_SECONDS:-10}
WALL_TARGET=0.95
MEMORY_TARGET=1.2

install_peer_tools() {
    missing=
    command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 || missing="$missing ffmpeg"
    [ -x /usr/bin/time ] || missing="$missing time"
    # shellcheck disable=SC2086 # one word per package
    install_packages $missing
}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
install_peer_tools
for e in libx265 libsvtav1 libvpx-vp9 libopus; do
    ffmpeg -hide_banner -encoders 2>/dev/null | grep -q " $e " ||
        { echo "this ffmpeg has no $e encoder" >&2; exit 2; }
done
if [ -n "${ZELVO_CONVERT:-}" ]; then
    CONVERT=$ZELVO_CONVERT
else
    build_bench_target zelvo-convert
    CONVERT=$BUILD/bin/zelvo-convert
fi
[ -x "$CONVERT" ] || { echo "no zelvo-convert at $CONVERT" >&2; exit 1; }
# The profile file the program reads (copied beside it by the build), given explicitly so
# both tools' settings come from the same rows.
PROFILES=$(dirname "$CONVERT")/zelvozovavorformat.ini
[ -f "$PROFILES" ] || PROFILES=$ROOT/data/zelvozovavorformat.ini

code_of() {
    case $1 in
    hevc) echo 3000 ;;
    av1) echo 3102 ;;
    vp9) echo 3200 ;;
    *) echo "unknown job $1" >&2; exit 2 ;;
    esac
}
for job in $JOBS; do code_of "$job" >/dev/null; done

mkdir -p "$WORK"
SOURCE=$WORK/source_1080p_${LENGTH}s.mp4
[ -s "$SOURCE" ] || ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$LENGTH" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$LENGTH" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k -ac 2 "$SOURCE"

export XDG_CONFIG_HOME="$WORK/config"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export SVT_LOG=3 # info: its configuration lines are compared below (zelvo-convert keeps it to errors otherwise)
rm -rf "$XDG_CONFIG_HOME"
mkdir -p "$XDG_CONFIG_HOME"
SETTINGS=$WORK/settings.ini
printf '[settings]\nOutPutDir=%s\n' "$WORK/out" >"$SETTINGS"

# One key of a row of the profile file.
row_value() { # code key
    awk -v s="[formatInfo$1]" -v k="$2" '
        { sub(/\r$/, "") }
        /^\[/ { in_s = ($0 == s); next }
        in_s && index($0, k "=") == 1 { print substr($0, length(k) + 2); exit }' "$PROFILES"
}
# The chosen item of a row's list (key and its index key iKey).
row_item() { # code key
    row_value "$1" "$2" | tr ',' '\n' | sed -n "$(($(row_value "$1" "i$2") + 1))p"
}

probe() { # file entries [stream]
    ffprobe -v error ${3:+-select_streams "$3"} -show_entries "$2" -of default=nw=1:nk=1 "$1"
}

# ffmpeg's options for a row, one per line, from the row and zelvo-convert's output.
ffmpeg_options() { # job zelvo-output
    code=$(code_of "$1")
    case $(probe "$2" stream=codec_name v:0) in
    hevc) echo -c:v; echo libx265 ;;
    av1) echo -c:v; echo libsvtav1 ;;
    vp9) echo -c:v; echo libvpx-vp9 ;;
    *) echo "zelvo-convert's $1 output holds no HEVC, AV1 or VP9 video" >&2; exit 1 ;;
    esac
    echo -s:v; probe "$2" stream=width,height v:0 | paste -sd x -
    echo -r:v; probe "$2" stream=r_frame_rate v:0
    # The row's encoder and muxer options: muxer flags as they are, the tag by its
    # option, the others for the video stream only (the audio encoders have a profile).
    row_value "$code" EncoderOptions | tr ';' '\n' | while IFS='=' read -r k v; do
        [ -n "$k" ] || continue
        case $k in
        movflags) echo "-$k" ;;
        vtag) echo -tag:v ;;
        *) echo "-$k:v" ;;
        esac
        echo "$v"
    done
    q=$(row_value "$code" Quality)
    [ -n "$q" ] || { echo "row $code has no Quality" >&2; exit 1; }
    echo -crf:v; echo "$q"
    # As the converter does: VP9 takes a crf with a bit rate as a cap on the rate.
    [ "$1" = vp9 ] && { echo -b:v; echo 0; }
    case $(probe "$2" stream=codec_name a:0) in
    aac) echo -c:a; echo aac ;;
    opus) echo -c:a; echo libopus ;;
    *) echo "zelvo-convert's $1 output holds no AAC or Opus audio" >&2; exit 1 ;;
    esac
    echo -b:a; echo "$(row_item "$code" AudioBitRate)k"
    echo -ar:a; row_item "$code" SampleRate
    echo -ac:a; row_item "$code" Channel | sed 's/[^0-9]//g'
}

# One conversion; appends "seconds kilobytes cpu-seconds" to WORK/<tool>-<job>.txt.
run() { # tool:job
    tool=${1%%:*}
    job=${1#*:}
    out=$WORK/$tool-$job
    rm -rf "$out"
    mkdir -p "$out"
    if [ "$tool" = zelvo ]; then
        set -- "$CONVERT" --settings "$SETTINGS" --profiles "$PROFILES" -p "$(code_of "$job")" \
            -o "$out" --progress plain "$SOURCE"
    else
        ext=$(row_value "$(code_of "$job")" FileExt)
        saved_ifs=$IFS
        IFS='
'
        # shellcheck disable=SC2046 # one option per line
        set -- ffmpeg -hide_banner -nostdin -loglevel error -y -i "$SOURCE" \
            $(cat "$WORK/ffmpeg-options-$job.txt") "$out/out.$ext"
        IFS=$saved_ifs
    fi
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >"$WORK/stdout-$tool-$job.txt" \
        2>"$WORK/stderr-$tool-$job.txt" || {
        echo "$tool ($job) failed:" >&2
        cat "$WORK/stderr-$tool-$job.txt" >&2
        exit 1
    }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$WORK/time.txt" >>"$WORK/$tool-$job.txt"
}

output_of() { # tool job
    if [ "$1" = zelvo ]; then
        sed -n 's/^done: //p' "$WORK/stdout-zelvo-$2.txt"
    else
        ls "$WORK/ffmpeg-$2"/out.*
    fi
}

# What two outputs of a row must share: video codec, profile, size, pixel format, frame
# rate, frame count; audio codec, sample rate, channels; the container.
stream_summary() { # file
    ffprobe -v error -count_packets -select_streams v:0 -show_entries \
        stream=codec_name,profile,width,height,pix_fmt,r_frame_rate,nb_read_packets \
        -of compact=nk=0 "$1"
    ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels \
        -of compact=nk=0 "$1"
    ffprobe -v error -show_entries format=format_name -of compact=nk=0 "$1"
}
# Positions of the key frames among the video packets (the GOP as written).
key_frames() { # file
    ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$1" |
        grep -n K | cut -d: -f1 | tr '\n' ' '
}
# x265's settings as it writes them into the stream, without the thread layout (the
# libraries choose it in both tools) and the chroma location (signalling only: the
# converter does not pass the source's on; ffmpeg does).
x265_options() { # file
    LC_ALL=C tr -c '[:print:]' '\n' <"$1" | sed -n 's/.*x265 (build.* - options: //p' | head -n 1 |
        tr ' ' '\n'
}
x265_settings() { # file
    x265_options "$1" |
        grep -v -e '^frame-threads=' -e '^pools=' -e '^numa-pools=' -e '^lookahead-slices=' \
            -e '^lookahead-threads=' -e '^chromaloc' | tr '\n' ' '
}
x265_chromaloc() { # file
    x265_options "$1" | grep -e '^chromaloc' | tr '\n' ' '
}
# SVT-AV1's configuration as it prints it when the encoder opens.
svt_config() { # stderr-file
    sed -n 's/.*SVT \[config\]: //p' "$1" | tr -s ' \t' ' '
}

differ() { # what zelvo-value ffmpeg-value
    [ "$2" = "$3" ] && return 0
    echo "$1 differ between zelvo-convert and ffmpeg:" >&2
    printf '  zelvo:  %s\n  ffmpeg: %s\n' "$2" "$3" >&2
    exit 1
}

check_row() { # job
    z=$(output_of zelvo "$1")
    f=$(output_of ffmpeg "$1")
    for t in "$z" "$f"; do [ -s "$t" ] || { echo "$1: no output $t" >&2; exit 1; }; done
    zs=$(stream_summary "$z")
    printf '%s\n' "$zs" | sed "s/^/  $1 /"
    differ "$1 streams" "$zs" "$(stream_summary "$f")"
    codec=$(probe "$z" stream=codec_name v:0)
    case $1:$codec in hevc:hevc | av1:av1 | vp9:vp9) ;; *) echo "$1: the output's video is $codec" >&2; exit 1 ;; esac
    frames=$(printf '%s\n' "$zs" | sed -n 's/.*nb_read_packets=\([0-9]*\).*/\1/p' | head -n 1)
    awk -v n="$frames" -v s="$LENGTH" 'BEGIN { exit (n >= s * 25 - 2 && n <= s * 25 + 2) ? 0 : 1 }' ||
        { echo "$1: $frames pictures, not the source's $((LENGTH * 25))" >&2; exit 1; }
    differ "$1 key frame positions" "$(key_frames "$z")" "$(key_frames "$f")"
    echo "  $1 key frames at packets: $(key_frames "$z")"
    case $1 in
    hevc)
        a=$(x265_settings "$z")
        [ -n "$a" ] || { echo "hevc: no x265 settings in zelvo-convert's output" >&2; exit 1; }
        differ "x265 settings" "$a" "$(x265_settings "$f")"
        echo "  hevc x265 settings equal (crf $(printf '%s\n' "$a" | tr ' ' '\n' | sed -n 's/^crf=//p'), keyint $(printf '%s\n' "$a" | tr ' ' '\n' | sed -n 's/^keyint=//p'))"
        a=$(x265_chromaloc "$z")
        b=$(x265_chromaloc "$f")
        [ "$a" = "$b" ] || echo "  hevc note: chroma location zelvo-convert '$a', ffmpeg '$b' (signalling only)"
        ;;
    av1)
        a=$(svt_config "$WORK/stderr-zelvo-av1.txt")
        [ -n "$a" ] || { echo "av1: SVT-AV1 printed no configuration for zelvo-convert" >&2; exit 1; }
        differ "SVT-AV1 configurations" "$a" "$(svt_config "$WORK/stderr-ffmpeg-av1.txt")"
        printf '%s\n' "$a" | sed 's/^/  av1 SVT-AV1 /'
        ;;
    esac
}

MODES=
for job in $JOBS; do MODES="$MODES zelvo:$job ffmpeg:$job"; done

echo "warm-up and output check ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for job in $JOBS; do
    run "zelvo:$job"
    ffmpeg_options "$job" "$(output_of zelvo "$job")" >"$WORK/ffmpeg-options-$job.txt"
    echo "$job ($(code_of "$job")) ffmpeg: $(tr '\n' ' ' <"$WORK/ffmpeg-options-$job.txt")"
    run "ffmpeg:$job"
    check_row "$job"
    : >"$WORK/zelvo-$job.txt"
    : >"$WORK/ffmpeg-$job.txt"
done

run_rounds

med() { median "$1" "$WORK/$2.txt"; }
echo
echo "median of $ROUNDS rounds, $(nproc) cores, load after the run $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-16s %13s %10s %13s %8s\n' row measure zelvo-convert ffmpeg zelvo/ffmpeg target
for job in $JOBS; do
    for col in 1 2 3; do
        awk -v j="$job" -v col="$col" -v z="$(med "$col" "zelvo-$job")" -v f="$(med "$col" "ffmpeg-$job")" \
            -v wt="$WALL_TARGET" -v mt="$MEMORY_TARGET" 'BEGIN {
            what = col == 1 ? "wall time (s)" : col == 2 ? "peak memory (kB)" : "CPU time (s)"
            fmt = col == 2 ? "%d" : "%.2f"
            r = z / f
            t = col == 1 ? wt : col == 2 ? mt : ""
            verdict = t == "" ? "" : (r <= t + 0 ? sprintf("<= %.2f ok", t) : sprintf("<= %.2f MISSED", t))
            printf "%-5s %-16s %13s %10s %13.3f %s\n", j, what, sprintf(fmt, z), sprintf(fmt, f), r, verdict
        }'
    done
done
