// What the line page reads from the broker, without the DOM: topics, payloads, the
// parameter block, the live record and the status words as the gateway's `meta` describes
// them, and the checks made before a command is sent. Everything here is plain data in,
// plain data out. The page holds no rule of the protocol: what a code means, what a state
// word stands for, what a field is called and what it can hold all come from `meta`.
import { clockText, countdownText, durationText, timeOf } from './text.js';

// `<prefix>/<sensor>/<rest>` -> {sensor, rest}; null for a topic outside the prefix or
// without a sensor level. The sensor id is any string of one topic level.
export function parseTopic(prefix, topic) {
  const head = prefix + '/';
  if (typeof topic !== 'string' || !topic.startsWith(head)) return null;
  const tail = topic.slice(head.length);
  const slash = tail.indexOf('/');
  if (slash <= 0) return null;
  return { sensor: tail.slice(0, slash), rest: tail.slice(slash + 1) };
}

// A sensor id can be subscribed to on its own only when it holds no wildcard.
export function subscribable(sensor) {
  return typeof sensor === 'string' && sensor.length > 0 && !/[+#/\u0000]/.test(sensor);
}

const decoder = new TextDecoder();

// The payload as a JSON object, or null (an empty retained message clears a topic; a
// payload that is no JSON object is ignored).
export function parsePayload(payload) {
  if (payload == null || payload.length === 0) return null;
  try {
    const text = typeof payload === 'string' ? payload : decoder.decode(payload);
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

// Order of the tiles: by sensor id, digits as numbers (s2 before s10).
const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'variant' });
export function compareIds(a, b) {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

// ---- meta: the gateway's description of the parameter block and the live record ----

// The parameters meta describes that the page can edit: each with a whole-number byte
// index and a range. Anything else in meta is left out (and shown nowhere).
export function metaParameters(meta) {
  const list = meta && Array.isArray(meta.parameters) ? meta.parameters : [];
  return list.filter(
    (p) =>
      p && typeof p.name === 'string' && Number.isInteger(p.byte) && p.byte >= 0 &&
      Number.isFinite(p.min) && Number.isFinite(p.max) && p.min <= p.max,
  );
}

// The label a record field or parameter has in meta, else its name.
export function labelOf(entry, fallback) {
  if (entry && typeof entry.label === 'string' && entry.label) return entry.label;
  if (entry && typeof entry.name === 'string' && entry.name) return entry.name;
  return fallback;
}

export function recordField(meta, name) {
  const list = meta && Array.isArray(meta.record) ? meta.record : [];
  return list.find((f) => f && f.name === name) || null;
}

// A record field's label as meta gives it, else its name as the live message has it.
export function recordLabel(meta, name) {
  return labelOf(recordField(meta, name), name);
}

// The values a record field can take, as meta gives them: [min, max], or null.
export function recordRange(meta, name) {
  const f = recordField(meta, name);
  return f && Number.isFinite(f.min) && Number.isFinite(f.max) && f.min < f.max ? [f.min, f.max] : null;
}

// The record's values in meta's order: the fields meta gives a range for (the time, the
// seconds and the sequence number of the message have none).
export function recordValues(meta) {
  const list = meta && Array.isArray(meta.record) ? meta.record : [];
  return list.filter((f) => f && typeof f.name === 'string' && recordRange(meta, f.name)).map((f) => f.name);
}

// ---- the status words: what each stands for, as meta lists them ----

// meta's status words: [{state, kind, meaning, gone}], the ones with a word and a kind.
// `gone` marks the word a gateway leaves behind when it is stopped or lost.
export function metaStates(meta) {
  const list = meta && Array.isArray(meta.states) ? meta.states : [];
  return list
    .filter((w) => w && typeof w.state === 'string' && typeof w.kind === 'string' && w.kind)
    .map((w) => ({ state: w.state, kind: w.kind, meaning: typeof w.meaning === 'string' ? w.meaning : '', gone: w.gateway_gone === true }));
}

// A status message's word, and what it stands for: the sensor's own meta first, else
// `known` (a Map word -> entry from any gateway's meta). A word neither lists is of kind
// "unknown". A `stale` sensor (see isStale) shows STALE instead, unless its last word is
// the one a lost gateway leaves behind: then that is already known. {word, kind, meaning,
// gone, stale}.
export function stateOf(status, meta, known, stale = false) {
  const word = status ? (typeof status.state === 'string' ? status.state : '?') : 'no status';
  const entry = (status && metaStates(meta).find((w) => w.state === word)) || (status && known && known.get(word)) || null;
  const own = entry
    ? { word, kind: entry.kind, meaning: entry.meaning, gone: entry.gone, stale: false }
    : { word, kind: 'unknown', meaning: '', gone: false, stale: false };
  if (!stale || own.gone) return own;
  // Its kind and meaning as the gateways' meta lists the word; a sensor that does not
  // count all the same when none does.
  const st = metaStates(meta).find((w) => w.state === STALE) || (known && known.get(STALE)) || null;
  return { word: STALE, kind: st ? st.kind : 'down', meaning: st ? st.meaning : '', gone: false, stale: true };
}

// ---- liveness: when a gateway was last heard from ----

// The word a watcher shows for a sensor whose gateway it has not heard from for too long,
// whatever its last status said (a retained `online` outlives a gateway whose broker node
// died with its will). Gateways never publish it; their meta lists it with its meaning.
export const STALE = 'stale';
// Heartbeats a gateway may miss before it is taken for stale, and the heartbeat assumed
// for a gateway that gives none.
export const STALE_AFTER_BEATS = 3;
export const DEFAULT_KEEPALIVE_S = 10;

const seconds = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

// How long a sensor's gateway may be silent before it is stale, in ms: its meta's
// `liveness.stale_after_s` when it is for the heartbeat its status gives, else three of
// its status's `keepalive` (or of meta's `liveness.keepalive_s`), else three of ten
// seconds.
export function staleAfterMs(status, meta) {
  const beat = seconds(status && status.keepalive);
  const live = meta && meta.liveness && typeof meta.liveness === 'object' ? meta.liveness : {};
  const after = seconds(live.stale_after_s);
  if (after && (beat == null || beat === seconds(live.keepalive_s))) return after * 1000;
  return STALE_AFTER_BEATS * (beat ?? seconds(live.keepalive_s) ?? DEFAULT_KEEPALIVE_S) * 1000;
}

// Whether a sensor is stale at `air` (the watcher's time on the air, in ms: connected time
// only, over all its connections). Its silence counts from its last message not from the
// broker's store (`heardAir`), or, for a sensor known from retained messages only, from
// when it was first shown (`knownAir`). s: {status, meta, heardAir, knownAir}.
export function isStale(s, air) {
  const from = Number.isFinite(s.heardAir) ? s.heardAir : Number.isFinite(s.knownAir) ? s.knownAir : NaN;
  return Number.isFinite(from) && air - from >= staleAfterMs(s.status, s.meta);
}

// The header's count: "5 sensors · 3 online · 1 port-lost · 1 other", the words in the
// order meta lists them, the ones it does not as "other".
export function countsText(words, order) {
  const n = new Map();
  let all = 0;
  for (const w of words) {
    all++;
    n.set(w, (n.get(w) || 0) + 1);
  }
  const parts = [`${all} sensor${all === 1 ? '' : 's'}`];
  let others = all;
  for (const w of order) {
    if (!n.has(w)) continue;
    parts.push(`${n.get(w)} ${w}`);
    others -= n.get(w);
  }
  if (others) parts.push(`${others} other`);
  return parts.join(' · ');
}

// "since 12:04:31 (3 min)", "last seen 12:04:31" for a gateway gone, "nothing heard
// since 12:04:31" for a stale one, "back in 4:12" for a port lent to another program.
// `s`: {status, lastSeen, heardAt}; `st`: stateOf's answer.
export function sinceText(s, st, now) {
  const status = s.status || {};
  const since = timeOf(status.since);
  if (st.stale)
    return Number.isFinite(s.heardAt) ? `nothing heard since ${clockText(s.heardAt, now)}` : 'not heard from yet';
  if (st.gone) {
    const seen = Number.isFinite(s.lastSeen) ? Math.max(s.lastSeen, Number.isFinite(since) ? since : 0) : since;
    return Number.isFinite(seen) ? `last seen ${clockText(seen, now)}` : 'last seen: unknown';
  }
  let text = Number.isFinite(since) ? `since ${clockText(since, now)} (${durationText(now - since)})` : '';
  if (st.kind === 'yielded') {
    const left = countdownText(timeOf(status.until), now);
    if (left) text = `back in ${left}` + (text ? ` · ${text}` : '');
  }
  return text;
}

// The targets cmd/write may write, as the gateway says (null when it says nothing).
export function allowedWrites(meta) {
  return meta && Array.isArray(meta.allow_write) ? meta.allow_write.filter((t) => typeof t === 'string') : null;
}

// A parameter's value from params: the block's byte, else its name in `named`.
export function paramValue(params, p) {
  if (params && Array.isArray(params.values) && p.byte < params.values.length) return params.values[p.byte];
  if (params && params.named && typeof params.named === 'object' && p.name in params.named) return params.named[p.name];
  return undefined;
}

// The percentage a parameter's code stands for, looked up in meta's table of every code
// (the panel's own conversion); null when meta gives none for the code.
export function percentOf(p, code) {
  const table = p && Array.isArray(p.percent_of_code) ? p.percent_of_code : null;
  if (!table || !Number.isInteger(code) || code < 0 || code >= table.length) return null;
  return Number.isFinite(table[code]) ? table[code] : null;
}

// Checks one entered value against the parameter's range. Its choices only name values:
// a value in range that none of them names (one the sensor holds) may be written back.
// Returns {value} or {error} with a sentence for the operator.
export function checkValue(p, raw) {
  const name = labelOf(p, p.name);
  const text = String(raw ?? '').trim();
  if (text === '') return { error: `${name}: no value entered (${p.min} to ${p.max})` };
  if (!/^[+-]?\d+$/.test(text)) return { error: `${name}: "${text}" is not a whole number (${p.min} to ${p.max})` };
  const value = Number(text);
  if (value < p.min || value > p.max) return { error: `${name}: ${value} is outside ${p.min} to ${p.max}` };
  return { value };
}

// The block to write: every parameter meta describes from `entered` (name -> text), the
// bytes meta does not describe kept from the current params. Returns {values} or
// {errors} (one sentence per bad value; nothing is to be sent then).
export function blockToWrite(meta, params, entered) {
  const ps = metaParameters(meta);
  if (ps.length === 0) return { errors: ['The gateway has not described the parameter block (no meta yet).'] };
  const current = params && Array.isArray(params.values) ? params.values : [];
  const length = Math.max(current.length, ...ps.map((p) => p.byte + 1));
  const values = new Array(length);
  for (let i = 0; i < length; ++i) values[i] = current[i];
  const errors = [];
  for (const p of ps) {
    const r = checkValue(p, entered[p.name]);
    if (r.error) errors.push(r.error);
    else values[p.byte] = r.value;
  }
  const missing = values.findIndex((v) => !Number.isInteger(v));
  if (!errors.length && missing >= 0)
    errors.push(`Byte ${missing} of the block is unknown: read the parameters first.`);
  return errors.length ? { errors } : { values };
}

// The bytes an audit's before and after differ in, named from meta:
// [{name, before, after}].
export function changedBytes(meta, before, after) {
  if (!Array.isArray(before) || !Array.isArray(after)) return [];
  const ps = metaParameters(meta);
  const out = [];
  for (let i = 0; i < Math.max(before.length, after.length); ++i) {
    if (before[i] === after[i]) continue;
    const p = ps.find((q) => q.byte === i);
    out.push({ name: p ? labelOf(p, p.name) : `byte ${i}`, before: before[i], after: after[i] });
  }
  return out;
}

// ---- what an audit line says about a write ----

// An audit line's values as one sentence: with a read-back, the bytes the write changed
// (before -> read back) and any byte the sensor did not take; without one (verify not
// asked, or the read-back failed), the values sent, compared with the block before when
// it is known, and that nothing was verified. {text, readBack}.
export function auditChanges(meta, a) {
  const before = Array.isArray(a && a.before) ? a.before : null;
  const after = Array.isArray(a && a.after) ? a.after : null;
  const sent = Array.isArray(a && a.sent) ? a.sent : null;
  const list = (cs) => cs.map((c) => `${c.name} ${c.before} → ${c.after}`).join(', ');
  if (after) {
    let text;
    if (before) {
      const cs = changedBytes(meta, before, after);
      text = cs.length ? list(cs) : 'no value changed';
    } else text = `block before unknown; read back ${valuesText(meta, after)}`;
    if (sent) {
      const off = changedBytes(meta, sent, after);
      if (off.length) text += `; not as sent: ${off.map((c) => `${c.name} sent ${c.before}, read ${c.after}`).join(', ')}`;
    }
    return { text, readBack: true };
  }
  const why = a && a.verify === 'failed' ? 'the read-back failed' : 'no read-back';
  if (!sent) return { text: `nothing read back, the values sent unknown; not verified (${why})`, readBack: false };
  let what;
  if (before) {
    const cs = changedBytes(meta, before, sent);
    what = cs.length ? `sent ${list(cs)}` : 'sent the values the sensor held';
  } else what = `sent ${valuesText(meta, sent)} (block before unknown)`;
  return { text: `${what}; not verified (${why})`, readBack: false };
}

// A block's values named from meta: "A 1, B 2, byte 2 77".
function valuesText(meta, values) {
  const ps = metaParameters(meta);
  return values
    .map((v, i) => {
      const p = ps.find((q) => q.byte === i);
      return `${p ? labelOf(p, p.name) : `byte ${i}`} ${v}`;
    })
    .join(', ');
}

// ---- a delivery the broker cut short ----

// How long after connecting (or after a tile appeared) a sensor may go without its
// retained status or meta before the page says that what it received looks cut.
export const CUT_WAIT_MS = 10000;

// The sensors (with a tile) whose status or meta has not come within `waitMs` of the
// later of `connectedAt` and their first message: {noStatus, noMeta, ids}.
export function missingRetained(sensors, connectedAt, now, waitMs = CUT_WAIT_MS) {
  const out = { noStatus: 0, noMeta: 0, ids: [] };
  if (!Number.isFinite(connectedAt)) return out;
  for (const s of sensors) {
    const from = Math.max(connectedAt, Number.isFinite(s.firstSeen) ? s.firstSeen : connectedAt);
    if (now - from < waitMs) continue;
    if (!s.status) out.noStatus++;
    if (!s.meta) out.noMeta++;
    if (!s.status || !s.meta) out.ids.push(s.id);
  }
  return out;
}

// ---- the switching reserve ----

export const RESERVE_STATES = ['ok', 'low', 'none', 'unknown'];

// A gateway's reserve message as the page uses it: the state (one of RESERVE_STATES,
// `unknown` for no message or one the page cannot read), the reserve in percent or null,
// the short side, the seconds left, and when it was judged. Words beyond these are shown
// as `unknown`: nothing is guessed.
export function reserveOf(body) {
  const none = { state: 'unknown', reserve: null, short: null, leftS: null, time: NaN, since: NaN };
  if (!body || typeof body !== 'object' || !RESERVE_STATES.includes(body.state)) return none;
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    state: body.state,
    reserve: body.state === 'unknown' ? null : num(body.reserve),
    short: typeof body.short === 'string' ? body.short : null,
    leftS: num(body.left_s),
    time: Date.parse(body.time),
    since: Date.parse(body.since),
  };
}

// The reserve's word on a tile: "ok 62 %", "unknown".
export function reserveText(r) {
  if (r.reserve == null) return r.state;
  const pct = r.reserve >= 10 ? Math.round(r.reserve) : Math.round(r.reserve * 10) / 10;
  return `${r.state} ${pct} %`;
}

// What meta says a reserve state means, '' when it says nothing.
export function reserveMeaning(meta, state) {
  const states = meta && meta.reserve && meta.reserve.states;
  if (!states || typeof states !== 'object') return '';
  const m = Array.isArray(states) ? states.find((s) => s && s.state === state) : states[state];
  if (typeof m === 'string') return m;
  return m && typeof m.meaning === 'string' ? m.meaning : '';
}

// How many sensors' reserves are `low` or `none`.
export function reserveLowCount(reserves) {
  let n = 0;
  for (const r of reserves) if (r.state === 'low' || r.state === 'none') n++;
  return n;
}

// The reserve's course while the page is open: [time in ms, percent] per message with a
// known reserve, in time order, one per message time, the last `seconds` only.
export class ReserveCourse {
  constructor(seconds = 3600) {
    this.seconds = seconds;
    this.points = [];
  }

  // Takes a parsed reserve (reserveOf); false when it adds nothing (unknown, no time, the
  // same message again as a retained one comes on reconnecting).
  add(r) {
    if (r.reserve == null || !Number.isFinite(r.time)) return false;
    const n = this.points.length;
    if (n && r.time <= this.points[n - 1][0]) {
      if (r.time === this.points[n - 1][0]) return false;
      this.points = []; // the gateway's clock went back
    }
    this.points.push([r.time, r.reserve]);
    const from = r.time - this.seconds * 1000;
    while (this.points.length && this.points[0][0] < from) this.points.shift();
    return true;
  }
}
