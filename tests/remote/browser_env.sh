# Sourced by the browser tests: finds chromium (in $chromium) and installs
# playwright-core (pinned in tests/remote/browser) into WORKDIR with the
# test's script SCRIPT.mjs; skips the test (tests/skip.sh) without chromium
# or npm.
# Usage: prepare_browser WORKDIR SCRIPT.mjs
prepare_browser() {
  local workdir=$1 script=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  chromium=$(command -v chromium || command -v chromium-browser || true)
  . "$here/../skip.sh"
  [ -n "$chromium" ] || skip "chromium is not installed (scripts/install-deps.sh)"
  command -v npm >/dev/null || skip "npm is not installed"
  mkdir -p "$workdir"
  cp "$here/browser/package.json" "$here/browser/package-lock.json" "$here/browser/$script" "$workdir/"
  # The browser tests share WORKDIR and may start side by side: `npm ci`
  # first removes node_modules, so a test already running there lost its
  # library. One installs at a time, and only where none is installed.
  (
    flock 9
    [ -d "$workdir/node_modules/playwright-core" ] ||
      (cd "$workdir" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null 2>&1)
  ) 9>"$workdir/.npm-install.lock" || skip "npm ci failed (no registry?)"
}
