#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh, unlocked
# gnome-keyring (throw-away password), so Secret Service tests touch no real keyring.
set -euo pipefail
if [ "${TORVEL_IN_KEYRING_SESSION:-}" != 1 ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/data" "$root/runtime" && chmod 700 "$root/runtime"
  HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" TORVEL_IN_KEYRING_SESSION=1 \
    dbus-run-session -- "$0" "$@"
  exit $?
fi
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  # Creates and unlocks the "login" collection, which becomes the default;
  # an empty password would leave it uncreated.
  printf 'torvel-test' | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1 || true
fi
exec "$@"
