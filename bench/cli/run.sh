#!/bin/sh
# Headless converter benchmark: zelvo-convert against Debian's ffmpeg and HandBrakeCLI on
# the same 20-second 1280x720 H.264 + AAC source, in the same run, with settings as equal
# as each tool's options allow. Jobs:
#   transcode  MPEG-4 Part 2 320x240 at 768 kbit/s, 25 fps, AAC 128 kbit/s 44100 Hz
#              stereo, MP4 (started the way a user starts it)
#   h264       the same with H.264 (libx264) at 768 kbit/s; ffmpeg and HandBrakeCLI get the
#              x264 settings zelvo-convert's output carries (read back from its stream),
#              and the run stops when the outputs' settings differ
#   watermark  the transcode job with a text drawn on every frame (ffmpeg: drawtext)
#   overlay    the transcode job with a 4000x4000 PNG blended at 100,100 with opacity
#              168/256 (ffmpeg: overlay)
#   batch      four copies of the transcode job: zelvo-convert --jobs 2 through the task
#              component, ffmpeg and HandBrakeCLI one after another
# Each tool and job runs once to warm up (its output is then checked with ffprobe, so a
# wrong conversion is never timed) and ROUNDS times more, the tools in rotating order.
# Prints the median wall time, peak memory (maximum resident set size) and CPU time, the
# ratios zelvo-convert/ffmpeg and zelvo-convert/HandBrakeCLI, and for the batch its wall
# time against the machine's limit: its CPU time divided by the number of cores.
#
#   bench/cli/run.sh                   # builds into build-bench/, 5 rounds
#   BUILD_DIR=... ROUNDS=... WORK_DIR=... JOBS="transcode h264" bench/cli/run.sh
#
# Installs its peer tools (Debian packages ffmpeg, handbrake-cli, time, fonts-dejavu-core)
# when missing.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-cli-bench}
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-transcode h264 watermark overlay batch}

# The catalog's generic MP4 entry: its container follows the .mp4 extension (the iPod
# entries would write through the ipod muxer) and it offers MPEG-4, H.264 and AAC.
PROFILE=402
FONT_FILE=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf # package fonts-dejavu-core
TEXT="Zelvo benchmark"

install_peer_tools() {
    missing=
    command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 || missing="$missing ffmpeg"
    command -v HandBrakeCLI >/dev/null 2>&1 || missing="$missing handbrake-cli"
    [ -x /usr/bin/time ] || missing="$missing time"
    [ -f "$FONT_FILE" ] || missing="$missing fonts-dejavu-core"
    install_packages $missing
}

. "$ROOT/bench/common.sh"
install_peer_tools
[ -f "$FONT_FILE" ] || { echo "$FONT_FILE is missing (package fonts-dejavu-core)" >&2; exit 2; }
build_bench_target zelvo-convert
CONVERT=$BUILD/bin/zelvo-convert
[ -x "$CONVERT" ] || { echo "building zelvo-convert failed" >&2; exit 1; }

mkdir -p "$WORK"
SOURCE=$WORK/source_720p.mp4
make_720p_source "$SOURCE"
# The batch: four copies under other names (each tool names its outputs after them).
BATCH=
for n in 1 2 3 4; do
    [ -s "$WORK/batch_$n.mp4" ] || cp "$SOURCE" "$WORK/batch_$n.mp4"
    BATCH="$BATCH $WORK/batch_$n.mp4"
