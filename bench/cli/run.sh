#!/bin/sh
# Headless converter benchmark: zelvo-convert against Debian's ffmpeg and HandBrakeCLI on
# the same 20-second 1280x720 H.264 + AAC source, in the same run, with settings as equal
# as each tool's options allow:
#   transcode  MPEG-4 Part 2 320x240 at 768 kbit/s, 25 fps, AAC 128 kbit/s 44100 Hz
#              stereo, MP4 (the engine benchmark's job, started the way a user starts it)
#   watermark  the same with a text drawn on every frame (the task component's frame hook)
# Each tool and job runs once to warm up (its output is then checked with ffprobe, so a
# wrong conversion is never timed) and ROUNDS times more, the tools in rotating order.
# Prints the median wall time and median peak memory (maximum resident set size) and the
# ratios zelvo-convert/ffmpeg and zelvo-convert/HandBrakeCLI.
#
#   bench/cli/run.sh                   # builds into build-bench/, 5 rounds
#   BUILD_DIR=... ROUNDS=... WORK_DIR=... bench/cli/run.sh
#
# Installs its peer tools (Debian packages ffmpeg, handbrake-cli, time, fonts-dejavu-core)
# when missing.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-cli-bench}
ROUNDS=${ROUNDS:-5}

# The catalog's generic MP4 entry: its container follows the .mp4 extension (the iPod
# entries would write through the ipod muxer) and it offers MPEG-4 and AAC.
PROFILE=402
FONT_FILE=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf # package fonts-dejavu-core
TEXT="Zelvo benchmark"

install_peer_tools() {
    missing=
    command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 || missing="$missing ffmpeg"
    command -v HandBrakeCLI >/dev/null 2>&1 || missing="$missing handbrake-cli"
    [ -x /usr/bin/time ] || missing="$missing time"
    [ -f "$FONT_FILE" ] || missing="$missing fonts-dejavu-core"
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        sudo=
    elif command -v sudo >/dev/null 2>&1; then
        sudo=sudo
    else
        echo "missing packages ($missing ) and neither root nor sudo available" >&2
        exit 2
    fi
    echo "installing$missing" >&2
    $sudo apt-get update -q >&2
    # shellcheck disable=SC2086 # one word per package
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >&2
}
install_peer_tools
[ -f "$FONT_FILE" ] || { echo "$FONT_FILE is missing (package fonts-dejavu-core)" >&2; exit 2; }

. "$ROOT/bench/common.sh"
build_bench_target zelvo-convert
CONVERT=$BUILD/bin/zelvo-convert
[ -x "$CONVERT" ] || { echo "building zelvo-convert failed" >&2; exit 1; }

mkdir -p "$WORK"
SOURCE=$WORK/source_720p.mp4
make_720p_source "$SOURCE"

# Nothing outside the work folder is read or written: not the user's converter settings,
# not HandBrake's presets. The watermark needs fonts without a display.
export XDG_CONFIG_HOME="$WORK/config"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$XDG_CONFIG_HOME"
SETTINGS=$WORK/settings.ini
printf '[settings]\nFormatCode=%s\nOutPutDir=%s\n' "$PROFILE" "$WORK/out" >"$SETTINGS"

# ffmpeg's drawtext when this build has it; otherwise the colour round trip the frame hook
# makes (BGR and back), as bench/transcoder does, so the cost of touching every frame counts.
if ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' drawtext '; then
    FF_TEXT_VF="drawtext=fontfile=$FONT_FILE:text='$TEXT':x=20:y=20:fontsize=32:fontcolor=white"
    FF_TEXT_NOTE="ffmpeg draws the text with -vf drawtext (in YUV, no colour round trip)"
else
    FF_TEXT_VF="format=bgr24,format=yuv420p"
    FF_TEXT_NOTE="ffmpeg has no drawtext here: it makes the colour round trip bgr24->yuv420p only, no text"
fi

