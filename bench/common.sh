# Shared by the benchmark scripts (sourced, not run). Expects ROOT and BUILD to be set.

# Configures BUILD with the benchmark programs (keeping an existing folder's settings) and
# builds one target.
build_bench_target() {
    if [ -f "$BUILD/CMakeCache.txt" ]; then
        cmake -DZELVO_BUILD_BENCH=ON "$BUILD" >/dev/null
    else
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_BENCH=ON >/dev/null
    fi
    cmake --build "$BUILD" -j2 --target "$1" >/dev/null
}

# A 1280x720 H.264 + AAC source of 20 seconds (or the second argument's), made once.
make_720p_source() { # file [seconds]
    [ -s "$1" ] && return 0
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=${2:-20}" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=${2:-20}" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k -ac 2 "$1"
}

# Median of one column of a file of numbers.
median() { # column file
    sort -n -k"$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs `run MODE` for every mode of $MODES, ROUNDS times; each round starts one mode
# further on, so no mode always runs first or last.
run_rounds() {
    r=0
    while [ "$r" -lt "$ROUNDS" ]; do
        # shellcheck disable=SC2086 # one word per mode
        set -- $MODES
        i=0
        while [ "$i" -lt $((r % $#)) ]; do
            first=$1
            shift
            set -- "$@" "$first"
            i=$((i + 1))
        done
        for m in "$@"; do run "$m"; done
        r=$((r + 1))
    done
}

# Installs the Debian packages named (none: nothing), as root or through sudo.
install_packages() {
    [ $# -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        sudo=
    elif command -v sudo >/dev/null 2>&1; then
        sudo=sudo
    else
        echo "missing packages ($* ) and neither root nor sudo available" >&2
        exit 2
    fi
    echo "installing $*" >&2
    $sudo apt-get update -q >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >&2
}
