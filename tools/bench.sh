#!/usr/bin/env bash
# Measures the launcher and prints one table: what a launch costs under Wine
# against starting the child directly, the launcher's processor time while
# its child runs, the stripped program's size and the DLLs it imports, and
# the throughput of command line splitting and quoting (natively, optimized).
#
# Builds in trees of its own (build/bench-windows, build/bench-native) with
# BJL_BUILD_BENCH=ON, and runs Wine in its own prefix, stopped at the end.
#   tools/bench.sh [ROUNDS [IDLE_RUNS]]   default 50 rounds (a launch each way), 5 idle runs
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

rounds=${1:-50}
idle_runs=${2:-5}
windows=build/bench-windows
native=build/bench-native

echo "== building (Windows programs, and the native throughput bench)" >&2
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBJL_BUILD_TESTS=OFF -DBJL_BUILD_BENCH=ON >/dev/null
cmake --build "$windows" --target launch_bench brevant-job-launcher bench_child bench_starter >&2
cmake -S . -B "$native" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DBJL_BUILD_TESTS=OFF -DBJL_BUILD_BENCH=ON >/dev/null
cmake --build "$native" --target command_line_bench >&2

prefix="$PWD/$windows/wine-prefix"
echo "== starting Wine" >&2
cmake/wine-prefix.sh start "$prefix"
trap 'cmake/wine-prefix.sh stop "$prefix"' EXIT

echo "== launches under Wine ($rounds rounds, then $idle_runs runs with a child sleeping 3 s)" >&2
# A Windows program's standard output ends its lines with CR LF.
launch_rows=$(BJL_WINEPREFIX="$prefix" cmake/wine-run.sh "$windows/bin/launch_bench.exe" \
  "$rounds" "$idle_runs" </dev/null | tr -d '\r')

echo "== splitting and quoting throughput" >&2
throughput_rows=$("$native/bin/command_line_bench" </dev/null)

stripped=$(mktemp)
trap 'rm -f "$stripped"; cmake/wine-prefix.sh stop "$prefix"' EXIT
cp "$windows/bin/brevant-job-launcher.exe" "$stripped"
x86_64-w64-mingw32-strip "$stripped"
bytes=$(stat -c %s "$stripped")
size_kib=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }')
size_reading="met"
[ "$bytes" -le $((160 * 1024)) ] || size_reading="not met"

dlls=$(x86_64-w64-mingw32-objdump -p "$stripped" | sed -n 's/^[[:space:]]*DLL Name: //p')
imports_reading="met"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | ntdll.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) imports_reading="not met: $dll" ;;
  esac
done <<<"$dlls"
dll_list=$(paste -sd, <<<"$dlls" | sed 's/,/, /g')

echo
echo "$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(/usr/lib/wine/wine64 --version 2>/dev/null || echo 'Wine ?')"
echo
echo "| Measure | Result | Aim | Reading |"
echo "|---|---|---|---|"
echo "$launch_rows"
echo "| Launcher exe, stripped copy | $size_kib KiB ($bytes bytes) | 160 KiB or less | $size_reading |"
echo "| DLLs the launcher imports | $dll_list | KERNEL32, ntdll and the C runtime only | $imports_reading |"
echo "$throughput_rows"
