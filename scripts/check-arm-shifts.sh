#!/usr/bin/env bash
# Fails when the ARM build holds a NEON shift by an immediate 0. GCC 12's
# SLP vectoriser packs two integer variables into one vector and, when a
# variable shift of both runs on one branch only, emits `vshl.s32 dN, dN, #0`
# in place of the shift: the values come out unshifted (it once left the
# gain smoothing's look-ahead at the full rate). No code asks for a shift
# by 0, so any such instruction in the product's libraries is that fault.
# Usage: scripts/check-arm-shifts.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: check-arm-shifts.sh BUILD_FOLDER}
objdump=arm-linux-gnueabihf-objdump
command -v "$objdump" >/dev/null || { echo "$objdump not found" >&2; exit 1; }
shopt -s nullglob
libraries=("$build"/src/*/*.a)
[ ${#libraries[@]} -gt 0 ] || { echo "no libraries under $build/src" >&2; exit 1; }
found=0
for library in "${libraries[@]}"; do
  hits=$("$objdump" -d "$library" | awk '
    /^[0-9a-f]+ <.*>:$/ { symbol = $2 }
    /vshl\.[su][0-9]+[ \t]+[dq][0-9]+, [dq][0-9]+, #0$/ { print symbol ": " $0 }')
  if [ -n "$hits" ]; then
    echo "$hits"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "NEON shifts by 0 in the ARM build: the compiler dropped a variable shift (see above)" >&2
  exit 1
fi
echo "ARM build: no NEON shift by 0 in ${#libraries[@]} libraries"
