#!/usr/bin/env bash
# Builds everything and runs every test: the logic natively (GCC, Clang, and
# Clang with AddressSanitizer and UBSan), each fuzz target for a bounded time
# (BJL_FUZZ_SECONDS, default 60), then the Windows programs under Wine. The
# Wine tests run last, so that ctest's summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

stage() { echo "== $1 (at ${SECONDS} s)"; }

for preset in native native-clang asan fuzz windows; do
  stage "$preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

for preset in native native-clang asan; do
  stage "$preset: tests"
  ctest --preset "$preset" --timeout 300 </dev/null
done

stage "fuzz: every target for ${BJL_FUZZ_SECONDS:-60} s"
fuzz/run.sh build/fuzz "${BJL_FUZZ_SECONDS:-60}"

stage "windows: tests"
ctest --preset windows --timeout 300 </dev/null
