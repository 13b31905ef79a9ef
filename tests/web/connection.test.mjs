// The line page's connection without a browser: which broker it uses and which MQTT
// version it speaks to each, with stand-in MQTT clients that behave as brokers do (one not
// listening, one that drops an MQTT 5 CONNECT without a word as some cluster nodes do, one
// that refuses it in its CONNACK, one that asks for an account), and the rules beneath.
// Usage: node --test tests/web/connection.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { attemptEnd, brokerList, mqttMode, nextAttempt, protocolFor } from '../../web/js/brokers.js';
import { Connection } from '../../web/js/connection.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Brokers by address: how each answers a CONNECT of a protocol level.
//   dead: no websocket; ok: accepts any; drop5: closes after an MQTT 5 CONNECT (3.1.1 is
//   accepted); refuse: CONNACK with this code for MQTT 5 (3.1.1 accepted); account:
//   CONNACK 135 / 5; silent: the websocket opens, no CONNACK (the connect timeout).
function brokers(kinds) {
  const attempts = [];
  const clients = [];
  const connect = (url, options, opened) => {
    const c = new EventEmitter();
    c.connected = false;
    c.url = url;
    c.options = options;
    c.subscribed = [];
    c.published = [];
    c.ended = false;
    c.subackCb = null;
    c.subscribe = (map, cb) => { c.subscribed.push(Object.keys(map)); c.subackCb = cb; };
    c.unsubscribe = () => {};
    c.publish = (topic, payload, opts, cb) => c.published.push({ topic, payload, opts, cb });
    c.end = () => { c.ended = true; };
    c.drop = () => { c.connected = false; c.emit('close'); };
    const kind = kinds[url];
    attempts.push([url, options.protocolVersion]);
    clients.push(c);
    setImmediate(() => {
      if (kind === 'dead') return c.emit('close');
      opened();
      const v5 = options.protocolVersion === 5;
      if (kind === 'ok' || (kind !== 'account' && kind !== 'silent' && !v5)) {
        c.connected = true;
        return c.emit('connect');
      }
      if (kind === 'drop5') return c.emit('close');
      if (kind === 'silent') {
        c.emit('error', new Error('connack timeout'));
        return c.emit('close');
      }
      const code = kind === 'account' ? (v5 ? 135 : 5) : kind;
      c.emit('error', Object.assign(new Error(`Connection refused: ${code}`), { code }));
      c.emit('close');
    });
    return c;
  };
  return { connect, attempts, clients, last: () => clients.at(-1) };
}

function open(urls, kinds, options = {}) {
  const b = brokers(kinds);
  const seen = { states: [], connects: 0, auth: [], messages: [] };
  const conn = new Connection(urls, {
    onState: (state, detail, link) => seen.states.push([state, detail, link && { ...link }]),
    onMessage: (topic) => seen.messages.push(topic),
    onAuthNeeded: (why) => seen.auth.push(why),
    onConnect: () => seen.connects++,
  }, { connect: b.connect, retryMs: 30, ...options });
  conn.want('varno/+/status');
  return { conn, b, seen };
}

const until = async (what, fn, ms = 2000) => {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
};

test('the first broker that answers is used, and the pill says which and in which version', async () => {
  const { conn, b, seen } = open(['ws://a:1', 'ws://b:2'], { 'ws://a:1': 'dead', 'ws://b:2': 'ok' });
  conn.connect();
  await until('connected', () => conn.connected);
  assert.deepEqual(b.attempts, [['ws://a:1', 5], ['ws://b:2', 5]]);
  assert.deepEqual(seen.states.map((s) => s[0]), ['connecting', 'disconnected', 'connecting', 'connected']);
  assert.equal(seen.states[1][1], 'ws://a:1 cannot be reached; trying ws://b:2; retrying');
  assert.deepEqual(seen.states.at(-1), ['connected', 'connected to ws://b:2 (MQTT 5)', { url: 'ws://b:2', mqtt: '5' }]);
  assert.equal(b.attempts.length, 2, 'the second was tried at once, not after the retry time');
  // The page's subscriptions on connecting; its hello waits for their SUBACK.
  assert.deepEqual(b.last().subscribed, [['varno/+/status']]);
  assert.equal(seen.connects, 0);
  b.last().subackCb(null, []);
  assert.equal(seen.connects, 1);
  conn.close();
});

