#!/usr/bin/env bash
# The Cut Moments page with three editors in the real desktop program
# (torvel-e2e, signed in through its loopback stubs): the time from adding
# three videos to every preview playing, first with the previews made and
# then cached; the resident memory of the program with its web processes
# while the three play; and a cached `prepare_preview` through the page's
# bridge against the same call through `torvel-ipc`. Not part of ctest.
# Usage: bash bench/editors_bench.sh [build-dir] [runs]   (default: build 3)
source "$(dirname "$0")/prologue.sh" "$@"
source bench/desktop_env.sh
export TORVEL_IPC_BIN="$build/bin/torvel-ipc"
export EDITORS_BENCH_RUNS="${2:-3}"
exec tests/desktop/run_with_keyring.sh node bench/editors_bench.mjs
