#!/usr/bin/env bash
# Runs the equality program of the ARM build (under qemu-arm) and of the two
# x86-64 builds, and fails when any host output differs from the ARM one in
# any line. The host builds: the test build's (-O1, the sanitizers), which
# the tests run, and build/equality-o3 at -O3 as `make run` and `make bench`
# compile the libraries, whose vectoriser and inliner reach code the -O1
# build leaves as written (Makefile, equality-o3).
set -euo pipefail
# As `make` runs it (Makefile): the leak checker leaves out tests/lsan.supp's.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/lsan.supp}
hosts=(build/test build/equality-o3)
arm=build/arm/tests/equality/signature
arm_out=$(mktemp) host_out=$(mktemp)
trap 'rm -f "$host_out" "$arm_out"' EXIT
qemu-arm "$arm" >"$arm_out"
for build in "${hosts[@]}"; do
  "$build/tests/equality/signature" >"$host_out"
  if ! diff -u "$host_out" "$arm_out"; then
    echo "x86-64 ($build) and ARM results differ (lines above: - x86-64, + ARM)."
    exit 1
  fi
done
# A check that could not run (the whole chain's, which starts the program)
# prints a failure line; the same failure on both machines compares nothing.
if grep -q ' failed: ' "$arm_out"; then
  grep ' failed: ' "$arm_out"
  exit 1
fi
echo "x86-64 (${hosts[*]}) and ARM results are bit-identical ($(wc -l <"$arm_out") checks)."
