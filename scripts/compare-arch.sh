#!/usr/bin/env bash
# Runs the equality program of the host build and of the ARM build (under
# qemu-arm) and fails when their outputs differ in any line.
set -euo pipefail
# As `make` runs it (Makefile): the leak checker leaves out tests/lsan.supp's.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp}
host=build/test/tests/equality/signature
arm=build/arm/tests/equality/signature
host_out=$(mktemp) arm_out=$(mktemp)
trap 'rm -f "$host_out" "$arm_out"' EXIT
"$host" >"$host_out"
qemu-arm "$arm" >"$arm_out"
if ! diff -u "$host_out" "$arm_out"; then
  echo "x86-64 and ARM results differ (lines above: - x86-64, + ARM)."
  exit 1
fi
# A check that could not run (the whole chain's, which starts the program)
# prints a failure line; the same failure on both machines compares nothing.
if grep -q ' failed: ' "$host_out"; then
  grep ' failed: ' "$host_out"
  exit 1
fi
echo "x86-64 and ARM results are bit-identical ($(wc -l <"$host_out") checks)."
