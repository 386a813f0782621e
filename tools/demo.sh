#!/usr/bin/env bash
# Builds the Windows launcher and shows it at work under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

cmake --preset windows >/dev/null
cmake --build --preset windows --target demo brevant-job-launcher probe_child

prefix="$PWD/build/windows/wine-prefix"
cmake/wine-prefix.sh start "$prefix"
trap 'cmake/wine-prefix.sh stop "$prefix"' EXIT

echo
BJL_WINEPREFIX="$prefix" cmake/wine-run.sh build/windows/bin/demo.exe </dev/null
