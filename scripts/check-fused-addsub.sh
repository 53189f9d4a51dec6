#!/usr/bin/env bash
# Fails when an x86-64 build holds VFMADDSUB or VFMSUBADD. GCC 12's
# vectoriser fuses a product into the alternate subtracts and adds of a
# complex multiply or division (one rounding where the code rounds twice)
# even under -ffp-contract=off: straight-line code unless
# -fno-tree-slp-vectorize, loops at -O3 (CMakeLists.txt). No code asks for
# either instruction, so any in the product's libraries is that fault: its
# results differ from the ARM build's and from the unoptimised build's.
# Usage: scripts/check-fused-addsub.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: check-fused-addsub.sh BUILD_FOLDER}
shopt -s nullglob
libraries=("$build"/src/*/*.a)
[ ${#libraries[@]} -gt 0 ] || { echo "no libraries under $build/src" >&2; exit 1; }
found=0
for library in "${libraries[@]}"; do
  hits=$(objdump -d "$library" | awk '
    /^[0-9a-f]+ <.*>:$/ { symbol = $2 }
    /vfm(addsub|subadd)[0-9]+p[sd]/ { print symbol ": " $0 }')
  if [ -n "$hits" ]; then
    echo "$hits"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "fused alternate subtract and add in the x86-64 build: the vectoriser contracted a product (see above)" >&2
  exit 1
fi
echo "x86-64 build: no fused alternate subtract and add in ${#libraries[@]} libraries"