test('a lost connection goes on with the next broker; a whole round failed waits before the next', async () => {
  const kinds = { 'ws://a:1': 'ok', 'ws://b:2': 'ok', 'ws://c:3': 'dead' };
  const { conn, b, seen } = open(['ws://a:1', 'ws://b:2', 'ws://c:3'], kinds);
  conn.connect();
  await until('connected to a', () => conn.connected);
  b.last().drop();
  assert.equal(b.last().ended, true, 'the lost client is ended: nothing of it is sent again');
  await until('connected to b', () => conn.connected);
  assert.equal(b.last().url, 'ws://b:2');
  assert.equal(seen.states.at(-3)[1], 'no connection to ws://a:1; trying ws://b:2; retrying');
  // Every broker gone: c, a, b are tried in turn, then a pause of the retry time.
  kinds['ws://a:1'] = 'dead';
  kinds['ws://b:2'] = 'dead';
  b.last().drop();
  await until('a round', () => b.attempts.length === 5);
  const round = Date.now();
  assert.deepEqual(b.attempts.slice(2).map((a) => a[0]), ['ws://c:3', 'ws://a:1', 'ws://b:2']);
  kinds['ws://c:3'] = 'ok';
  await until('c after the pause', () => conn.connected);
  assert.ok(Date.now() - round >= 25, 'the next round waited');
  assert.equal(b.last().url, 'ws://c:3');
  conn.close();
});

test('one broker: a lost connection is retried on it after the retry time, as before', async () => {
  const { conn, b, seen } = open(['ws://a:1'], { 'ws://a:1': 'ok' });
  conn.connect();
  await until('connected', () => conn.connected);
  const lost = Date.now();
  b.last().drop();
  assert.deepEqual(seen.states.at(-1).slice(0, 2), ['disconnected', 'no connection to ws://a:1; retrying']);
  await until('connected again', () => conn.connected);
  assert.ok(Date.now() - lost >= 25);
  assert.deepEqual(b.attempts, [['ws://a:1', 5], ['ws://a:1', 5]]);
  conn.close();
});

test('auto: a broker that drops the MQTT 5 CONNECT is asked in 3.1.1 at once, and stays so', async () => {
  const kinds = { 'ws://rabbit:15675/ws': 'drop5', 'ws://other:2': 'ok' };
  const { conn, b, seen } = open(['ws://rabbit:15675/ws', 'ws://other:2'], kinds);
  conn.connect();
  await until('connected', () => conn.connected);
  assert.deepEqual(b.attempts, [['ws://rabbit:15675/ws', 5], ['ws://rabbit:15675/ws', 4]]);
  assert.equal(seen.states[1][1], 'ws://rabbit:15675/ws does not speak MQTT 5; trying MQTT 3.1.1');
  assert.deepEqual(seen.states.at(-1), ['connected', 'connected to ws://rabbit:15675/ws (MQTT 3.1.1)', { url: 'ws://rabbit:15675/ws', mqtt: '3.1.1' }]);
  // Lost: the other broker in MQTT 5, and back on this one in 3.1.1 straight away.
  b.last().drop();
  await until('on the other', () => conn.connected);
  kinds['ws://other:2'] = 'dead';
  b.last().drop();
  await until('back', () => conn.connected);
  assert.deepEqual(b.attempts.slice(2), [['ws://other:2', 5], ['ws://rabbit:15675/ws', 4]]);
  conn.close();
});

test("auto: CONNACK 132 (MQTT 5) or 1 (3.1.1's code) falls back; a pinned version never does", async () => {
  for (const code of [132, 1]) {
    const { conn, b } = open(['ws://a:1'], { 'ws://a:1': code });
    conn.connect();
    await until('connected', () => conn.connected);
    assert.deepEqual(b.attempts, [['ws://a:1', 5], ['ws://a:1', 4]], `code ${code}`);
    conn.close();
  }
  const pinned = open(['ws://a:1'], { 'ws://a:1': 'drop5' }, { mqtt: '5' });
  pinned.conn.connect();
  await until('three tries', () => pinned.b.attempts.length >= 3);
  pinned.conn.close();
  assert.deepEqual(pinned.b.attempts.slice(0, 3), [['ws://a:1', 5], ['ws://a:1', 5], ['ws://a:1', 5]]);
  assert.equal(pinned.conn.connected, false);
  // Said as what it is, with the way out, not as a broker that cannot be reached.
  assert.match(pinned.seen.states.find((x) => x[0] === 'disconnected')[1], /speaks only MQTT 3\.1\.1 does that: mqtt=auto or mqtt=3\.1\.1/);
  const old = open(['ws://a:1'], { 'ws://a:1': 'ok' }, { mqtt: '3.1.1' });
  old.conn.connect();
  await until('connected', () => old.conn.connected);
  assert.deepEqual(old.b.attempts, [['ws://a:1', 4]]);
  assert.equal(old.seen.states.at(-1)[1], 'connected to ws://a:1 (MQTT 3.1.1)');
  old.conn.close();
});

test('no CONNACK in time is a broker not answering, not a refusal of MQTT 5', async () => {
  const { conn, b, seen } = open(['ws://slow:1', 'ws://b:2'], { 'ws://slow:1': 'silent', 'ws://b:2': 'ok' });
  conn.connect();
  await until('connected', () => conn.connected);
  assert.deepEqual(b.attempts, [['ws://slow:1', 5], ['ws://b:2', 5]]);
  assert.equal(seen.states[1][1], 'no answer from ws://slow:1; trying ws://b:2; retrying');
  conn.close();
});

