#!/usr/bin/env bash
# Installs whatever the build and the tests need that this Debian machine
# lacks. Needs root (or sudo) only when something is missing; never asks.
set -euo pipefail

# libclang-rt-14-dev holds the sanitizer and libFuzzer runtimes of Debian's
# clang 14; llvm gives the sanitizers' reports their source lines.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev llvm googletest
          g++-mingw-w64-x86-64-posix wine64)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
