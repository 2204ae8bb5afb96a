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

# Start-up, timed from outside through the X server (bench/x_watch): spawn to the main
# window mapped, and to its page drawn, in normal mode (the data folder, config and temporary
# folders private to the run), next to a bare web view window showing a static page at once,
# with Qt's defaults and, as a second reference, drawn without OpenGL as the program is when
# Chromium has no GPU (as here). Each run takes the three in a rotating order; each display is
# fresh; openbox manages the windows in the second round.
startup_one() {  # $1 = display, $2 = program | bare | bare-nogl; prints "mapped drawn pss"
  local d r
  d=$(mktemp -d); mkdir -p "$d/tmp"
  case $2 in
    program)
      r=$(DISPLAY=$1 HOME=$d XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config TMPDIR=$d/tmp \
          "$B/x_watch" -- build/zorvan-velisto 2>/dev/null)
      grep -q 'noi dung chua khop' "$d"/data/*/logs/app.log 2>/dev/null &&
        echo "  the content check waited out its 1.5 s" >&2 ;;
    bare) r=$(DISPLAY=$1 HOME=$d TMPDIR=$d/tmp "$B/x_watch" -- "$B/ipc_bench" startup-bare 2>/dev/null) ;;
    bare-nogl) r=$(DISPLAY=$1 HOME=$d TMPDIR=$d/tmp "$B/x_watch" -- "$B/ipc_bench" startup-bare --no-gl 2>/dev/null) ;;
  esac
  rm -rf "$d"
  echo "$r"
}
startup_round() {  # $1 = bare | openbox
  local f xp wp="" kinds=(program bare bare-nogl)
  declare -A map paint pss
  f=$(mktemp); Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$f" 2>/dev/null & xp=$!
  for _ in $(seq 100); do [ -s "$f" ] && break; sleep 0.05; done
  local disp=":$(head -n1 "$f")"; rm -f "$f"
  if [ "$1" = openbox ]; then DISPLAY=$disp openbox >/dev/null 2>&1 & wp=$!; sleep 1; fi
  for i in 0 1 2 3 4 5 6 7 8; do
    for j in 0 1 2; do
      local k=${kinds[$(((i + j) % 3))]} m p q
      read -r m p q <<<"$(startup_one "$disp" "$k")"
      map[$k]+="$m "; paint[$k]+="$p "; pss[$k]+="$q "
    done
  done
  [ -n "$wp" ] && kill "$wp"; kill "$xp"
  med() { tr ' ' '\n' | grep -v '^$' | median; }
  local k names=([0]="program" [1]="bare view" [2]="bare view without OpenGL")
  for j in 0 1 2; do
    k=${kinds[$j]}
    echo "$1 X: ${names[$j]} mapped $(echo "${map[$k]}" | med) ms, drawn $(echo "${paint[$k]}" | med) ms (drawn runs: ${paint[$k]% }), PSS $(echo "${pss[$k]}" | med) MiB"
  done
  awk -v p="$(echo "${paint[program]}" | med)" -v b="$(echo "${paint[bare]}" | med)" \
      -v n="$(echo "${paint[bare-nogl]}" | med)" -v pq="$(echo "${pss[program]}" | med)" \
      -v bq="$(echo "${pss[bare]}" | med)" -v w="$1" 'BEGIN {
    printf "%s X: ratio drawn %.2fx (target <= 1.5x; %.2fx of the bare view without OpenGL), PSS %.2fx (target <= 1.3x)\n", w, p / b, p / n, pq / bq }'
}
if [ -z "$ARGS" ] || want startup; then
  echo "== start-up: spawn to the main window mapped and drawn (X watcher), vs a bare web view window"
  startup_round bare
  startup_round openbox
fi

if [ -z "$ARGS" ] || want listen; then
  echo "== practice window: first paint of a long session"
  node bench/listen_paint.mjs
fi

if [ -z "$ARGS" ] || want offline; then
  echo "== on-device line: the program's own share, vs a bare fetch to the same model server"
  node bench/offline_line.mjs
fi

if [ -z "$ARGS" ] || want capture; then
  echo "== capture: the whole program's CPU while capturing system sound at 24 kHz, vs parec"
  # A private sound server with one null sink as the default playback device.
  rt=$(mktemp -d); chmod 700 "$rt"
  if XDG_RUNTIME_DIR=$rt HOME=$rt pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
      --load=module-native-protocol-unix \
      --load="module-null-sink sink_name=vl_bench_sink format=float32le rate=48000 channels=2" \
      --log-target=file:"$rt/pulse.log"; then
    for _ in $(seq 100); do XDG_RUNTIME_DIR=$rt pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    pid=$(cat "$rt/pulse/pid" 2>/dev/null); [ -n "$pid" ] && pids+=("$pid")
    XDG_RUNTIME_DIR=$rt pactl set-default-sink vl_bench_sink
    XDG_RUNTIME_DIR=$rt node bench/capture_cost.mjs
    [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$rt"
  else
    echo "skipped: no sound server (pulseaudio) could start"
  fi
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

# Each command of the store bench next to its plain-SQL baseline: p50 and p99 and their ratios.
# Usage: TARGETS=text store_table command...   The stores go into a temporary folder removed after.
store_table() {
  local out tmp; tmp=$(mktemp -d)
  out=$(mktemp); TMPDIR=$tmp "$@" 2>/dev/null | tee "$out"
  awk '
    /^BM_/ {
      n = $1; sub(/\/manual_time/, "", n); sub(/\/iterations:[0-9]+/, "", n)
      p50 = ""; p99 = ""
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^p50_ms=/) p50 = substr($i, 8)
        if ($i ~ /^p99_ms=/) p99 = substr($i, 8)
      }
      # Google Benchmark writes small values with an m (milli) suffix.
      if (p50 ~ /m$/) p50 = substr(p50, 1, length(p50) - 1) / 1000
      if (p99 ~ /m$/) p99 = substr(p99, 1, length(p99) - 1) / 1000
      if (p50 ~ /k$/) p50 = substr(p50, 1, length(p50) - 1) * 1000
      if (p99 ~ /k$/) p99 = substr(p99, 1, length(p99) - 1) * 1000
      key = n; kind = "cmd"
      if (sub(/^BM_cmd_/, "", key)) kind = "cmd"; else if (sub(/^BM_raw_/, "", key)) kind = "raw"
      a50[kind, key] = p50; a99[kind, key] = p99
      if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    }
    END {
      printf "%-40s %10s %10s %10s %10s %8s %8s\n", "command", "p50 ms", "p99 ms", "base p50", "base p99", "p50 x", "p99 x"
      for (k = 1; k <= count; k++) {
        key = order[k]
        if (("raw", key) in a50)
          printf "%-40s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f\n", key, a50["cmd", key], a99["cmd", key], a50["raw", key], a99["raw", key], a50["cmd", key] / a50["raw", key], a99["cmd", key] / a99["raw", key]
        else
          printf "%-40s %10.3f %10.3f\n", key, a50["cmd", key], a99["cmd", key]
      }
      print targets
    }' targets="$TARGETS" "$out"
  rm -f "$out"
  rm -rf "$tmp"
}

# Google Benchmark programs of the modules.
for exe in "$B"/*_bench; do
  name=$(basename "$exe" _bench)
  [ "$name" = ipc ] && continue
  if [ -z "$ARGS" ] || want "$name"; then
    echo "== $name"
    if [ "$name" = practice_db ]; then
      TARGETS="targets: every list p99 <= 16 ms; vl_sentence_add p99 <= 16 ms, p50 <= 3 ms; vl_sentence_audio p50 <= 1.5 ms; first open <= 100 ms" \
        store_table "$exe"
    else
      "$exe" 2>/dev/null
    fi
  fi
done

# The lists again on a store five times larger: 50,000 sentences with 3 s of audio each
# (a 4.8 GB file, made in about a minute), 100,000 attempts, 500 sessions.
if [ -z "$ARGS" ] || want practice_db_50k; then
  echo "== practice_db_50k"
  TARGETS="targets: every list p99 <= 25 ms at 50,000 sentences" \
    store_table "$B/practice_db_bench" --sentences=50000 --benchmark_filter='sentences_|first_open/'
fi

if [ -z "$ARGS" ] || want practice_page; then
  echo "== practice store from the page: around window.core.invoke, minus a bare round trip, vs inside the program"
  tmp=$(mktemp -d); TMPDIR=$tmp node bench/practice_page.mjs; rm -rf "$tmp"
fi
