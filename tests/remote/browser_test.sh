#!/bin/bash
# The web client in a real browser: Debian's chromium driven by
# playwright-core (pinned in tests/remote/browser, installed with npm ci).
# First the three inverted switches (inverted_switches.mjs), whose stored
# values are read back from the settings file saved at the stop.
# Usage: browser_test.sh QUILLON WORKDIR REGISTERED_PAGES
set -u
program=$1
workdir=$2
registered=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../web_port.sh"
. "$here/browser_env.sh"
prepare_browser "$workdir" browser_test.mjs
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
startProgram() {
  HOME=$home "$program" --no-gui -p "$1" >"$home/log" 2>&1 &
  pid=$!
}
stopProgram() { kill "$pid"; wait "$pid"; }
start_on_free_port "$home/log" startProgram stopProgram
# "Don't warn me again" for the warnings the program raises from what it
# measures, as an engineer who knows them sets it: without an input the
# processing runs ahead of the clock and the no input warning would stand
# over the page (and take the clicks) within half a minute. The choices
# (no input, low input, AGC, noise gate, BS412, CPU load, the two output
# buffers) take the stored key of "Don't warn me again", "1".
quiet=""
for id in 6726 5079 5078 5077 5080 5305 7841 7842; do
  quiet="$quiet${quiet:+,}\"$id\":{\"new_value\":\"1\"}"
done
curl -s -g -o /dev/null -H "X-Requested-With: browser-test" "http://127.0.0.1:$port/json-1/{$quiet}" ||
  { echo "ticking the measured warnings' choices failed"; exit 1; }
# A minute of 1 kHz at a peak of 0.3 in both channels for the FFmpeg input.
tone=""
if command -v ffmpeg >/dev/null; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*1000*t)|0.3*sin(2*PI*1000*t):s=48000:d=60" -c:a pcm_s16le \
    "$home/tone.wav" && tone="$home/tone.wav"
fi
# The three switches whose titles say the opposite of what they store,
# first: the lines they leave in the settings file are read after the stop.
cp "$here/browser/inverted_switches.mjs" "$workdir/"
rm -f "$workdir/inverted_stored.txt"
node "$workdir/inverted_switches.mjs" "http://127.0.0.1:$port" "$chromium" "$workdir/inverted_stored.txt"
inverted=$?
# The default model's pages as the registration gives them.
"$registered" >"$workdir/registered_pages.json" || { echo "listing the registered pages failed"; exit 1; }
node "$workdir/browser_test.mjs" "http://127.0.0.1:$port" "$chromium" "$workdir/screenshot.png" "$tone" \
  "$workdir/registered_pages.json"
result=$?
# The program is stopped as a service stop does, and its own exit status
# counts too: a crash at the stop, or a checker's report in an instrumented
# build (which exits non-zero), fails the test even when the page passed.
kill -TERM "$pid"
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not stop within 60 s of SIGTERM"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  exit 1
fi
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
  echo "the program exited with status $status; the end of its output:"
  tail -n 40 "$home/log"
  exit 1
fi
# The settings file the stop saved holds each inverted switch's stored
# value as the browser's click left it.
while read -r line; do
  [ -n "$line" ] || continue
  if grep -qxF "$line" "$home/.quillon.rc"; then
    echo "ok   the saved settings hold $line"
  else
    echo "FAIL the saved settings hold $line: $(grep -F "${line%%=*}=" "$home/.quillon.rc" | head -n 3 | tr '\n' ' ')"
    inverted=1
  fi
done < <(cat "$workdir/inverted_stored.txt" 2>/dev/null)
[ "$inverted" -eq 0 ] || exit 1
exit $result
