#!/bin/sh
# Runs one Windows program under Wine, in the prefix of the build tree that
# the wine fixture prepared. Used as CMAKE_CROSSCOMPILING_EMULATOR.
: "${BJL_WINEPREFIX:?BJL_WINEPREFIX must name the Wine prefix}"
. "$(dirname "$0")/wine-common.sh"
export WINEPREFIX="$BJL_WINEPREFIX"
exec $FIXED_LAYOUT "$WINE64" "$@"
