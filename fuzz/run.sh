#!/usr/bin/env bash
# Runs every fuzz target of a `fuzz` build for a bounded time, one after the
# other, each from a scratch copy of its seed corpus (fuzz/corpus/<target>),
# which is never written to. Fails on any finding: a crash, a sanitizer
# report, a leak, a broken invariant or an input that runs past 10 s.
#
#   fuzz/run.sh [BUILD_DIR] [SECONDS]     defaults: build/fuzz 60
#
# SECONDS 0 only replays the seeds. Logs, the grown corpora and the inputs
# of any finding stay in BUILD_DIR/fuzz-runs/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
seconds=${2:-60}
runs="$build/fuzz-runs"

shopt -s nullglob
targets=("$build"/bin/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/bin (build the fuzz preset first)" >&2
  exit 1
fi

limits=(-timeout=10 -rss_limit_mb=2048)
if [ "$seconds" -gt 0 ]; then
  limits+=(-max_total_time="$seconds")
else
  limits+=(-runs=0)
fi

failed=()
for binary in "${targets[@]}"; do
  target=$(basename "$binary")
  seeds="fuzz/corpus/$target"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $target has no seed corpus in $seeds" >&2
    failed+=("$target")
    continue
  fi
  corpus="$runs/$target/corpus"
  artifacts="$runs/$target/findings"
  log="$runs/$target/log"
  rm -rf "${runs:?}/$target"
  mkdir -p "$corpus" "$artifacts"
  cp "$seeds"/* "$corpus"/

  status=0
  "$binary" "${limits[@]}" -artifact_prefix="$artifacts/" "$corpus" </dev/null >"$log" 2>&1 ||
    status=$?
  done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true)
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target FAILED (exit $status); last lines of $log:" >&2
    tail -n 40 "$log" >&2
    ls "$artifacts"/* >&2 2>/dev/null || true
    failed+=("$target")
  else
    echo "fuzz: $target: ${done_line:-no runs}, corpus $(ls "$corpus" | wc -l) inputs, no finding"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
