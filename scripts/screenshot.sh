#!/usr/bin/env bash
# Takes docs/panel.png from the real program, talking to the simulated sensor, and the
# other pictures of docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
QT_QPA_PLATFORM=offscreen build/varno --simulate --screenshot docs/panel.png
# The panel at work: NORM strip chart, jump buffer, adjustment markers.
QT_QPA_PLATFORM=offscreen build/bench/varno-bench pictures docs
# The Teach dialog (F6) after a measurement of the simulated sensor (the test that runs it
# on the real event loop saves it).
VARNO_TEACH_PICTURE="$PWD/docs/teach.png" QT_QPA_PLATFORM=offscreen \
  build/tests/test_varno --gtest_filter='TeachProgram.*' >/dev/null