done
# Gradient plus per-pixel noise: a photo-like PNG that does not compress to nothing.
OVERLAY=$WORK/overlay_4000.png
[ -s "$OVERLAY" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "color=black:s=4000x4000,format=gbrp,geq=r='X*0.054+random(1)*32':g='Y*0.054+random(1)*32':b='(X+Y)*0.027+random(1)*32',format=rgb24" \
    -frames:v 1 "$OVERLAY"

# Nothing outside the work folder is read or written: not the user's converter settings,
# not HandBrake's presets. The watermark needs fonts without a display.
export XDG_CONFIG_HOME="$WORK/config"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$XDG_CONFIG_HOME"
SETTINGS=$WORK/settings.ini
printf '[settings]\nFormatCode=%s\nOutPutDir=%s\n' "$PROFILE" "$WORK/out" >"$SETTINGS"

if ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' drawtext '; then
    FF_TEXT_VF="drawtext=fontfile=$FONT_FILE:text='$TEXT':x=20:y=20:fontsize=32:fontcolor=white"
    FF_TEXT_NOTE="ffmpeg draws the text with -vf drawtext"
else
    FF_TEXT_VF="format=bgr24,format=yuv420p"
    FF_TEXT_NOTE="ffmpeg has no drawtext here: it makes the colour round trip bgr24->yuv420p only, no text"
fi

# The x264 settings of an H.264 output, as x264 writes them into the stream, without the
# ones that only say how the work was spread over threads.
x264_settings() { # file
    strings -n 8 "$1" | sed -n 's/.*x264 - core .* - options: //p' |
        head -n 1 | tr ' ' '\n' | grep -v -e '^threads=' -e '^lookahead_threads=' -e '^sliced_threads=' | tr '\n' ' '
}

# The same settings as x264 option names (what -x264-params and HandBrake's --encopts
# take); the rate control (768 kbit/s) is given separately. The stream's chroma QP offset
# is what x264 derived from the others (psy), so it is not passed on.
x264_options() { # file
    x264_settings "$1" | tr ' ' '\n' | awk -F= '
        function hex(t,   n, i, c) { n = 0; t = tolower(t); sub(/^0x/, "", t)
            for (i = 1; i <= length(t); i++) { c = index("0123456789abcdef", substr(t, i, 1)) - 1; n = n * 16 + c }
            return n }
        function bit(n, b) { return int(n / b) % 2 }
        $1 == "" { next }
        { k = $1; v = $2 }
        k == "analyse" { split(v, a, ":"); p = ""; i = hex(a[2])
            if (bit(i, 1)) p = p ",i4x4"; if (bit(i, 2)) p = p ",i8x8"
            if (bit(i, 16)) p = p ",p8x8"; if (bit(i, 32)) p = p ",p4x4"
            if (bit(i, 256)) p = p ",b8x8"
            out = out ":partitions=" (p == "" ? "none" : substr(p, 2)); next }
        k == "deblock" { split(v, a, ":"); out = out ":deblock=" a[2] "," a[3]; if (a[1] == 0) out = out ":no-deblock=1"; next }
        k == "psy_rd" { split(v, a, ":"); out = out ":psy-rd=" a[1] "," a[2]; next }
        k == "aq" { split(v, a, ":"); out = out ":aq-mode=" a[1]; if (a[2] != "") out = out ":aq-strength=" a[2]; next }
        k == "deadzone" { split(v, a, ","); out = out ":deadzone-inter=" a[1] ":deadzone-intra=" a[2]; next }
        k == "me" || k == "subme" || k == "ref" || k == "trellis" || k == "bframes" || k == "weightp" ||
        k == "keyint" || k == "scenecut" || k == "qcomp" || k == "qpmin" || k == "qpmax" || k == "qpstep" ||
        k == "cabac" || k == "8x8dct" || k == "mbtree" || k == "psy" || k == "weightb" ||
        k == "interlaced" || k == "chroma_me" || k == "fast_pskip" {
            name = k; gsub("_", "-", name); out = out ":" name "=" v; next }
        k == "me_range" { out = out ":merange=" v; next }
        k == "mixed_ref" { out = out ":mixed-refs=" v; next }
        k == "keyint_min" { out = out ":min-keyint=" v; next }
        k == "rc_lookahead" { out = out ":rc-lookahead=" v; next }
        k == "b_pyramid" { split("none strict normal", n, " "); out = out ":b-pyramid=" n[v + 1]; next }
        k == "direct" { split("none spatial temporal auto", n, " "); out = out ":direct=" n[v + 1]; next }
        k == "decimate" { out = out ":dct-decimate=" v; next }
        k == "b_adapt" { out = out ":b-adapt=" v; next }
        k == "b_bias" { out = out ":b-bias=" v; next }
        k == "ip_ratio" { out = out ":ipratio=" v; next }
        k == "pb_ratio" { out = out ":pbratio=" v; next }
        k == "nr" { out = out ":nr=" v; next }
        k == "vbv_maxrate" { out = out ":vbv-maxrate=" v; next }
        k == "vbv_bufsize" { out = out ":vbv-bufsize=" v; next }
        k == "ratetol" { out = out ":ratetol=" v; next }
        END { print substr(out, 2) }'
}

zelvo_args() { # out-dir job
    # The profile's other parameters are fixed here so the settings file cannot change
    # the job. Full-screen zoom stretches to 320x240 with square pixels; ffmpeg and
    # HandBrake are told the same below.
    job=$2 # the positional parameters are reused below
    encoder=mpeg4
    [ "$job" = h264 ] && encoder=libx264
    set -- "$CONVERT" --settings "$SETTINGS" -p "$PROFILE" -o "$1" --zoom full \
        --param paraVideoEncoder=$encoder --param paraVideoSize=320x240 \
        --param paraVideoBitRate=768 --param paraFrameRate=25 \
        --param paraAudioEncoder=aac --param paraAudioBitRate=128 \
        --param paraSampleRate=44100 --param paraChannel=2 --param paraVolume=256
    # The text goes on the decoded 1280x720 picture before scaling, as ffmpeg's drawtext
    # does below: 24 pt is 32 px at 96 dpi.
    case $job in
    watermark) set -- "$@" --text "$TEXT" --text-pos 20,20 --font "DejaVu Sans" --bold \
        --font-size 24 --font-color "#FFFFFF" ;;
    overlay) set -- "$@" --image "$OVERLAY" --image-pos 100,100 --image-alpha 168 ;;
    batch) set -- "$@" --jobs 2 ;;
    esac
    printf '%s\n' "$@"
}

