#!/usr/bin/env bash
# Installs the Debian packages a set needs, when any is missing, then the line page's npm
# packages (web/node_modules) when they are missing or older than web/package-lock.json.
#
# Usage: scripts/deps.sh [run|test]
#   run   what building and running the programs and the line page needs (scripts/run.sh)
#   test  all of run, and what only the tests need: GoogleTest, Chromium for the line
#         page's browser test, Xvfb for drawing on a real X server, RabbitMQ for the tests'
#         two-node clusters (the default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
set_name=${1:-test}
run_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-tools-dev
          qt6-charts-dev libmosquitto-dev mosquitto mosquitto-clients)
test_pkgs=(libgtest-dev libgmock-dev xvfb xauth chromium rabbitmq-server)
case "$set_name" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "deps: no such set: $set_name (run or test)" >&2; exit 2 ;;
esac
# Node.js from Debian only where there is none (a newer one may be installed already): the
# line page is bundled with npm packages in both sets.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing (${#missing[@]} for the $set_name set, with what they depend on): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
  # The tests run their RabbitMQ clusters from the package's scripts, each in a folder of
  # its own with its own epmd (tests/rabbit_cluster.h). The system service the package may
  # have started on installing (with systemd, or where no policy-rc.d forbids it), and the
  # epmd it brings, would only hold ports (4369, 5672, 25672) and memory: stopped, and kept
  # from starting at boot.
  if [[ " ${missing[*]} " == *" rabbitmq-server "* ]]; then
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now rabbitmq-server.service epmd.service epmd.socket \
        >/dev/null 2>&1 || true
    elif [ -x /etc/init.d/rabbitmq-server ]; then
      if pgrep -u rabbitmq -x beam.smp >/dev/null; then
        $SUDO /etc/init.d/rabbitmq-server stop >/dev/null 2>&1 || true
      fi
      $SUDO update-rc.d rabbitmq-server disable >/dev/null 2>&1 || true
      # Its epmd on the default port, once no node is registered with it.
      if epmd -names 2>/dev/null | grep -q '^epmd: up and running' &&
        ! epmd -names 2>/dev/null | grep -q '^name '; then
        $SUDO epmd -kill >/dev/null 2>&1 || true
      fi
    fi
    echo "deps: the rabbitmq-server service is stopped and disabled (the tests start their own)"
  fi
fi
# The line page's packages, exactly as the lock file pins them; the lock's checksum kept
# beside them says when they are stale.
lock="$root/web/package-lock.json"
stamp="$root/web/node_modules/.varno-lock.sha256"
want=$(sha256sum "$lock" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "Installing the line page's packages (npm ci in web/)"
  (cd "$root/web" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
fi
