#!/usr/bin/env bash
# Start-up of the real front end: the desktop program (torvel-e2e, with
# loopback stand-ins for the identity service and the release server) from
# its launch to the first paint of the splash and to the signed-in frame,
# and its memory with its web processes; then the same pages in a headless
# Chromium (Debian's, installed here when it can be). Not part of ctest.
# Usage: bash bench/frontend_bench.sh [build-dir] [runs]   (default: build 5)
source "$(dirname "$0")/prologue.sh" "$@"
[ -d frontend/dist ] || { echo "build first: frontend/dist is missing" >&2; exit 1; }
source bench/desktop_env.sh
export FRONTEND_BENCH_RUNS="${2:-5}"
export FRONTEND_BENCH_DIST="$(realpath frontend/dist)"

if ! command -v chromium >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get install -y --no-install-recommends chromium >/dev/null 2>&1 || echo "chromium could not be installed" >&2
fi
FRONTEND_BENCH_CHROMIUM="$(command -v chromium || true)"
export FRONTEND_BENCH_CHROMIUM

exec tests/desktop/run_with_keyring.sh node bench/frontend_bench.mjs
