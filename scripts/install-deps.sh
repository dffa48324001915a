#!/usr/bin/env bash
# Installs the Debian packages Torvel needs, by use:
#   install-deps.sh [run] [build] [test]     (no argument: all three)
# run: what the program needs beside its own libraries; build: what it is
# built with; test: what the tests and benchmarks use.
# Safe to run again: packages already present are skipped.
set -euo pipefail

run_packages=(
  ffmpeg
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  glib-networking
)
build_packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libsimdjson-dev libbrotli-dev libavformat-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libsodium-dev
)
test_packages=(
  tzdata locales iproute2
  xvfb xauth webkit2gtk-driver x11-utils xdotool
  gnome-keyring dbus
  openssl minisign curl hyperfine stress-ng
  desktop-file-utils
  clang-format
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(run build test)
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    run) packages+=("${run_packages[@]}") ;;
    build) packages+=("${build_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    *) echo "install-deps.sh: unknown group '$group' (run, build, test)" >&2; exit 2 ;;
  esac
done

# Without any npm client, Debian's fetches the pinned Node that
# install-node.sh sets up when the machine's Node is older than 20.19.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node 20.19 or later: the front end's build and the desktop tests need it,
# Debian 12 has 18.
bash "$(dirname "$0")/install-node.sh"
