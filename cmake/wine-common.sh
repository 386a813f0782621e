# Sourced by the Wine scripts: how every Wine process of the build starts.
#
# Wine maps its shared user data at a fixed address. With the kernel's
# address space randomisation a new Wine process now and then finds that
# range already taken and dies at once ("failed to map the shared user
# data"), and the process that started it sees CreateProcess fail with
# error 1359. Without randomisation the range is always free, so every Wine
# process runs under setarch -R; processes started from Wine inherit that.
export WINEDEBUG=-all
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
if setarch "$(uname -m)" -R true 2>/dev/null; then
  FIXED_LAYOUT="setarch $(uname -m) -R"
else
  FIXED_LAYOUT=""
fi
