#!/usr/bin/env bash
# GNU parallel runs zelvo-convert over a batch with three job slots, every run writing
# into one folder, as machines sharing an output folder do. Sources in different folders
# share base names, so the runs race for the same output names. Every source must come
# out once, whole (probed and decoded to the end), and nothing else may be left.
# Usage: parallel_batch_test.sh <zelvo-convert>
set -euo pipefail
convert=$1
for tool in parallel ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$work/out"

# Nine sources: three folders with clip.avi, intro.avi and tone.wav each, of different
# lengths so that every output can be told by its length.
sources=()
n=0
for folder in a b c; do
  mkdir -p "$work/src/$folder"
  for name in clip intro; do
    n=$((n + 1))
    seconds=$(printf '0.%d' $((n + 2)))
    ffmpeg -v error -y -f lavfi -i "testsrc=s=160x120:r=25:d=$seconds" \
      -f lavfi -i "sine=f=440:d=$seconds" -c:v mpeg4 -c:a libmp3lame -shortest \
      "$work/src/$folder/$name.avi"
    sources+=("$work/src/$folder/$name.avi")
  done
  ffmpeg -v error -y -f lavfi -i "sine=f=330:d=0.5" "$work/src/$folder/tone.wav"
  sources+=("$work/src/$folder/tone.wav")
done

# One converter per file, three at a time; each is as on a first start (no settings).
parallel --will-cite -j 3 --halt never \
  "$convert" --settings "$work/settings.ini" -p 0 -o "$work/out" {} ::: "${sources[@]}" \
  > "$work/parallel.out" 2> "$work/parallel.err" || {
  echo "FAIL: a run failed"; cat "$work/parallel.err"; exit 1; }

fail=0
mapfile -t outputs < <(cd "$work/out" && ls -A)
expected=(clip_\(new\).mp4 clip_\(new_1\).mp4 clip_\(new_2\).mp4
          intro_\(new\).mp4 intro_\(new_1\).mp4 intro_\(new_2\).mp4
          tone_\(new\).mp4 tone_\(new_1\).mp4 tone_\(new_2\).mp4)
if [ "$(printf '%s\n' "${outputs[@]}" | sort)" != "$(printf '%s\n' "${expected[@]}" | sort)" ]; then
  echo "FAIL: the folder holds:"; printf '  %s\n' "${outputs[@]}"
  fail=1
fi

# Each "done:" line names a different file, one per source.
done_lines=$(grep -c '^done: ' "$work/parallel.out" || true)
distinct=$(grep '^done: ' "$work/parallel.out" | sort -u | wc -l)
if [ "$done_lines" -ne ${#sources[@]} ] || [ "$distinct" -ne ${#sources[@]} ]; then
  echo "FAIL: $done_lines done lines, $distinct distinct, for ${#sources[@]} sources"
  fail=1
fi

# Whole: each output decodes to its end without an error, and its length matches one
# source of its name; no two outputs of a name have the same length.
for base in clip intro tone; do
  lengths=()
  for f in "$work/out/$base"_*; do
    [ -f "$f" ] || continue
    if ! errors=$(ffmpeg -v error -xerror -i "$f" -f null - 2>&1) || [ -n "$errors" ]; then
      echo "FAIL: $f does not decode: $errors"; fail=1
    fi
    streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f" | sort | tr '\n' ' ')
    if [ "$streams" != "audio video " ] && [ "$base" != tone ]; then
      echo "FAIL: $f has streams: $streams"; fail=1
    fi
    lengths+=("$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")")
  done
  if [ "$base" != tone ]; then
    # Sources of a name differ by 0.1 s or more: the rounded lengths must all differ.
    rounded=$(printf '%s\n' "${lengths[@]}" | awk '{ printf "%.1f\n", $1 }' | sort -u | wc -l)
    if [ "$rounded" -ne 3 ]; then
      echo "FAIL: the $base outputs have lengths ${lengths[*]}"; fail=1
    fi
  fi
done

[ "$fail" -eq 0 ] && echo "PASS: ${#sources[@]} outputs, each once and whole"
exit "$fail"
