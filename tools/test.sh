#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: once in a
# plain build, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the fuzz targets for a fixed budget and a one-round benchmark smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DTARSK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== plain build =="
suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
suite build/asan -DCMAKE_BUILD_TYPE=Debug -DTARSK_SANITIZE=ON

echo "== fuzzing, a fixed budget per target =="
TARSK_FUZZ_BUILD=build/fuzz bash tools/fuzz.sh "${TARSK_FUZZ_SECONDS:-60}"

echo "== benchmark smoke run (never a pass/fail on speed) =="
bench/run --tarsk build/test/bin/tarsk --smoke
