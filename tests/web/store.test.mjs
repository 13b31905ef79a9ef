// The line page's store without a browser: what it keeps of the broker's messages, what
// it tells its views, how commands meet their replies, and which live records it follows.
// A fake connection stands in for MQTT. Usage: node --test tests/web/store.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Store } from '../../web/js/store.js';

// Status words in the shape a gateway's meta has them (made-up words: the store must learn
// them from meta, not know them).
const META = {
  parameters: [],
  states: [
    { state: 'working', kind: 'up', meaning: 'counts', gateway_gone: false },
    { state: 'stuck', kind: 'down', meaning: 'does not count', gateway_gone: false },
    { state: 'gone', kind: 'down', meaning: 'gateway away', gateway_gone: true },
  ],
};

function setup(options = {}) {
  const conn = {
    wanted: new Map(),
    published: [],
    connects: [],
    closed: 0,
    loggedOut: 0,
    publishError: null,
    want(f, qos = 1) { this.wanted.set(f, qos); },
    unwant(f) { this.wanted.delete(f); },
    connect(user, pass) { this.connects.push([user, pass]); },
    close() { this.closed++; },
    logout() { this.loggedOut++; },
    publish(topic, object, done) {
      this.published.push({ topic, object });
      if (this.publishError !== undefined) done(this.publishError);
    },
  };
  let handlers = null;
  let clock = 1_000_000;
  const store = new Store({ prefix: 'varno', openConnection: (h) => { handlers = h; return conn; }, now: () => clock, ...options });
  const events = [];
  for (const e of ['connection', 'user', 'auth', 'shown', 'sensor', 'states', 'changeover', 'opened', 'hello'])
    store.on(e, (...a) => events.push([e, ...a]));
  const send = (topic, body, retain = true) =>
    store.message(`varno/${topic}`, body == null ? '' : JSON.stringify(body), { retain });
  return { store, conn, handlers, events, send, tick: (ms) => { clock += ms; }, now: () => clock };
}

test('subscribes to every retained leaf, the replies, the audits and the changeover; live records only when followed', () => {
  const { conn } = setup();
  assert.deepEqual([...conn.wanted.keys()].sort(), ['varno/+/audit', 'varno/+/meta', 'varno/+/params', 'varno/+/reply', 'varno/+/reserve', 'varno/+/status', 'varno/_line/changeover']);
});

test('a sensor is shown from its first retained message until all of them are cleared', () => {
  const { store, events, send } = setup();
  send('s1/status', { state: 'working', since: new Date(999_000).toISOString() });
  assert.deepEqual(events.filter((e) => e[0] === 'shown'), [['shown', 's1', true]]);
  assert.deepEqual(events.at(-1), ['sensor', 's1', 'status']);
  send('s1/meta', META);
  assert.deepEqual(store.stateOf('s1'), { word: 'working', kind: 'up', meaning: 'counts', gone: false, stale: false });
  send('s1/status', null);
  assert.equal(store.sensor('s1').shown, true, 'meta still there');
  send('s1/meta', null);
  assert.deepEqual(events.filter((e) => e[0] === 'shown').at(-1), ['shown', 's1', false]);
  assert.deepEqual([...store.shown()], []);
  // A payload that is no JSON object counts as none.
  send('s2/status', '[1]');
  assert.equal(store.sensor('s2').shown, false);
});

test("status words are learnt from meta, the first meta to name a word deciding; 'states' only when they grow", () => {
  const { store, events, send } = setup();
  send('s1/status', { state: 'stuck' });
  assert.equal(store.stateOf('s1').kind, 'unknown', 'no meta yet');
  send('s2/meta', META);
  assert.equal(store.stateOf('s1').kind, 'down', "from another sensor's meta");
  assert.equal(events.filter((e) => e[0] === 'states').length, 1);
  send('s3/meta', { states: [{ state: 'stuck', kind: 'up' }, { state: 'new', kind: 'down' }] });
  assert.equal(store.stateOf('s1').kind, 'down', 'a later meta does not overrule');
  assert.equal(store.states.get('new').kind, 'down');
  send('s3/meta', { states: [{ state: 'new', kind: 'down' }] });
  assert.equal(events.filter((e) => e[0] === 'states').length, 2);
  // The sensor's own meta comes first.
  send('s1/meta', { states: [{ state: 'stuck', kind: 'yielded' }] });
  assert.equal(store.stateOf('s1').kind, 'yielded');
});

