#!/usr/bin/env bash
# The line on a two-node RabbitMQ cluster when a node dies: N simulated sensors, one
# varno-gateway each given node A then node B, and a subscriber (varno-gateway-sub, MQTT
# 3.1.1) on the other node. Each round kills the node the gateways use with SIGKILL (a
# crashed machine; the kernel closes its connections) and measures, per gateway, the time
# from the kill to its first live record made after the kill arriving through the other
# node, and counts the records lost (gaps in seq) across it. The dead node is started again
# before the next round, which kills the other one.
#
# Goal: every gateway delivering again within 2 x keepalive + 2 s, no record lost.
#
# Usage: bench/cluster-failover.sh [--gateways N] [--rounds R] [--keepalive S] [--build DIR]
#        (defaults: 16 gateways, 3 rounds, keepalive 10, build/). Needs rabbitmq-server
#        (scripts/deps.sh) and a build with the tests (build/tests/varno-test-rabbit).
set -euo pipefail
cd "$(dirname "$0")/.."
n=16
rounds=3
keepalive=10
build=build
while (($#)); do
    case "$1" in
    --gateways) n=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --keepalive) keepalive=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/cluster-failover.sh: unknown argument $1 (--help lists them)" >&2; exit 2 ;;
    esac
done
for v in "$n" "$rounds" "$keepalive"; do
    [[ "$v" =~ ^[0-9]+$ ]] || { echo "bench/cluster-failover.sh: not a whole number: $v" >&2; exit 2; }
done
gw=$build/varno-gateway
sim=$build/varno-sensor-sim
sub=$build/bench/varno-gateway-sub
rabbit=$build/tests/varno-test-rabbit
missing() { echo "bench/cluster-failover.sh: $1" >&2; exit 1; }
for f in "$gw" "$sim" "$sub" "$rabbit"; do [ -x "$f" ] || missing "$f is missing: build first (scripts/build.sh)"; done
[ -x /usr/lib/rabbitmq/bin/rabbitmq-server ] || missing "rabbitmq-server is missing (scripts/deps.sh installs it)"

