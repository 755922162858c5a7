#!/bin/sh
# Picture geometry benchmark: what turning and tone mapping a source picture cost in
# zelvo-convert, against the same job without them and against Debian's ffmpeg doing the
# same job, in the same run on the same files. Every case converts to the catalog's MP4
# entry with MPEG-4 at 2000 kbit/s, 30 fps, AAC 128 kbit/s 44100 Hz stereo:
#   rotate    1920x1080 H.264 stored with a 90-degree display matrix (written with
#             -metadata:s:v rotate=90) to 720x1280, upright; ffmpeg turns it with the
#             transpose filter its autorotation inserts (ffmpeg 5.1 reads this matrix as
#             a quarter turn counterclockwise: transpose=cclock)
#   plain     its twin: the same stream without the matrix, to 1280x720
#   hdr       1920x1080 10-bit HEVC, PQ / BT.2020, to 1280x720 SDR; ffmpeg maps it with
#             zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,
#             tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p
#   sdr       its twin: the same stream tagged BT.709, to 1280x720
#   hevc2160  3840x2160 8-bit HEVC at 20 Mbit/s (a phone's file) to 1280x720
#   h264720   1280x720 H.264 to 1280x720, for comparison with hevc2160
# The twins are made from the feature's file by a stream copy (the display matrix left
# out, the colour tags rewritten by hevc_metadata), so both hold the same coded pictures.
# Each case runs once per tool to warm up; its output is then checked with ffprobe (codec,
# size, no display matrix left, no PQ tag left, duration) and its pictures against
# ffmpeg's (PSNR, so an unturned or unmapped picture is never timed), then ROUNDS times
# more in rotating order. Prints the median wall time, peak memory and CPU time per case,
# zelvo-convert/ffmpeg, and each feature's cost (the case against its twin) for each tool.
#
#   bench/geometry/run.sh                      # builds into build-bench/, 5 rounds
#   BUILD_DIR=... ROUNDS=... WORK_DIR=... JOBS="rotate hdr hevc2160 h264720" bench/geometry/run.sh
#   ZELVO_CONVERT=path/to/zelvo-convert ...    # times that program, builds nothing
#   STRICT=0 ...                               # a failed picture check warns instead of stopping
#
# Installs its peer tools (Debian packages ffmpeg, time) when missing.
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
WORK=${WORK_DIR:-${TMPDIR:-/tmp}/zelvo-geometry-bench}
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-rotate hdr hevc2160 h264720}
STRICT=${STRICT:-1}
MIN_PSNR=${MIN_PSNR:-25} # dB, zelvo-convert's pictures against ffmpeg's of the same case

PROFILE=402 # the catalog's generic MP4 entry, as in bench/cli
VIDEO_KBPS=2000
# The same mapping as the converter runs (its picture plan), so both do the same work.
TONEMAP="zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=mobius:desat=0,zscale=t=709:m=709:r=limited:d=error_diffusion,format=yuv420p"

install_peer_tools() {
    missing=
    command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 || missing="$missing ffmpeg"
    [ -x /usr/bin/time ] || missing="$missing time"
    install_packages $missing
}

. "$ROOT/bench/common.sh"
install_peer_tools
for f in zscale tonemap; do
    ffmpeg -hide_banner -filters 2>/dev/null | grep -q " $f " ||
        { echo "this ffmpeg has no $f filter" >&2; exit 2; }
done
if [ -n "${ZELVO_CONVERT:-}" ]; then
    CONVERT=$ZELVO_CONVERT
else
    build_bench_target zelvo-convert
    CONVERT=$BUILD/bin/zelvo-convert
fi
[ -x "$CONVERT" ] || { echo "no zelvo-convert at $CONVERT" >&2; exit 1; }

mkdir -p "$WORK"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
audio_in() { echo "sine=frequency=440:sample_rate=48000:duration=$1"; }