test("last seen: live and fresh messages count, retained ones and a gone gateway's word do not", () => {
  const { store, send, tick, now } = setup();
  send('s1/meta', META);
  const since = now() - 5000;
  send('s1/status', { state: 'working', since: new Date(since).toISOString() });
  assert.equal(store.sensor('s1').lastSeen, since, "a retained status: its since");
  tick(1000);
  send('s1/status', { state: 'working', since: new Date(since).toISOString() }, false);
  assert.equal(store.sensor('s1').lastSeen, now());
  const seen = now();
  tick(60000);
  send('s1/status', { state: 'gone', connected: 'x' }, false);
  assert.equal(store.sensor('s1').lastSeen, seen, 'the will is no sign of life');
  // Live records: only for a sensor the store knows, their time as a sign of life.
  const t = new Date(now() + 1000).toISOString();
  store.message('varno/s1/live', JSON.stringify({ time: t, norm: 100 }), { retain: false });
  store.message('varno/s9/live', JSON.stringify({ time: t, norm: 100 }), { retain: false });
  assert.equal(store.sensor('s1').lastSeen, Date.parse(t));
  assert.equal(store.sensor('s1').series.last.norm, 100);
  assert.equal(store.sensor('s9'), undefined);
});

test('a removed sensor stays away until its gateway says something new, and is closed if opened', () => {
  const { store, events, send } = setup();
  const status = { state: 'gone', port: 'p' };
  send('s1/status', status);
  store.open('s1');
  assert.equal(store.opened, 's1');
  store.remove('s1');
  assert.equal(store.opened, null);
  assert.deepEqual(events.filter((e) => e[0] === 'opened'), [['opened', 's1', null], ['opened', null, 's1']]);
  assert.deepEqual(events.at(-1), ['shown', 's1', false]);
  send('s1/status', status); // the broker sends it again on reconnecting
  send('s1/params', { values: [1] });
  assert.equal(store.sensor('s1').shown, false);
  send('s1/status', { state: 'working', port: 'p' });
  assert.equal(store.sensor('s1').shown, true);
  store.open('nobody');
  assert.equal(store.opened, null, 'no sensor, nothing opened');
});

test('a command goes out with an id of its own and resolves to the reply with that id', async () => {
  const { store, conn, send } = setup();
  conn.publishError = undefined; // the broker's PUBACK has not come
  const answer = store.command('s1', 'read', { from: 'ram' });
  assert.equal(conn.published.length, 1);
  const { topic, object } = conn.published[0];
  assert.equal(topic, 'varno/s1/cmd/read');
  assert.equal(object.from, 'ram');
  assert.match(object.id, /^web-[0-9a-f]{12}-\d+$/);
  send('s1/reply', { id: 'someone-else', ok: false }, false);
  send('s2/reply', { id: object.id, command: 'read', ok: true, values: [1, 2] }, false);
  assert.deepEqual(await answer, { id: object.id, command: 'read', ok: true, values: [1, 2] });
  assert.equal(store.pending.size, 0);
});

test("a command the broker refuses, one never answered, and one to an id no topic can hold", async () => {
  const { store, conn } = setup({ replyWaitMs: 50 });
  conn.publishError = Object.assign(new Error('Not authorized'), { code: 135 });
  assert.deepEqual(await store.command('s1', 'check', {}), {
    ok: false, command: 'check', error: 'Not sent: the broker does not let this account send commands (not authorised).',
  });
  conn.publishError = null;
  const late = await store.command('s1', 'check', {});
  assert.deepEqual(late, { ok: false, command: 'check', error: 'No answer from the gateway within 0.05 s: it may not have received it.' });
  const sent = conn.published.length;
  assert.match((await store.command('a/b', 'check', {})).error, /cannot be addressed/);
  assert.match((await store.command('a+', 'check', {})).error, /cannot be addressed/);
  assert.equal(conn.published.length, sent, 'nothing published for them');
  assert.equal(store.pending.size, 0);
});

