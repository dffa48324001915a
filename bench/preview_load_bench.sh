#!/usr/bin/env bash
# Many distinct previews at once against the same previews one batch of the
# pass limit at a time: peak ffmpeg processes, the program's peak threads and
# memory, time to the last preview (bench/preview_load_bench.mjs).
# Usage: bash bench/preview_load_bench.sh [build-dir] [count] [seconds] [size]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
[ -x "$build/bin/torvel-ipc" ] || { echo "build first: $build/bin/torvel-ipc is missing" >&2; exit 1; }
exec node bench/preview_load_bench.mjs "$build" "${2:-50}" "${3:-10}" "${4:-1280x720}"
