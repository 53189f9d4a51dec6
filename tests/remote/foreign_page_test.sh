#!/bin/bash
# A foreign web page in chromium against the running program reached by a
# --web-host name (see browser/foreign_page_test.mjs).
# Usage: foreign_page_test.sh QUILLON WORKDIR
set -u
program=$1
workdir=$2
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || { echo "chromium is not installed (scripts/install-deps.sh): skipped"; exit 77; }
command -v npm >/dev/null || { echo "npm is not installed: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../web_port.sh"
mkdir -p "$workdir"
cp "$here/browser/package.json" "$here/browser/package-lock.json" "$here/browser/foreign_page_test.mjs" "$workdir/"
if [ ! -d "$workdir/node_modules/playwright-core" ]; then
  (cd "$workdir" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null 2>&1) ||
    { echo "npm ci failed (no registry?): skipped"; exit 77; }
fi
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$home"' EXIT
startProgram() {
  HOME=$home "$program" --no-gui -p "$1" --web-host processor.test >"$home/log" 2>&1 &
  pid=$!
}
stopProgram() { kill "$pid"; wait "$pid"; }
start_on_free_port "$home/log" startProgram stopProgram
timeout 120 node "$workdir/foreign_page_test.mjs" "$port" "$chromium"