test('a refused account stops the tries and asks for one', async () => {
  const { conn, b, seen } = open(['ws://a:1', 'ws://b:2'], { 'ws://a:1': 'account', 'ws://b:2': 'ok' });
  conn.connect('operator', 'wrong');
  await until('asked', () => seen.auth.length === 1);
  await sleep(80);
  assert.deepEqual(seen.auth, ['The broker refused this user name or password.']);
  assert.deepEqual(b.attempts, [['ws://a:1', 5]]);
  assert.equal(b.clients[0].options.username, 'operator');
  assert.deepEqual(seen.states.at(-1).slice(0, 2), ['disconnected', 'the broker asks for an account']);
});

test('publishing: not connected, refused, taken, or lost on the way', async () => {
  const { conn, b } = open(['ws://a:1'], { 'ws://a:1': 'ok' });
  const results = [];
  conn.publish('t', { a: 1 }, (e) => results.push(e));
  assert.equal(results[0].sent, false);
  assert.equal(results[0].message, 'not connected to the broker');
  conn.connect();
  await until('connected', () => conn.connected);
  for (let i = 0; i < 3; ++i) conn.publish('varno/s1/cmd/read', { id: `r${i}` }, (e) => results.push(e));
  const [taken, refused, lost] = b.last().published;
  assert.deepEqual([taken.topic, taken.payload, taken.opts], ['varno/s1/cmd/read', '{"id":"r0"}', { qos: 1, retain: false }]);
  taken.cb(undefined);
  refused.cb(Object.assign(new Error('Not authorized'), { code: 135 }));
  lost.cb(new Error('Connection closed'));
  assert.equal(results[1], null);
  assert.equal(results[2].code, 135);
  assert.equal(results[2].lost, undefined);
  assert.equal(results[3].lost, true);
  conn.close();
});

test("the address's brokers and version", () => {
  assert.deepEqual(brokerList([], 'ws://here:9001'), ['ws://here:9001']);
  assert.deepEqual(brokerList(['ws://a:1'], 'ws://here:9001'), ['ws://a:1']);
  assert.deepEqual(brokerList(['ws://a:1', ' ws://b:2/ws ', 'ws://a:1'], 'x'), ['ws://a:1', 'ws://b:2/ws']);
  assert.deepEqual(brokerList(['ws://a:1,ws://b:2', ''], 'x'), ['ws://a:1', 'ws://b:2']);
  assert.equal(mqttMode(null), 'auto');
  assert.equal(mqttMode('3.1.1'), '3.1.1');
  assert.equal(mqttMode('5'), '5');
  assert.equal(mqttMode('4'), 'auto');
  assert.equal(protocolFor('auto', false), 5);
  assert.equal(protocolFor('auto', true), 4);
  assert.equal(protocolFor('5', true), 5);
  assert.equal(protocolFor('3.1.1', false), 4);
});

test('what a failed attempt says, and where the next goes', () => {
  const a = (x) => ({ level: 5, opened: true, connected: false, refused: null, timedOut: false, ...x });
  assert.equal(attemptEnd(a({ connected: true }), 'auto'), 'lost');
  assert.equal(attemptEnd(a({}), 'auto'), 'version');
  assert.equal(attemptEnd(a({ opened: false }), 'auto'), 'silent');
  assert.equal(attemptEnd(a({ timedOut: true }), 'auto'), 'silent');
  assert.equal(attemptEnd(a({ level: 4 }), 'auto'), 'silent', 'already 3.1.1');
  assert.equal(attemptEnd(a({}), '5'), 'silent');
  assert.equal(attemptEnd(a({ refused: 132 }), 'auto'), 'version');
  assert.equal(attemptEnd(a({ refused: 132 }), '5'), 'refused');
  assert.equal(attemptEnd(a({ refused: 136 }), 'auto'), 'refused');
  assert.equal(attemptEnd(a({ refused: 134 }), 'auto'), 'account');
  assert.equal(attemptEnd(a({ level: 4, refused: 5 }), 'auto'), 'account');
  const n = (x) => nextAttempt({ index: 1, count: 3, failed: 1, end: 'silent', retryMs: 2000, ...x });
  assert.deepEqual(n({}), { index: 2, delayMs: 0 });
  assert.deepEqual(n({ failed: 3 }), { index: 2, delayMs: 2000 });
  assert.deepEqual(n({ index: 2 }), { index: 0, delayMs: 0 });
  assert.deepEqual(n({ end: 'version' }), { index: 1, delayMs: 0 });
  assert.deepEqual(n({ end: 'lost', failed: 0 }), { index: 2, delayMs: 0 });
  assert.deepEqual(n({ end: 'lost', count: 1, index: 0 }), { index: 0, delayMs: 2000 });
});
