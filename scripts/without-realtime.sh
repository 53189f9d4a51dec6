#!/usr/bin/env bash
# without-realtime.sh COMMAND...: COMMAND without the right to real-time
# scheduling (no real-time limit; as root, without CAP_SYS_NICE too). The
# program and the sound tests' plug-in host raise their threads to SCHED_FIFO
# where they may, and a real-time thread is not held back by nice: beside the
# real-time group the sound cases took the cores from its tests (a scope test
# of 2.4 s took 16.9). Without the right they keep ordinary threads, as on a
# machine that grants none (the host and the program are made for both).
set -euo pipefail
if setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice true 2>/dev/null; then
  exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice -- prlimit --rtprio=0 -- "$@"
fi
exec prlimit --rtprio=0 -- "$@"
