#!/usr/bin/env bash
# Runs every suite against the built tree; exits non-zero when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."

failed=()
run_suite() {
  local name=$1; shift
  echo "=== $name"
  "$@" || failed+=("$name")
}

run_suite native ctest --test-dir build/host --output-on-failure -j "$(nproc)"
# Shown in full: our solar-term moments against the reference rows, second by second.
run_suite "solar-term differences" ctest --test-dir build/host -V --no-tests=error -R '^TermTable.StaysNearTheTellingRows$'
run_suite "built tree" node --test tests/build/
# The page scripts must give the same results whatever the device's time zone.
for zone in Asia/Shanghai America/Los_Angeles; do
  run_suite "page ($zone)" env TZ="$zone" node --test tests/page/
done
run_suite browser node --test --test-concurrency=2 tests/browser/
run_suite wine node --test tests/wine/

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
