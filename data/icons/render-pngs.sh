#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from its SVG with rsvg-convert (Debian
# package librsvg2-bin). The PNGs are committed, so a build needs no SVG renderer; run
# this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "zelvo-video-converter-${size}.png" zelvo-video-converter.svg
done
