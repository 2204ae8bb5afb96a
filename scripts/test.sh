#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite: C++ unit tests, page-script tests and
# end-to-end runs of the real program under Xvfb. Exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

./scripts/deps.sh || { echo "FAILED: installing dependencies"; exit 1; }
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

start_xvfb() {
  local fifo="$RUNTIME_DIR/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>"$RUNTIME_DIR/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$fifo" ] && break; sleep 0.05; done
  [ -s "$fifo" ] || { echo "Xvfb did not start"; cat "$RUNTIME_DIR/xvfb.log"; return 1; }
  export DISPLAY=":$(head -n1 "$fifo")"
}

echo "== C++ unit tests"
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300) || failed+=("C++ unit tests")

if ls tests/js/*.test.mjs >/dev/null 2>&1; then
  echo "== page-script tests"
  node --test tests/js/ || failed+=("page-script tests")
fi

echo "== end-to-end tests"
if start_xvfb; then
  node --test --test-concurrency=1 --test-timeout=180000 tests/e2e/ || failed+=("end-to-end tests")
else
  failed+=("end-to-end tests (no display)")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All suites passed."
