#!/usr/bin/env bash
# Builds everything and runs every test: the logic natively (GCC and Clang),
# then the Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

for preset in native native-clang windows; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

for preset in native native-clang windows; do
  echo "== $preset: tests"
  ctest --preset "$preset" --timeout 300 </dev/null
done
