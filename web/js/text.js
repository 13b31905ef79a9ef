// What the line page says in words, without the DOM: times and durations, a countdown,
// sensor ids with their hidden characters made visible, a command's answer, the note on a
// delivery the broker cut short, and the line's changeover. Plain data in, text out.

// An ISO time -> milliseconds since the epoch, or NaN.
export function timeOf(iso) {
  return typeof iso === 'string' ? Date.parse(iso) : NaN;
}

// "12:04:31" for today, "7 Dec 12:04" for another day (local time); "" for no time.
export function clockText(ms, now = Date.now()) {
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  const today = new Date(now);
  if (d.toDateString() === today.toDateString())
    return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const month = d.toLocaleString('en', { month: 'short' });
  return `${d.getDate()} ${month} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// A duration in ms as "under a minute", "12 min", "3 h 05 min", "2 d 4 h" (it changes once
// a minute at most: a wall screen of tiles is not redrawn every second for it).
export function durationText(ms) {
  if (!Number.isFinite(ms)) return '';
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return 'under a minute';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h} h ${String(m % 60).padStart(2, '0')} min`;
  return `${Math.floor(h / 24)} d ${h % 24} h`;
}

// A gateway yields its port for an hour at most: a time further off than a day is no
// time a gateway gave, and no countdown is made of it.
const LONGEST_COUNTDOWN_S = 24 * 3600;

// Time left until `untilMs` as "m:ss" (or "h:mm:ss"); "0:00" once it has passed; "" when
// there is no sensible time (none, or more than a day away).
export function countdownText(untilMs, now = Date.now()) {
  if (!Number.isFinite(untilMs)) return '';
  const s = Math.max(0, Math.ceil((untilMs - now) / 1000));
  if (s > LONGEST_COUNTDOWN_S) return '';
  const h = Math.floor(s / 3600);
  const mm = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(mm).padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
}

// The reply as one line of text for the operator.
export function replyText(reply) {
  if (!reply || typeof reply !== 'object') return '';
  if (reply.ok === true) {
    const what = typeof reply.command === 'string' ? reply.command : 'command';
    if (what === 'write') {
      const verified = reply.verified === true ? ', verified' : reply.verify ? ', not verified' : '';
      return `ok: written to ${textOf(reply.target)}${verified}`;
    }
    if (what === 'read') return `ok: read from ${textOf(reply.target)}`;
    if (what === 'check') return 'ok: the line answers';
    if (what === 'jumpbuf') return 'ok: jump buffer read';
    if (what === 'teach') return teachText(reply);
    return `ok: ${what}`;
  }
  const error = typeof reply.error === 'string' && reply.error ? reply.error : 'failed';
  return reply.exit != null ? `${error} (exit ${textOf(reply.exit)})` : error;
}

// A teach's answer in a line: the proposal and its reserve against the present one, and
// where it was written.
function teachText(reply) {
  const p = reply.proposal && reply.proposal.ok === true ? reply.proposal : null;
  if (!p) return 'ok: teach measured, no proposal';
  const st = p.setting || {};
  const pct = (r) => (r && typeof r.reserve === 'number' ? `${r.reserve} %` : '?');
  const present = reply.present && reply.present.reserve;
  let text = `ok: proposal threshold ${textOf(st.threshold)}, hysteresis ${textOf(st.hysteresis)}`;
  if (st.trshmod === 'DYN') text += `, deltatrsh ${textOf(st.deltatrsh)}`;
  text += `; reserve ${pct(present)} now, ${pct(p.reserve)} with it`;
  if (reply.applied) text += `; written to ${textOf(reply.applied).toUpperCase()}${reply.verified === true ? ', verified' : ''}`;
  else text += '; nothing written';
  return text;
}

function textOf(v) {
  return v == null ? '' : String(v);
}

// ---- sensor ids that look like others ----

// Characters that show as nothing, as a space, or that reorder the text around them:
// controls, format characters (bidi overrides and isolates, zero-width ones), separators
// other than the plain space, private-use and unassigned code points, and the few letters
// and marks that are drawn blank.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000\u034F\u115F\u1160\u17B4\u17B5\u2800\u3164\uFFA0\uFE00-\uFE0F\u{E0100}-\u{E01EF}]/gu;

