#!/usr/bin/env bash
# The line page on one PC: a local mosquitto with a websockets listener that serves the
# built page (build/web), N simulated sensors (default 4) with a varno-gateway each
# (writes to RAM allowed), and the page's address, varno-line's and mosquitto_sub's
# command lines for its broker. Ctrl-C stops everything it started.
#
# Usage: scripts/line-demo.sh [N] [--build DIR] [--public] [--soil PCT]
#
# --soil PCT makes the last sensor's lens lose PCT percent of its light a minute
# (varno-sensor-sim --soil): its tile's reserve turns low and then none while the page is
# open (e.g. `scripts/line-demo.sh 4 --soil 20`) (a teach cannot clean a lens: restart the demo).
#
# The broker takes anonymous clients and the gateways allow writes to RAM, so both of its
# listeners are on 127.0.0.1 only. --public puts the page's (websockets) listener on every
# interface: anyone who reaches this PC on that port can then open the page and write the
# RAM of the demo's sensors.
set -euo pipefail
cd "$(dirname "$0")/.."
n=4
build=build
public=0
soil=""
while (($#)); do
    case "$1" in
    --build) (($# >= 2)) || { echo "line-demo: --build needs a folder" >&2; exit 2; }
             build=$2; shift 2 ;;
    --public) public=1; shift ;;
    --soil) (($# >= 2)) && [[ "$2" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "line-demo: --soil needs a percent a minute" >&2; exit 2; }
            soil=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) [[ "$1" =~ ^[0-9]+$ ]] && (($1 >= 1)) || { echo "line-demo: not a number of sensors: $1" >&2; exit 2; }
       n=$1; shift ;;
    esac
done
for p in varno-gateway varno-sensor-sim; do
    [ -x "$build/$p" ] || { echo "line-demo: $build/$p is missing: build first (scripts/build.sh)" >&2; exit 1; }
done
[ -f "$build/web/index.html" ] || scripts/web-build.sh "$build/web"
mosq=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosq" ] || { echo "line-demo: mosquitto is missing (scripts/deps.sh installs it)" >&2; exit 1; }

dir=$(mktemp -d /tmp/varno-line-demo-XXXXXX)
pids=()
cleanup() {
    trap - EXIT INT TERM
    # Gateways first (each publishes offline), then the sensors, then the broker.
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
    echo
    echo "line-demo: stopped"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    local p
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % 12000)) # below the ephemeral ports, which TIME_WAIT may hold
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
    done
    echo "line-demo: no free port on 127.0.0.1" >&2
    exit 1
}
port=$(free_port)
ws=${VARNO_WS_PORT:-9001}
if (exec 3<>"/dev/tcp/127.0.0.1/$ws") 2>/dev/null; then ws=$(free_port); fi
www=$(cd "$build/web" && pwd)
ws_bind=127.0.0.1
((public)) && ws_bind=""
{
    [ "$(id -u)" -eq 0 ] && echo "user root"
    echo "allow_anonymous true"
    # As docs/examples/mosquitto-varno-web.conf: every client gets the retained status,
    # params and meta of every sensor at once when it subscribes (3 per sensor); more than
    # the default 1000 waiting for one client would be dropped without a word.
    echo "max_queued_messages 10000"
    echo "max_packet_size 65536"
    echo "listener $port 127.0.0.1"
    echo "listener $ws${ws_bind:+ $ws_bind}"
    # mosquitto 2.0.11 binds a websockets listener to every interface, its address given
    # or not, unless it is told IPv4 only.
    ((public)) || echo "socket_domain ipv4"
    echo "protocol websockets"
    echo "http_dir $www"
} >"$dir/mosquitto.conf"
"$mosq" -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 &
broker_pid=$!
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$ws") 2>/dev/null && break
    sleep 0.1
done

for i in $(seq "$n"); do
    dirt=()
    ((i == n)) && [ -n "$soil" ] && dirt=(--soil "$soil")
    "$build/varno-sensor-sim" --link "$dir/sensor-$i" --seed "$i" "${dirt[@]}" >/dev/null 2>&1 &
    pids+=($!)
done
for i in $(seq "$n"); do
    for _ in $(seq 50); do [ -e "$dir/sensor-$i" ] && break; sleep 0.1; done
    "$build/varno-gateway" --broker "mqtt://127.0.0.1:$port" --port "$dir/sensor-$i" \
        --sensor "s$i" --allow-write ram --keepalive 5 >"$dir/gateway-$i.log" 2>&1 &
    pids=($! "${pids[@]}")
done
pids+=("$broker_pid")

echo "line-demo: $n simulated sensors, each with its gateway, on mosquitto (MQTT on 127.0.0.1:$port)"
echo "line-demo: the line page: http://127.0.0.1:$ws/"
[ -n "$soil" ] && echo "line-demo: s$n's lens loses $soil % of its light a minute: watch its reserve turn low"
if ((public)); then
    host=$(hostname -f 2>/dev/null || hostname)
    echo "line-demo: from another PC: http://$host:$ws/ -- open to anyone on the network:"
    echo "line-demo:   no account is asked for, and the demo's sensors take writes to RAM"
fi
echo "line-demo: the line from a shell:"
echo "  $build/varno-line --broker mqtt://127.0.0.1:$port status"
echo "  mosquitto_sub -h 127.0.0.1 -p $port -t 'varno/#' -v"
echo "line-demo: Ctrl-C stops it all"
wait "$broker_pid"
