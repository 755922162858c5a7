#!/bin/sh
# Recreates the circle pictures that the conversion tests measure: a white disc of
# diameter 1/3 of the picture's shorter side on black, in three shapes, so it stays
# whole when a zoom mode cuts the picture to 4:3. The files are committed; rerun this
# only to change them. Needs the ffmpeg command-line tool.
set -eu
cd "$(dirname "$0")"

circle() { # width height file
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "color=black:size=$1x$2:rate=10:duration=1" \
        -vf "format=gray,geq=lum='if(lt(hypot(X-W/2+0.5\,Y-H/2+0.5)\,min(W\,H)/6)\,235\,16)',format=yuv420p" \
        -fflags +bitexact -flags:v +bitexact -map_metadata -1 \
        -c:v mpeg4 -q:v 2 "$3"
}

circle 640 360 circle_wide.mp4
circle 240 320 circle_tall.mp4
circle 320 240 circle_43.mp4
ls -l
