#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the unit and
# torvel-ipc tests once more under the sanitizers (scripts/sanitize.sh).
# Ends with ctest's summary of each; fails when either run does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh run build test
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
bash scripts/sanitize.sh "$@" || status=$?
exit "$status"
