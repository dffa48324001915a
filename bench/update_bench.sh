#!/usr/bin/env bash
# The updater against curl, not part of ctest: on a loopback HTTPS server
# (an authority made for the run), the check, then the download of a release
# of SIZE MiB (torvel-e2e-next padded with zero bytes) and curl fetching the
# same address; the program's verification and install are reported apart.
# Usage: bash bench/update_bench.sh [build-dir] [size-MiB] [runs]   (default: build 50 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
size="${2:-50}"
runs="${3:-5}"
[ -x "$build/bin/torvel-e2e-next" ] || { echo "build first: $build/bin/torvel-e2e-next is missing" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing (scripts/install-deps.sh)" >&2; exit 1; }
cmake --build "$build" --target torvel-update-bench >/dev/null
exec "$build/bin/torvel-update-bench" "$build/bin/torvel-e2e-next" "$size" "$runs"
