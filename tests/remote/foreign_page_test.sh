#!/bin/bash
# A foreign web page in chromium against the running program reached by a
# --web-host name (see browser/foreign_page_test.mjs).
# Usage: foreign_page_test.sh QUILLON WORKDIR
set -u
program=$1
workdir=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../web_port.sh"
. "$here/browser_env.sh"
prepare_browser "$workdir" foreign_page_test.mjs
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
startProgram() {
  HOME=$home "$program" --no-gui -p "$1" --web-host processor.test >"$home/log" 2>&1 &
  pid=$!
}
stopProgram() { kill "$pid"; wait "$pid"; }
start_on_free_port "$home/log" startProgram stopProgram
timeout 400 node "$workdir/foreign_page_test.mjs" "$port" "$chromium"
