#!/usr/bin/env bash
# Builds what running needs (the programs and the line page: scripts/build.sh run, not the
# tests) and starts the operator program. Without a port named (--port, or --simulate
# itself) it talks to the built-in simulated sensor; arguments go to the program (e.g.
# --port 1=/dev/ttyUSB0, or --screenshot FILE, which keeps the simulated sensor).
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY, e.g. over ssh) the program runs
# offscreen: nothing is shown, it talks to the sensor (and records, with --record) until
# Ctrl-C. --screenshot FILE saves a picture of the panel after 1.5 s and quits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh run
named=0
shot=0
for a in "$@"; do
  case "$a" in
  --port | --port=* | --simulate | --help | --version) named=1 ;;
  --screenshot | --screenshot=*) shot=1 ;;
  esac
done
if [ "$named" -eq 0 ]; then set -- --simulate "$@"; fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  if [ "$shot" -eq 0 ]; then
    echo "run: no display: the panel runs offscreen, where nobody sees it (Ctrl-C ends it)." >&2
    echo "run: for a picture of it: scripts/run.sh --screenshot panel.png" >&2
  fi
fi
exec build/varno "$@"
