#!/usr/bin/env bash
# The Cut Moments page with three editors in the real desktop program
# (torvel-e2e, signed in through its loopback stubs). One round of memory
# (the program with its web processes, PSS): before the videos, while the
# three previews play and 10 s after leaving the page, beside headless
# Chromium playing the same preview files in three <video> of a page on
# 127.0.0.1. Then the time from adding three videos to every preview
# playing, made and cached, and a cached `prepare_preview` through the
# page's bridge against `torvel-ipc` (runs 0 leaves those out). Not part of ctest.
# Usage: bash bench/editors_bench.sh [build-dir] [runs]   (default: build 3)
source "$(dirname "$0")/prologue.sh" "$@"
source bench/desktop_env.sh
export TORVEL_IPC_BIN="$build/bin/torvel-ipc"
export EDITORS_BENCH_RUNS="${2:-3}"
EDITORS_BENCH_CHROMIUM="$(bench_chromium)"
export EDITORS_BENCH_CHROMIUM
exec tests/desktop/run_with_keyring.sh node bench/editors_bench.mjs
