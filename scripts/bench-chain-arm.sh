#!/usr/bin/env bash
# The whole processor on 32-bit ARM (bench/params_whole_chain.cpp, built for
# armhf) under qemu-arm with our guest-instruction counter
# (tools/insn_count): for each programme and for one processing thread and
# the default count, the guest instructions per second of audio, setup
# excluded (the difference between a short and a long programme), then the
# ten functions that cost most (the difference's blocks mapped to the
# binary's symbols and the shared libraries' exported ones), the calls
# from the program into the libraries, and each guest thread's
# instructions per second of audio with its share of the one-thread total
# (how far a thread count spreads the work; run the script under
# `taskset -c A,B` for a two-processor target's default count). Both
# lengths make the long programme (QL_CHAIN_MADE_SECONDS) and feed their
# own part of it, so the bench's making of its input is not in the
# difference. Ends with one summary line, as scripts/bench-chain.sh.
# Usage: scripts/bench-chain-arm.sh [BUILD_DIR]
#   QL_ARM_SECONDS="5 10"   the two programme lengths
#   QL_ARM_RUNS="..."       the runs (default: threads:1 and threads:0 of
#                           stages 0, 1 and 2)
#   QL_ARM_JOBS=3           runs at once (each is mostly one busy thread)
#   QL_ARM_TOP=10           functions listed per programme
#   QL_ARM_CALLS=15         calls into the shared libraries listed
#   QL_ARM_WORK=DIR         keep the counter files there (the report can be
#                           run again on them) instead of a removed folder
set -euo pipefail
build=${1:-build/arm-bench}
program=$build/bench/bench_params_whole_chain
here=$(cd "$(dirname "$0")/.." && pwd)
plugin=$build/insn_count.so
if [ -n "${QL_ARM_WORK:-}" ]; then
  work=$QL_ARM_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

cc -O2 -shared -fPIC -Wall -Wextra -o "$plugin" "$here/tools/insn_count/insn_count.c"

read -r short long <<<"${QL_ARM_SECONDS:-5 10}"
runs=${QL_ARM_RUNS:-threads:1/stages:0 threads:0/stages:0 threads:1/stages:1 threads:0/stages:1 threads:1/stages:2 threads:0/stages:2}
jobs=${QL_ARM_JOBS:-3}

one() {  # run seconds
  local name=${1//[:\/]/-}-$2
  QL_CHAIN_SECONDS=$2 QL_CHAIN_MADE_SECONDS=$long qemu-arm -plugin "$plugin,out=$work/$name.count" "$program" \
    --benchmark_filter="$1/" --benchmark_out="$work/$name.json" --benchmark_out_format=json \
    >"$work/$name.log" 2>&1 || { echo "run $1 ($2 s) failed:" >&2; tail -5 "$work/$name.log" >&2; }
}
for run in $runs; do
  for s in $short $long; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    one "$run" "$s" &
  done
done
wait

python3 "$here/scripts/bench-chain-arm-report.py" "$work" "$program" "$short" "$long" $runs
