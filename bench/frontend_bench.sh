#!/usr/bin/env bash
# Start-up of the real front end: the desktop program (torvel-e2e, with
# loopback stand-ins for the identity service and the release server) from
# its launch to the first paint of the splash and to the signed-in frame,
# and its memory with its web processes; then the same pages in a headless
# Chromium (Debian's, installed here when it can be). Not part of ctest.
# Usage: bash bench/frontend_bench.sh [build-dir] [runs]   (default: build 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
[ -x "$build/bin/torvel-e2e" ] || { echo "build first: $build/bin/torvel-e2e is missing" >&2; exit 1; }
[ -d frontend/dist ] || { echo "build first: frontend/dist is missing" >&2; exit 1; }
[ -d tests/desktop/node_modules ] || (cd tests/desktop && npm ci --no-audit --no-fund)

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
auth_port="$(setting TORVEL_TEST_AUTH_PORT)"
export TORVEL_BIN="$build/bin/torvel-e2e"
export TORVEL_TEST_AUTH_PORT="$auth_port"
export TORVEL_TEST_UPDATE_PORT="$(setting TORVEL_TEST_UPDATE_PORT)"
export TORVEL_TEST_AUTH_API_BASE_URL="http://127.0.0.1:$auth_port"
export TORVEL_TEST_AUTH_CLIENT_ID="$(setting TORVEL_TEST_AUTH_CLIENT_ID)"
export TORVEL_TEST_WEBSITE_BASE_URL="http://127.0.0.1:$(setting TORVEL_TEST_WEBSITE_PORT)"
export TORVEL_TEST_UPDATE_CA_FILE="$build/test-stubs/update-ca.pem"
export FRONTEND_BENCH_RUNS="${2:-5}"
export FRONTEND_BENCH_DIST="$(realpath frontend/dist)"

if ! command -v chromium >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  apt-get install -y --no-install-recommends chromium >/dev/null 2>&1 || echo "chromium could not be installed" >&2
fi
FRONTEND_BENCH_CHROMIUM="$(command -v chromium || true)"
export FRONTEND_BENCH_CHROMIUM

exec tests/desktop/run_with_keyring.sh node bench/frontend_bench.mjs
