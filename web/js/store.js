// The page's one store: the connection's state and the account, every sensor's data as
// the broker sends it (status, params, meta, live records, audits), the line's changeover,
// the commands waiting for their reply, and which sensor is opened. Views subscribe to
// its changes and call its methods; none of them reaches into another. No DOM here: the
// connection is handed in, so the store runs in Node as well.
import { LiveSeries, TILE_SECONDS } from './series.js';
import {
  CUT_WAIT_MS, ReserveCourse, metaStates, missingRetained, newRequestId, parsePayload, parseTopic, reserveLowCount, reserveOf,
  stateOf, subscribable,
} from './model.js';
import { timeOf } from './text.js';

export const REPLY_WAIT_MS = 20000; // a write with verify waits for the sensor twice, after a live cycle
const AUDITS_KEPT = 200;
// What the page takes from every sensor while it is open; live records come per sensor,
// for the ones a view follows.
const RETAINED = ['status', 'params', 'meta'];

// Events: 'connection' ({state, detail}), 'user' (name), 'auth' (why an account is asked
// for), 'shown' (id, shown: the sensor has something to show, or no longer), 'sensor' (id,
// what changed: status|params|meta|audit|reserve), 'states' (the status words known grew),
// 'changeover' (the line's changeover message), 'opened' (id or null, the one before).
export class Store {
  // openConnection(handlers) -> a connection: connect(user, pass), close(), logout(),
  // want(filter, qos), unwant(filter), publish(topic, object, done(err)).
  constructor({ prefix, cutWaitMs = CUT_WAIT_MS, openConnection, now = () => Date.now(), replyWaitMs = REPLY_WAIT_MS }) {
    this.prefix = prefix;
    this.cutWaitMs = cutWaitMs;
    this.now = now;
    this.replyWaitMs = replyWaitMs;
    this.listeners = new Map();
    this.connection = { state: 'disconnected', detail: '' };
    this.connectedAt = NaN; // when the present connection was made
    this.user = '';
    this.asking = null; // why an account is asked for, while it is
    // id -> {id, status, params, meta, reserve (parsed, see model.reserveOf), course (the
    // reserve over time since the page opened), series, audits, lastSeen, firstSeen, shown}
    this.sensors = new Map();
    this.removed = new Map(); // id -> the status (as JSON) the operator removed it with
    this.pending = new Map(); // request id -> {resolve, timer, command}
    this.followers = new Map(); // id -> Map(who -> seconds of live records wanted)
    this.states = new Map(); // status word -> {kind, meaning, gone}, from every meta seen
    this.changeover = null;
    this.opened = null;
    this.conn = openConnection({
      onState: (state, detail) => this.connectionState(state, detail),
      onMessage: (topic, payload, packet) => this.message(topic, payload, packet),
      onAuthNeeded: (why) => this.askAccount(why),
      onConnect: () => {},
    });
    for (const leaf of [...RETAINED, 'reserve', 'reply', 'audit']) this.conn.want(`${prefix}/+/${leaf}`);
    this.conn.want(`${prefix}/_line/changeover`);
  }

  start() {
    this.conn.connect();
  }

  // ---- subscribing to changes ----

