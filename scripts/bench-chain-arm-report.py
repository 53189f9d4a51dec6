#!/usr/bin/env python3
"""The table of scripts/bench-chain-arm.sh from the counter's block files.

Per run the instructions of the long programme less those of the short one,
divided by the difference of the audio that came back: the cost of a second
of audio without the start, the preset load and the stop. The profile maps
the same difference, block by block, to the program's symbols (Thumb
addresses have their low bit set), and the blocks in the shared libraries to
the libraries' exported symbols (the counter lists the guest's file
mappings). Then the calls that leave the program for a library, counted at
the program's call sites (a block of ours that ends in a call to a
procedure-linkage stub), with the callee's mean cost per call where the
library's symbol carries the stub's name. Last, for each run, the same
difference per thread: the busiest thread's share of the one-thread run's
total says how much of one core a thread count still asks for."""
import bisect
import collections
import json
import os
import subprocess
import sys

work, program, short, long_ = sys.argv[1:5]
runs = sys.argv[5:]


class Run:
    """One counter file: instructions by block address, executions of the
    blocks that end in a direct call (by block address: the call's
    address and its target), the program's code range and the guest's
    file mappings."""

    def __init__(self, path):
        self.counts = collections.Counter()
        self.calls = collections.Counter()
        self.targets = {}
        self.start = self.end = 0
        self.maps = []
        self.threads = []  # (id, name, instructions)
        with open(path) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if parts[0] == 'code':
                    self.start, self.end = int(parts[1], 16), int(parts[2], 16)
                elif parts[0] == 'map':
                    self.maps.append((int(parts[1], 16), int(parts[2], 16), int(parts[3], 16),
                                      parts[4]))
                elif parts[0] == 'thread':
                    self.threads.append((int(parts[1]), parts[2], int(parts[3])))
                elif parts[0] in ('program', 'total'):
                    continue
                elif len(parts) >= 3:
                    address = int(parts[0], 16)
                    self.counts[address] += int(parts[1]) * int(parts[2])
                    # "bl #0x..." / "blx #0x...": a direct call; the last
                    # instruction's address says which call site it is.
                    if len(parts) >= 6 and parts[4] in ('bl', 'blx') and parts[5].startswith('#0x'):
                        self.calls[address] += int(parts[2])
                        self.targets[address] = (int(parts[3], 16), int(parts[5][1:], 16))


def blocks(path):
    run = Run(path)
    return run.counts, run.start, run.end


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


