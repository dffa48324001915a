#!/usr/bin/env bash
# Builds the unit tests and the torvel-ipc they drive with AddressSanitizer
# and UndefinedBehaviorSanitizer into build-sanitize/ (no desktop program)
# with warnings as errors and runs them; arguments go to ctest. The first
# finding fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 -g1: half the compile time of -O2 -g, still with file and line in
# every report.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_BUILD_DESKTOP=OFF -DTORVEL_SANITIZE=ON \
  -DTORVEL_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  "${launcher[@]}"
cmake --build build-sanitize -j"$(nproc)"
cd build-sanitize
ctest --output-on-failure -j"$(nproc)" "$@"