# Single-quoted for a shell script.
quote() { printf "'%s' " "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

ffmpeg_one() { # source output job
    vf="scale=320:240,setsar=1"
    video="-c:v mpeg4 -b:v 768k"
    dst=$2 # the positional parameters are reused below
    case $3 in
    watermark) set -- -i "$1" -vf "$FF_TEXT_VF,$vf" ;;
    overlay) set -- -i "$1" -i "$OVERLAY" -filter_complex \
        "[1:v]format=rgba,colorchannelmixer=aa=0.65625[o];[0:v][o]overlay=100:100,$vf" ;;
    h264) video="-c:v libx264 -b:v 768k -x264-params $X264_OPTIONS"; set -- -i "$1" -vf "$vf" ;;
    *) set -- -i "$1" -vf "$vf" ;;
    esac
    # shellcheck disable=SC2086 # one word per option
    set -- ffmpeg -hide_banner -nostdin -loglevel error -y "$@" $video -r 25 -c:a aac \
        -b:a 128k -ar 44100 -ac 2 "$dst"
    for a in "$@"; do quote "$a"; done
    echo
}

handbrake_one() { # source output job
    # FFmpeg's MPEG-4 and AAC encoders inside HandBrake (x264 for h264, with the same
    # options). Custom anamorphic with a 1:1 pixel aspect is how HandBrakeCLI writes exactly
    # 320x240. No crop, no picture filters, no chapter markers, one pass, constant 25 fps.
    if [ "$3" = h264 ]; then
        set -- "$1" "$2" --encoder x264 --encopts "$X264_OPTIONS"
    else
        set -- "$1" "$2" --encoder mpeg4
    fi
    src=$1
    dst=$2
    shift 2
    set -- HandBrakeCLI -i "$src" -o "$dst" --format av_mp4 "$@" --vb 768 --no-two-pass -r 25 --cfr \
        --audio 1 --aencoder av_aac --ab 128 --arate 44.1 --mixdown stereo \
        --width 320 --height 240 --crop 0:0:0:0 --custom-anamorphic --pixel-aspect 1:1 \
        --no-keep-display-aspect --no-markers --no-optimize --no-ipod-atom \
        --no-comb-detect --no-deinterlace --no-bwdif --no-decomb --no-detelecine \
        --no-hqdn3d --no-nlmeans --no-chroma-smooth --no-unsharp --no-lapsharp \
        --no-deblock --no-grayscale
    for a in "$@"; do quote "$a"; done
    echo
}

