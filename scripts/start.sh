#!/usr/bin/env bash
# Installs what is missing, builds the program and what it needs (none of the
# tests), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run build
# Configured once: the build reruns the configure step itself when a
# CMakeLists.txt changes. A folder the test command configured keeps its
# settings; only the program's targets are built from it.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_BUILD_TESTS=OFF
fi
targets=(torvel-ipc)
if grep -q '^TORVEL_BUILD_DESKTOP:BOOL=ON$' build/CMakeCache.txt; then
  targets+=(torvel)
fi
cmake --build build -j"$(nproc)" --target "${targets[@]}"
if [ -x build/bin/torvel ]; then
  exec build/bin/torvel "$@"
fi
# Without the desktop program, the back end runs headless on stdin/stdout.
exec build/bin/torvel-ipc "$@"
