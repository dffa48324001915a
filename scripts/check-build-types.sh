#!/usr/bin/env bash
# Builds the whole tree, the tests included, with the project's default
# options once per standard build type and once as a Debian package build
# makes it (Release with dpkg-buildflags' hardening flags, CPPFLAGS appended
# to CFLAGS and CXXFLAGS as debhelper does), each from an empty folder. A
# type fails when its build fails or the compiler warns at all:
#   check-build-types.sh [FOLDER] [TYPE...]
# FOLDER holds one build folder per type (default build-types/), each with
# its build.log; TYPE is Release, MinSizeRel, RelWithDebInfo, Debug or
# Hardened (default: all five). JOBS sets the parallel jobs (default: the
# core count). Uses ccache when the machine has it. Not run by CI: each type
# is a full build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-types}
shift || true
types=("$@")
[ ${#types[@]} -gt 0 ] || types=(Release MinSizeRel RelWithDebInfo Debug Hardened)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

results=()
status=0
for type in "${types[@]}"; do
  flags=()
  case "$type" in
    Release | MinSizeRel | RelWithDebInfo | Debug) build_type=$type ;;
    Hardened)
      build_type=Release
      buildflags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
      cppflags=$(buildflags CPPFLAGS)
      flags=("CFLAGS=$(buildflags CFLAGS) $cppflags" "CXXFLAGS=$(buildflags CXXFLAGS) $cppflags"
             "LDFLAGS=$(buildflags LDFLAGS)")
      ;;
    *) echo "check-build-types.sh: unknown type '$type'" >&2; exit 2 ;;
  esac
  dir=$root/$type
  rm -rf "$dir"
  start=$(date +%s)
  mkdir -p "$dir"
  # The compiler's warnings are kept in the log even on a ccache hit.
  if env "${flags[@]}" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" >"$dir/configure.log" 2>&1 &&
    cmake --build "$dir" -j"${JOBS:-$(nproc)}" 2>&1 | tee "$dir/build.log" && ! grep -q 'warning:' "$dir/build.log"; then
    results+=("$type: built without a warning in $(($(date +%s) - start)) s")
  else
    results+=("$type: FAILED after $(($(date +%s) - start)) s (warnings: $(grep -c 'warning:' "$dir/build.log" || true); see $dir)")
    status=1
  fi
done
printf '%s\n' "${results[@]}"
exit "$status"
