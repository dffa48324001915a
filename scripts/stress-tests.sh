#!/usr/bin/env bash
# Runs the timing-sensitive tests over and over on a few cores kept busy by
# stress-ng, so that a race a quiet machine hides shows up:
#   scripts/stress-tests.sh [BUILD_DIR] [CORES] [REPEAT] [REGEX]
# BUILD_DIR: a built tree (default build/); CORES: the cores, as taskset
# takes them (default 0-3); REPEAT: runs of each test, ending at its first
# failure (default 20); REGEX: the tests (default: single instance, the
# desktop tests, updater, preview gates and passes, cancels, child processes).
# stress-ng runs three CPU workers per core beside the tests on those cores.
# Ends with ctest's summary; fails when any run of a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
cores="${2:-0-3}"
repeat="${3:-20}"
regex="${4:-SingleInstance|desktop_e2e|Update|Install|TrialRun|ProcessControl|PreviewGate|PreviewPass|Cancel|PassRunner|ChildProcess|CrashSafety}"

[ -d "$build" ] || { echo "build first: $build is missing" >&2; exit 1; }
command -v stress-ng >/dev/null || bash scripts/install-deps.sh test

count="$(taskset -c "$cores" nproc)"
jobs=$((count < 4 ? count : 4))
taskset -c "$cores" stress-ng --cpu $((3 * count)) --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT

echo "$(date -u +%T) $count cores ($cores) at 3x load: tests matching '$regex', each up to $repeat times"
status=0
# The desktop tests' Node packages once, not once a repeat.
if (cd "$build" && ctest -N -R "$regex" | grep -q ' desktop_e2e_'); then
  (cd "$build" && ctest -R '^desktop_e2e_npm_ci$' --output-on-failure) || status=$?
fi
(cd "$build" && taskset -c "$cores" ctest -j"$jobs" -R "$regex" -E '^desktop_e2e_npm_ci$' --fixture-exclude-setup desktop_node \
  --repeat until-fail:"$repeat" --output-on-failure) || status=$?
echo "$(date -u +%T) done"
exit "$status"
