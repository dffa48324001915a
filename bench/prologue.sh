# Sourced by every benchmark first, with the benchmark's arguments:
#
#   source "$(dirname "$0")/prologue.sh" "$@"
#
# Moves to the top of the tree and sets $build (the first argument, else
# build/) and $bin. `bench_needs` then checks what the benchmark runs: a
# name with a slash is a file of the build folder, any other a program on
# PATH; the first one missing ends the benchmark with what to do.
set -euo pipefail
# A relative build folder names one below the caller's folder.
build="$(realpath "${1:-$(dirname "${BASH_SOURCE[0]}")/../build}")"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bin="$build/bin"
[ -d "$build" ] || { echo "build first: $build is missing" >&2; exit 1; }

bench_needs() {  # NAME...
  local need
  for need; do
    if [[ "$need" == */* ]]; then
      [ -x "$build/$need" ] || { echo "build first: $build/$need is missing" >&2; exit 1; }
    else
      command -v "$need" >/dev/null || { echo "$need is missing (scripts/install-deps.sh)" >&2; exit 1; }
    fi
  done
}
