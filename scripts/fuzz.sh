#!/usr/bin/env bash
# Builds the fuzzers (the archive loaders, the tracker effect's persisted
# data on the fake host, and the stand-in's saved-composition reader) with clang in a build folder of its own and runs
# each for a fixed number of inputs from a copy of its committed seed corpus.
# A compiler warning fails the build, as in every CI build. Exits non-zero when
# a fuzzer finds a crash, a leak or a sanitizer error.
#
# Usage: scripts/fuzz.sh <build-folder> [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/fuzz.sh <build-folder> [runs]}
runs=${2:-20000}

# Every library the loader links is instrumented for coverage and checked by
# AddressSanitizer; the fuzzer target adds libFuzzer's main.
flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVANTAGE_BUILD_BENCH=OFF -DVANTAGE_WERROR=ON
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 4)" \
  --target scene_archive_fuzzer effect_data_fuzzer saved_composition_fuzzer

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz <binary> <seed folder>: from a copy of the seeds, with a fixed seed so
# that a run in CI can be repeated.
fuzz() {
  local corpus="$work/$(basename "$1")"
  mkdir -p "$corpus"
  cp "$2"/* "$corpus"/
  "$1" -runs="$runs" -seed=1 -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$build"/ "$corpus"
}

fuzz "$build"/tests/Core/MultiView/Fuzz/scene_archive_fuzzer "$root"/tests/Core/MultiView/Fuzz/corpus
fuzz "$build"/tests/Wrapper/Vantage/Fuzz/effect_data_fuzzer "$root"/tests/Wrapper/Vantage/Fuzz/corpus
fuzz "$build"/tests/Host/Fuzz/saved_composition_fuzzer "$root"/tests/Host/Fuzz/corpus
