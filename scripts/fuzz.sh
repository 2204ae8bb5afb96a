#!/usr/bin/env bash
# Builds the parser fuzz targets (libFuzzer with AddressSanitizer and UBSan, clang) and runs each
# for a while from its seed corpus. Exits non-zero, with the crashing input kept, when any
# target finds a crash, a leak, a hang or undefined behaviour.
# Usage: scripts/fuzz.sh [seconds per target, default 20] [target ...]
#   e.g. scripts/fuzz.sh 3600 settings command_args   for a long run of two targets
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${1:-${FUZZ_SECONDS:-20}}
shift $(( $# > 0 ? 1 : 0 ))
OUT=${FUZZ_DIR:-$ROOT/build-fuzz}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14)}
[ -n "$CXX_FUZZ" ] || { echo "FUZZ: clang++ not found (apt-get install clang libclang-rt-14-dev)"; exit 1; }
mkdir -p "$OUT"

SUB=src/app/velisto/subtitle
FW=src/framework
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -I"$FW")

# Each target: its sources, include folders and libraries, its seed folder and its longest input.
# The JSON readers get inputs long enough to reach deep nesting.
declare -A src inc libs seeds maxlen
for t in srt_vtt ass whisper cue_text; do
  src[$t]="$SUB/*.cpp"; inc[$t]="$SUB"; libs[$t]=""; maxlen[$t]=16384
done
seeds[srt_vtt]=srt; seeds[ass]=ass; seeds[whisper]=whisper; seeds[cue_text]=cue_text
maxlen[whisper]=1100000
src[wav]="src/app/velisto/audio/test_wav.cpp"; inc[wav]="src/app/velisto/audio"; libs[wav]=""
seeds[wav]=wav; maxlen[wav]=65536
src[command_args]="src/base/commands.cpp $FW/runtime.cpp $FW/json_fast.cpp"; inc[command_args]="src/base"
libs[command_args]="-pthread"; seeds[command_args]=command_args; maxlen[command_args]=1100000
src[url]="zorvan-ai/src/url.cpp zorvan-ai/src/text.cpp zorvan-ai/src/lib.cpp"
inc[url]="zorvan-ai/include src/platform"; libs[url]="-lidn2"; seeds[url]=url; maxlen[url]=4096
src[settings]="src/base/settings_record.cpp"; inc[settings]="src/base"; libs[settings]=""
seeds[settings]=settings; maxlen[settings]=1100000

declare -A deep_prefix=([whisper]='{"transcription":' [command_args]='{"patch":{"a":'
  [settings]='{"app":{"x":')

all=(srt_vtt ass whisper cue_text wav command_args url settings)
targets=("${all[@]}")
[ $# -gt 0 ] && targets=("$@")

# Builds in parallel: each is one compiler run of a few sources.
build_pids=()
for name in "${targets[@]}"; do
  [ -n "${src[$name]:-}" ] || { echo "FUZZ: no target $name (have: ${all[*]})"; exit 2; }
  incs=(); for d in ${inc[$name]}; do incs+=(-I"$d"); done
  # shellcheck disable=SC2086
  "$CXX_FUZZ" "${flags[@]}" "${incs[@]}" "tests/fuzz/fuzz_$name.cpp" ${src[$name]} \
    -o "$OUT/fuzz_$name" ${libs[$name]} >"$OUT/build_$name.log" 2>&1 &
  build_pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  exe="$OUT/fuzz_$name"
  if ! wait "${build_pids[$i]}"; then
    echo "== fuzz $name: build failed"; tail -n 30 "$OUT/build_$name.log"
    failed+=("$name (build)"); continue
  fi
  work=$(mktemp -d "$OUT/corpus-$name-XXXXXX")
  cp -r "tests/fuzz/corpus/${seeds[$name]}/." "$work/"
  # A nest of 100,000 brackets (200 KB: too big to keep in the repository) for the JSON readers.
  if [ -n "${deep_prefix[$name]:-}" ]; then
    { printf '%s' "${deep_prefix[$name]}"; head -c 100000 /dev/zero | tr '\0' '['
      head -c 100000 /dev/zero | tr '\0' ']'; printf '}}'; } >"$work/deep-nest"
  fi
  echo "== fuzz $name: ${SECONDS_EACH}s"
  if ! (cd "$OUT" && "$exe" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -max_len="${maxlen[$name]}" -print_final_stats=0 -artifact_prefix="$OUT/crash-$name-" "$work" \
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
