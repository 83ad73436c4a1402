#!/usr/bin/env bash
# Installs what the project needs, checks the sources' formatting, builds it
# and runs every test: once in a plain build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the fuzz targets for a fixed budget and a
# one-round benchmark smoke run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
# One configure, build and test preset of CMakePresets.json; the test
# presets carry the sanitizer options.
suite() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

echo "== formatting (.clang-format) =="
bash tools/format.sh

echo "== plain build =="
suite plain

echo "== sanitizer build =="
suite asan

echo "== fuzzing, a fixed budget per target =="
bash tools/fuzz.sh "${TARSK_FUZZ_SECONDS:-60}"

echo "== benchmark smoke run (never a pass/fail on speed) =="
bench/run --tarsk build/test/bin/tarsk --smoke