// A code point as an escape: \u202E, \u{E0100}.
export function escapeOf(ch) {
  const cp = ch.codePointAt(0);
  const hex = cp.toString(16).toUpperCase();
  return cp > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, '0')}`;
}

// An id in pieces to show: plain text, and each hidden character as its escape
// ({text} or {escape}). Two different ids never look the same once shown this way.
export function idParts(id) {
  const s = String(id ?? '');
  const out = [];
  let last = 0;
  for (const m of s.matchAll(HIDDEN)) {
    if (m.index > last) out.push({ text: s.slice(last, m.index) });
    out.push({ escape: escapeOf(m[0]) });
    last = m.index + m[0].length;
  }
  if (last < s.length) out.push({ text: s.slice(last) });
  return out;
}

// The same as one string (for a tooltip, a label, a list in a sentence).
export function visibleId(id) {
  return idParts(id).map((p) => p.text ?? p.escape).join('');
}

// The header's note on a cut delivery, or '' when nothing is missing.
export function cutNote(missing, waitMs) {
  const n = missing.ids.length;
  if (!n) return '';
  const what = [];
  if (missing.noMeta) what.push('meta');
  if (missing.noStatus) what.push('status');
  const counts = missing.noMeta && missing.noStatus ? ` (${missing.noMeta} without meta, ${missing.noStatus} without status)` : '';
  return (
    `${n} sensor${n === 1 ? '' : 's'} still without ${what.join(' or ')} after ${Math.round(waitMs / 1000)} s${counts}: ` +
    'the broker may have cut what it sent to this page. ' +
    "Raise max_queued_messages in the broker's configuration (see the line page's documentation)."
  );
}

// ---- the line's changeover ----

// The header's words for the retained `<prefix>/_line/changeover`: {recipe, when,
// attempt, left, failed}. `when` is "since TIME by WHO" for an applied recipe; after a
// failed attempt the line holds the recipe before it, and `attempt` says what was tried,
// when, by whom and how it ended; `left` the sensors left changed (visible ids).
export function changeoverText(c, now = Date.now()) {
  const recipe = c.recipe == null ? '?' : String(c.recipe);
  const time = clockText(timeOf(c.time), now);
  const by = c.by != null && c.by !== '' ? String(c.by) : '';
  const result = c.result == null ? '' : String(c.result);
  const ids = (v) => (Array.isArray(v) ? v.map((x) => visibleId(x)) : []);
  const left = ids(c.left_changed);
  const failed =
    c.failed && typeof c.failed === 'object' && !Array.isArray(c.failed)
      ? Object.entries(c.failed).map(([id, why]) => `${visibleId(id)}: ${String(why)}`)
      : [];
  if (result === '' || result === 'applied') {
    const parts = [];
    if (time) parts.push(`since ${time}`);
    if (by) parts.push(`by ${by}`);
    return { recipe, when: parts.join(' '), attempt: '', left, failed };
  }
  const attempted = c.attempted == null || c.attempted === '' ? '' : String(c.attempted);
  if (result === 'running') {
    const expires = timeOf(c.expires);
    const lapsed = !Number.isFinite(expires) || expires <= now;
    let attempt = `changing over to ${attempted || 'another recipe'}`;
    if (by) attempt += ` by ${by}`;
    attempt += lapsed
      ? `: started${time ? ` at ${time}` : ''} and never finished; the sensors may hold either recipe`
      : `${time ? ` since ${time}` : ''}, running`;
    return { recipe, when: '', attempt, left, failed };
  }
  let attempt = attempted ? `the attempt of ${attempted}` : 'an attempt to change the recipe';
  attempt += c.interrupted === true ? ' was interrupted' : ' failed';
  if (time) attempt += ` at ${time}`;
  if (by) attempt += ` by ${by}`;
  if (result === 'rolled-back') attempt += ' and was set back';
  else if (result === 'rollback-failed')
    attempt += left.length
      ? `, and setting it back failed: ${left.length} sensor${left.length === 1 ? '' : 's'} left changed`
      : ', and setting it back failed';
  else if (result === 'interrupted')
    attempt += left.length
      ? ` before every sensor was set back: ${left.length} sensor${left.length === 1 ? '' : 's'} may be left changed`
      : '';
  else attempt += ` (${result})`;
  return { recipe, when: '', attempt, left, failed };
}