# One conversion; appends "seconds kilobytes" to WORK/<tool>-<job>.txt. A failing tool
# stops the benchmark with its stderr shown.
run() { # tool job
    tool=$1
    job=$2
    out=$WORK/$tool-$job
    rm -rf "$out"
    mkdir -p "$out"
    case $tool in
    zelvo)
        # The profile's other parameters are fixed here so the settings file cannot change
        # the job. Full-screen zoom stretches to 320x240 with square pixels; ffmpeg and
        # HandBrake are told the same below.
        set -- "$CONVERT" --settings "$SETTINGS" -p "$PROFILE" -o "$out" --zoom full \
            --param paraVideoEncoder=mpeg4 --param paraVideoSize=320x240 \
            --param paraVideoBitRate=768 --param paraFrameRate=25 \
            --param paraAudioEncoder=aac --param paraAudioBitRate=128 \
            --param paraSampleRate=44100 --param paraChannel=2 --param paraVolume=256
        # The text goes on the decoded 1280x720 picture before scaling, as ffmpeg's drawtext
        # does below: 24 pt is 32 px at 96 dpi.
        [ "$job" = watermark ] && set -- "$@" --text "$TEXT" --text-pos 20,20 \
            --font "DejaVu Sans" --bold --font-size 24 --font-color "#FFFFFF"
        set -- "$@" "$SOURCE"
        ;;
    ffmpeg)
        # scale then setsar=1: 320x240 with square pixels, as the other two write it (ffmpeg's
        # -s alone would keep the 16:9 picture through a 4:3 pixel aspect).
        vf="scale=320:240,setsar=1"
        [ "$job" = watermark ] && vf="$FF_TEXT_VF,$vf"
        set -- ffmpeg -hide_banner -nostdin -loglevel error -y -i "$SOURCE" -vf "$vf" \
            -c:v mpeg4 -b:v 768k -r 25 -c:a aac -b:a 128k -ar 44100 -ac 2 "$out/out.mp4"
        ;;
    handbrake)
        # FFmpeg's MPEG-4 and AAC encoders inside HandBrake. Custom anamorphic with a 1:1
        # pixel aspect is how HandBrakeCLI writes exactly 320x240 (--non-anamorphic keeps
        # the display aspect and widens to 380x240). No crop, no picture filters, no chapter
        # markers, one pass, constant 25 fps. Left as HandBrake sets them: its own MPEG-4
        # encoder options (rate control buffer, quantiser limits) and its thread counts.
        set -- HandBrakeCLI -i "$SOURCE" -o "$out/out.mp4" --format av_mp4 \
            --encoder mpeg4 --vb 768 --no-two-pass -r 25 --cfr \
            --audio 1 --aencoder av_aac --ab 128 --arate 44.1 --mixdown stereo \
            --width 320 --height 240 --crop 0:0:0:0 --custom-anamorphic --pixel-aspect 1:1 \
            --no-keep-display-aspect --no-markers --no-optimize --no-ipod-atom \
            --no-comb-detect --no-deinterlace --no-bwdif --no-decomb --no-detelecine \
            --no-hqdn3d --no-nlmeans --no-chroma-smooth --no-unsharp --no-lapsharp \
            --no-deblock --no-grayscale
        ;;
    esac
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || {
        echo "$tool ($job) failed:" >&2
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    cat "$WORK/time.txt" >>"$WORK/$tool-$job.txt"
}

# The output of the last run of a tool and job.
output_of() { # tool job
    if [ "$1" = zelvo ]; then
        sed -n 's/^done: //p' "$WORK/stdout.txt" | tail -n 1
    else
        echo "$WORK/$1-$2/out.mp4"
    fi
}

# MPEG-4 320x240 and AAC 44100 Hz stereo of about the source's 20 s, or the benchmark stops.
check_output() { # tool job file
    [ -s "$3" ] || { echo "$1 ($2): no output file" >&2; exit 1; }
    probe=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels:format=duration \
        -of compact=nokey=1 "$3" | tr '\n' ' ')
    printf '%-10s %-10s %s\n' "$1" "$2" "$probe"
    printf '%s\n' "$probe" | awk '{
        ok = $0 ~ /stream\|mpeg4\|320\|240 / && $0 ~ /stream\|aac\|44100\|2 /
        if (match($0, /format\|[0-9.]+/)) d = substr($0, RSTART + 7, RLENGTH - 7) + 0
        exit (ok && d > 19.5 && d < 20.5) ? 0 : 1
    }' || { echo "$1 ($2): unexpected output $3" >&2; exit 1; }
}

# HandBrakeCLI has no text watermark option, so it runs the transcode job only.
RUNS="zelvo:transcode ffmpeg:transcode handbrake:transcode zelvo:watermark ffmpeg:watermark"

echo "warm-up and output check"
for r in $RUNS; do
    tool=${r%%:*}
    job=${r#*:}
    run "$tool" "$job"
    : >"$WORK/$tool-$job.txt"
    check_output "$tool" "$job" "$(output_of "$tool" "$job")"
done

# Each round starts one tool further on, so no tool always runs first or last.
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    for job in transcode watermark; do
        case $((i % 3)) in
        0) order="zelvo ffmpeg handbrake" ;;
        1) order="ffmpeg handbrake zelvo" ;;
        *) order="handbrake zelvo ffmpeg" ;;
        esac
        for tool in $order; do
            [ "$tool:$job" = handbrake:watermark ] && continue
            run "$tool" "$job"
        done
    done
    i=$((i + 1))
done

med() { median "$1" "$WORK/$2.txt"; }
echo
echo "median of $ROUNDS rounds, $(nproc) cores"
printf '%-10s %-16s %13s %10s %13s %14s %20s\n' job measure zelvo-convert ffmpeg HandBrakeCLI \
    zelvo/ffmpeg zelvo/HandBrakeCLI
for job in transcode watermark; do
    for col in 1 2; do
        z=$(med "$col" "zelvo-$job")
        f=$(med "$col" "ffmpeg-$job")
        if [ "$job" = transcode ]; then h=$(med "$col" "handbrake-$job"); else h=n/a; fi
        awk -v job="$job" -v col="$col" -v z="$z" -v f="$f" -v h="$h" 'BEGIN {
            what = col == 1 ? "wall time (s)" : "peak memory (kB)"
            fmt = col == 1 ? "%.2f" : "%d"
            hv = h == "n/a" ? "n/a" : sprintf(fmt, h)
            hr = h == "n/a" ? "n/a" : sprintf("%.2f", z / h)
            printf "%-10s %-16s %13s %10s %13s %14.2f %20s\n", job, what, sprintf(fmt, z),
                sprintf(fmt, f), hv, z / f, hr
        }'
    done
done
echo "watermark: $FF_TEXT_NOTE; HandBrakeCLI n/a: it has no text watermark option"