test('live records are subscribed while a view follows them, kept as long as the longest wants', () => {
  const { store, conn, send } = setup();
  send('s1/status', { state: 'working' });
  store.follow('s1', 'tile', 30, ['norm']);
  assert.equal(conn.wanted.get('varno/s1/live'), 0, 'QoS 0');
  const t0 = Date.now();
  const rec = (i) => JSON.stringify({ time: new Date(t0 + i * 100).toISOString(), norm: i, dat0: 2 * i, in0: 5 });
  store.message('varno/s1/live', rec(1), {});
  const series = store.sensor('s1').series;
  assert.equal(series.seconds, 30);
  assert.deepEqual([...series.cols.keys()], ['norm'], 'only the fields a follower asked for are kept');
  store.follow('s1', 'detail', 120, ['norm', 'dat0']);
  assert.equal(series.seconds, 120);
  store.message('varno/s1/live', rec(2), {});
  assert.deepEqual(series.window(120, ['norm', 'dat0', 'in0']).slice(1), [[1, 2], [null, 4], [null, null]]);
  assert.equal(series.last.in0, 5, 'the latest record is kept whole');
  store.unfollow('s1', 'tile');
  assert.equal(conn.wanted.has('varno/s1/live'), true, 'the opened sensor still follows');
  store.unfollow('s1', 'detail');
  assert.equal(conn.wanted.has('varno/s1/live'), false);
  assert.equal(series.seconds, 30);
  store.unfollow('s1', 'detail'); // twice: nothing
  store.follow('x+y', 'tile', 30);
  assert.equal([...conn.wanted.keys()].some((k) => k.includes('x+y')), false, 'a wildcard is never subscribed');
});

test('signing in and out: the account goes to the connection, the views hear of it', () => {
  const { store, conn, handlers, events } = setup();
  handlers.onAuthNeeded('The broker asks for an account.');
  assert.equal(store.asking, 'The broker asks for an account.');
  assert.deepEqual(events.at(-1), ['auth', 'The broker asks for an account.']);
  store.login('operator', 'secret');
  assert.deepEqual(conn.connects.at(-1), ['operator', 'secret']);
  assert.equal(store.asking, null);
  assert.equal(store.by(), 'operator');
  handlers.onState('connected', 'connected to ws://x (MQTT 3.1.1)', { url: 'ws://x', mqtt: '3.1.1' });
  assert.deepEqual(store.connection, { state: 'connected', detail: 'connected to ws://x (MQTT 3.1.1)', broker: 'ws://x', mqtt: '3.1.1' });
  store.logout();
  assert.equal(conn.loggedOut, 1);
  assert.equal(conn.closed, 1);
  assert.equal(store.user, '');
  assert.equal(store.by(), 'line page');
  assert.deepEqual(store.connection, { state: 'disconnected', detail: 'signed out', broker: '', mqtt: '' });
  assert.deepEqual(events.at(-1), ['auth', 'Signed out.']);
});

test('the changeover, and sensors still without status or meta after the wait', () => {
  const { store, handlers, send, tick, events } = setup({ cutWaitMs: 4000 });
  store.message('varno/_line/changeover', JSON.stringify({ recipe: 'a' }), { retain: true });
  assert.deepEqual(events.at(-1), ['changeover', { recipe: 'a' }]);
  handlers.onState('connected', '');
  send('s1/status', { state: 'working' });
  send('s2/status', { state: 'working' });
  send('s2/meta', META);
  assert.deepEqual(store.missing().ids, [], 'not before the wait');
  tick(4000);
  assert.deepEqual(store.missing(), { noStatus: 0, noMeta: 1, ids: ['s1'] });
  handlers.onState('connecting', '');
  assert.deepEqual(store.missing().ids, [], 'nothing while not connected');
});

test("the reserve is kept with the sensor's data, its course grows, and the low ones are counted", () => {
  const { store, events, send } = setup();
  const at = (s) => new Date(Date.UTC(2026, 11, 13, 7, 0, s)).toISOString();
  // The reserve shows a sensor as its status does (a hello's answers may bring it first).
  send('s1/reserve', { state: 'ok', reserve: 61.5, short: 'target', sides: { target: 61.5, clear: 80, intensity: 90 }, levels: null, left_s: null, since: at(0), time: at(0) });
  assert.equal(store.sensor('s1').shown, true);
  assert.equal(store.sensor('s1').reserve.reserve, 61.5);
  assert.deepEqual(events.filter((e) => e[0] === 'shown' || e[0] === 'sensor'), [['shown', 's1', true], ['sensor', 's1', 'reserve']]);
  send('s1/status', { state: 'working' });
  send('s2/status', { state: 'working' });
  send('s3/status', { state: 'working' });
  assert.equal(store.sensor('s2').reserve.state, 'unknown', 'no reserve message: unknown');
  send('s2/reserve', { state: 'none', reserve: 4.2, short: 'clear', since: at(1), time: at(1) }, false);
  assert.deepEqual(events.at(-1), ['sensor', 's2', 'reserve']);
  send('s3/reserve', { state: 'low', reserve: 18, short: 'intensity', left_s: 120, since: at(1), time: at(1) }, false);
  assert.equal(store.reserveLow(), 2);
  send('s1/reserve', { state: 'low', reserve: 20, short: 'target', since: at(10), time: at(10) }, false);
  assert.equal(store.reserveLow(), 3);
  // The same retained message again on reconnecting adds no point; unknown adds none.
  send('s1/reserve', { state: 'low', reserve: 20, short: 'target', since: at(10), time: at(10) });
  send('s1/reserve', { state: 'unknown', reserve: null, short: null, since: at(20), time: at(20) }, false);
  assert.deepEqual(store.sensor('s1').course.points, [[Date.parse(at(0)), 61.5], [Date.parse(at(10)), 20]]);
  assert.equal(store.reserveLow(), 2);
  // A cleared reserve is unknown again.
  send('s2/reserve', null);
  assert.equal(store.sensor('s2').reserve.state, 'unknown');
  assert.equal(store.reserveLow(), 1);
  // A removed sensor is not counted.
  store.remove('s3');
  assert.equal(store.reserveLow(), 0);
});

