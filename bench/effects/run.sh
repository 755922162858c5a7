#!/bin/sh
# Picture effects benchmark: the cost of each effect on one 1280x720 frame.
#
#   bench/effects/run.sh              # builds into build-bench/, 100 rounds
#   BUILD_DIR=... ROUNDS=... bench/effects/run.sh
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
ROUNDS=${ROUNDS:-100}

. "$ROOT/bench/common.sh"
build_bench_target effects_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$BUILD/bin/effects_bench" "$ROUNDS"
