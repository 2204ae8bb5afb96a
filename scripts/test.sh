#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite: C++ unit tests, page-script tests and
# end-to-end runs of the real program under Xvfb. Exits non-zero when any suite fails.
# For a part of the work: SUITES="unit js e2e fuzz" (any of them), CTEST_ARGS (e.g. "-R Media"),
# E2E="tests/e2e/a.test.mjs ..." and SKIP_DEPS=1.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SUITES=${SUITES:-unit fuzz js e2e}
want() { [[ " $SUITES " == *" $1 "* ]]; }
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR

[ -n "${SKIP_DEPS:-}" ] || ./scripts/deps.sh || { echo "FAILED: installing dependencies"; exit 1; }
./scripts/build.sh || { echo "FAILED: build"; exit 1; }

failed=()
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${RUNTIME_DIR:-}" ] && rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT

# Private folders for the services of this run.
RUNTIME_DIR=$(mktemp -d /tmp/velisto-test-XXXXXX)
chmod 700 "$RUNTIME_DIR"

# Xvfb on a free display; $1 names the run (its files in RUNTIME_DIR).
start_xvfb() {
  local name=${1:-xvfb} fifo="$RUNTIME_DIR/${1:-xvfb}.display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>"$RUNTIME_DIR/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$fifo" ] && break; sleep 0.05; done
  [ -s "$fifo" ] || { echo "Xvfb did not start"; cat "$RUNTIME_DIR/$name.log"; return 1; }
  export DISPLAY=":$(head -n1 "$fifo")"
}

# A window manager on the current display, up once it announces itself on the root window.
start_openbox() {
  command -v openbox >/dev/null || return 1
  openbox --sm-disable >"$RUNTIME_DIR/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  cat "$RUNTIME_DIR/openbox.log"
  return 1
}

# A private session bus with an unlocked keyring (Secret Service) in a temporary HOME, for the
# credential tests and the program; both daemons are stopped by their PIDs at the end.
start_keyring() {
  local home="$RUNTIME_DIR/keyring-home" run="$RUNTIME_DIR/keyring-run" out pid
  mkdir -p "$home" "$run" && chmod 700 "$run"
  out=$(HOME="$home" dbus-daemon --session --fork --print-address=1 --print-pid=1) || return 1
  export DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$out" | head -n1)
  pids+=($(printf '%s\n' "$out" | sed -n 2p))
  printf %s PASS | HOME="$home" XDG_RUNTIME_DIR="$run" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || return 1
  for _ in $(seq 50); do
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
      string:org.freedesktop.secrets 2>/dev/null | awk '{print $NF}')
    if [ -n "$pid" ]; then
      pids+=("$pid")
      # One write and removal makes the daemon create its default collection now, not while
      # the parallel tests race for it.
      printf %s warm | secret-tool store --label=warm-up target velisto-warm-up 2>/dev/null &&
        secret-tool clear target velisto-warm-up 2>/dev/null
      return 0
    fi
    sleep 0.05
  done
  echo "the keyring did not register on the session bus"
  return 1
}

start_keyring || echo "no keyring: the credential tests that need one will skip"
# A sound server with a null sink as the default playback device, for the real-loopback
# tests (root without a session: a private runtime folder).
start_pulse() {
  command -v pulseaudio >/dev/null || { echo "pulseaudio not installed"; return 1; }
  export XDG_RUNTIME_DIR="$RUNTIME_DIR/pulse-runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  HOME="$RUNTIME_DIR" pulseaudio --daemonize=yes --exit-idle-time=-1 -n \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=vl_test_sink format=float32le rate=48000 channels=2" \
    --log-target=file:"$RUNTIME_DIR/pulse.log" || { cat "$RUNTIME_DIR/pulse.log"; return 1; }
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  local pid
  pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null)
  [ -n "$pid" ] && pids+=("$pid")
  pactl set-default-sink vl_test_sink
}

start_pulse || echo "no sound server: the real-loopback tests will be skipped"

if want unit; then
  echo "== C++ unit tests"
  # shellcheck disable=SC2086
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 300 ${CTEST_ARGS:-}) ||
    failed+=("C++ unit tests")
fi

if want fuzz; then
  echo "== parser fuzzing"
  # A few seconds a target here; scripts/fuzz.sh takes a longer time for real searches.
  ./scripts/fuzz.sh "${FUZZ_SECONDS:-4}" || failed+=("parser fuzzing")
fi

if want js && ls tests/js/*.test.mjs >/dev/null 2>&1; then
  echo "== page-script tests"
  node --test tests/js/ || failed+=("page-script tests")
fi

# A tray host (XEmbed) on the test display, so the program's tray icon has somewhere to live.
start_trayer() {
  command -v trayer >/dev/null || return 1
  trayer --edge top --align left --widthtype pixel --width 120 --height 28 --SetDockType false \
    >"$RUNTIME_DIR/trayer.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    xdotool search --onlyvisible --class trayer >/dev/null 2>&1 && { export VELISTO_TRAYER=1; return 0; }
    sleep 0.1
  done
  return 1
}

# The window tests run a second time under a window manager, where users live.
WM_E2E=(tests/e2e/windows.test.mjs)

if want e2e; then
  echo "== end-to-end tests"
  export VELISTO_BIN=${VELISTO_BIN:-$ROOT/$BUILD_DIR/zorvan-velisto}
  if start_xvfb bare; then
    start_trayer || echo "no tray host: the tray menu test will be skipped"
    # shellcheck disable=SC2086
    node --test --test-concurrency=1 --test-timeout=180000 ${E2E:-tests/e2e/} ||
      failed+=("end-to-end tests")
  else
    failed+=("end-to-end tests (no display)")
  fi
  wm_files=()
  for f in "${WM_E2E[@]}"; do
    [ -z "${E2E:-}" ] || [[ " $E2E " == *" $f "* ]] || [[ " $E2E " == *" tests/e2e/ "* ]] && wm_files+=("$f")
  done
  if [ ${#wm_files[@]} -gt 0 ]; then
    echo "== end-to-end window tests under openbox"
    if start_xvfb wm && start_openbox; then
      VELISTO_WM=openbox node --test --test-concurrency=1 --test-timeout=180000 "${wm_files[@]}" ||
        failed+=("end-to-end window tests under openbox")
    else
      failed+=("end-to-end window tests (no display with openbox)")
    fi
  fi
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All suites passed."
