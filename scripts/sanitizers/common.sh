# Shared by scripts/test-sanitize, scripts/test-thread and scripts/fuzz: the clang
# configuration of a sanitizer build. Sourced, not run.

# configure_sanitized BUILD_DIR SANITIZERS [more cmake arguments]
configure_sanitized() {
  local build=$1 sanitizers=$2
  shift 2
  # -O1 with line tables: readable reports at a fraction of a debug build's run time;
  # no NDEBUG, so the program's own assertions are checked too.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DZELVO_SANITIZE="$sanitizers" "$@" >/dev/null
}

# Prints every report a sanitizer wrote into its log folder; false when there was one.
check_sanitizer_logs() {
  local logs=$1 found=0 f
  for f in "$logs"/*; do
    [ -e "$f" ] || continue
    found=1
    echo "==== sanitizer report: $f" >&2
    cat "$f" >&2
  done
  [ $found -eq 0 ]
}
