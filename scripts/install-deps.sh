#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev
  nlohmann-json3-dev
  libbrotli-dev brotli
  ffmpeg libavformat-dev
  tzdata locales iproute2
  hyperfine
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libsodium-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth webkit2gtk-driver x11-utils xdotool
  gnome-keyring dbus dbus-x11
  glib-networking openssl minisign curl
  clang-format
)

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

# Node 20.19 or later: the front end's tools need it, Debian 12 has 18.
bash "$(dirname "$0")/install-node.sh"
