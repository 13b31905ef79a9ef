// The page's one store: the connection's state and the account, every sensor's data as
// the broker sends it (status, params, meta, live records, audits), when each was last
// heard from, the line's changeover, the commands waiting for their reply, and which
// sensor is opened. Views subscribe to its changes and call its methods; none of them
// reaches into another. No DOM here: the connection is handed in, so the store runs in
// Node as well.
//
// Sensors are found from any of their messages, retained or not: a broker may keep no
// retained messages for a wildcard subscription (a cluster's node), and then the
// gateways' answers to the page's hello are what it learns the line from.
import { LiveSeries, TILE_SECONDS } from './series.js';
import {
  CUT_WAIT_MS, ReserveCourse, isStale, metaStates, missingRetained, parsePayload, parseTopic, reserveLowCount, reserveOf,
  stateOf, subscribable,
} from './model.js';
import { Requests } from './requests.js';
import { timeOf } from './text.js';

export const REPLY_WAIT_MS = 20000; // a write with verify waits for the sensor twice, after a live cycle
const AUDITS_KEPT = 200;
// What the page takes from every sensor while it is open, and what shows a sensor (its
// gateway publishes them retained, and again, not retained, to answer a hello); live
// records come per sensor, for the ones a view follows.
const RETAINED = ['status', 'params', 'meta'];
const SHOWN_BY = [...RETAINED, 'reserve'];

