#!/bin/sh
# Builds the libFuzzer programs with clang and runs each for a few seconds
# from its own corpus folder (kept between runs). Skipped (77) without clang.
# Usage: run_fuzzers.sh <source folder of this script> <build folder> [seconds]
set -eu
src=$1
out=$2
seconds=${3:-3}
command -v clang++ >/dev/null 2>&1 || { echo "clang++ not found: skipped"; exit 77; }
if [ ! -f "$out/build.ninja" ]; then
  CXX=clang++ cmake -S "$src" -B "$out" -G Ninja >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log"; exit 1; }
fi
cmake --build "$out" -j 4
status=0
for program in "$out"/fuzz_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  mkdir -p "$out/corpus/$name" "$out/crashes"
  if ! "$program" -max_total_time="$seconds" -artifact_prefix="$out/crashes/$name-" \
      "$out/corpus/$name" >"$out/$name.log" 2>&1; then
    echo "$name found a fault:"; tail -40 "$out/$name.log"; status=1
  else
    echo "$name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$name.log")"
  fi
done
exit $status
