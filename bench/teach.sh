#!/usr/bin/env bash
# The teach-in over a grid of optics (target depth 35..85 %, background 0..70 %, noise 1..4
# counts) and 20 seeds, judged by the simulated sensor's own counts on its virtual clock:
# where the default setting miscounts, where some setting can count every target, and
# where the taught setting counts every target once for 60 s.
#
# Usage: bench/teach.sh [--build DIR] [--seeds N] [--seconds S]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
args=()
while (($#)); do
    case "$1" in
    --build) build=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
"$build/bench/varno-teach-grid" "${args[@]}"
