#!/usr/bin/env bash
# The reserve's warning ahead of the first miscount: a gateway on a simulated sensor whose
# lens dims (--soil PCT, percent of its clean light a minute), against a local mosquitto,
# once per seed. Per seed it takes
#   - the warning: the first retained reserve message whose state is low or none, its
#     `since` (the gateway's moment of the change) and when the broker handed it on;
#   - the first miscount by the simulator's own counts (--stats: one line a second of its
#     clock, which starts with the process; the first line with missed or extra above 0).
#     The miscount came after the line before it, so that line's time is taken: the
#     earliest it can have been, which makes the lead the shortest it can have been;
# and prints the lead (miscount less warning) and the lead of the first "none", then the
# least and the median over the seeds. A run ends at the miscount or after --limit seconds.
#
# Usage: bench/reserve-lead.sh [--soil PCT] [--seeds N] [--first SEED] [--parallel P]
#        [--reserve-every S] [--limit S] [--build DIR]
#        (defaults: 40 %/min, seeds 1 to 10, 2 at a time, the gateway's own --reserve-every,
#        a 400 s limit). Exits 1 when a seed has no miscount or no warning within the limit,
#        or a lead is negative.
set -euo pipefail
cd "$(dirname "$0")/.."
soil=40
seeds=10
first=1
parallel=2
every=()
limit=400
build=build
while (($#)); do
    case "$1" in
    --soil) soil=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --reserve-every) every=(--reserve-every "$2"); shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "bench/reserve-lead.sh: unknown argument $1 (--help lists them)" >&2; exit 2 ;;
    esac
done
gw=$build/varno-gateway
sim=$build/varno-sensor-sim
for x in "$gw" "$sim"; do
    [ -x "$x" ] || { echo "bench/reserve-lead.sh: $x is missing: build it first" >&2; exit 1; }
done
command -v mosquitto_sub >/dev/null || { echo "mosquitto_sub is missing (mosquitto-clients)" >&2; exit 1; }

. bench/local-broker.sh
bench_start reserve-lead
start_broker

# One seed: its sensor, gateway and subscriber, until the miscount (or the limit). Leaves
# $dir/seed$1.{t0,stats,sub} behind. Runs in a subshell of its own, which ends what it began.
one() {
    seed=$1 sim_pid= gw_pid= sub_pid=
    trap 'kill $sim_pid $gw_pid $sub_pid 2>/dev/null; wait 2>/dev/null' EXIT
    mosquitto_sub -h 127.0.0.1 -p "$port" -t "lead$seed/+/reserve" -F '%U %p' \
        >"$dir/seed$seed.sub" 2>/dev/null &
    sub_pid=$!
    date +%s.%N >"$dir/seed$seed.t0"
    "$sim" --link "$dir/s$seed" --seed "$seed" --soil "$soil" --stats "$dir/seed$seed.stats" \
        >/dev/null 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$dir/s$seed" ] && break; sleep 0.05; done
    "$gw" --port "$dir/s$seed" --sensor "s$seed" --broker "mqtt://127.0.0.1:$port" \
        --prefix "lead$seed" "${every[@]}" >"$dir/seed$seed.log" 2>&1 &
    gw_pid=$!
    local t=0
    while ((t < limit * 2)); do
        grep -qv '"missed": 0, "extra": 0' "$dir/seed$seed.stats" 2>/dev/null && break
        sleep 0.5
        t=$((t + 1))
    done
    sleep 1 # the messages of the last second
}

all=($(seq "$first" $((first + seeds - 1))))
for ((k = 0; k < ${#all[@]}; k += parallel)); do
    group=("${all[@]:k:parallel}")
    waits=()
    for s in "${group[@]}"; do
        (one "$s") &
        waits+=($!)
    done
    wait "${waits[@]}"
done

python3 - "$dir" "${all[@]}" <<'PY'
import datetime, json, statistics, sys
d, seeds = sys.argv[1], sys.argv[2:]
def iso(s):
    return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()
leads, bad = [], 0
print("seed  warned_s  state(reserve, left_s)  seen_s  none_s  miscount_s  lead_s  lead_none_s")
for seed in seeds:
    t0 = float(open(f"{d}/seed{seed}.t0").read())
    prev_time, miss = 0.0, None
    for line in open(f"{d}/seed{seed}.stats"):
        st = json.loads(line)
        if st["missed"] or st["extra"]:
            miss = prev_time
            break
        prev_time = st["time"]
    warn = none = seen = None
    what = "-"
    for line in open(f"{d}/seed{seed}.sub"):
        at, payload = line.split(" ", 1)
        m = json.loads(payload)
        if m["state"] in ("low", "none") and warn is None:
            warn, seen = iso(m["since"]) - t0, float(at) - t0
            what = f'{m["state"]}({m["reserve"]}, {m["left_s"]})'
        if m["state"] == "none" and none is None:
            none = iso(m["since"]) - t0
    f = lambda v: "-" if v is None else f"{v:.1f}"
    lead = None if miss is None or warn is None else miss - warn
    lead_none = None if miss is None or none is None else miss - none
    if lead is None or lead < 0:
        bad += 1
    else:
        leads.append(lead)
    print(f"{seed:>4}  {f(warn):>8}  {what:<22}  {f(seen):>6}  {f(none):>6}  {f(miss):>10}  "
          f"{f(lead):>6}  {f(lead_none):>11}")
print()
print(f"lead_seeds {len(seeds)}")
print(f"lead_failed {bad}")
if leads:
    print(f"lead_min_s {min(leads):.1f}")
    print(f"lead_median_s {statistics.median(leads):.1f}")
    print(f"lead_max_s {max(leads):.1f}")
sys.exit(1 if bad else 0)
PY
