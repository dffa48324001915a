#!/usr/bin/env bash
# Many distinct previews at once against the same previews one batch of the
# pass limit at a time: peak ffmpeg processes, the program's peak threads and
# memory, time to the last preview (bench/preview_load_bench.mjs).
# Usage: bash bench/preview_load_bench.sh [build-dir] [count] [seconds] [size]
source "$(dirname "$0")/prologue.sh" "$@"
bench_needs bin/torvel-ipc bin/ffmpeg node
exec node bench/preview_load_bench.mjs "$build" "${2:-50}" "${3:-10}" "${4:-1280x720}"
