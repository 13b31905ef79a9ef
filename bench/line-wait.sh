#!/usr/bin/env bash
# The CPU varno-line uses while it waits for an answer that never comes: `yield` to a
# sensor without a gateway (it waits 10 s for a reply), against a local mosquitto. Reports
# the wall time, the CPU time (user + system) and the share of one core.
#
# Usage: bench/line-wait.sh [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
[ "${1:-}" != --build ] || build=$2
. bench/local-broker.sh
bench_start line-wait
start_broker
sleep 0.5
/usr/bin/time -o "$dir/time" -f '%e %U %S' "$build/varno-line" --broker "mqtt://127.0.0.1:$port" \
    yield nobody 60 >/dev/null 2>&1 || true
read -r wall user sys < <(tail -1 "$dir/time")
echo "wait_wall_s $wall"
echo "wait_cpu_s $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
echo "wait_core_percent $(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.1f", 100 * (u + s) / w }')"
