#!/usr/bin/env bash
# The broker a line is set up from, as the docs and the shipped examples tell it:
#  - docs/gateway.md shows no second copy of the ACL's rules (or an exact one) and points
#    at docs/examples/mosquitto-varno.acl, which lets each gateway publish its meta;
#  - every broker config given out (docs/examples/*.conf, the conf.d/varno.conf of
#    docs/gateway.md, the demo's) lifts mosquitto's queue of 1000 messages a client, the
#    same value everywhere, and limits a packet's size, though not below a gateway's meta;
#  - the real mosquitto, set up from docs/gateway.md's config with the shipped ACL and the
#    websockets example, hands a new subscriber the retained status, params and meta of
#    400 sensors: all 1200 (with mosquitto's defaults it gives 1020).
# Usage: tests/broker_examples.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: broker_examples.sh SOURCE_DIR}
acl=$src/docs/examples/mosquitto-varno.acl
web=$src/docs/examples/mosquitto-varno-web.conf
gw=$src/docs/gateway.md
demo=$src/scripts/line-demo.sh
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- the ACL: one copy, the shipped one -------------------------------------------------
rules() { grep -E '^(pattern|topic) (read|write|readwrite|deny) |^user [^ ]+$' "$1" || true; }
grep -qx 'pattern write varno/%u/meta' "$acl" || fail "$acl: the gateways may not publish meta"
grep -qx 'user wallscreen' "$acl" || fail "$acl: no wallscreen account"
for doc in "$src"/docs/*.md "$src/README.md"; do
  doc_rules=$(rules "$doc")
  [ -z "$doc_rules" ] || [ "$doc_rules" = "$(rules "$acl")" ] \
    || fail "$doc holds ACL rules that are not docs/examples/mosquitto-varno.acl's"
done
grep -q 'docs/examples/mosquitto-varno.acl' "$gw" || fail "$gw does not point at the shipped ACL"

# ---- the queue and size limits in every config given out --------------------------------
# conf.d/varno.conf as docs/gateway.md writes it.
gw_conf=$(awk '/tee \/etc\/mosquitto\/conf.d\/varno.conf <</ { on = 1; next } on && /^EOF$/ { exit } on' "$gw")
[ -n "$gw_conf" ] || fail "$gw: no conf.d/varno.conf found"
demo_conf=$(sed -n 's/^ *echo "\(max_queued_messages [0-9]*\|max_packet_size [0-9]*\)"$/\1/p' "$demo")
value() { awk -v k="$1" '$1 == k { v = $2 } END { print v }'; }
want=$(value max_queued_messages <"$web")
[ -n "$want" ] || fail "$web does not set max_queued_messages"
((want >= 3000)) || fail "$web: max_queued_messages $want is not room for 1000 sensors (3 each)"
for name in "$web" gateway.md demo; do
  case $name in
  gateway.md) conf=$gw_conf ;;
  demo) conf=$demo_conf ;;
  *) conf=$(cat "$name") ;;
  esac
  got=$(value max_queued_messages <<<"$conf")
  [ "$got" = "$want" ] || fail "$name: max_queued_messages '${got}', the web example has $want"
  size=$(value max_packet_size <<<"$conf")
  [ -n "$size" ] || fail "$name does not set max_packet_size"
  ((size >= 16384)) || fail "$name: max_packet_size $size refuses a gateway's meta"
done
# What the docs show of those lines elsewhere says the same.
want_size=$(value max_packet_size <"$web")
for doc in "$src"/docs/*.md "$src/README.md"; do
  while read -r key v; do
    case $key in
    max_queued_messages) [ "$v" = "$want" ] || fail "$doc: max_queued_messages $v, the web example has $want" ;;
    max_packet_size) [ "$v" = "$want_size" ] || fail "$doc: max_packet_size $v, the web example has $want_size" ;;
    esac
  done < <(grep -E '^(max_queued_messages|max_packet_size) ' "$doc" || true)
done

# ---- the real broker --------------------------------------------------------------------
mosq=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosq" ] || fail "mosquitto is missing (scripts/deps.sh installs it)"
for tool in mosquitto_pub mosquitto_sub mosquitto_passwd; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's mosquitto and mosquitto-clients: scripts/deps.sh)"
done
dir=$(mktemp -d)
broker=
cleanup() {
  [ -z "$broker" ] || { kill "$broker" 2>/dev/null || true; wait "$broker" 2>/dev/null || true; }
  rm -rf "$dir"
}
trap cleanup EXIT
# Ports below the kernel's ephemeral range (32768 and up), where the many short client
# connections of this test leave their TIME_WAIT sockets, which a listener cannot bind.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  fail "no free port"
}
mkdir "$dir/www" "$dir/conf.d"
cp "$acl" "$dir/varno.acl"
touch "$dir/varno.passwd"
for account in operator wallscreen line1-s01; do
  mosquitto_passwd -b "$dir/varno.passwd" "$account" "$account-secret"
done
{
  [ "$(id -u)" -ne 0 ] || echo "user root"
  echo "include_dir $dir/conf.d"
} >"$dir/mosquitto.conf"
# The docs' files, moved to this folder and to free ports on 127.0.0.1; another pair of
# ports if one was taken meanwhile.
for attempt in 1 2 3; do
  port=$(free_port)
  ws=$(free_port)
  sed -e "s|^listener 1883\$|listener $port 127.0.0.1|" \
      -e "s|/etc/mosquitto/varno\.|$dir/varno.|" <<<"$gw_conf" >"$dir/conf.d/varno.conf"
  sed -e "s|^listener 9001\$|listener $ws 127.0.0.1\nsocket_domain ipv4|" \
      -e "s|^http_dir .*|http_dir $dir/www|" "$web" >"$dir/conf.d/web.conf"
  grep -q "^listener $port " "$dir/conf.d/varno.conf" || fail "no 'listener 1883' in $gw's config"
  grep -q "^listener $ws " "$dir/conf.d/web.conf" || fail "no 'listener 9001' in $web"
  "$mosq" -c "$dir/mosquitto.conf" >"$dir/mosquitto.log" 2>&1 &
  broker=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$ws") 2>/dev/null && break
    kill -0 "$broker" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$broker" 2>/dev/null && break
  wait "$broker" || true
  broker=
  grep -q 'Unable to create websockets listener\|Address already in use' "$dir/mosquitto.log" && ((attempt < 3)) && continue
  cat "$dir/mosquitto.log" >&2
  fail "mosquitto refused the config"
done

# 400 sensors' retained state at QoS 1, a meta larger than a gateway's (8 KB): sensor 1
# publishes with its own gateway account (the ACL's %u lines), the others as the operator.
meta=$(printf '{"gateway":"varno-gateway","pad":"%08000d"}' 0)
pub() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -r "$@"; }
for topic in status params meta; do
  m='{"state":"online"}'
  [ "$topic" = meta ] && m=$meta
  pub -u line1-s01 -P line1-s01-secret -t "varno/line1-s01/$topic" -m "$m"
done
for i in $(seq 2 400); do
  for topic in status params meta; do echo "varno/s$i/$topic"; done
done | xargs -P 8 -I{} mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -r \
  -u operator -P operator-secret -t {} -m "$meta"

# A wall screen's page subscribing: every one of the 1200, the gateway's meta among them.
mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -u wallscreen -P wallscreen-secret -t 'varno/#' \
  -v -C 1200 -W 15 >"$dir/got" 2>"$dir/sub.err" || true
got=$(wc -l <"$dir/got")
[ "$got" -eq 1200 ] || fail "a new subscriber got $got of the 1200 retained messages"
grep -q '^varno/line1-s01/meta ' "$dir/got" || fail "the gateway account's meta was refused"
[ "$(grep -c '/meta ' "$dir/got")" -eq 400 ] || fail "not every meta arrived"
echo "ok: ACL shipped once; max_queued_messages $want everywhere; 1200 of 1200 retained delivered"