// ---- the line's hello, sensors found without retained messages, liveness ----

// META with the watcher's word for a silent gateway, as the gateways' meta lists it.
const LIVE_META = {
  ...META,
  states: [...META.states, { state: 'stale', kind: 'down', meaning: 'nothing heard from its gateway for 3 heartbeats', gateway_gone: false }],
};

test('the hello goes out after every connect (once subscribed) and on demand: QoS 1 publish, not retained, who and when', async () => {
  const { store, conn, handlers, events, tick, now } = setup();
  assert.deepEqual(conn.published, [], 'nothing before connecting');
  handlers.onState('connected', 'connected to ws://x (MQTT 5)', { url: 'ws://x', mqtt: '5' });
  assert.deepEqual(conn.published, [], 'not before the subscriptions are in place');
  handlers.onConnect();
  assert.deepEqual(conn.published, [{ topic: 'varno/_line/hello', object: { from: 'line page', time: new Date(now()).toISOString().replace('.000Z', 'Z') } }]);
  assert.match(conn.published[0].object.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.deepEqual(events.at(-1), ['hello', now()]);
  store.login('operator', 'pw');
  tick(61000);
  assert.equal(await store.hello(), null);
  assert.deepEqual(conn.published.at(-1).object, { from: 'operator', time: new Date(now()).toISOString().replace('.000Z', 'Z') });
  conn.publishError = Object.assign(new Error('not connected to the broker'), { sent: false });
  assert.equal(await store.hello(), 'not connected to the broker');
});

test("a sensor appears from any one of its messages, retained or not (a hello's answers)", () => {
  const bodies = { status: { state: 'working', keepalive: 5 }, meta: LIVE_META, params: { values: [1, 2] }, reserve: { state: 'ok', reserve: 50, time: new Date().toISOString() } };
  for (const [leaf, body] of Object.entries(bodies)) {
    for (const retain of [false, true]) {
      const { store, send, events } = setup();
      send(`s1/${leaf}`, body, retain);
      assert.deepEqual(events.filter((e) => e[0] === 'shown'), [['shown', 's1', true]], `${leaf} retain=${retain}`);
      assert.deepEqual(events.filter((e) => e[0] === 'sensor'), [['sensor', 's1', leaf]]);
      if (leaf === 'reserve') assert.equal(store.sensor('s1').reserve.reserve, 50);
      else assert.deepEqual(store.sensor('s1')[leaf], body);
      assert.equal(Number.isFinite(store.sensor('s1').heardAt), !retain, 'only a fresh message is heard');
    }
  }
});

test('stale: silent for 3 keepalives of connected time; retained deliveries do not count; the next message makes it live', () => {
  const { store, handlers, send, tick, events } = setup();
  handlers.onState('connected', '', { url: 'ws://x', mqtt: '5' });
  // Known from the broker's store only: counted from now.
  send('s1/meta', LIVE_META);
  send('s1/status', { state: 'working', keepalive: 5, since: new Date(0).toISOString() });
  send('s2/meta', LIVE_META);
  send('s2/status', { state: 'working', keepalive: 5 }, false);
  tick(14999);
  store.sweep();
  assert.equal(store.stateOf('s1').word, 'working');
  // The same retained messages again (another subscription, a reconnect) are no sign of life.
  send('s1/status', { state: 'working', keepalive: 5, since: new Date(0).toISOString() });
  send('s2/status', { state: 'working', keepalive: 5 }, false); // s2's heartbeat
  tick(1);
  events.length = 0;
  store.sweep();
  assert.deepEqual(events, [['sensor', 's1', 'liveness']]);
  assert.deepEqual(store.stateOf('s1'), { word: 'stale', kind: 'down', meaning: 'nothing heard from its gateway for 3 heartbeats', gone: false, stale: true });
  assert.equal(store.stateOf('s2').word, 'working');
  store.sweep();
  assert.equal(events.length, 1, 'told once');
  // A reply on its topic (to a command from the opened sensor) makes it live at once.
  send('s1/reply', { id: 'nobody', ok: true }, false);
  assert.deepEqual(events.at(-1), ['sensor', 's1', 'liveness']);
  assert.equal(store.stateOf('s1').word, 'working');
  // So does a live record; a retained reserve does not.
  tick(15000);
  store.sweep();
  assert.equal(store.stateOf('s1').word, 'stale');
  send('s1/reserve', { state: 'ok', reserve: 40, time: new Date().toISOString() });
  assert.equal(store.stateOf('s1').word, 'stale');
  store.message('varno/s1/live', JSON.stringify({ time: new Date().toISOString(), norm: 5 }), { retain: false });
  assert.equal(store.stateOf('s1').word, 'working');
});

test("stale: the page's own time away does not count, the gateway's word for gone wins, the stale time from meta", () => {
  const { store, handlers, send, tick } = setup();
  handlers.onState('connected', '');
  send('s1/meta', LIVE_META);
  send('s1/status', { state: 'working', keepalive: 5 }, false);
  tick(10000);
  handlers.onState('disconnected', 'no connection to ws://x; retrying');
  tick(600000);
  store.sweep();
  assert.equal(store.stateOf('s1').word, 'working', 'not while the page itself was away');
  handlers.onState('connected', '');
  tick(4999);
  store.sweep();
  assert.equal(store.stateOf('s1').word, 'working');
  tick(1);
  store.sweep();
  assert.equal(store.stateOf('s1').word, 'stale', '10 s before and 5 s after the outage');
  // The will (the word a lost gateway leaves): shown as it is, not stale, and no sign of life.
  send('s1/status', { state: 'gone' }, false);
  assert.deepEqual(store.stateOf('s1'), { word: 'gone', kind: 'down', meaning: 'gateway away', gone: true, stale: false });
  // Without keepalive in the status: meta's stale time, else three of ten seconds.
  send('s2/status', { state: 'working' }, false);
  send('s3/meta', { ...LIVE_META, liveness: { keepalive_s: 2, stale_after_s: 7 } });
  send('s3/status', { state: 'working' }, false);
  tick(6999);
  store.sweep();
  assert.equal(store.stateOf('s3').word, 'working');
  tick(1);
  store.sweep();
  assert.deepEqual([store.stateOf('s2').word, store.stateOf('s3').word], ['working', 'stale']);
  tick(23000);
  store.sweep();
  assert.equal(store.stateOf('s2').word, 'stale');
  // Without a meta that lists the word: stale all the same, counted as down.
  assert.equal(store.stateOf('s2').kind, 'down');
});

test('a removed stale sensor comes back with its next message, not with a retained one', () => {
  const { store, handlers, send, tick } = setup();
  handlers.onState('connected', '');
  send('s1/status', { state: 'working', keepalive: 5 });
  tick(15000);
  store.sweep();
  assert.equal(store.stateOf('s1').stale, true);
  store.remove('s1');
  send('s1/status', { state: 'working', keepalive: 5 });
  send('s1/meta', LIVE_META);
  assert.equal(store.sensor('s1').shown, false);
  send('s1/status', { state: 'working', keepalive: 5 }, false); // its heartbeat
  assert.equal(store.sensor('s1').shown, true);
  assert.equal(store.stateOf('s1').word, 'working');
});

test('a command handed over on a connection lost before its PUBACK is waited for, then unanswered, never done', async () => {
  const { store, conn, send } = setup({ replyWaitMs: 60 });
  conn.publishError = Object.assign(new Error('Connection closed'), { lost: true });
  const unanswered = await store.command('s1', 'write', { to: 'ram', values: [1] });
  assert.deepEqual(unanswered, { ok: false, command: 'write', error: 'No answer from the gateway within 0.06 s: it may not have received it.' });
  // The reply may still come on the next connection: it is the answer then.
  const answer = store.command('s1', 'write', { to: 'ram', values: [1] });
  const id = conn.published.at(-1).object.id;
  send('s1/reply', { id, command: 'write', ok: true, target: 'ram' }, false);
  assert.deepEqual(await answer, { id, command: 'write', ok: true, target: 'ram' });
  assert.equal(conn.published.length, 2, 'nothing sent again');
  // Not connected at all: not sent, said at once.
  conn.publishError = Object.assign(new Error('not connected to the broker'), { sent: false });
  assert.deepEqual(await store.command('s1', 'write', {}), { ok: false, command: 'write', error: 'Not sent: not connected to the broker.' });
});
