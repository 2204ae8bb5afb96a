#!/usr/bin/env bash
# Builds the parser fuzz targets (libFuzzer with AddressSanitizer and UBSan, clang) and runs each
# for a short time from its seed corpus. Exits non-zero, with the crashing input kept, when any
# target finds a crash, a leak, a hang or undefined behaviour.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-${FUZZ_SECONDS:-20}}
OUT=${FUZZ_DIR:-$ROOT/build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14)}
[ -n "$CXX_FUZZ" ] || { echo "FUZZ: clang++ not found (apt-get install clang libclang-rt-14-dev)"; exit 1; }
mkdir -p "$OUT"

SRC=src/app/velisto/subtitle
sources=("$SRC"/*.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -I"$SRC")

# target name : seed corpus folder
targets=(srt_vtt:srt ass:ass whisper:whisper cue_text:cue_text)

failed=()
for t in "${targets[@]}"; do
  name=${t%%:*}; seeds=${t#*:}
  exe="$OUT/fuzz_$name"
  echo "== fuzz $name: build"
  if ! "$CXX_FUZZ" "${flags[@]}" "tests/fuzz/fuzz_$name.cpp" "${sources[@]}" -o "$exe"; then
    failed+=("$name (build)"); continue
  fi
  work=$(mktemp -d "$OUT/corpus-$name-XXXXXX")
  cp -r "tests/fuzz/corpus/$seeds/." "$work/"
  echo "== fuzz $name: ${SECONDS_EACH}s"
  if ! (cd "$OUT" && "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -max_len=16384 -print_final_stats=0 -artifact_prefix="$OUT/crash-$name-" "$work" \
        >"$OUT/fuzz_$name.log" 2>&1); then
    echo "FUZZ CRASH in $name; log: $OUT/fuzz_$name.log; input: $(ls "$OUT"/crash-"$name"-* 2>/dev/null | head -n1)"
    tail -n 40 "$OUT/fuzz_$name.log"
    failed+=("$name")
  else
    grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$OUT/fuzz_$name.log" | tail -n1
  fi
  rm -rf "$work"
done

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FUZZ FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All fuzz targets ran clean."
