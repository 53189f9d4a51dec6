#!/bin/bash
# The window as an operator meets it: quillon under a private Xvfb at
# 1424x872 with a fresh settings file and a 1 kHz tone (3 Hz tremolo)
# through its FFmpeg input; operator_probe.py drives it with XTest and
# judges from screenshots (left in the test's folder on a failure).
# Usage: operator_window_test.sh QUILLON
set -u
program=$1
. "$(dirname "$0")/../skip.sh"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v ffmpeg >/dev/null || skip "ffmpeg is not installed"
work=$(mktemp -d)
mkdir -p "$work/home" "$work/run" "$work/shots"
xvfb=
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=20" \
  -af "volume=-6dB,tremolo=f=3:d=0.9" -ac 2 "$work/tone.wav" || exit 1
cat >"$work/home/.quillon.rc" <<EOT
[Global soundcard settings]
FFmpeg executable path=ffmpeg
[Soundcard - Input]
Device ID=Stream or file (via FFmpeg)
Stream URI=$work/tone.wav
EOT
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1424x872x24 >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
(cd "$work/run" && HOME=$work/home DISPLAY=$display exec "$program") >"$work/log" 2>&1 &
pid=$!
# The window mapped, then its first frame: the top bar lit (up to 60 s). A
# fixed 5 s was too short for the sanitized program on two busy cores: the
# probe then judged a black screen (no side bar found) and scrolled with the
# side bar's mini meters in its comparisons; the second start below, with
# the settings the first saved, sat black past its probe's 20 s there too.
# The probes themselves wait for what they watch (the tone moving the
# meters, a display text's value).
first_frame() {
  # (xwininfo bounded: once it sat for minutes waiting on a reply.)
  for _ in $(seq 1 300); do
    DISPLAY=$display timeout 2 xwininfo -root -tree 2>/dev/null | grep -q '"Quillon"' && break
    sleep 0.1
  done
  DISPLAY=$display python3 - "$(dirname "$0")" <<'EOP'
import sys, time
sys.path.insert(0, sys.argv[1])
from screen_probe import Screen
screen, end = Screen(), time.monotonic() + 60.0
while time.monotonic() < end:
    bar = screen.capture(16, 1)
    if bar is not None and max(bar.row(0)) >= 110:
        break
    time.sleep(0.1)
EOP
}
first_frame
DISPLAY=$display timeout 420 python3 "$(dirname "$0")/operator_probe.py" "$work/shots"
code=$?
kill -TERM "$pid"
wait "$pid"
pid=

# Display texts: a page of the product name, the software version and the
# running time (captions that name a value, not formats of it).
printf '%s\n' '{"pages": [{"page": [23044, -1], "url": "/", "navigationOptions": [{"isHomepage": true}],' \
  '  "pageContents": [{"section": [-1, -1], "sectionContents": [' \
  '    {"menu": [23044, -1], "menuWidgets": [{"widget": [25045, -1]}, {"widget": [21078, -1]},' \
  '      {"widget": [22262, -1]}]}]}]}]}' \
  >"$work/run/SA.json"
(cd "$work/run" && HOME=$work/home DISPLAY=$display exec "$program") >"$work/log2" 2>&1 &
pid=$!
first_frame
DISPLAY=$display timeout 120 python3 "$(dirname "$0")/display_text_probe.py" 3 "$work/shots" ticking ||
  code=1
kill -TERM "$pid"
wait "$pid"
pid=
if ((code != 0)); then
  echo "--- screenshots in $work/shots"
  tail -n 20 "$work/log"
  exit 1
fi
rm -rf "$work"
