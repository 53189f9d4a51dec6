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

QL_CHAIN_SECONDS=${QL_CHAIN_SECONDS:-60} "$program" --benchmark_out="$work/run.json" \
  --benchmark_out_format=json 2>/dev/null | grep '^whole chain'

counted=${QL_CHAIN_COUNTED_SECONDS:-10}
QL_CHAIN_SECONDS=$counted valgrind --tool=callgrind --instr-atstart=no \
  --callgrind-out-file="$work/callgrind.out" "$program" --benchmark_filter='threads:1' \
  --benchmark_out="$work/counted.json" --benchmark_out_format=json >/dev/null 2>&1
echo "ten most expensive functions (instructions, ${counted} s of programme, one thread):"
callgrind_annotate "$work/callgrind.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,11p' |
  sed -E 's/ \[[^]]*\]$//' | cut -c1-150

python3 - "$work/run.json" "$work/counted.json" "$work/callgrind.out" <<'EOF'
import json, re, sys
runs = {b['name']: b for b in json.load(open(sys.argv[1]))['benchmarks']}
counted = json.load(open(sys.argv[2]))['benchmarks'][0]
total = 0
for line in open(sys.argv[3], errors='replace'):
    m = re.match(r'summary: (\d+)', line) or re.match(r'totals: (\d+)', line)
    if m:
        total = max(total, int(m.group(1)))
def pick(threads, key):
    for name, b in runs.items():
        if f'threads:{threads}' in name and key in b:
            return b[key]
    return float('nan')
per_second = total / counted['audio_s'] / 1e6 if counted.get('audio_s') else float('nan')
print(f"whole chain: {pick(1, 'rt_factor_cpu'):.1f}x real time on one processing thread, "
      f"{pick(0, 'rt_factor_cpu'):.1f}x with the default count (CPU time), "
      f"{per_second:.0f} M instructions per second of audio, "
      f"peak memory {max(pick(1, 'peak_rss_mb'), pick(0, 'peak_rss_mb')):.0f} MB")
EOF
