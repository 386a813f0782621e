#!/bin/sh
# start PREFIX: creates the prefix if needed and leaves a persistent
#   wineserver running, its output detached from whoever started it, so that
#   no later Wine process starts a server holding the test runner's pipes.
# stop PREFIX: ends that wineserver and everything it runs.
set -eu
. "$(dirname "$0")/wine-common.sh"
action=$1
export WINEPREFIX="$2"
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    setsid $FIXED_LAYOUT "$WINESERVER" -p </dev/null >/dev/null 2>&1 &
    # wineboot makes the prefix on first use and starts Wine's services,
    # which then outlive it, still detached from the caller.
    setsid $FIXED_LAYOUT "$WINE64" wineboot -i </dev/null >/dev/null 2>&1
    $FIXED_LAYOUT "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
