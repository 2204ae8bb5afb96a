#!/usr/bin/env bash
# Configures and builds everything (program, unit tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DVELISTO_TESTS=ON -DVELISTO_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
