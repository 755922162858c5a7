#!/bin/sh
# Recreates the small synthetic media files the tests read. The generated files are
# committed, so the tests never run this; rerun it only to change a fixture.
# Needs the ffmpeg command-line tool. Output is bit-exact where the encoders allow it.
set -eu

cd "$(dirname "$0")"

ff() {
    ffmpeg -hide_banner -loglevel error -y "$@"
}

# Common picture and tone sources; bitexact keeps encoder strings out of the files.
video() { # rate size seconds
    echo "-f lavfi -i testsrc=rate=$1:size=$2:duration=$3"
}
tone() { # sample rate, seconds
    echo "-f lavfi -i sine=frequency=440:sample_rate=$1:duration=$2"
}
BITEXACT="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1"

# Video and audio in MP4, index at the front (so a truncated copy still opens), 25 fps.
# shellcheck disable=SC2046
ff $(video 25 320x240 2) $(tone 44100 2) $BITEXACT \
    -c:v libx264 -preset ultrafast -crf 35 -pix_fmt yuv420p -x264-params bframes=0 \
    -c:a aac -b:a 48k -ac 1 -movflags +faststart \
    -metadata title="Zelvo sample" -metadata creation_time=2020-01-02T03:04:05Z \
    -metadata:s:a:0 language=eng \
    av.mp4

# 29.97 fps (30000/1001) MP4 with its index at the end: a truncated copy does not open.
# shellcheck disable=SC2046
ff $(video 30000/1001 160x120 2) $BITEXACT \
    -c:v mpeg4 -q:v 10 \
    ntsc.mp4

# AVI with MPEG-4 video and MP3 audio, 25 fps.
# shellcheck disable=SC2046
ff $(video 25 176x144 2) $(tone 22050 2) $BITEXACT \
    -c:v mpeg4 -q:v 10 -c:a libmp3lame -b:a 32k -ac 1 \
    mpeg4_mp3.avi

# MPEG-TS with two programs (time base 1/90000), each a video and an audio stream;
# the audio streams carry only a language tag.
# shellcheck disable=SC2046
ff $(video 25 160x120 2) $(tone 44100 2) $(video 25 160x120 2) $(tone 44100 2) $BITEXACT \
    -map 0:v -map 1:a -map 2:v -map 3:a \
    -c:v mpeg2video -q:v 10 -c:a mp2 -b:a 64k -ac 1 \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu \
    -metadata service_provider=Zelvo \
    -program program_num=1:title=First:st=0:st=1 \
    -program program_num=2:title=Second:st=2:st=3 \
    two_programs.ts

# Audio-only MP3 with an ID3v2 title.
# shellcheck disable=SC2046
ff $(tone 44100 2) $BITEXACT -c:a libmp3lame -b:a 32k -ac 1 \
    -id3v2_version 3 -metadata title="Tone Title" -metadata artist="Zelvo" \
    title.mp3

# Plain PCM WAV.
# shellcheck disable=SC2046
ff $(tone 8000 1) $BITEXACT -c:a pcm_s16le -ac 1 tone.wav

# A container without streams: a metadata file.
ff -f lavfi -i anullsrc=duration=0.1 -map_metadata -1 -fflags +bitexact \
    -metadata title="No streams here" -f ffmetadata no_streams.ffmeta

# One small PNG; opened as the image sequence format, which reads files itself and
# so reports no container size.
# shellcheck disable=SC2046
ff $(video 1 32x24 1) $BITEXACT -frames:v 1 -c:v png still.png

# A name with Cyrillic letters and an emoji.
# shellcheck disable=SC2046
ff $(tone 16000 0.5) $BITEXACT -c:a pcm_s16le -ac 1 "звук_🎵.wav"

ls -l

# A phone clip stored on its side: red above blue, 160x120, with a display matrix (the tool
# writes one when it copies the stream).
# shellcheck disable=SC2046
ff -f lavfi -i "color=c=red:s=160x60:r=25:d=1[t];color=c=blue:s=160x60:r=25:d=1[b];[t][b]vstack" \
    $BITEXACT -c:v libx264 -preset ultrafast -pix_fmt yuv420p flat.tmp.mp4
ff -i flat.tmp.mp4 -c copy $BITEXACT -metadata:s:v:0 rotate=90 turned.mp4
rm -f flat.tmp.mp4

# Pictures of wide (64:45, 16:9 on the screen) and narrow (12:11) pixels, and a 10 fps clip.
ff -f lavfi -i "testsrc=s=360x288:r=25:d=1" -vf setsar=64/45 $BITEXACT \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p wide_pixels.mp4
ff -f lavfi -i "testsrc=s=360x288:r=25:d=1" -vf setsar=12/11 $BITEXACT \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p narrow_pixels.mp4
ff -f lavfi -i "testsrc=s=160x120:r=10:d=1" $BITEXACT \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p ten_fps.mp4