def symbols(path=None, dynamic=False):
    """Sorted start addresses and (size, name) of a binary's code symbols:
    the program's full table, a library's exported one."""
    out = subprocess.run(['nm', '-C', '-S', '--defined-only'] + (['-D'] if dynamic else []) +
                         [path or program], capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        f = line.split(' ', 3)
        if len(f) < 4 or f[2] not in 'tTwW' or not f[3] or f[3].startswith('$'):
            continue
        address, size = int(f[0], 16) & ~1, int(f[1], 16)
        name = f[3].split('@')[0] if dynamic else f[3]
        if size and (address not in table or table[address][0] < size):
            table[address] = (size, name)
    starts = sorted(table)
    return starts, [table[a] for a in starts]


starts, named = symbols()


def name_of(address, table=None):
    s, n = table or (starts, named)
    i = bisect.bisect_right(s, address) - 1
    if i >= 0 and address < s[i] + n[i][0]:
        return n[i][1]
    if table is not None and i >= 0:
        # A library's internal function (the exported table leaves it out):
        # named after the exported one before it.
        return f'(after {n[i][1]})'
    return '(no symbol)'


def plt_names():
    """Procedure-linkage stub address -> the called function's name."""
    out = subprocess.run(['arm-linux-gnueabihf-objdump', '-d', '-j', '.plt', program],
                         capture_output=True, text=True).stdout
    stubs = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 2 and f[1].endswith('@plt>:'):
            # A Thumb caller's blx lands past the stub's Thumb entry (bx pc),
            # on its ARM part.
            stubs[int(f[0], 16)] = stubs[int(f[0], 16) + 4] = f[1][1:-6]
    return stubs


stubs = plt_names()
libraries = {}  # path -> symbol table


class Libraries:
    """Guest address -> 'library: symbol' through the run's file mappings
    (a library's load bias: its mapping of file offset 0 less the first
    loaded segment's address, 0 for a shared object)."""

    def __init__(self, maps):
        self.ranges = sorted((a, b, path) for a, b, _, path in maps)
        self.bias = {}
        for a, _, offset, path in maps:
            if offset == 0:
                self.bias[path] = min(self.bias.get(path, a), a)
        self.froms = [r[0] for r in self.ranges]

    def name(self, address):
        i = bisect.bisect_right(self.froms, address) - 1
        if i < 0 or address >= self.ranges[i][1]:
            return '(shared libraries: no mapping)'
        path = self.ranges[i][2]
        if path not in libraries:
            libraries[path] = symbols(path, dynamic=True)
        return f'{os.path.basename(path)}: {name_of(address - self.bias[path], libraries[path])}'


per_second = {}
profiles = {}
per_thread = {}  # run -> [(name, instructions per second of audio)], busiest first


def thread_difference(run_a, run_b, seconds):
    """Each thread's instructions in the long run less those of its twin in
    the short one: threads of one name (the processing threads of a path
    share theirs, as the chains' workers do) are paired in the order they
    were made (by id), which is the same in both runs."""
    def ranked(r):
        seen = collections.Counter()
        out = {}
        for tid, name, n in sorted(r.threads):
            out[(name, seen[name])] = n
            seen[name] += 1
        return out
    a, b = ranked(run_a), ranked(run_b)
    rows = [(f'{name}#{k}', (n - a.get((name, k), 0)) / seconds / 1e6)
            for (name, k), n in b.items()]
    return sorted(rows, key=lambda row: -row[1])
for run in runs:
    base = run.replace(':', '-').replace('/', '-')
    try:
        run_a = Run(f'{work}/{base}-{short}.count')
        run_b = Run(f'{work}/{base}-{long_}.count')
        a, start, end = run_a.counts, run_a.start, run_a.end
        b = run_b.counts
        seconds = audio_seconds(f'{work}/{base}-{long_}.json') - audio_seconds(
            f'{work}/{base}-{short}.json')
    except (OSError, ValueError, KeyError, IndexError):
        per_second[run] = float('nan')
        continue
    per_second[run] = (sum(b.values()) - sum(a.values())) / seconds / 1e6
    print(f'{run}: {sum(a.values()) / 1e6:.0f} M instructions for {audio_seconds(f"{work}/{base}-{short}.json"):.2f} s '
          f'of audio, {sum(b.values()) / 1e6:.0f} M for {audio_seconds(f"{work}/{base}-{long_}.json"):.2f} s')
    if run_a.threads and run_b.threads:
        per_thread[run] = thread_difference(run_a, run_b, seconds)
    bias = load_bias(start)
    by_name = collections.Counter()
    if not run.startswith('threads:1/'):
        profiles[run] = (by_name, sum(b.values()) - sum(a.values()), seconds, {}, 0)
        continue
    # Each run's own mappings: the libraries may load elsewhere in the other.
    libs_a, libs_b = Libraries(run_a.maps), Libraries(run_b.maps)
    for address in set(a) | set(b):
        inside = start <= address < end
        if inside:
            by_name[name_of(address - bias)] += b.get(address, 0) - a.get(address, 0)
        else:
            if address in b:
                by_name[libs_b.name(address)] += b[address]
            if address in a:
                by_name[libs_a.name(address)] -= a[address]
    # The calls from the program's code to a stub, by caller and callee.
    calls = collections.Counter()
    for r, sign in ((run_b, 1), (run_a, -1)):
        for address, n in r.calls.items():
            site, target = r.targets[address]
            if not (start <= site < end):
                continue
            callee = stubs.get(target - bias)
            if callee is not None:
                calls[(callee, name_of(site - bias))] += sign * n
    lib_total = sum(n for name, n in by_name.items() if name.startswith(('lib', 'ld-', '(shared')))
    profiles[run] = (by_name, sum(b.values()) - sum(a.values()), seconds, calls, lib_total)

top = {'10': 'ten'}.get(os.environ.get('QL_ARM_TOP', '10'), os.environ.get('QL_ARM_TOP', '10'))
labels = {'0': 'neutral chain', '1': 'the main stages on', '2': 'factory preset'}
for run, (by_name, total, seconds, calls, lib_total) in profiles.items():
    if not run.startswith('threads:1/'):
        continue
    stages = run.rsplit(':', 1)[1]
    print(f'{top} most expensive functions (guest instructions per second of audio, one thread, '
          f'{labels.get(stages, run)}; a library\'s as "library: symbol"):')
    for name, n in by_name.most_common(int(os.environ.get('QL_ARM_TOP', '10'))):
        print(f'  {n / seconds / 1e6:8.1f} M {100.0 * n / total:5.1f} %  {name[:150]}')
    print(f'  shared libraries in all: {lib_total / seconds / 1e6:.1f} M; the calls into them '
          f'from the program (per second of audio; the callee\'s instructions per call where '
          f'its library symbol has the stub\'s name):')
    per_callee = collections.Counter()
    for (callee, _), n in calls.items():
        per_callee[callee] += n
    cost = {}
    for name, n in by_name.items():
        if ': ' in name:
            symbol = name.split(': ', 1)[1]
            cost[symbol] = cost.get(symbol, 0) + n
    for (callee, caller), n in calls.most_common(int(os.environ.get('QL_ARM_CALLS', '15'))):
        if n <= 0:
            break
        each = cost.get(callee, 0) / per_callee[callee] if per_callee[callee] > 0 else 0
        mean = f'{each:6.0f} per call, ~{n * each / seconds / 1e6:6.1f} M' if each else ' ' * 25
        print(f'  {n / seconds:10.0f} calls  {mean}  {callee} from {caller[:110]}')


def pick(threads, stages):
    return per_second.get(f'threads:{threads}/stages:{stages}', float('nan'))


def busiest(stages):
    """The default count's busiest thread against the one-thread total."""
    rows = per_thread.get(f'threads:0/stages:{stages}')
    return 100.0 * rows[0][1] / pick(1, stages) if rows else float('nan')


for run, rows in per_thread.items():
    stages = run.rsplit(':', 1)[1]
    one = pick(1, stages)
    print(f'per thread ({run}, {labels.get(stages, run)}; guest instructions per second of audio '
          f'and the share of the one-thread total, {one:.0f} M):')
    for name, n in rows:
        if n >= 1.0:
            print(f'  {n:8.1f} M {100.0 * n / one:5.1f} %  {name}')


print(f"whole chain on 32-bit ARM (qemu-arm, guest instructions counted): "
      f"{pick(1, 0):.0f} M instructions per second of audio on one processing thread, "
      f"{pick(0, 0):.0f} M with the default count; main stages on: {pick(1, 1):.0f} M, "
      f"{pick(0, 1):.0f} M; factory preset: {pick(1, 2):.0f} M, {pick(0, 2):.0f} M "
      f"({100.0 * (pick(0, 2) / pick(1, 2) - 1.0):+.1f} % with the default count; its busiest "
      f"thread {busiest(2):.0f} % of the one-thread total)")
