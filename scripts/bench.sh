#!/usr/bin/env bash
# Runs the benchmarks by hand (not part of the tests). Figures are printed next to a baseline
# measured in the same run. Usage: scripts/bench.sh [name...]  (default: all)
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null || exit 1
B=build/bench
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
if [ -z "${DISPLAY:-}" ]; then
  f=$(mktemp); Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$f" 2>/dev/null & pids+=($!)
  for _ in $(seq 100); do [ -s "$f" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$f")"
fi
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
want() { [ $# -eq 0 ] || [[ " $ARGS " == *" $1 "* ]]; }
ARGS="$*"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

if [ -z "$ARGS" ] || want ipc; then
  echo "== page command round trip"
  "$B/ipc_bench" roundtrip 2>/dev/null
fi

if [ -z "$ARGS" ] || want startup; then
  echo "== start-up: program start to the main page's first command, vs a bare web view load"
  prog=(); bare=()
  for i in 1 2 3 4 5; do
    d=$(mktemp -d)
    APP_DATA_DIR=$d timeout 20 build/zorvan-velisto >/dev/null 2>&1 & pid=$!
    for _ in $(seq 200); do grep -q 'goi lenh dau tien' "$d/logs/app.log" 2>/dev/null && break; sleep 0.05; done
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    prog+=("$(grep -oP '\[\+\K\d+(?=ms\] giao dien: goi lenh dau tien)' "$d/logs/app.log" | head -n1)")
    rm -rf "$d"
    bare+=("$("$B/ipc_bench" startup-bare 2>/dev/null)")
  done
  p=$(printf '%s\n' "${prog[@]}" | median); b=$(printf '%s\n' "${bare[@]}" | median)
  echo "program: median ${p} ms (runs: ${prog[*]})"
  echo "bare web view: median ${b} ms (runs: ${bare[*]})"
  awk -v p="$p" -v b="$b" 'BEGIN {printf "ratio %.2fx (target <= 1.5x)\n", p / b}'
fi

if [ -z "$ARGS" ] || want offline; then
  echo "== on-device line: the program's own share, vs a bare fetch to the same model server"
  node bench/offline_line.mjs
fi

if [ -z "$ARGS" ] || want feed; then
  echo "== player feed: CPU of the page-audio pull, vs the system-sound capture thread"
  # A private sound server with a null sink, for the capture baseline.
  if command -v pulseaudio >/dev/null; then
    rt=$(mktemp -d); chmod 700 "$rt"
    XDG_RUNTIME_DIR=$rt HOME=$rt pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
      --load=module-native-protocol-unix \
      --load="module-null-sink sink_name=vl_bench_sink format=float32le rate=48000 channels=2" 2>/dev/null
    for _ in $(seq 100); do XDG_RUNTIME_DIR=$rt pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    XDG_RUNTIME_DIR=$rt pactl set-default-sink vl_bench_sink
    pids+=("$(cat "$rt/pulse/pid" 2>/dev/null)")
    XDG_RUNTIME_DIR=$rt node bench/player_feed.mjs
    kill "$(cat "$rt/pulse/pid" 2>/dev/null)" 2>/dev/null; rm -rf "$rt"
  else
    node bench/player_feed.mjs
  fi
fi

# Google Benchmark programs of the modules.
for exe in "$B"/*_bench; do
  name=$(basename "$exe" _bench)
  [ "$name" = ipc ] && continue
  if [ -z "$ARGS" ] || want "$name"; then
    echo "== $name"
    "$exe" 2>/dev/null
  fi
done
