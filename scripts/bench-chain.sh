#!/usr/bin/env bash
# The whole processor on one programme (bench/params_whole_chain.cpp): the
# real-time factor for one processing thread and the default count, the
# peak memory, then the instructions per second of audio counted by
# callgrind (stable on a busy machine, unlike time) with the ten most
# expensive functions. Ends with one summary line.
# Usage: scripts/bench-chain.sh [BUILD_DIR]   (QL_CHAIN_SECONDS, QL_CHAIN_COUNTED_SECONDS)
set -euo pipefail
build=${1:-build/bench}
program=$build/bench/bench_params_whole_chain
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each programme in a process of its own: the peak memory is then that run's
# alone, not the highest of all runs so far.
# The factory preset with the default count too: its wall time against one
# thread's is the thread-scaling figure (on the processors the run may use:
# taskset -c 0-3 for four).
for run in threads:1/stages:0 threads:0/stages:0 threads:1/stages:1 threads:1/stages:2 \
  threads:0/stages:2; do
  QL_CHAIN_SECONDS=${QL_CHAIN_SECONDS:-60} "$program" --benchmark_filter="$run" \
    --benchmark_out="$work/run-${run//[:\/]/-}.json" --benchmark_out_format=json 2>/dev/null |
    grep '^whole chain'
done

counted=${QL_CHAIN_COUNTED_SECONDS:-10}
# One counted run per programme: the neutral chain, the main stages on, the
# factory preset.
# Fair scheduling hands the one core valgrind runs on from thread to thread
# in turn; without it the host's polling can hold it for minutes.
for stages in 0 1 2; do
  QL_CHAIN_SECONDS=$counted valgrind --tool=callgrind --fair-sched=yes --instr-atstart=no \
    --callgrind-out-file="$work/callgrind$stages.out" "$program" \
    --benchmark_filter="threads:1/stages:$stages" \
    --benchmark_out="$work/counted$stages.json" --benchmark_out_format=json >/dev/null 2>&1
  label=$(case $stages in (0) echo "neutral chain" ;; (1) echo "the main stages on" ;; (*) echo "factory preset" ;; esac)
  echo "ten most expensive functions (instructions, ${counted} s of programme, one thread, $label):"
  callgrind_annotate "$work/callgrind$stages.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' |
    sed -n '2,11p' | sed -E 's/ \[[^]]*\]$//' | cut -c1-150
done

python3 - "$work" <<'EOF'
import json, re, sys
work = sys.argv[1]
import glob
runs = {b['name']: b for f in sorted(glob.glob(f'{work}/run-*.json'))
        for b in json.load(open(f))['benchmarks']}
def per_second(stages):
    counted = json.load(open(f'{work}/counted{stages}.json'))['benchmarks'][0]
    total = 0
    for line in open(f'{work}/callgrind{stages}.out', errors='replace'):
        m = re.match(r'summary: (\d+)', line) or re.match(r'totals: (\d+)', line)
        if m:
            total = max(total, int(m.group(1)))
    return total / counted['audio_s'] / 1e6 if counted.get('audio_s') else float('nan')
def pick(threads, stages, key):
    for name, b in runs.items():
        if f'threads:{threads}/stages:{stages}' in name and key in b:
            return b[key]
    return float('nan')
instance = max(pick(t, 0, 'instance_mb') for t in (1, 0))
print(f"whole chain: {pick(1, 0, 'rt_factor_cpu'):.1f}x real time on one processing thread, "
      f"{pick(0, 0, 'rt_factor_cpu'):.1f}x with the default count (CPU time), "
      f"{per_second(0):.0f} M instructions per second of audio; main stages on: "
      f"{pick(1, 1, 'rt_factor_cpu'):.1f}x, {per_second(1):.0f} M instructions per second; "
      f"factory preset: {pick(1, 2, 'rt_factor_cpu'):.1f}x, {per_second(2):.0f} M instructions per "
      f"second, {pick(1, 2, 'instance_mb'):.0f} MB; with the default count "
      f"({pick(0, 2, 'threads_used'):.0f} threads) {pick(0, 2, 'instance_mb'):.0f} MB and "
      f"{pick(1, 2, 'rt_factor_wall') / pick(0, 2, 'rt_factor_wall'):.2f}x one thread's wall time; "
      f"memory per instance {instance:.0f} MB ({pick(1, 1, 'instance_mb'):.0f} MB with the main "
      f"stages on; peaks less the bench's own audio)")
EOF
