#!/usr/bin/env python3
"""The table of scripts/bench-chain-arm.sh from the counter's block files.

Per run the instructions of the long programme less those of the short one,
divided by the difference of the audio that came back: the cost of a second
of audio without the start, the preset load and the stop. The profile maps
the same difference, block by block, to the program's symbols (Thumb
addresses have their low bit set; blocks outside the program's code are the
shared libraries')."""
import bisect
import collections
import json
import os
import subprocess
import sys

work, program, short, long_ = sys.argv[1:5]
runs = sys.argv[5:]


def blocks(path):
    """Guest address -> instructions, and the program's code range."""
    counts = collections.Counter()
    start = end = 0
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == 'code':
                start, end = int(parts[1], 16), int(parts[2], 16)
            elif len(parts) == 3:
                counts[int(parts[0], 16)] += int(parts[1]) * int(parts[2])
    return counts, start, end


def audio_seconds(path):
    return json.load(open(path))['benchmarks'][0]['audio_s']


def load_bias(start):
    """The program's load address: the emulator's start of code less the
    first executable segment's address in the file."""
    out = subprocess.run(['readelf', '-lW', program], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == 'LOAD' and 'E' in f[6:-1]:
            return start - int(f[2], 16)
    return start


def symbols():
    out = subprocess.run(['nm', '-C', '-S', '--defined-only', program], capture_output=True,
                         text=True).stdout
    table = {}
    for line in out.splitlines():
        f = line.split(' ', 3)
        if len(f) < 4 or f[2] not in 'tTwW' or not f[3] or f[3].startswith('$'):
            continue
        address, size = int(f[0], 16) & ~1, int(f[1], 16)
        if size and (address not in table or table[address][0] < size):
            table[address] = (size, f[3])
    starts = sorted(table)
    return starts, [table[a] for a in starts]


starts, named = symbols()


def name_of(address):
    i = bisect.bisect_right(starts, address) - 1
    if i >= 0 and address < starts[i] + named[i][0]:
        return named[i][1]
    return '(no symbol)'


per_second = {}
profiles = {}
for run in runs:
    base = run.replace(':', '-').replace('/', '-')
    try:
        a, start, end = blocks(f'{work}/{base}-{short}.count')
        b, _, _ = blocks(f'{work}/{base}-{long_}.count')
        seconds = audio_seconds(f'{work}/{base}-{long_}.json') - audio_seconds(
            f'{work}/{base}-{short}.json')
    except (OSError, ValueError, KeyError, IndexError):
        per_second[run] = float('nan')
        continue
    per_second[run] = (sum(b.values()) - sum(a.values())) / seconds / 1e6
    print(f'{run}: {sum(a.values()) / 1e6:.0f} M instructions for {audio_seconds(f"{work}/{base}-{short}.json"):.2f} s '
          f'of audio, {sum(b.values()) / 1e6:.0f} M for {audio_seconds(f"{work}/{base}-{long_}.json"):.2f} s')
    bias = load_bias(start)
    by_name = collections.Counter()
    for address in set(a) | set(b):
        n = b.get(address, 0) - a.get(address, 0)
        inside = start <= address < end
        by_name[name_of(address - bias) if inside else '(shared libraries)'] += n
    profiles[run] = (by_name, sum(b.values()) - sum(a.values()), seconds)

top = {'10': 'ten'}.get(os.environ.get('QL_ARM_TOP', '10'), os.environ.get('QL_ARM_TOP', '10'))
labels = {'0': 'neutral chain', '1': 'the main stages on', '2': 'factory preset'}
for run, (by_name, total, seconds) in profiles.items():
    if not run.startswith('threads:1/'):
        continue
    stages = run.rsplit(':', 1)[1]
    print(f'{top} most expensive functions (guest instructions per second of audio, one thread, '
          f'{labels.get(stages, run)}):')
    for name, n in by_name.most_common(int(os.environ.get('QL_ARM_TOP', '10'))):
        print(f'  {n / seconds / 1e6:8.1f} M {100.0 * n / total:5.1f} %  {name[:150]}')


def pick(threads, stages):
    return per_second.get(f'threads:{threads}/stages:{stages}', float('nan'))


print(f"whole chain on 32-bit ARM (qemu-arm, guest instructions counted): "
      f"{pick(1, 0):.0f} M instructions per second of audio on one processing thread, "
      f"{pick(0, 0):.0f} M with the default count; main stages on: {pick(1, 1):.0f} M, "
      f"{pick(0, 1):.0f} M; factory preset: {pick(1, 2):.0f} M, {pick(0, 2):.0f} M")
