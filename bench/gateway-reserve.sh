#!/usr/bin/env bash
# What the reserve watch costs a gateway: N gateways on N simulated sensors (4800-baud
# pacing, over pseudo-terminals) against a local mosquitto, once for each --reserve-every
# given (0: the watch off), in rounds that take the settings in turn so that the machine's
# drift falls on all of them alike. Each run: every gateway online, a warm-up (the watch's
# first jump buffer pair and full window), then a fixed window in which it reports, per
# gateway, CPU (the time its threads ran, from /proc, in % of one core), resident memory
# at the window's end (VmRSS; most of it is the program's and its libraries' code, shared
# by the gateways), its peak (VmHWM), the memory the gateway alone holds (private pages:
# its heap and what it wrote, from smaps_rollup), the live records per sensor and second,
# and the reserve messages seen (each gateway's last state). At the end the mean over the
# rounds for each setting, and each setting's cost against the watch off.
#
# Usage: bench/gateway-reserve.sh [--gateways N] [--warmup S] [--window S] [--rounds R]
#        [--build DIR] [EVERY...]
#        (defaults: 16 gateways, 30 s warm-up, 60 s window, 2 rounds, EVERY 0 60 10).
#        Prints "key value" lines per run, then a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
n=16
warmup=30
window=60
rounds=2
build=build
settings=()
while (($#)); do
    case "$1" in
    --gateways) n=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "bench/gateway-reserve.sh: unknown argument $1 (--help lists them)" >&2; exit 2 ;;
    *) settings+=("$1"); shift ;;
    esac
