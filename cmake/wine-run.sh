#!/bin/sh
# Runs one Windows program under Wine, in the prefix of the build tree that
# the wine fixture prepared. Used as CMAKE_CROSSCOMPILING_EMULATOR.
: "${BJL_WINEPREFIX:?BJL_WINEPREFIX must name the Wine prefix}"
export WINEPREFIX="$BJL_WINEPREFIX"
export WINEDEBUG=-all
exec /usr/lib/wine/wine64 "$@"
