#!/bin/sh
# Recreates dark.mp4: one second of a flat dark grey picture (luma far below white)
# with a tone, for the watermark test. The file is committed; rerun only to change it.
set -eu

cd "$(dirname "$0")"

ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i color=c=0x202020:size=320x240:rate=25:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 \
    -c:v libx264 -preset ultrafast -crf 35 -pix_fmt yuv420p -x264-params bframes=0 \
    -c:a aac -b:a 48k -ac 1 -movflags +faststart \
    dark.mp4

ls -l dark.mp4