dir=$(mktemp -d /tmp/varno-cluster-bench-XXXXXX)
pids=()
sub_pid=
cleanup() {
    for p in "${pids[@]}" $sub_pid; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$rabbit" stop "$dir/cluster" >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

t0=$(date +%s.%N)
"$rabbit" start "$dir/cluster" >"$dir/rabbit.txt" 2>&1 || { cat "$dir/rabbit.txt" >&2; missing "the cluster did not start"; }
. "$dir/cluster/cluster.env"
echo "cluster_start_s $(echo "$(date +%s.%N) - $t0" | bc)"
port_of() { [ "$1" = A ] && echo "$RABBIT_MQTT_PORT_A" || echo "$RABBIT_MQTT_PORT_B"; }

for i in $(seq "$n"); do
    "$sim" --link "$dir/s$i" --seed "$i" >/dev/null 2>&1 &
    pids+=($!)
done
for i in $(seq "$n"); do
    for _ in $(seq 100); do [ -e "$dir/s$i" ] && break; sleep 0.05; done
done
for i in $(seq "$n"); do
    "$gw" --port "$dir/s$i" --sensor "s$i" --keepalive "$keepalive" \
        --broker "mqtt://127.0.0.1:$RABBIT_MQTT_PORT_A" --broker "mqtt://127.0.0.1:$RABBIT_MQTT_PORT_B" \
        >"$dir/gw$i.log" 2>&1 &
    pids+=($!)
done

# The node the gateways use now: the one they last said they connected to.
node_in_use() {
    local a=0 b=0
    for i in $(seq "$n"); do
        case "$(grep -o 'connected to 127.0.0.1:[0-9]*' "$dir/gw$i.log" | tail -1)" in
        *":$RABBIT_MQTT_PORT_A") a=$((a + 1)) ;;
        *":$RABBIT_MQTT_PORT_B") b=$((b + 1)) ;;
        esac
    done
    ((a >= b)) && echo A || echo B
}
now_us() { echo $(($(date +%s%N) / 1000)); }
echo "gateways $n"
echo "keepalive_s $keepalive"
all_ok=1
worst=0
for r in $(seq "$rounds"); do
    for _ in $(seq 300); do
        live=$(for i in $(seq "$n"); do grep -c 'connected to' "$dir/gw$i.log" >/dev/null && echo x; done | wc -l)
        ((live >= n)) && break
        sleep 0.1
    done
    victim=$(node_in_use)
    other=$([ "$victim" = A ] && echo B || echo A)
    "$sub" "$(port_of "$other")" >"$dir/sub$r.txt" 2>"$dir/sub$r.err" &
    sub_pid=$!
    # Every gateway heard through the other node before the kill.
    for _ in $(seq 300); do
        seen=$(awk '$1 == "L" { s[$3] = 1 } END { print length(s) }' "$dir/sub$r.txt")
        ((seen >= n)) && break
        sleep 0.1
    done
    ((seen >= n)) || missing "round $r: only $seen of $n gateways heard through node $other"
    sleep 3
    killed=$(now_us)
    pid=$([ "$victim" = A ] && echo "$RABBIT_PID_A" || echo "$RABBIT_PID_B")
    kill -KILL "$pid"
    sleep $((2 * keepalive + 8))
    kill "$sub_pid"; wait "$sub_pid" 2>/dev/null || true; sub_pid=
    # Per sensor: the first record made after the kill and when it came; gaps in seq.
    awk -v k="$killed" '
        $1 == "L" {
            s = $3; q = $4 + 0
            last[s] = 1
            if ($2 < k) { }
            else if (!(s in first) && $5 * 1000 >= k) { first[s] = $2 - k }
            # A gap: a seq beyond the next one expected (a repeat after a reconnect is no gap).
            if (s in prev && q > prev[s] + 1) lost[s] += q - prev[s] - 1
            if (!(s in prev) || q > prev[s]) prev[s] = q
        }
        END {
            n = 0; worst = 0; gaps = 0
            for (s in last) { n++; if (!(s in first)) { missing++; continue }
                if (first[s] > worst) worst = first[s]; gaps += lost[s] }
            printf "round_sensors %d\nround_never_back %d\nround_worst_s %.2f\nround_lost %d\n", n, missing + 0, worst / 1e6, gaps
        }' "$dir/sub$r.txt" >"$dir/round$r.txt"
    echo "round $r: node $victim killed, subscriber on node $other"
    sed 's/^round_/  /' "$dir/round$r.txt"
    w=$(awk '$1 == "round_worst_s" { print $2 }' "$dir/round$r.txt")
    l=$(awk '$1 == "round_lost" { print $2 }' "$dir/round$r.txt")
    nb=$(awk '$1 == "round_never_back" { print $2 }' "$dir/round$r.txt")
    worst=$(echo "if ($w > $worst) $w else $worst" | bc)
    { ((l > 0)) || ((nb > 0)); } && all_ok=0
    # The dead node back (it rejoins the cluster) for the next round.
    "$rabbit" restart "$dir/cluster" "$victim" >>"$dir/rabbit.txt" 2>&1 ||
        { tail -20 "$dir/rabbit.txt" >&2; missing "node $victim did not come back"; }
    . "$dir/cluster/cluster.env"
done
worst=$(printf '%.2f' "$worst")
goal=$((2 * keepalive + 2))
echo "worst_s $worst"
echo "goal_s $goal"
echo "| gateways | rounds | worst time to deliver again | goal | records lost |"
echo "|---|---|---|---|---|"
echo "| $n | $rounds | $worst s | $goal s | $([ $all_ok = 1 ] && echo 0 || echo "some: see above") |"
