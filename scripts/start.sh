#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh run build
if [ -x build/bin/torvel ]; then
  exec build/bin/torvel "$@"
fi
# Without the desktop program, the back end runs headless on stdin/stdout.
exec build/bin/torvel-ipc "$@"