  on(event, fn) {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event).add(fn);
    return () => this.listeners.get(event).delete(fn);
  }

  emit(event, ...args) {
    const fns = this.listeners.get(event);
    if (fns) for (const fn of fns) fn(...args);
  }

  // ---- reading ----

  sensor(id) {
    return this.sensors.get(id);
  }

  *shown() {
    for (const s of this.sensors.values()) if (s.shown) yield s;
  }

  // The sensor's status word and what it stands for (see model.stateOf).
  stateOf(id) {
    const s = this.sensors.get(id);
    return stateOf(s && s.status, s && s.meta, this.states);
  }

  // Who a command is sent by: the signed-in user, or the page.
  by() {
    return this.user || 'line page';
  }

  // The sensors still without their retained status or meta after the wait.
  missing(now = this.now()) {
    return missingRetained([...this.shown()], this.connectedAt, now, this.cutWaitMs);
  }

  // ---- the connection and the account ----

  connectionState(state, detail = '') {
    this.connection = { state, detail };
    this.connectedAt = state === 'connected' ? this.now() : NaN;
    this.emit('connection', this.connection);
  }

  askAccount(why) {
    this.user = '';
    this.asking = why;
    this.emit('user', this.user);
    this.emit('auth', why);
  }

  // Connects with this account ('' for none); the password stays in the connection.
  login(user, password) {
    this.asking = null;
    this.user = user;
    this.emit('user', user);
    this.conn.connect(user, password);
  }

  logout() {
    this.conn.logout();
    this.conn.close();
    this.connectionState('disconnected', 'signed out');
    this.askAccount('Signed out.');
  }

  // ---- what the broker sends ----

  message(topic, payload, packet) {
    if (topic === `${this.prefix}/_line/changeover`) {
      this.changeover = parsePayload(payload);
      this.emit('changeover', this.changeover);
      return;
    }
    const t = parseTopic(this.prefix, topic);
    if (!t || t.sensor === '_line') return;
    const body = parsePayload(payload);
    if (RETAINED.includes(t.rest)) this.retained(t.sensor, t.rest, body, !!(packet && packet.retain));
    else if (t.rest === 'reserve') this.reserve(t.sensor, body);
    else if (!body) return;
    else if (t.rest === 'live') this.live(t.sensor, body);
    else if (t.rest === 'reply') this.reply(body);
    else if (t.rest === 'audit') this.audit(t.sensor, body);
  }

  sensorOf(id) {
    let s = this.sensors.get(id);
    if (!s) {
      s = { id, status: null, params: null, meta: null, reserve: reserveOf(null), course: new ReserveCourse(), series: null, audits: [], lastSeen: NaN, firstSeen: NaN, shown: false };
      this.sensors.set(id, s);
    }
    return s;
  }

  retained(id, kind, body, retained) {
    const s = this.sensorOf(id);
    s[kind] = body;
    if (kind === 'meta') this.learnStates(body);
    const gone = kind === 'status' && body && stateOf(body, s.meta, this.states).gone;
    if (body && !retained && !gone) s.lastSeen = this.now();
    if (kind === 'status' && body && !gone) {
      const since = timeOf(body.since);
      if (Number.isFinite(since) && !(s.lastSeen >= since)) s.lastSeen = since;
    }
    if (kind === 'status' && this.removed.has(id)) {
      // A removed sensor comes back with any status but the one it was removed with.
      if (body && this.removed.get(id) === JSON.stringify(body)) return;
      this.removed.delete(id);
    }
    if (this.removed.has(id)) return;
    this.show(s, !!(s.status || s.params || s.meta));
    if (s.shown) this.emit('sensor', id, kind);
  }

  show(s, on) {
    if (s.shown === on) return;
    s.shown = on;
    if (on) s.firstSeen = this.now();
    else if (this.opened === s.id) this.close();
    this.emit('shown', s.id, on);
  }

  // The status words of a gateway's meta: the first meta to name a word says what it is.
  learnStates(meta) {
    let grew = false;
    for (const w of metaStates(meta)) {
      if (this.states.has(w.state)) continue;
      this.states.set(w.state, { kind: w.kind, meaning: w.meaning, gone: w.gone });
      grew = true;
    }
    if (grew) this.emit('states');
  }

  // The gateway's reserve message (retained; an empty one clears it): kept parsed, and
  // its percent added to the course. It does not show a sensor on its own.
  reserve(id, body) {
    const s = this.sensorOf(id);
    s.reserve = reserveOf(body);
    s.course.add(s.reserve);
    if (s.shown) this.emit('sensor', id, 'reserve');
  }

  // Sensors shown whose reserve is low or none.
  reserveLow() {
    return reserveLowCount([...this.shown()].map((s) => s.reserve));
  }

  live(id, rec) {
    const s = this.sensors.get(id);
    if (!s) return;
    if (!s.series) {
      const w = this.wants(id);
      s.series = new LiveSeries(w.seconds, w.fields);
    }
    if (s.series.add(rec)) {
      const t = timeOf(rec.time);
      if (!(s.lastSeen >= t)) s.lastSeen = t;
    }
  }

  audit(id, body) {
    const s = this.sensorOf(id);
    s.audits.push(body);
    if (s.audits.length > AUDITS_KEPT) s.audits.splice(0, s.audits.length - AUDITS_KEPT);
    this.emit('sensor', id, 'audit');
  }

  reply(body) {
    const p = typeof body.id === 'string' ? this.pending.get(body.id) : undefined;
    if (!p) return;
    this.pending.delete(body.id);
    clearTimeout(p.timer);
    p.resolve(body);
  }

  // ---- commands ----

  // Sends `command` to a sensor's gateway with an id of its own; resolves to the gateway's
  // reply, or to {ok: false, error} when it could not be sent or no reply came in time.
  // `waitMs` is how long the answer is waited for (a teach measures for seconds first).
  command(id, command, payload, waitMs = this.replyWaitMs) {
    return new Promise((resolve) => {
      const fail = (error) => resolve({ ok: false, command, error });
      if (!subscribable(id)) {
        fail('This sensor id cannot be addressed in a topic.');
        return;
      }
      const rid = newRequestId();
      const timer = setTimeout(() => {
        if (this.pending.delete(rid)) fail(`No answer from the gateway within ${waitMs / 1000} s.`);
      }, waitMs);
      this.pending.set(rid, { resolve, timer, command });
      this.conn.publish(`${this.prefix}/${id}/cmd/${command}`, { ...payload, id: rid }, (err) => {
        if (!err || !this.pending.delete(rid)) return;
        clearTimeout(timer);
        const why = err.code === 135 ? 'the broker does not let this account send commands (not authorised)' : err.message;
        fail(`Not sent: ${why}.`);
      });
    });
  }

  // ---- what the operator does ----

  open(id) {
    if (this.opened === id || !this.sensors.has(id)) return;
    const before = this.opened;
    this.opened = id;
    this.emit('opened', id, before);
  }

  close() {
    const before = this.opened;
    if (before == null) return;
    this.opened = null;
    this.emit('opened', null, before);
  }

  // Removes a sensor from the page until its gateway says something new.
  remove(id) {
    const s = this.sensors.get(id);
    if (!s) return;
    this.removed.set(id, JSON.stringify(s.status));
    s.series = null;
    this.show(s, false);
  }

  // Live records of a sensor, `fields` of them kept for `seconds`, while any view follows
  // it (a tile on screen, the opened sensor): the store subscribes to them for as long as
  // one does.
  follow(id, who, seconds, fields = []) {
    if (!this.followers.has(id)) this.followers.set(id, new Map());
    const f = this.followers.get(id);
    const first = f.size === 0;
    f.set(who, { seconds, fields });
    this.keep(id);
    if (first && subscribable(id)) this.conn.want(`${this.prefix}/${id}/live`, 0);
  }

  unfollow(id, who) {
    const f = this.followers.get(id);
    if (!f || !f.delete(who)) return;
    this.keep(id);
    if (f.size) return;
    this.followers.delete(id);
    if (subscribable(id)) this.conn.unwant(`${this.prefix}/${id}/live`);
  }

  following(id) {
    return this.followers.has(id);
  }

  // How long, and which fields, the sensor's followers want kept (the longest, all).
  wants(id) {
    const f = [...(this.followers.get(id)?.values() || [])];
    return { seconds: Math.max(TILE_SECONDS, ...f.map((x) => x.seconds)), fields: f.flatMap((x) => x.fields) };
  }

  keep(id) {
    const s = this.sensors.get(id);
    if (!s || !s.series) return;
    const w = this.wants(id);
    s.series.seconds = w.seconds;
    s.series.keep(w.fields);
  }
}
