#!/bin/sh
# Runs the libFuzzer programs of tests/fuzz for a few seconds each, from the
# committed seeds (seeds/<program>/) and a corpus folder kept beside the
# programs between runs. With --build, the programs that need only their own
# sources are first built with clang in that folder (skipped without
# clang, tests/skip.sh) and run with the others. With --only, only the
# programs the list file names (one a line) run: a folder may hold
# programs another run has fuzzed already, or old ones of an earlier tree.
# Usage: run_fuzzers.sh <seconds> [--only <list file>] [--build <folder>] [<folder of programs>...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../skip.sh"
seconds=$1
shift
only=""
if [ "${1:-}" = "--only" ]; then
  only=$(cat "$2")
  [ -n "$only" ] || { echo "no fuzz programs listed in $2"; exit 1; }
  shift 2
fi
folders=""
if [ "${1:-}" = "--build" ]; then
  out=$2
  shift 2
  command -v clang++ >/dev/null 2>&1 || skip "clang++ not found"
  mkdir -p "$out"
  if [ ! -f "$out/build.ninja" ]; then
    CXX=clang++ cmake -S "$here" -B "$out" -G Ninja >"$out/configure.log" 2>&1 ||
      { cat "$out/configure.log"; exit 1; }
  fi
  cmake --build "$out" -j 4
  folders=$out
fi
folders="$folders $*"
status=0
ran=0
for folder in $folders; do
  [ -d "$folder" ] || continue
  for program in "$folder"/fuzz_*; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    if [ -n "$only" ]; then
      printf '%s\n' "$only" | grep -qx "$name" || continue
    fi
    seeds=$here/seeds/${name#fuzz_}
    options="-print_final_stats=1"
    case $name in
      fuzz_settings_text) options="$options -timeout=2 -max_len=100000" ;;
      # Each input applies a value and refreshes the whole model (0.2 to
      # 0.5 s on a loaded machine).
      fuzz_settings_values) options="$options -timeout=10" ;;
      *) options="$options -timeout=2" ;;
    esac
    mkdir -p "$folder/corpus/$name" "$folder/crashes"
    # shellcheck disable=SC2086
    if ! "$program" $options -max_total_time="$seconds" -artifact_prefix="$folder/crashes/$name-" \
        "$folder/corpus/$name" "$seeds" >"$folder/$name.log" 2>&1; then
      echo "$name found a fault:"; tail -40 "$folder/$name.log"; status=1
    else
      echo "$name: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$folder/$name.log")" \
           "$(grep -o 'cov: [0-9]* ft: [0-9]*' "$folder/$name.log" | tail -1)"
    fi
    ran=$((ran + 1))
  done
done
[ $ran -gt 0 ] || { echo "no fuzz programs found"; exit 1; }
# A listed program missing from the folders (not built) fails the run.
if [ -n "$only" ]; then
  listed=$(printf '%s\n' "$only" | grep -c .)
  [ "$ran" -eq "$listed" ] || { echo "$ran of the $listed listed fuzz programs found"; exit 1; }
fi
exit $status
