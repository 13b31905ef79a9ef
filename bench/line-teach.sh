#!/usr/bin/env bash
# The time varno-line teach takes (every gateway measures at once, then the proposals are
# written with verify as one changeover) on a line of N gateways on simulated sensors
# (4800-baud pacing), against a local mosquitto: the whole program from start to exit, for
# each N given, as the median of REPEAT runs, with the ratio to the first N. Each size runs
# alone (the size before it is stopped first). Every run must end with 0.
#
# Usage: bench/line-teach.sh [--build DIR] [--repeat R] [--seconds S] N...
#        (default: 1 16, 3 runs, --seconds 3, the least a teach measures)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
repeat=3
seconds=3
sizes=()
while (($#)); do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) sizes+=("$1"); shift ;;
    esac
done
((${#sizes[@]})) || sizes=(1 16)
. bench/local-broker.sh
bench_start line-teach
first=
for n in "${sizes[@]}"; do
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    start_broker
    for i in $(seq "$n"); do
        "$build/varno-sensor-sim" --link "$dir/n$n-s$i" --seed "$i" >/dev/null &
        pids+=($!)
    done
    sleep 1
    for i in $(seq "$n"); do
        "$build/varno-gateway" --port "$dir/n$n-s$i" --broker "mqtt://127.0.0.1:$port" \
            --prefix "bench$n" --sensor "s$i" --allow-write ram >"$dir/gw$n-$i.log" 2>&1 &
        pids+=($!)
    done
    sleep 4
    line=("$build/varno-line" --broker "mqtt://127.0.0.1:$port" --prefix "bench$n")
    times=()
    for k in $(seq "$repeat"); do
        t0=$(date +%s.%N)
        rc=0
        "${line[@]}" teach --to ram --seconds "$seconds" >"$dir/teach$n-$k.txt" 2>&1 || rc=$?
        t1=$(date +%s.%N)
        if ((rc != 0)); then
            cat "$dir/teach$n-$k.txt" >&2
            echo "bench/line-teach.sh: varno-line teach on $n sensors ended with $rc" >&2
            exit 1
        fi
        times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    [ -n "$first" ] || first=$median
    echo "teach_sensors $n"
    echo "teach_seconds $seconds"
    echo "teach_runs_s ${times[*]}"
    echo "teach_median_s $median"
    echo "teach_beyond_measuring_s $(awk -v a="$median" -v s="$seconds" 'BEGIN { printf "%.3f", a - s }')"
    echo "teach_ratio_to_first $(awk -v a="$median" -v b="$first" 'BEGIN { printf "%.2f", a / b }')"
done