# Sources, made once. The features' twins are stream copies of them.
make_sources() {
    cd "$WORK"
    case " $JOBS " in *" rotate "*)
        [ -s plain1080.mp4 ] || ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=6" \
            -f lavfi -i "$(audio_in 6)" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
            -c:a aac -b:a 160k -ac 2 plain1080.mp4
        [ -s rot1080.mp4 ] || ff -i plain1080.mp4 -c copy -metadata:s:v rotate=90 rot1080.mp4
        ;;
    esac
    case " $JOBS " in *" hdr "*)
        [ -s hdr1080.mp4 ] || ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=6" \
            -f lavfi -i "$(audio_in 6)" -vf format=yuv420p10le -c:v libx265 -preset ultrafast \
            -x265-params log-level=error -color_primaries bt2020 -color_trc smpte2084 \
            -colorspace bt2020nc -color_range tv -tag:v hvc1 -c:a aac -b:a 160k -ac 2 hdr1080.mp4
        [ -s sdr1080.mp4 ] || ff -i hdr1080.mp4 -c copy \
            -bsf:v hevc_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1 \
            -color_primaries bt709 -color_trc bt709 -colorspace bt709 -tag:v hvc1 sdr1080.mp4
        ;;
    esac
    case " $JOBS " in *" hevc2160 "*)
        # Noise gives it a phone's bit rate; testsrc2 alone compresses to little.
        [ -s hevc2160.mp4 ] || ff -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=5" \
            -f lavfi -i "$(audio_in 5)" -vf "noise=alls=5:allf=t,format=yuv420p" -c:v libx265 \
            -preset ultrafast -b:v 20M -x265-params log-level=error -tag:v hvc1 \
            -c:a aac -b:a 160k -ac 2 hevc2160.mp4
        ;;
    esac
    case " $JOBS " in *" h264720 "*)
        [ -s h264720.mp4 ] || ff -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=6" \
            -f lavfi -i "$(audio_in 6)" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
            -c:a aac -b:a 160k -ac 2 h264720.mp4
        ;;
    esac
    cd - >/dev/null
}
make_sources

# The cases of the jobs: each feature with its twin.
CASES=
for job in $JOBS; do
    case $job in
    rotate) CASES="$CASES rotate plain" ;;
    hdr) CASES="$CASES hdr sdr" ;;
    hevc2160 | h264720) CASES="$CASES $job" ;;
    *) echo "unknown job $job" >&2; exit 2 ;;
    esac
done

source_of() {
    case $1 in
    rotate) echo "$WORK/rot1080.mp4" ;;
    plain | hdr | sdr) echo "$WORK/${1}1080.mp4" ;;
    *) echo "$WORK/$1.mp4" ;;
    esac
}
size_of() { [ "$1" = rotate ] && echo 720x1280 || echo 1280x720; }
seconds_of() { [ "$1" = hevc2160 ] && echo 5 || echo 6; }

export XDG_CONFIG_HOME="$WORK/config"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
mkdir -p "$XDG_CONFIG_HOME"
SETTINGS=$WORK/settings.ini
printf '[settings]\nFormatCode=%s\nOutPutDir=%s\n' "$PROFILE" "$WORK/out" >"$SETTINGS"

# One conversion; appends "seconds kilobytes cpu-seconds" to WORK/<tool>-<case>.txt.
run() { # tool:case
    tool=${1%%:*}
    c=${1#*:}
    out=$WORK/$tool-$c
    rm -rf "$out"
    mkdir -p "$out"
    size=$(size_of "$c")
    if [ "$tool" = zelvo ]; then
        # The profile's other parameters are fixed so the settings file cannot change the
        # job; the size has the upright picture's shape, so full-screen zoom only scales.
        set -- "$CONVERT" --settings "$SETTINGS" -p "$PROFILE" -o "$out" --zoom full \
            --param paraVideoEncoder=mpeg4 --param "paraVideoSize=$size" \
            --param paraVideoBitRate=$VIDEO_KBPS --param paraFrameRate=30 \
            --param paraAudioEncoder=aac --param paraAudioBitRate=128 \
            --param paraSampleRate=44100 --param paraChannel=2 --param paraVolume=256 \
            "$(source_of "$c")"
    else
        vf="scale=${size%x*}:${size#*x},setsar=1"
        [ "$c" = hdr ] && vf="$TONEMAP,$vf"
        # rotate: ffmpeg's autorotation puts the transpose filter before these.
        set -- ffmpeg -hide_banner -nostdin -loglevel error -y -i "$(source_of "$c")" -vf "$vf" \
            -c:v mpeg4 -b:v ${VIDEO_KBPS}k -r 30 -c:a aac -b:a 128k -ar 44100 -ac 2 "$out/out.mp4"
    fi
    /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >"$WORK/stdout-$tool-$c.txt" 2>"$WORK/stderr.txt" || {
        echo "$tool ($c) failed:" >&2
        cat "$WORK/stderr.txt" >&2
        exit 1
    }
    awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$WORK/time.txt" >>"$WORK/$tool-$c.txt"
}

output_of() { # tool case
    if [ "$1" = zelvo ]; then
        sed -n 's/^done: //p' "$WORK/stdout-zelvo-$2.txt"
    else
        echo "$WORK/ffmpeg-$2/out.mp4"
    fi
}

picture_problem() { # text
    if [ "$STRICT" = 1 ]; then
        echo "$1" >&2
        exit 1
    fi
    echo "WARNING: $1 (timed anyway, STRICT=0)"
    WARNINGS="$WARNINGS
$1"
}
WARNINGS=

# MPEG-4 of the case's size without a display matrix, never tagged PQ, AAC 44100 Hz stereo,
# about the source's duration; or the benchmark stops.
check_output() { # tool case file
    [ -s "$3" ] || { echo "$1 ($2): no output file" >&2; exit 1; }
    probe=$(ffprobe -v error -show_entries \
        stream=codec_name,width,height,color_transfer,sample_rate,channels:stream_side_data=rotation:format=duration \
        -of compact=nokey=1 "$3" | tr '\n' ' ')
    printf '%-6s %-9s %s\n' "$1" "$2" "$probe"
    size=$(size_of "$2")
    printf '%s\n' "$probe" | awk -v w="${size%x*}" -v h="${size#*x}" -v s="$(seconds_of "$2")" '{
        ok = index($0, "stream|mpeg4|" w "|" h "|") > 0 && $0 ~ /stream\|aac\|44100\|2/
        if (match($0, /format\|[0-9.]+/)) d = substr($0, RSTART + 7, RLENGTH - 7) + 0
        exit (ok && d > s - 0.5 && d < s + 0.5) ? 0 : 1
    }' || { echo "$1 ($2): unexpected output $3" >&2; exit 1; }
    case $probe in *side_data* | *smpte2084*)
        picture_problem "$1 ($2): the output keeps a display matrix or the PQ tag: $probe" ;;
    esac
}