# One conversion (or batch); appends "seconds kilobytes cpu-seconds" to WORK/<tool>-<job>.txt.
# A failing tool stops the benchmark with its stderr shown.
run() { # tool job
    tool=$1
    job=$2
    out=$WORK/$tool-$job
    rm -rf "$out"
    mkdir -p "$out"
    case $tool in
    zelvo)
        zelvo_args "$out" "$job" >"$WORK/args.txt"
        sources=$SOURCE
        [ "$job" = batch ] && sources=$BATCH
        # One argument per line (the text and the font name hold blanks).
        saved_ifs=$IFS
        IFS='
'
        # shellcheck disable=SC2046 # split at line ends only
        set -- $(cat "$WORK/args.txt")
        IFS=$saved_ifs
        # shellcheck disable=SC2086 # one word per source, no blanks
        set -- "$@" $sources
        ;;
    *)
        # The command lines go into a script that is timed as one process; the batch's
        # four run one after another.
        {
            echo "set -e"
            if [ "$job" = batch ]; then
                n=0
                for s in $BATCH; do
                    n=$((n + 1))
                    "${tool}_one" "$s" "$out/out_$n.mp4" transcode
                done
            else
                "${tool}_one" "$SOURCE" "$out/out.mp4" "$job"
            fi
        } >"$WORK/command.sh"
        set -- sh "$WORK/command.sh"
        ;;
    esac
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >"$WORK/stdout-$tool-$job.txt" 2>"$WORK/stderr.txt" || {
        echo "$tool ($job) failed:" >&2
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$WORK/time.txt" >>"$WORK/$tool-$job.txt"
}

