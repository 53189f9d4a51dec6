# Sourced by the test scripts. skip REASON: a test that needs a tool this
# machine lacks ends as skipped (exit code 77) where it may, on a
# developer's machine; CI installs every tool and sets QL_NO_SKIPS, and
# there the same end fails, so that a broken install does not pass as a
# green run with the test never run.
skip() {
  if [ -n "${QL_NO_SKIPS:-}" ]; then
    echo "$1: the test cannot run, and QL_NO_SKIPS is set (every test must run here)"
    exit 1
  fi
  echo "$1: skipped"
  exit 77
}
