# Sourced by the benchmarks of the desktop program: checks the build and
# exports what the desktop test harness and its loopback stubs read.
# Expects bench/prologue.sh to have run.
bench_needs bin/torvel-e2e node npm
[ -d tests/desktop/node_modules ] || (cd tests/desktop && npm ci --no-audit --no-fund)

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
auth_port="$(setting TORVEL_TEST_AUTH_PORT)"
export TORVEL_BIN="$build/bin/torvel-e2e"
export TORVEL_TEST_AUTH_PORT="$auth_port"
export TORVEL_TEST_UPDATE_PORT="$(setting TORVEL_TEST_UPDATE_PORT)"
export TORVEL_TEST_AUTH_API_BASE_URL="http://127.0.0.1:$auth_port"
export TORVEL_TEST_AUTH_CLIENT_ID="$(setting TORVEL_TEST_AUTH_CLIENT_ID)"
export TORVEL_TEST_WEBSITE_BASE_URL="http://127.0.0.1:$(setting TORVEL_TEST_WEBSITE_PORT)"
export TORVEL_TEST_UPDATE_CA_FILE="$build/test-stubs/update-ca.pem"

# Debian's Chromium, the alternative the front end is measured against:
# installed when missing and we may; prints its path, or nothing.
bench_chromium() {
  if [ ! -x /usr/bin/chromium ] && [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium >/dev/null 2>&1 ||
      echo "chromium could not be installed" >&2
  fi
  if [ -x /usr/bin/chromium ]; then echo /usr/bin/chromium; fi
}
