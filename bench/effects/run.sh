#!/bin/sh
# Picture effects benchmark: the cost of each effect on one 1280x720 frame.
#
#   bench/effects/run.sh              # builds into build-bench/, 100 rounds
#   BUILD_DIR=... ROUNDS=... bench/effects/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-100}

if [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -DZELVO_BUILD_BENCH=ON "$BUILD" >/dev/null # keep the folder's own settings
else
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" -j2 --target effects_bench >/dev/null
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BUILD/bin/effects_bench" "$ROUNDS"
