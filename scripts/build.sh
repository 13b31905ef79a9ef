#!/usr/bin/env bash
# Configures and builds into build/ (two jobs: one build at a time on a small machine),
# then the line page into build/web/.
#
# Usage: scripts/build.sh [run|test] [CMAKE OPTIONS]...
#   test  everything: the programs, the tests, the benchmarks (the default)
#   run   the programs (varno, varno-cli, varno-gateway, varno-line, varno-sensor-sim) and
#         the line page only, with the Debian packages they need (scripts/deps.sh run). A
#         build folder not configured yet is configured without the tests, so GoogleTest
#         is not needed; one configured with them keeps them.
set -euo pipefail
cd "$(dirname "$0")/.."
what=test
case "${1:-}" in run | test) what=$1; shift ;; esac
scripts/deps.sh "$what"
if [ "$what" = run ]; then
  [ -f build/CMakeCache.txt ] || set -- -DVARNO_BUILD_TESTS=OFF "$@"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  targets=(varno varno-cli varno-sensor-sim)
  # varno-gateway and varno-line exist where libmosquitto was found.
  if grep -q '^build varno-gateway:' build/build.ninja 2>/dev/null; then
    targets+=(varno-gateway varno-line)
  fi
  cmake --build build -j 2 --target "${targets[@]}"
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNO_BUILD_TESTS=ON \
    "$@" >/dev/null
  cmake --build build -j 2
fi
scripts/web-build.sh build/web >/dev/null
