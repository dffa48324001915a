#!/usr/bin/env bash
# The updater against curl, not part of ctest: on a loopback HTTPS server
# (an authority made for the run), the check, then the download of a release
# of SIZE MiB (torvel-e2e-next padded with zero bytes) and curl fetching the
# same address; the program's verification and install are reported apart.
# Usage: bash bench/update_bench.sh [build-dir] [size-MiB] [runs]   (default: build 50 5)
source "$(dirname "$0")/prologue.sh" "$@"
size="${2:-50}"
runs="${3:-5}"
bench_needs bin/torvel-e2e-next curl cmake
cmake --build "$build" --target torvel-update-bench >/dev/null
exec "$build/bin/torvel-update-bench" "$build/bin/torvel-e2e-next" "$size" "$runs"
