#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under another prefix than the configured
# one and uses the installed tree as a user would: every file in its place, the desktop
# entry and metainfo valid, and the installed zelvo-convert finding its data under
# share/ on a first start (fresh HOME) and converting a file. The window starts from the
# installed tree too.
# Usage: install_test.sh <build dir> <test data dir>
set -euo pipefail
build=$1
data=$2
for tool in ffprobe desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
prefix=/opt/zelvo-test
DESTDIR=$root cmake --install "$build" --prefix "$prefix" > "$work/install.log"
tree=$root$prefix
fail=0
check() { # description, command...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

share=$tree/share
for f in bin/zelvo-video-converter bin/zelvo-convert \
         share/zelvo-video-converter/zelvozovavorformat.ini \
         share/zelvo-video-converter/skin/videocover.jpg \
         share/zelvo-video-converter/skin/zovavorcover.jpg \
         share/applications/app.zelvo.VideoConverter.desktop \
         share/metainfo/app.zelvo.VideoConverter.metainfo.xml \
         share/icons/hicolor/scalable/apps/zelvo-video-converter.svg \
         share/man/man1/zelvo-convert.1.gz share/man/man1/zelvo-video-converter.1.gz; do
  check "$f is installed" test -s "$tree/$f"
done
check "the programs are executable" test -x "$tree/bin/zelvo-convert" -a -x "$tree/bin/zelvo-video-converter"
# Data lives under share/ only: bin/ holds the two programs and nothing else.
check "bin holds only the programs" \
  test "$(cd "$tree/bin" && ls -A | sort | tr '\n' ' ')" = "zelvo-convert zelvo-video-converter "

for size in 16 22 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/zelvo-video-converter.png
  got=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$png" 2>/dev/null || true)
  check "icon ${size}x${size} (got '$got')" test "$got" = "${size}x${size}"
done

check "desktop-file-validate" desktop-file-validate "$share/applications/app.zelvo.VideoConverter.desktop"
check "appstreamcli validate" appstreamcli validate --no-net \
  "$share/metainfo/app.zelvo.VideoConverter.metainfo.xml" > "$work/appstream.log"
desktop=$share/applications/app.zelvo.VideoConverter.desktop
check "the desktop entry starts the installed program with files" \
  grep -qx 'Exec=zelvo-video-converter %F' "$desktop"
check "the desktop entry offers itself for video and audio" \
  grep -q '^MimeType=.*video/mp4;.*audio/mpeg;' "$desktop"
if command -v man >/dev/null; then
  for page in zelvo-convert zelvo-video-converter; do
    warnings=$(man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
    check "man page $page renders without warnings: $warnings" test -z "$warnings"
  done
fi

# The installed converter on a first start: no settings, no profile option.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
unset ZELVO_SETTINGS ZELVO_PROFILES DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
out=$("$tree/bin/zelvo-convert" -p 0 -o "$work/out" "$data/av.mp4" 2> "$work/convert.err") || {
  echo "FAIL: the installed zelvo-convert did not convert"; cat "$work/convert.err"; fail=1; }
check "it names its output" grep -qxF "done: $work/out/av_(new).mp4" <<< "$out"
streams=$(ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 \
  "$work/out/av_(new).mp4" 2>/dev/null | sort | tr '\n' ' ' || true)
check "the output holds 320x240 video and audio (got '$streams')" test "$streams" = "audio video,320,240 "

# Without share/zelvo-video-converter it has no profiles: that is where it read them.
mv "$share/zelvo-video-converter" "$share/moved"
if "$tree/bin/zelvo-convert" -p 0 -o "$work/out" "$data/av.mp4" > /dev/null 2> "$work/moved.err"; then
  echo "FAIL: converted without its data folder"; fail=1
fi
check "it says the profile file is missing" grep -q "profile file not found" "$work/moved.err"
mv "$share/moved" "$share/zelvo-video-converter"

# The window from the installed tree: it comes up and stays until asked to end.
ZELVO_FEED_URL= QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy \
  "$tree/bin/zelvo-video-converter" "$data/av.mp4" > "$work/window.log" 2>&1 &
window=$!
sleep 3
if kill -0 "$window" 2>/dev/null; then
  kill -TERM "$window"
  status=0
  wait "$window" || status=$?
  check "the window ends on SIGTERM with 143 (got $status)" test "$status" -eq 143
else
  status=0
  wait "$window" || status=$?
  echo "FAIL: the installed window ended by itself with $status"; cat "$work/window.log"; fail=1
fi

[ "$fail" -eq 0 ] && echo "PASS: installed tree at $prefix works"
exit "$fail"