# Average luma PSNR in dB of the first 60 pictures, as stored (no autorotation).
psnr() { # file file
    ffmpeg -hide_banner -nostdin -noautorotate -i "$1" -noautorotate -i "$2" \
        -lavfi "[0:v][1:v]psnr" -frames:v 60 -f null - 2>&1 |
        sed -n 's/.* y:\([0-9.inf]*\) .*/\1/p' | tail -n 1
}

MODES=
for c in $CASES; do MODES="$MODES zelvo:$c ffmpeg:$c"; done

echo "warm-up and output check ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
for m in $MODES; do
    run "$m"
    : >"$WORK/${m%%:*}-${m#*:}.txt"
    check_output "${m%%:*}" "${m#*:}" "$(output_of "${m%%:*}" "${m#*:}")"
done
for c in $CASES; do
    p=$(psnr "$(output_of zelvo "$c")" "$(output_of ffmpeg "$c")")
    echo "$c: zelvo-convert's pictures against ffmpeg's: luma PSNR $p dB"
    awk -v p="$p" -v m="$MIN_PSNR" 'BEGIN { exit (p == "inf" || p + 0 >= m) ? 0 : 1 }' ||
        picture_problem "$c: zelvo-convert's pictures differ from ffmpeg's ($p dB < $MIN_PSNR dB): not turned / not mapped?"
done

run_rounds

med() { median "$1" "$WORK/$2.txt"; }
echo
echo "median of $ROUNDS rounds, $(nproc) cores, load after the run $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-16s %13s %10s %13s\n' case measure zelvo-convert ffmpeg zelvo/ffmpeg
for c in $CASES; do
    for col in 1 2 3; do
        awk -v c="$c" -v col="$col" -v z="$(med "$col" "zelvo-$c")" -v f="$(med "$col" "ffmpeg-$c")" 'BEGIN {
            what = col == 1 ? "wall time (s)" : col == 2 ? "peak memory (kB)" : "CPU time (s)"
            fmt = col == 2 ? "%d" : "%.2f"
            printf "%-9s %-16s %13s %10s %13.2f\n", c, what, sprintf(fmt, z), sprintf(fmt, f), z / f
        }'
    done
done
feature() { # name case twin
    case " $CASES " in *" $2 "*) ;; *) return 0 ;; esac
    awk -v n="$1" -v zc="$(med 1 "zelvo-$2")" -v zt="$(med 1 "zelvo-$3")" \
        -v fc="$(med 1 "ffmpeg-$2")" -v ft="$(med 1 "ffmpeg-$3")" 'BEGIN {
        printf "%-9s zelvo-convert %.2f s with, %.2f s without (x%.2f); ffmpeg %.2f s with, %.2f s without (x%.2f); with: zelvo/ffmpeg %.2f (target <= 1.10)\n",
            n, zc, zt, zc / zt, fc, ft, fc / ft, zc / fc }'
}
echo
echo "cost of each feature (wall time, its case against its twin):"
feature rotation rotate plain
feature "tone map" hdr sdr
[ -z "$WARNINGS" ] || printf '\npicture checks that failed:%s\n' "$WARNINGS"