// Events: 'connection' ({state, detail, broker, mqtt}), 'user' (name), 'auth' (why an
// account is asked for), 'shown' (id, shown: the sensor has something to show, or no
// longer), 'sensor' (id, what changed: status|params|meta|audit|reserve|liveness),
// 'states' (the status words known grew), 'changeover' (the line's changeover message),
// 'opened' (id or null, the one before), 'hello' (the time the line was asked).
export class Store {
  // openConnection(handlers) -> a connection: connect(user, pass), close(), logout(),
  // want(filter, qos), unwant(filter), publish(topic, object, done(err)).
  constructor({ prefix, cutWaitMs = CUT_WAIT_MS, openConnection, now = () => Date.now(), replyWaitMs = REPLY_WAIT_MS }) {
    this.prefix = prefix;
    this.cutWaitMs = cutWaitMs;
    this.now = now;
    this.replyWaitMs = replyWaitMs;
    this.listeners = new Map();
    this.connection = { state: 'disconnected', detail: '', broker: '', mqtt: '' };
    this.connectedAt = NaN; // when the present connection was made
    // The page's time on the air: milliseconds connected, summed over its connections. A
    // sensor's silence is counted in it (nothing is heard while the page itself is cut
    // off, and a reconnect neither forgives a silence nor starts one).
    this.airBefore = 0; // of the connections before the present one
    this.linkFrom = NaN; // when the present one was made
    this.helloAt = NaN; // when the page last asked the line's gateways
    this.user = '';
    this.asking = null; // why an account is asked for, while it is
    // id -> {id, status, params, meta, reserve (parsed, see model.reserveOf), course (the
    // reserve over time since the page opened), series, audits, lastSeen (the gateway's
    // time), heardAt and heardAir (the page's time and time on the air of its last message
    // not from the broker's store), knownAir (time on the air when it was first shown),
    // stale, firstSeen, shown}
    this.sensors = new Map();
    this.removed = new Map(); // id -> the status (as JSON) the operator removed it with
    this.requests = new Requests((topic, object, done) => this.conn.publish(topic, object, done));
    this.followers = new Map(); // id -> Map(who -> seconds of live records wanted)
    this.states = new Map(); // status word -> {kind, meaning, gone}, from every meta seen
    this.changeover = null;
    this.opened = null;
    this.conn = openConnection({
      onState: (state, detail, link) => this.connectionState(state, detail, link),
      onMessage: (topic, payload, packet) => this.message(topic, payload, packet),
      onAuthNeeded: (why) => this.askAccount(why),
      onConnect: () => this.hello(),
    });
    for (const leaf of [...SHOWN_BY, 'reply', 'audit']) this.conn.want(`${prefix}/+/${leaf}`);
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

  // The sensor's status word and what it stands for (see model.stateOf); `stale` instead
  // when its gateway has been silent too long (see sweep).
  stateOf(id) {
    const s = this.sensors.get(id);
    return stateOf(s && s.status, s && s.meta, this.states, !!(s && s.stale));
  }

  // Who a command is sent by: the signed-in user, or the page.
  by() {
    return this.user || 'line page';
  }

  // Milliseconds the page has been connected, over all its connections, at `now`.
  air(now = this.now()) {
    return this.airBefore + (Number.isFinite(this.linkFrom) ? now - this.linkFrom : 0);
  }

  // The sensors still without their retained status or meta after the wait.
  missing(now = this.now()) {
    return missingRetained([...this.shown()], this.connectedAt, now, this.cutWaitMs);
  }

  // ---- the connection and the account ----

  connectionState(state, detail = '', link = null) {
    const now = this.now();
    if (state === 'connected' && this.connection.state !== 'connected') this.linkFrom = now;
    else if (state !== 'connected' && this.connection.state === 'connected') {
      this.airBefore += now - this.linkFrom;
      this.linkFrom = NaN;
    }
    this.connection = { state, detail, broker: link ? link.url : '', mqtt: link ? link.mqtt : '' };
    this.connectedAt = state === 'connected' ? now : NaN;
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
    // The page's subscriptions do not ask for the retain flag as published: a message
    // flagged retained came from the broker's store, not from its gateway just now.
    const stored = !!(packet && packet.retain);
    if (RETAINED.includes(t.rest)) this.retained(t.sensor, t.rest, body, stored);
    else if (t.rest === 'reserve') this.reserve(t.sensor, body, stored);
    else if (!body) return;
    else if (t.rest === 'live') this.live(t.sensor, body, stored);
    else if (t.rest === 'reply') this.reply(t.sensor, body, stored);
    else if (t.rest === 'audit') this.audit(t.sensor, body, stored);
  }

  sensorOf(id) {
    let s = this.sensors.get(id);
    if (!s) {
      s = {
        id, status: null, params: null, meta: null, reserve: reserveOf(null), course: new ReserveCourse(), series: null, audits: [],
        reserveBody: false, lastSeen: NaN, heardAt: NaN, heardAir: NaN, knownAir: NaN, stale: false, firstSeen: NaN, shown: false,
      };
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
    // The word a lost gateway leaves behind (its will) is no sign of life.
    const fresh = !!body && !retained && !gone;
    if (this.removed.has(id)) {
      // A removed sensor comes back with any status but the one it was removed with, or
      // with anything its gateway says anew.
      if (!fresh && !(kind === 'status' && this.removed.get(id) !== JSON.stringify(body))) return;
      this.removed.delete(id);
    }
    if (fresh) this.heard(s);
    this.show(s, this.hasData(s));
    if (s.shown) this.emit('sensor', id, kind);
  }

  // A sensor is shown while its gateway has left any of status, params, meta or reserve.
  hasData(s) {
    return !!(s.status || s.params || s.meta || s.reserveBody);
  }

  show(s, on) {
    if (s.shown === on) return;
    s.shown = on;
    if (on) {
      s.firstSeen = this.now();
      if (!Number.isFinite(s.knownAir)) s.knownAir = this.air();
      s.stale = isStale(s, this.air());
    } else if (this.opened === s.id) this.close();
    this.emit('shown', s.id, on);
  }

  // A message of the sensor's own, just published (not one from the broker's store): it is
  // live again if it was stale.
  heard(s) {
    s.heardAt = this.now();
    s.heardAir = this.air();
    if (!s.stale) return;
    s.stale = false;
    if (s.shown) this.emit('sensor', s.id, 'liveness');
  }

  // Judges every sensor's liveness anew (the page calls it once a second): a sensor whose
  // gateway has been silent for its stale time turns stale ('sensor' id 'liveness').
  sweep(now = this.now()) {
    const air = this.air(now);
    for (const s of this.sensors.values()) {
      if (!s.shown) continue;
      const stale = isStale(s, air);
      if (stale === s.stale) continue;
      s.stale = stale;
      this.emit('sensor', s.id, 'liveness');
    }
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
  // its percent added to the course. A sensor is shown from it as from its status.
  reserve(id, body, retained) {
    const s = this.sensorOf(id);
    s.reserve = reserveOf(body);
    s.reserveBody = !!body;
    s.course.add(s.reserve);
    const fresh = !!body && !retained;
    if (this.removed.has(id)) {
      if (!fresh) return;
      this.removed.delete(id);
    }
    if (fresh) this.heard(s);
    this.show(s, this.hasData(s));
    if (s.shown) this.emit('sensor', id, 'reserve');
  }

  // Sensors shown whose reserve is low or none.
  reserveLow() {
    return reserveLowCount([...this.shown()].map((s) => s.reserve));
  }

  live(id, rec, retained) {
    const s = this.sensors.get(id);
    if (!s) return;
    if (!retained) this.heard(s);
    if (!s.series) {
      const w = this.wants(id);
      s.series = new LiveSeries(w.seconds, w.fields);
    }
    if (s.series.add(rec)) {
      const t = timeOf(rec.time);
      if (!(s.lastSeen >= t)) s.lastSeen = t;
    }
  }

  audit(id, body, retained) {
    const s = this.sensorOf(id);
    if (!retained) this.heard(s);
    s.audits.push(body);
    if (s.audits.length > AUDITS_KEPT) s.audits.splice(0, s.audits.length - AUDITS_KEPT);
    this.emit('sensor', id, 'audit');
  }

  // A reply, matched to its command by the id alone (MQTT 3.1.1 has no correlation data);
  // it is a sign of life of the sensor whose topic it came on.
  reply(id, body, retained) {
    const s = this.sensors.get(id);
    if (s && !retained) this.heard(s);
    this.requests.answer(body);
  }

  // ---- asking the line ----

  // The line's hello: every gateway under the prefix answers by publishing its status,
  // meta, params and reserve again (not retained). Sent after every connect, once the
  // subscriptions are in place, and when the operator asks. Resolves to null, or the
  // reason it was not sent.
  hello() {
    const time = new Date(this.now()).toISOString().replace(/\.\d{3}Z$/, 'Z');
    this.helloAt = this.now();
    this.emit('hello', this.helloAt);
    return new Promise((resolve) => {
      this.conn.publish(`${this.prefix}/_line/hello`, { from: this.by(), time }, (err) => resolve(err ? err.message : null));
    });
  }

  // ---- commands ----

  // Sends `command` to a sensor's gateway (see Requests.send); `waitMs` is how long the
  // answer is waited for (a teach measures for seconds first).
  command(id, command, payload, waitMs = this.replyWaitMs) {
    if (!subscribable(id)) return Promise.resolve({ ok: false, command, error: 'This sensor id cannot be addressed in a topic.' });
    return this.requests.send(`${this.prefix}/${id}/cmd/${command}`, command, payload, waitMs);
  }

  // The commands waiting for their replies, by request id.
  get pending() {
    return this.requests.pending;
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

  // Removes a sensor from the page until its gateway says something new (a status other
  // than the one it was removed with, or any message just published).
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
