#!/usr/bin/env bash
# Installs what is missing and builds everything, the tests included, into
# build/ with warnings as errors: the test command's build.
#   build.sh [run] [build] [test]: the package groups to install first
#   (scripts/install-deps.sh; no argument: all three).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh "$@"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_BUILD_TESTS=ON -DTORVEL_WERROR=ON
cmake --build build -j"$(nproc)"