# A film of several tracks in MKV, 64x48 and 2 s: English AAC stereo with a title, German
# AC-3 5.1 marked default, an English SRT track marked forced, a PGS (bitmap) track with
# one 8x2 picture from 0.2 s to 1.0 s and two chapters. Dispositions pass through as set
# here; -copyts keeps the subtitle times of their files.
bytes() { # decimal byte values
    for b in "$@"; do
        # shellcheck disable=SC2059
        printf "\\$(printf '%03o' "$b")"
    done
}
pgs_segment() { # pts(4 bytes) type size(2 bytes) payload...
    bytes 80 71 "$1" "$2" "$3" "$4" 0 0 0 0 "$5" "$6" "$7"
    shift 7
    bytes "$@"
}
{
    # At 0.2 s (18000 ticks of 90 kHz): composition, window, palette, object, end.
    pgs_segment 0 0 70 80 22 0 19 0 64 0 48 16 0 0 128 0 0 1 0 0 0 0 0 8 0 32
    pgs_segment 0 0 70 80 23 0 10 1 0 0 8 0 32 0 8 0 2
    pgs_segment 0 0 70 80 20 0 7 0 0 1 235 128 128 255
    pgs_segment 0 0 70 80 21 0 21 0 0 0 192 0 0 14 0 8 0 2 0 136 1 0 0 0 136 1 0 0
    pgs_segment 0 0 70 80 128 0 0
    # At 1.0 s (90000 ticks): an empty composition clears it.
    pgs_segment 0 1 95 144 22 0 11 0 64 0 48 16 0 1 0 0 0 0
    pgs_segment 0 1 95 144 23 0 10 1 0 0 8 0 32 0 8 0 2
    pgs_segment 0 1 95 144 128 0 0
} >tracks.tmp.sup
printf '1\n00:00:00,300 --> 00:00:01,200\nHello\n\n' >tracks.tmp.srt
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1200\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1200\nEND=2000\n' >tracks.tmp.meta
# shellcheck disable=SC2046
ff $(video 25 64x48 2) $(tone 48000 2) -i tracks.tmp.srt -i tracks.tmp.sup -i tracks.tmp.meta \
    $BITEXACT -copyts -map 0:v -map 1:a -map 1:a -map 2:s -map 3:s -map_chapters 4 \
    -c:v mpeg4 -q:v 10 -c:a:0 aac -b:a:0 48k -ac:a:0 2 -c:a:1 ac3 -b:a:1 96k -ac:a:1 6 \
    -c:s:0 srt -c:s:1 copy \
    -metadata:s:a:0 language=eng -metadata:s:a:0 title="Director's comments" \
    -metadata:s:a:1 language=ger -metadata:s:s:0 language=eng \
    -metadata:c:0 title=Opening -metadata:c:1 title=Ending \
    -disposition:v:0 default -disposition:a:0 0 -disposition:a:1 default \
    -disposition:s:0 forced -disposition:s:1 0 -default_mode passthrough \
    tracks.mkv
rm -f tracks.tmp.sup tracks.tmp.srt tracks.tmp.meta

# Music with cover art: AAC without a language (stored as "und") and the PNG above as an
# attached picture, which is a video stream but no film.
# shellcheck disable=SC2046
ff $(tone 44100 1) -i still.png $BITEXACT -map 0 -map 1 -c:a aac -b:a 32k -ac 1 \
    -c:v copy -disposition:v attached_pic cover.m4a

# A film's make-up in two seconds: gray pictures, three one-second tones (440, 1000,
# 2500 Hz; PCM, so every stream starts at 0) tagged eng, ger and fra (the second marked
# default), two SRT tracks (eng with one line from 1.2 s to 1.6 s; fre, forced, with two
# lines), a title, a creation time and a location.
printf '1\n00:00:01,200 --> 00:00:01,600\nZELVO\n' > languages_en.tmp.srt
printf '1\n00:00:00,300 --> 00:00:00,800\nUn\n\n2\n00:00:01,000 --> 00:00:01,500\nDeux\n' \
    > languages_fr.tmp.srt
ff -f lavfi -i "color=c=gray:s=160x120:r=10:d=2" \
    -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" \
    -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=1" \
    -f lavfi -i "sine=frequency=2500:sample_rate=8000:duration=1" \
    -i languages_en.tmp.srt -i languages_fr.tmp.srt $BITEXACT \
    -map 0:v -map 1:a -map 2:a -map 3:a -map 4:s -map 5:s \
    -c:v mpeg4 -q:v 5 -c:a pcm_mulaw -c:s srt \
    -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -metadata:s:a:2 language=fra \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=fre \
    -disposition:v:0 default -disposition:a:0 0 -disposition:a:1 default -disposition:a:2 0 \
    -disposition:s:0 0 -disposition:s:1 forced \
    -metadata title="Tracks sample" -metadata creation_time=2021-05-06T07:08:09Z \
    -metadata location=+48.8584+002.2945/ \
    languages.mkv
rm -f languages_en.tmp.srt languages_fr.tmp.srt

# A phone clip's place: QuickTime keys, the location only as
# com.apple.quicktime.location.ISO6709.
ff -f lavfi -i "color=c=gray:s=32x32:r=10:d=0.3" $BITEXACT \
    -c:v mpeg4 -q:v 5 -movflags use_metadata_tags \
    -metadata title="Phone clip" -metadata creation_time=2022-07-08T09:10:11Z \
    -metadata com.apple.quicktime.location.ISO6709=+35.6586+139.7454+010.000/ \
    phone.mov