done
((${#settings[@]})) || settings=(0 60 10)
for v in "$n" "$warmup" "$window" "$rounds" "${settings[@]}"; do
    [[ "$v" =~ ^[0-9]+$ ]] || { echo "bench/gateway-reserve.sh: not a whole number: $v" >&2; exit 2; }
done
gw=$build/varno-gateway
sim=$build/varno-sensor-sim
for x in "$gw" "$sim"; do
    [ -x "$x" ] || { echo "bench/gateway-reserve.sh: $x is missing: build it first" >&2; exit 1; }
done
command -v mosquitto_sub >/dev/null || { echo "mosquitto_sub is missing (mosquitto-clients)" >&2; exit 1; }

. bench/local-broker.sh
bench_start gw-reserve

# The time a process's threads have run, in nanoseconds (the threads' schedstat summed).
runtime_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'
}
status_kib() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
private_kib() { awk '$1 ~ /^Private_(Clean|Dirty):$/ { s += $2 } END { print s }' "/proc/$1/smaps_rollup"; }
now_s() { date +%s.%N; }

# One run: N sensors and gateways with --reserve-every $1; "key value" lines on stdout.
run() {
    local every=$1 tag=$2 prefix=bench$2 i seen
    local -a run_pids=() gws=()
    start_broker
    run_pids+=("${pids[-1]}")
    for i in $(seq "$n"); do
        "$sim" --link "$dir/$tag-s$i" --seed "$i" >/dev/null 2>&1 &
        run_pids+=($!)
    done
    for i in $(seq "$n"); do
        for _ in $(seq 100); do [ -e "$dir/$tag-s$i" ] && break; sleep 0.05; done
    done
    for i in $(seq "$n"); do
        "$gw" --port "$dir/$tag-s$i" --sensor "s$i" --broker "mqtt://127.0.0.1:$port" \
            --prefix "$prefix" --reserve-every "$every" >"$dir/$tag-gw$i.log" 2>&1 &
        gws+=($!)
    done
    run_pids+=("${gws[@]}")
    pids+=("${run_pids[@]}")
    mosquitto_sub -h 127.0.0.1 -p "$port" -t "$prefix/+/live" -t "$prefix/+/reserve" \
        -F '%U %t %p' >"$dir/$tag-sub.txt" 2>/dev/null &
    run_pids+=($!)
    pids+=($!)
    # Every gateway online.
    for _ in $(seq 300); do
        seen=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t "$prefix/+/status" -W 1 2>/dev/null |
            grep -c '"state":"online"' || true)
        ((seen >= n)) && break
        sleep 0.2
    done
    ((seen >= n)) || { echo "bench/gateway-reserve.sh: only $seen of $n gateways online" >&2; exit 1; }
    sleep "$warmup"
    local t0 t1
    local -a ns0=()
    t0=$(now_s)
    for i in $(seq "$n"); do ns0[i]=$(runtime_ns "${gws[i - 1]}"); done
    sleep "$window"
    t1=$(now_s)
    local cpus=() rss=() hwm=() priv=() pid
    for i in $(seq "$n"); do
        pid=${gws[i - 1]}
        kill -0 "$pid" 2>/dev/null || { cat "$dir/$tag-gw$i.log" >&2; echo "gateway $i ended" >&2; exit 1; }
        cpus+=("$(awk -v a="${ns0[i]}" -v b="$(runtime_ns "$pid")" -v s="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" \
            'BEGIN { printf "%.4f", (b - a) / 1e9 / s * 100 }')")
        rss+=("$(status_kib "$pid" VmRSS)")
        hwm+=("$(status_kib "$pid" VmHWM)")
        priv+=("$(private_kib "$pid")")
    done
    for pid in "${run_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${run_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    meanmax() { printf '%s\n' "$@" | awk '{ s += $1; if (NR == 1 || $1 > m) m = $1 } END { printf "%.4f %.4f", s / NR, m }'; }
    read -r cpu_mean cpu_max <<<"$(meanmax "${cpus[@]}")"
    read -r rss_mean rss_max <<<"$(meanmax "${rss[@]}")"
    read -r hwm_mean _ <<<"$(meanmax "${hwm[@]}")"
    read -r priv_mean priv_max <<<"$(meanmax "${priv[@]}")"
    echo "run ${tag} reserve_every $every"
    echo "cpu_mean_pct $cpu_mean"
    echo "cpu_max_pct $cpu_max"
    echo "rss_mean_kib $rss_mean"
    echo "rss_max_kib $rss_max"
    echo "hwm_mean_kib $hwm_mean"
    echo "private_mean_kib $priv_mean"
    echo "private_max_kib $priv_max"
    awk -v t0="$t0" -v t1="$t1" -v n="$n" '
        { split($2, p, "/"); leaf = p[3] }
        leaf == "live" && $1 >= t0 && $1 < t1 { live++ }
        leaf == "reserve" { reserves++; st = $3; sub(/^\{"state":"/, "", st); sub(/".*/, "", st); last[p[2]] = st }
        END {
            printf "live_per_sensor_s %.3f\n", live / n / (t1 - t0)
            printf "reserve_messages %d\n", reserves
            for (s in last) states[last[s]]++
            out = ""
            for (w in states) out = out (out == "" ? "" : ",") w ":" states[w]
            printf "reserve_last_states %s\n", out == "" ? "-" : out
        }' "$dir/$tag-sub.txt"
}

for r in $(seq "$rounds"); do
    for every in "${settings[@]}"; do
        run "$every" "r$r-e$every" >"$dir/keys-r$r-e$every.txt"
        cat "$dir/keys-r$r-e$every.txt"
    done
done

# Means over the rounds; each setting against the watch off (0) if it was run.
v() { awk -v k="$2" '$1 == k { s += $2; c++ } END { printf "%.4f", c ? s / c : 0 }' "$dir"/keys-r*-e"$1".txt; }
echo
echo "| --reserve-every ($n gateways, ${window} s after ${warmup} s, mean of $rounds) | CPU per gateway, mean (highest) | VmRSS per gateway, mean (highest) | VmHWM mean | private memory, mean | live records a second | reserve messages | against off: CPU, VmRSS, private |"
echo "|---|---|---|---|---|---|---|---|"
for every in "${settings[@]}"; do
    c=$(v "$every" cpu_mean_pct) m=$(v "$every" rss_mean_kib) p=$(v "$every" private_mean_kib)
    against="-"
    if [ "$every" != 0 ] && printf '%s\n' "${settings[@]}" | grep -qx 0; then
        against=$(awk -v c="$c" -v c0="$(v 0 cpu_mean_pct)" -v m="$m" -v m0="$(v 0 rss_mean_kib)" \
            -v p="$p" -v p0="$(v 0 private_mean_kib)" \
            'BEGIN { printf "%+.3f %% of a core, %+.2f MB, %+.2f MB", c - c0, (m - m0) / 1024, (p - p0) / 1024 }')
    fi
    printf '| %s | %.3f %% (%.3f %%) | %.2f MB (%.2f MB) | %.2f MB | %.2f MB | %.2f | %s | %s |\n' \
        "$([ "$every" = 0 ] && echo "0 (off)" || echo "$every")" "$c" "$(v "$every" cpu_max_pct)" \
        "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" "$(awk -v k="$(v "$every" rss_max_kib)" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$(v "$every" hwm_mean_kib)" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$p" 'BEGIN { print k / 1024 }')" "$(v "$every" live_per_sensor_s)" \
        "$(awk -v k="$(v "$every" reserve_messages)" 'BEGIN { printf "%.0f", k }')" "$against"
done