# The outputs of the last run of a tool and job, one per line.
outputs_of() { # tool job
    if [ "$1" = zelvo ]; then
        sed -n 's/^done: //p' "$WORK/stdout-zelvo-$2.txt"
    else
        ls "$WORK/$1-$2"/*.mp4
    fi
}

# 320x240 video of the job's codec and AAC 44100 Hz stereo of about the source's 20 s, or
# the benchmark stops.
check_output() { # tool job file
    [ -s "$3" ] || { echo "$1 ($2): no output file" >&2; exit 1; }
    codec=mpeg4
    [ "$2" = h264 ] && codec=h264
    probe=$(ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels:format=duration \
        -of compact=nokey=1 "$3" | tr '\n' ' ')
    printf '%-10s %-10s %s\n' "$1" "$2" "$probe"
    printf '%s\n' "$probe" | awk -v c="$codec" '{
        ok = index($0, "stream|" c "|320|240 ") > 0 && $0 ~ /stream\|aac\|44100\|2 /
        if (match($0, /format\|[0-9.]+/)) d = substr($0, RSTART + 7, RLENGTH - 7) + 0
        exit (ok && d > 19.5 && d < 20.5) ? 0 : 1
    }' || { echo "$1 ($2): unexpected output $3" >&2; exit 1; }
}

tools_of() { # job
    case $1 in
    watermark | overlay) echo "zelvo ffmpeg" ;; # HandBrakeCLI has neither option
    *) echo "zelvo ffmpeg handbrake" ;;
    esac
}

# zelvo-convert's H.264 settings are what the others get: its output is made first.
X264_OPTIONS=
case " $JOBS " in *" h264 "*)
    run zelvo h264
    X264_OPTIONS=$(x264_options "$(outputs_of zelvo h264)")
    [ -n "$X264_OPTIONS" ] || { echo "no x264 settings in zelvo-convert's H.264 output" >&2; exit 1; }
    echo "x264 options: $X264_OPTIONS"
    ;;
esac

echo "warm-up and output check"
for job in $JOBS; do
    for tool in $(tools_of "$job"); do
        run "$tool" "$job"
        : >"$WORK/$tool-$job.txt"
        n=0
        for f in $(outputs_of "$tool" "$job"); do
            check_output "$tool" "$job" "$f"
            n=$((n + 1))
        done
        # An effect that was not applied would be timed as if it had been: the first
        # picture must differ from the plain job's.
        case $job in watermark | overlay)
            plain=$(outputs_of "$tool" transcode 2>/dev/null || true)
            [ -n "$plain" ] || { echo "run the transcode job before $job" >&2; exit 1; }
            a=$(ffmpeg -v error -i "$plain" -frames:v 1 -f md5 - 2>/dev/null)
            b=$(ffmpeg -v error -i "$(outputs_of "$tool" "$job")" -frames:v 1 -f md5 - 2>/dev/null)
            [ "$a" != "$b" ] || { echo "$tool ($job): the effect is not in the picture" >&2; exit 1; }
            ;;
        esac
        want=1
        [ "$job" = batch ] && want=4
        [ "$n" -eq "$want" ] || { echo "$tool ($job): $n outputs, not $want" >&2; exit 1; }
        if [ "$job" = h264 ] && [ "$tool" != zelvo ]; then
            a=$(x264_settings "$(outputs_of zelvo h264)")
            b=$(x264_settings "$(outputs_of "$tool" h264)")
            [ "$a" = "$b" ] || {
                echo "x264 settings differ between zelvo-convert and $tool:" >&2
                echo "  zelvo: $a" >&2
                echo "  $tool: $b" >&2
                exit 1
            }
        fi
    done
done

# Each round starts one tool further on, so no tool always runs first or last.
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    for job in $JOBS; do
        case $((i % 3)) in
        0) order="zelvo ffmpeg handbrake" ;;
        1) order="ffmpeg handbrake zelvo" ;;
        *) order="handbrake zelvo ffmpeg" ;;
        esac
        for tool in $order; do
            case " $(tools_of "$job") " in *" $tool "*) run "$tool" "$job" ;; esac
        done
    done
    i=$((i + 1))
done

med() { median "$1" "$WORK/$2.txt"; }
cores=$(nproc)
echo
echo "median of $ROUNDS rounds, $cores cores"
printf '%-10s %-16s %13s %10s %13s %14s %20s\n' job measure zelvo-convert ffmpeg HandBrakeCLI \
    zelvo/ffmpeg zelvo/HandBrakeCLI
for job in $JOBS; do
    for col in 1 2 3; do
        z=$(med "$col" "zelvo-$job")
        f=$(med "$col" "ffmpeg-$job")
        case " $(tools_of "$job") " in *" handbrake "*) h=$(med "$col" "handbrake-$job") ;; *) h=n/a ;; esac
        awk -v job="$job" -v col="$col" -v z="$z" -v f="$f" -v h="$h" 'BEGIN {
            what = col == 1 ? "wall time (s)" : col == 2 ? "peak memory (kB)" : "CPU time (s)"
            fmt = col == 2 ? "%d" : "%.2f"
            hv = h == "n/a" ? "n/a" : sprintf(fmt, h)
            hr = h == "n/a" ? "n/a" : sprintf("%.2f", z / h)
            printf "%-10s %-16s %13s %10s %13s %14.2f %20s\n", job, what, sprintf(fmt, z),
                sprintf(fmt, f), hv, z / f, hr
        }'
    done
done
case " $JOBS " in *" batch "*)
    awk -v w="$(med 1 zelvo-batch)" -v c="$(med 3 zelvo-batch)" -v n="$cores" 'BEGIN {
        printf "batch: zelvo-convert --jobs 2 took %.2f s; the machine limit (its %.2f s of CPU time / %d cores) is %.2f s: %.2f times the limit\n",
            w, c, n, c / n, w / (c / n) }'
    ;;
esac
echo "watermark: $FF_TEXT_NOTE; overlay: ffmpeg's overlay filter with the same opacity; HandBrakeCLI has neither"
