#!/usr/bin/env bash
# One file's pieces (zelvo-convert --plan-segments) run by GNU parallel, two at a time on
# this machine ("local") or over SSH against a server the test starts on 127.0.0.1
# ("ssh"), then joined: the output must match the one a single segmented run writes
# (length, picture count) and decode to its end. The local mode also times the pieces
# with one and with two processes and prints the speed-up.
# Usage: segments_parallel_test.sh <zelvo-convert> local|ssh
set -euo pipefail
convert=$1
mode=$2
for tool in parallel ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
sshd=/usr/sbin/sshd
if [ "$mode" = ssh ]; then
  [ -x "$sshd" ] || { echo "SKIP: no $sshd (Debian package openssh-server)"; exit 77; }
  command -v ssh >/dev/null && command -v ssh-keygen >/dev/null ||
    { echo "SKIP: no ssh client (Debian package openssh-client)"; exit 77; }
fi

work=$(mktemp -d)
server_pid=
made_run_dir=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$made_run_dir" ] && rmdir /run/sshd 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
settings=$work/settings.ini

ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=440:duration=60" -c:v libx264 -preset ultrafast -g 50 \
  -c:a aac -shortest "$work/film.mp4"
job=(--settings "$settings" -p 203)

# What one process converting in pieces writes.
"$convert" "${job[@]}" --segmented -o "$work/single" "$work/film.mp4" > /dev/null

"$convert" "${job[@]}" --plan-segments -o "$work/spread" "$work/film.mp4" > "$work/plan"
lines=$(wc -l < "$work/plan")
[ "$lines" -ge 3 ] || { echo "FAIL: a plan of $lines lines"; cat "$work/plan"; exit 1; }

now() { date +%s.%N; }
if [ "$mode" = local ]; then
  # The same pieces with one process, then (into a fresh folder) with two.
  sed "s|$work/spread|$work/serial|" "$work/plan" > "$work/plan1"
  t0=$(now)
  head -n -1 "$work/plan1" | parallel --will-cite -j 1 --halt now,fail=1 > /dev/null
  t1=$(now)
  head -n -1 "$work/plan" | parallel --will-cite -j 2 --halt now,fail=1 > /dev/null
  t2=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
    printf "pieces: one process %.2f s, two processes %.2f s, speed-up %.2fx\n", b - a, c - b, (b - a) / (c - b) }'
else
  # An SSH server of the test's own: its host key, a key for the client, its own config.
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
  cp "$work/client_key.pub" "$work/authorized_keys"
  chmod 600 "$work/authorized_keys"
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -p /run/sshd && made_run_dir=1 # its privilege separation folder
  fi
  started=
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    cat > "$work/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
CONF
    cat > "$work/ssh_config" <<CONF
Host 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
CONF
    "$sshd" -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
    server_pid=$!
    for _ in $(seq 100); do
      if ssh -F "$work/ssh_config" 127.0.0.1 true 2>/dev/null; then started=1; break; fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$started" ] && break
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true
    server_pid=
  done
  [ -n "$started" ] || { echo "FAIL: the SSH server did not start"; cat "$work/sshd.log"; exit 1; }
  head -n -1 "$work/plan" |
    parallel --will-cite --ssh "ssh -F $work/ssh_config" --sshlogin 2/127.0.0.1 --halt now,fail=1 > /dev/null
fi
tail -n 1 "$work/plan" | sh > "$work/join.out"

single=$(ls "$work/single"/*.mp4)
spread=$(ls "$work/spread"/*.mp4)
fail=0
left=$(ls -A "$work/spread" | wc -l)
[ "$left" -eq 1 ] || { echo "FAIL: the output folder holds:"; ls -A "$work/spread"; fail=1; }
describe() {
  ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets \
    -of csv=p=0 "$1" | sort | tr '\n' ' '
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}
a=$(describe "$single")
b=$(describe "$spread")
[ "$a" = "$b" ] || { echo "FAIL: single run: $a; spread: $b"; fail=1; }
if ! errors=$(ffmpeg -v error -xerror -i "$spread" -f null - 2>&1) || [ -n "$errors" ]; then
  echo "FAIL: $spread does not decode: $errors"; fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS ($mode): $lines plan lines, joined as the single run: $b"
exit "$fail"
