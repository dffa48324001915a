#!/usr/bin/env bash
# Launch to first paint of the real front end: the desktop program
# (torvel-e2e, signed in through its loopback stand-ins for the identity
# service and the release server) against Chromium --app showing the same
# built pages, both spawned directly on one private display, in turns
# (at least 5 pairs), with each side's stages, the ratio of the medians,
# the memory after the load and the machine's load average. Not part of ctest.
# Usage: bash bench/frontend_bench.sh [build-dir] [pairs]   (default: build 5)
source "$(dirname "$0")/prologue.sh" "$@"
[ -d frontend/dist ] || { echo "build first: frontend/dist is missing" >&2; exit 1; }
source bench/desktop_env.sh
export FRONTEND_BENCH_RUNS="${2:-5}"
export FRONTEND_BENCH_DIST="$(realpath frontend/dist)"
FRONTEND_BENCH_CHROMIUM="$(bench_chromium)"
[ -n "$FRONTEND_BENCH_CHROMIUM" ] || { echo "the bench needs /usr/bin/chromium" >&2; exit 1; }
export FRONTEND_BENCH_CHROMIUM

exec tests/desktop/run_with_keyring.sh node bench/frontend_bench.mjs
