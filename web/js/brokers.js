// Which brokers the page may use and which MQTT version it speaks to each, without the
// DOM and without the MQTT client: the address's parameters, the version for the next
// attempt, what an attempt that failed says about the broker, and where to go next.

// The page's choices of MQTT version: `auto` (MQTT 5, falling back to 3.1.1 for a broker
// that will not speak it), or one pinned.
export const MQTT_MODES = ['auto', '5', '3.1.1'];

// `mqtt=` from the address: one of MQTT_MODES; anything else is `auto`.
export function mqttMode(text) {
  const t = String(text ?? '').trim().toLowerCase();
  return MQTT_MODES.includes(t) ? t : 'auto';
}

// Every `broker=` of the address (each may also be a comma-separated list), in order,
// each once; `fallback` when none is given.
export function brokerList(values, fallback) {
  const out = [];
  for (const v of values || [])
    for (const part of String(v).split(','))
      if (part.trim() && !out.includes(part.trim())) out.push(part.trim());
  return out.length ? out : [fallback];
}

// MQTT's protocol level for the next attempt on a broker: 5 or 4 (3.1.1). `fellBack`: the
// broker refused MQTT 5 earlier while the page was open.
export function protocolFor(mode, fellBack) {
  if (mode === '3.1.1') return 4;
  if (mode === '5') return 5;
  return fellBack ? 4 : 5;
}

export function versionName(level) {
  return level === 4 ? '3.1.1' : level === 5 ? '5' : String(level);
}

// CONNACK codes that refuse the protocol version: MQTT 3.1.1's "unacceptable protocol
// version" (1) and MQTT 5's "unsupported protocol version" (132).
const VERSION_CODES = new Set([1, 132]);
// CONNACK codes that mean "this account may not connect" (MQTT 3.1.1: 4, 5; MQTT 5: 134,
// 135). The page asks for an account then rather than retrying.
const AUTH_CODES = new Set([4, 5, 134, 135]);

// What a failed attempt says. `a`: {level, opened (the websocket was open, so the CONNECT
// went out), connected (a CONNACK accepted it), refused (the CONNACK's code, or null),
// timedOut (no CONNACK within the time)}; `mode`: the page's choice. One of:
//   'lost'     it was connected, and the connection went
//   'account'  refused for the account
//   'version'  refused MQTT 5, or closed the connection after the MQTT 5 CONNECT without
//              answering it: the next attempt on this broker speaks 3.1.1 (auto only)
//   'refused'  refused for another reason (busy, unavailable, a version pinned)
//   'silent'   nothing came: no websocket, or no CONNACK in time
export function attemptEnd(a, mode) {
  if (a.connected) return 'lost';
  if (a.refused != null && AUTH_CODES.has(a.refused)) return 'account';
  const mayFallBack = mode === 'auto' && a.level === 5;
  if (a.refused != null) return mayFallBack && VERSION_CODES.has(a.refused) ? 'version' : 'refused';
  if (mayFallBack && a.opened && !a.timedOut) return 'version';
  return 'silent';
}

// The broker to try after `index` failed or was lost, and after how long: at once while
// brokers of this round are left (or the version changes), `retryMs` once every broker
// has failed in turn. `failed`: attempts failed in a row, this one counted.
export function nextAttempt({ index, count, failed, end, retryMs }) {
  if (end === 'version') return { index, delayMs: 0 };
  const next = (index + 1) % count;
  if (end === 'lost') return { index: next, delayMs: count > 1 ? 0 : retryMs };
  return { index: next, delayMs: failed % count === 0 ? retryMs : 0 };
}
