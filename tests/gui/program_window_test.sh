#!/bin/bash
# The program on a display: quillon under a private Xvfb opens its window
# titled "Quillon", keeps drawing for 10 s and ends with exit code 0 on
# SIGTERM. With DISPLAY naming no server it says "Running without GUI."
# and runs on, ending the same way. With its web server on a loopback port
# and a structure file of one page with one switch in its working folder,
# window and web server show the same switch: a value set through "/json"
# shows in the window, a click on it in the window shows in "/json"
# (window_probe.py).
# Usage: program_window_test.sh QUILLON
set -u
program=$1
. "$(dirname "$0")/../web_port.sh"
. "$(dirname "$0")/../skip.sh"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
work=$(mktemp -d)
mkdir -p "$work/home" "$work/run"
xvfb=
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {
  if [[ "$2" == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1: '$2'"; failures=$((failures + 1)); fi
}

# A private server on a display number it picks itself.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

start() {
  local display=$1
  shift
  (cd "$work/run" && HOME=$work/home DISPLAY=$display exec "$program" "$@") >"$work/log" 2>&1 &
  pid=$!
}
# Sends SIGTERM and leaves the exit code in $code.
stop() {
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  pid=
}

# Leaves the window's title in $title once the window is on the display.
waitForWindow() {
  title=
  for _ in $(seq 1 200); do
    title=$(DISPLAY=$display timeout 2 xwininfo -root -tree 2>/dev/null | grep -o '"Quillon"' | head -n1)
    [[ -n "$title" ]] && break
    sleep 0.1
  done
}

start "$display"
waitForWindow
check "window titled Quillon" "$title" '"Quillon"'
sleep 10
check "still running after 10 s" "$(kill -0 "$pid" 2>/dev/null && echo yes)" yes
stop
check "exit code on SIGTERM" "$code" 0
check "no crash report" "$(grep -c 'An exception occurred' "$work/log")" 0
check "no sanitizer report" "$(grep -c 'Sanitizer' "$work/log")" 0

# No server on the display named.
start ":59997"
for _ in $(seq 1 100); do grep -q "Running without GUI." "$work/log" && break; sleep 0.1; done
check "runs without GUI" "$(grep -c '^Running without GUI.$' "$work/log")" 1
sleep 1
check "still running without GUI" "$(kill -0 "$pid" 2>/dev/null && echo yes)" yes
stop
check "exit code without GUI" "$code" 0

# Window and web server at once. The switch shows tooltips: its change
# touches nothing else on the screen or in the processing.
switch=3963
printf '%s\n' '{"pages": [{"page": [23044, -1], "url": "/", "navigationOptions": [{"isHomepage": true}],' \
  '  "pageContents": [{"section": [-1, -1], "sectionContents": [' \
  "    {\"menu\": [23044, -1], \"menuWidgets\": [{\"widget\": [$switch, -1]}]}]}]}]}" >"$work/run/SA.json"
startWithWebServer() { start "$display" -p "$1"; }
start_on_free_port "$work/log" startWithWebServer stop
check "web server listening" "$(grep -c "Opened web server http socket on port $port" "$work/log")" 1
waitForWindow
check "window with the web server" "$title" '"Quillon"'
# The first frames of the pages.
sleep 3
DISPLAY=$display timeout 150 python3 "$(dirname "$0")/window_probe.py" "$port" "$switch" || failures=$((failures + 1))
stop
check "exit code with the web server" "$code" 0
check "no sanitizer report with the web server" "$(grep -c 'Sanitizer' "$work/log")" 0
rm -f "$work/run/SA.json"

if ((failures > 0)); then
  echo "--- log"; cat "$work/log"
  exit 1
fi
