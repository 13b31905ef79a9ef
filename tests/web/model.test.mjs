// The line page's model without a browser: topics, payloads, the checks made before a
// write, and the texts shown. Usage: node --test tests/web/model.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  auditChanges, blockToWrite, changedBytes, checkValue, compareIds, countsText, metaStates, missingRetained, paramValue,
  parsePayload, parseTopic, percentOf, recordLabel, recordRange, recordValues, sinceText, stateOf, subscribable,
  ReserveCourse, reserveLowCount, reserveMeaning, reserveOf, reserveText, isStale, staleAfterMs,
} from '../../web/js/model.js';
import { changeoverText, countdownText, cutNote, idParts, replyText, visibleId } from '../../web/js/text.js';

const meta = {
  parameters: [
    { name: 'a', byte: 0, min: 0, max: 255, label: 'A' },
    { name: 'b', byte: 1, min: 10, max: 20, label: 'B' },
    { name: 'c', byte: 3, min: 0, max: 3, label: 'C', choices: [{ value: 0, label: 'X' }, { value: 2, label: 'Y' }] },
  ],
};
const params = { values: [1, 11, 77, 0, 9] };

test('topics: the sensor level is any string, and the prefix must match whole', () => {
  assert.deepEqual(parseTopic('varno', 'varno/s1/status'), { sensor: 's1', rest: 'status' });
  assert.deepEqual(parseTopic('varno', 'varno/<b onclick=x>é/cmd/read'), { sensor: '<b onclick=x>é', rest: 'cmd/read' });
  assert.deepEqual(parseTopic('plant/line1', 'plant/line1/s9/live'), { sensor: 's9', rest: 'live' });
  assert.equal(parseTopic('varno', 'varnox/s1/status'), null);
  assert.equal(parseTopic('varno', 'varno/s1'), null);
  assert.equal(parseTopic('varno', 'varno//status'), null);
  assert.equal(subscribable('s1'), true);
  assert.equal(subscribable('a+b'), false);
  assert.equal(subscribable(''), false);
});

test('payloads: a JSON object or nothing', () => {
  assert.deepEqual(parsePayload(new TextEncoder().encode('{"state":"online"}')), { state: 'online' });
  assert.equal(parsePayload(new Uint8Array()), null);
  assert.equal(parsePayload('[1,2]'), null);
  assert.equal(parsePayload('{oops'), null);
  assert.equal(parsePayload('null'), null);
});

// The status words as a gateway's meta lists them (its shape; the words are made up, so
// that nothing here passes by a copy of the gateway's own list).
const words = {
  states: [
    { state: 'working', kind: 'up', meaning: 'counts', gateway_gone: false },
    { state: 'stuck', kind: 'down', meaning: 'does not count', gateway_gone: false },
    { state: 'lent', kind: 'yielded', meaning: 'port lent', gateway_gone: false },
    { state: 'gone', kind: 'down', meaning: 'gateway away', gateway_gone: true },
    { state: 'no-kind', meaning: 'left out: no kind' },
    null,
  ],
};

test("states: a word's kind from the sensor's own meta, else from any meta seen, else unknown", () => {
  assert.deepEqual(metaStates(words).map((w) => [w.state, w.kind, w.gone]), [
    ['working', 'up', false], ['stuck', 'down', false], ['lent', 'yielded', false], ['gone', 'down', true],
  ]);
  assert.deepEqual(stateOf({ state: 'stuck' }, words, null), { word: 'stuck', kind: 'down', meaning: 'does not count', gone: false, stale: false });
  assert.equal(stateOf({ state: 'gone' }, words, null).gone, true);
  // Without its own meta: what another gateway's meta said.
  const known = new Map([['stuck', { kind: 'down', meaning: 'm', gone: false }]]);
  assert.equal(stateOf({ state: 'stuck' }, null, known).kind, 'down');
  assert.equal(stateOf({ state: 'toString' }, words, known).kind, 'unknown');
  assert.equal(stateOf({ state: '<b>' }, words, known).word, '<b>');
  assert.deepEqual(stateOf({ state: 7 }, words, known), { word: '?', kind: 'unknown', meaning: '', gone: false, stale: false });
  assert.equal(stateOf(null, words, known).word, 'no status');
  assert.equal(stateOf(null, words, known).kind, 'unknown');
  // A page that has seen no meta knows no word, not even a familiar one.
  assert.equal(stateOf({ state: 'online' }, null, new Map()).kind, 'unknown');
});

test("the header's count: words in meta's order, the others as other", () => {
  assert.equal(countsText([], []), '0 sensors');
  assert.equal(countsText(['stuck', 'working', 'working', '<x>', 'no status'], ['working', 'stuck', 'gone']), '5 sensors · 2 working · 1 stuck · 2 other');
  assert.equal(countsText(['working'], ['working']), '1 sensor · 1 working');
});

test('since when: a gone gateway by when it was last seen, a lent port by when it comes back', () => {
  const now = new Date(2026, 11, 7, 12, 10, 0).getTime();
  const since = new Date(2026, 11, 7, 12, 0, 0).toISOString();
  const up = { kind: 'up', gone: false };
  assert.equal(sinceText({ status: { since } }, up, now), 'since 12:00:00 (10 min)');
  assert.equal(sinceText({ status: { since }, lastSeen: now - 60000 }, { kind: 'down', gone: true }, now), 'last seen 12:09:00');
  assert.equal(sinceText({ status: {} }, { kind: 'down', gone: true }, now), 'last seen: unknown');
  const lent = { status: { since, until: new Date(now + 125000).toISOString() } };
  assert.equal(sinceText(lent, { kind: 'yielded', gone: false }, now), 'back in 2:05 · since 12:00:00 (10 min)');
  assert.equal(sinceText(lent, up, now), 'since 12:00:00 (10 min)', 'a countdown only for a yielded kind');
});

test('tiles are ordered by id with numbers as numbers', () => {
  assert.deepEqual(['s10', 's2', 's1', 'press-b', 'press-a'].sort(compareIds), ['press-a', 'press-b', 's1', 's2', 's10']);
});

test('a value is checked against its range', () => {
  const [a, b, c] = meta.parameters;
  assert.deepEqual(checkValue(a, ' 255 '), { value: 255 });
  assert.match(checkValue(a, '256').error, /^A: 256 is outside 0 to 255$/);
  assert.match(checkValue(b, '9').error, /outside 10 to 20/);
  assert.match(checkValue(a, '1.5').error, /not a whole number/);
  assert.match(checkValue(a, '').error, /no value/);
  assert.match(checkValue(a, '0x10').error, /not a whole number/);
  assert.deepEqual(checkValue(c, '2'), { value: 2 });
  assert.deepEqual(checkValue(c, '1'), { value: 1 }, 'a value no choice names, in range');
  assert.match(checkValue(c, '4').error, /outside 0 to 3/);
});

test('the block to write: entered values at their bytes, the others kept from params', () => {
  assert.deepEqual(blockToWrite(meta, params, { a: '5', b: '20', c: '2' }), { values: [5, 20, 77, 2, 9] });
  const bad = blockToWrite(meta, params, { a: '300', b: '5', c: '0' });
  assert.equal(bad.values, undefined);
  assert.equal(bad.errors.length, 2);
  assert.match(blockToWrite(meta, null, { a: '1', b: '11', c: '0' }).errors[0], /Byte 2 .* unknown/);
  assert.match(blockToWrite(null, params, {}).errors[0], /no meta/);
});

test('values come from the block by byte, else by name', () => {
  assert.equal(paramValue(params, meta.parameters[1]), 11);
  assert.equal(paramValue({ named: { b: 12 } }, meta.parameters[1]), 12);
  assert.equal(paramValue(null, meta.parameters[1]), undefined);
});

test("a code's percentage is looked up in meta's table, never computed", () => {
  // A table that no straight line gives: the page must take it as it is.
  const p = { percent: { code_at_0: 46, code_at_100: 0 }, percent_of_code: [100, 98, 96, null, 3, 0] };
  assert.equal(percentOf(p, 0), 100);
  assert.equal(percentOf(p, 4), 3);
  assert.equal(percentOf(p, 5), 0);
  assert.equal(percentOf(p, 3), null, 'no percentage where the table has none');
  assert.equal(percentOf(p, 6), null, 'beyond the table');
  assert.equal(percentOf(p, -1), null);
  assert.equal(percentOf(p, 1.5), null);
  assert.equal(percentOf(p, NaN), null);
  // The codes at 0 % and 100 % alone give nothing: no formula of the page's own.
  assert.equal(percentOf({ percent: { code_at_0: 46, code_at_100: 0 } }, 23), null);
  assert.equal(percentOf({}, 23), null);
  assert.equal(percentOf({ percent_of_code: ['5', {}] }, 0), null);
});

test('an audit names the bytes that changed', () => {
  assert.deepEqual(changedBytes(meta, [1, 2, 3, 4], [1, 5, 3, 0]), [
    { name: 'B', before: 2, after: 5 },
    { name: 'C', before: 4, after: 0 },
  ]);
  assert.deepEqual(changedBytes(meta, [0, 0, 1], [0, 0, 2]), [{ name: 'byte 2', before: 1, after: 2 }]);
});

test("a reply's text: ok with what was done, else the gateway's error as it is", () => {
  assert.equal(replyText({ ok: true, command: 'write', target: 'ram', verify: true, verified: true }), 'ok: written to ram, verified');
  assert.equal(replyText({ ok: true, command: 'write', target: 'ram', verify: true, verified: false }), 'ok: written to ram, not verified');
  assert.equal(replyText({ ok: false, error: '<b>no</b>', exit: 5 }), '<b>no</b> (exit 5)');
  assert.equal(replyText({ ok: false }), 'failed');
});

test('time left until a yielded port is taken back', () => {
  assert.equal(countdownText(1000 + 125000, 1000), '2:05');
  assert.equal(countdownText(0, 5000), '0:00');
  assert.equal(countdownText(3723000, 0), '1:02:03');
  // A retained status with an absurd time: no countdown of 2399500795 hours.
  assert.equal(countdownText(8.6e15, 0), '');
  assert.equal(countdownText(24 * 3600 * 1000 + 1000, 0), '');
});

test("a record field's label and range from meta; the record's values are the fields with a range", () => {
  const meta = {
    record: [
      { name: 'time', label: 'TIME' },
      { name: 'norm', label: 'Norm.', min: 0, max: 255 },
      { name: 'edge_pct', label: 'EDGE %', min: 0, max: 6553500 },
      { name: 'dat0', meaning: 'x', min: 0, max: 255 },
      { name: 'odd', label: 'ODD', min: 5, max: 5 },
      { name: 'seq', label: 'SEQ' },
    ],
  };
  assert.equal(recordLabel(meta, 'norm'), 'Norm.');
  assert.equal(recordLabel(meta, 'dat0'), 'dat0', 'no label: the name as the message has it');
  assert.equal(recordLabel(null, 'dat1'), 'dat1');
  assert.deepEqual(recordRange(meta, 'norm'), [0, 255]);
  assert.deepEqual(recordRange(meta, 'edge_pct'), [0, 6553500]);
  assert.equal(recordRange(meta, 'time'), null);
  assert.equal(recordRange(meta, 'odd'), null, 'an empty range is none');
  assert.equal(recordRange(null, 'norm'), null);
  assert.deepEqual(recordValues(meta), ['norm', 'edge_pct', 'dat0']);
  assert.deepEqual(recordValues({}), []);
});

test('an audit with a read-back names the changes; a byte not taken as sent is named too', () => {
  const a = { before: [1, 2, 3, 4], sent: [1, 5, 3, 0], after: [1, 5, 3, 0], verify: 'match' };
  assert.deepEqual(auditChanges(meta, a), { text: 'B 2 → 5, C 4 → 0', readBack: true });
  assert.deepEqual(auditChanges(meta, { ...a, sent: [1, 2, 3, 4], after: [1, 2, 3, 4] }), { text: 'no value changed', readBack: true });
  assert.equal(
    auditChanges(meta, { before: [1, 2, 3, 4], sent: [1, 5, 3, 0], after: [1, 5, 3, 1], verify: 'differs' }).text,
    'B 2 → 5, C 4 → 1; not as sent: C sent 0, read 1',
  );
  assert.equal(auditChanges(meta, { before: null, sent: [1, 2], after: [1, 2], verify: 'match' }).text, 'block before unknown; read back A 1, B 2');
});

test('an audit without a read-back says what was sent and that it was not verified', () => {
  // The gateway's audit of a write with verify false: after is null, sent holds the block.
  const a = { before: [1, 2, 3, 4], sent: [1, 5, 3, 0], after: null, verify: 'not asked' };
  assert.deepEqual(auditChanges(meta, a), { text: 'sent B 2 → 5, C 4 → 0; not verified (no read-back)', readBack: false });
  assert.equal(auditChanges(meta, { ...a, verify: 'failed' }).text, 'sent B 2 → 5, C 4 → 0; not verified (the read-back failed)');
  assert.equal(auditChanges(meta, { ...a, sent: [1, 2, 3, 4] }).text, 'sent the values the sensor held; not verified (no read-back)');
  assert.equal(
    auditChanges(meta, { before: null, sent: [7, 11, 0, 2], after: null, verify: 'not asked' }).text,
    'sent A 7, B 11, byte 2 0, C 2 (block before unknown); not verified (no read-back)',
  );
  assert.doesNotMatch(auditChanges(meta, { before: [1], after: null }).text, /no value changed/);
});

test('invisible and direction characters in an id are shown as escapes', () => {
  assert.deepEqual(idParts('s1'), [{ text: 's1' }]);
  assert.deepEqual(idParts('\u202E1s'), [{ escape: '\\u202E' }, { text: '1s' }]);
  assert.equal(visibleId('a\u200Bb\u2066c\u00A0d\u0007e\uFEFF'), 'a\\u200Bb\\u2066c\\u00A0d\\u0007e\\uFEFF');
  assert.equal(visibleId('x\u{E0100}'), 'x\\u{E0100}');
  assert.equal(visibleId('press a-é <b>'), 'press a-é <b>', 'letters, spaces and markup stay as they are');
  // Ids that look alike on screen are told apart.
  const ids = ['s1', '\u202E1s', 's\u200B1', 's1\u200F', 's\u00A01', 's 1'];
  assert.equal(new Set(ids.map(visibleId)).size, ids.length);
});

test('a delivery looks cut when a tile stays without status or meta for the wait', () => {
  const t0 = 1_000_000;
  const tiles = [
    { id: 'ok', status: {}, meta: {}, firstSeen: t0 },
    { id: 'no-meta', status: {}, meta: null, firstSeen: t0 },
    { id: 'no-status', status: null, meta: {}, firstSeen: t0 },
    { id: 'new', status: {}, meta: null, firstSeen: t0 + 9000 },
  ];
  assert.deepEqual(missingRetained(tiles, t0, t0 + 9999, 10000).ids, [], 'not before the wait');
  assert.deepEqual(missingRetained(tiles, t0, t0 + 10000, 10000), { noStatus: 1, noMeta: 1, ids: ['no-meta', 'no-status'] });
  assert.deepEqual(missingRetained(tiles, t0, t0 + 19000, 10000).ids, ['no-meta', 'no-status', 'new']);
  assert.deepEqual(missingRetained(tiles, NaN, t0 + 60000, 10000).ids, [], 'nothing while not connected');
  // A reconnect starts the wait again for tiles from before it.
  assert.deepEqual(missingRetained(tiles, t0 + 50000, t0 + 55000, 10000).ids, []);
  assert.equal(cutNote({ noStatus: 0, noMeta: 0, ids: [] }), '');
  const note = cutNote({ noStatus: 0, noMeta: 180, ids: new Array(180).fill('x') }, 10000);
  assert.match(note, /^180 sensors still without meta after 10 s: /);
  assert.match(note, /max_queued_messages/);
  assert.match(cutNote({ noStatus: 1, noMeta: 1, ids: ['a', 'b'] }, 10000), /^2 sensors still without meta or status after 10 s \(1 without meta, 1 without status\)/);
  assert.match(cutNote({ noStatus: 1, noMeta: 0, ids: ['a'] }, 2000), /^1 sensor still without status after 2 s:/);
});

test("the changeover: an applied recipe since when and by whom; a failed one says what was tried", () => {
  const time = new Date(2026, 11, 7, 20, 30, 4).toISOString();
  const now = new Date(2026, 11, 7, 21, 0, 0).getTime();
  const base = { recipe: 'product-b', attempted: 'product-b', time, by: 'anna', sensors: ['s1', 's2'], left_changed: [], failed: {} };
  assert.deepEqual(changeoverText({ ...base, result: 'applied' }, now), { recipe: 'product-b', when: 'since 20:30:04 by anna', attempt: '', left: [], failed: [] });
  const back = changeoverText({ ...base, recipe: 'product-a', result: 'rolled-back', failed: { s2: 'no reply from its gateway' } }, now);
  assert.equal(back.recipe, 'product-a');
  assert.equal(back.when, '', 'no "since" for the recipe the line kept');
  assert.equal(back.attempt, 'the attempt of product-b failed at 20:30:04 by anna and was set back');
  assert.deepEqual(back.failed, ['s2: no reply from its gateway']);
  const left = changeoverText({ ...base, recipe: 'product-a', result: 'rollback-failed', left_changed: ['s1', '\u202Es2'] }, now);
  assert.equal(left.attempt, 'the attempt of product-b failed at 20:30:04 by anna, and setting it back failed: 2 sensors left changed');
  assert.deepEqual(left.left, ['s1', '\\u202Es2']);
  assert.equal(changeoverText({ recipe: null, result: 'rolled-back' }, now).attempt, 'an attempt to change the recipe failed and was set back');
  assert.equal(changeoverText({ recipe: null, result: 'rolled-back' }, now).recipe, '?');
  // A changeover in progress holds the line until its expiry; past it, it never finished.
  const running = { ...base, recipe: 'product-a', result: 'running', expires: new Date(now + 60000).toISOString() };
  assert.equal(changeoverText(running, now).attempt, 'changing over to product-b by anna since 20:30:04, running');
  assert.equal(changeoverText({ ...running, expires: new Date(now - 1000).toISOString() }, now).attempt,
    'changing over to product-b by anna: started at 20:30:04 and never finished; the sensors may hold either recipe');
  const stopped = changeoverText({ ...base, recipe: 'product-a', result: 'interrupted', interrupted: true, left_changed: ['s1'] }, now);
  assert.equal(stopped.attempt, 'the attempt of product-b was interrupted at 20:30:04 by anna before every sensor was set back: 1 sensor may be left changed');
  assert.equal(changeoverText({ ...base, recipe: 'product-a', result: 'rolled-back', interrupted: true }, now).attempt,
    'the attempt of product-b was interrupted at 20:30:04 by anna and was set back');
});

test('a reserve message is read as the gateway wrote it; anything else is unknown, never a guess', () => {
  const r = reserveOf({ state: 'low', reserve: 36.6, short: 'target', sides: { target: 36.6, clear: 44.2, intensity: 82.4 }, left_s: 107, since: '2026-12-13T06:51:33.122Z', time: '2026-12-13T06:51:43.751Z' });
  assert.deepEqual(r, { state: 'low', reserve: 36.6, short: 'target', leftS: 107, time: Date.parse('2026-12-13T06:51:43.751Z'), since: Date.parse('2026-12-13T06:51:33.122Z') });
  assert.equal(reserveText(r), 'low 37 %');
  assert.equal(reserveText(reserveOf({ state: 'none', reserve: 4.25, time: 'x' })), 'none 4.3 %');
  for (const bad of [null, 'ok', [], { state: 'fine', reserve: 50 }, { state: 'OK', reserve: 50 }]) {
    assert.equal(reserveOf(bad).state, 'unknown', JSON.stringify(bad));
    assert.equal(reserveOf(bad).reserve, null);
  }
  // unknown carries no number even when one is sent; a reserve that is no number is none.
  assert.equal(reserveOf({ state: 'unknown', reserve: 50 }).reserve, null);
  assert.equal(reserveText(reserveOf({ state: 'unknown', reserve: 50 })), 'unknown');
  assert.equal(reserveOf({ state: 'ok', reserve: '50' }).reserve, null);
  assert.equal(reserveLowCount([reserveOf({ state: 'low' }), reserveOf({ state: 'none' }), reserveOf({ state: 'ok' }), reserveOf(null)]), 2);
  const meta = { reserve: { states: [{ state: 'low', meaning: 'teach soon' }] } };
  assert.equal(reserveMeaning(meta, 'low'), 'teach soon');
  assert.equal(reserveMeaning(meta, 'ok'), '');
  assert.equal(reserveMeaning(null, 'ok'), '');
});

test("the reserve's course keeps known percents in time order, for its window", () => {
  const c = new ReserveCourse(60);
  const at = (s, reserve, state = 'ok') => reserveOf({ state, reserve, time: new Date(1_000_000 + s * 1000).toISOString() });
  assert.equal(c.add(at(0, 50)), true);
  assert.equal(c.add(at(0, 50)), false, 'the same message again');
  assert.equal(c.add(at(5, null, 'unknown')), false);
  assert.equal(c.add(reserveOf({ state: 'ok', reserve: 40, time: 'never' })), false);
  c.add(at(10, 45));
  c.add(at(70, 30, 'low'));
  assert.deepEqual(c.points, [[1_010_000, 45], [1_070_000, 30]], 'older than 60 s dropped');
  c.add(at(20, 60));
  assert.deepEqual(c.points, [[1_020_000, 60]], "the gateway's clock went back: a new course");
});

test("a teach's answer in words: the proposal, both reserves, where it went", () => {
  const reply = {
    ok: true, command: 'teach', applied: null,
    present: { setting: { threshold: 128, hysteresis: 160, trshmod: 'FIX' }, reserve: { reserve: 4.1 } },
    proposal: { ok: true, setting: { threshold: 101, hysteresis: 190, trshmod: 'FIX', deltatrsh: 30 }, reserve: { reserve: 38.5 } },
  };
  assert.equal(replyText(reply), 'ok: proposal threshold 101, hysteresis 190; reserve 4.1 % now, 38.5 % with it; nothing written');
  reply.applied = 'ram';
  reply.verified = true;
  reply.proposal.setting.trshmod = 'DYN';
  assert.equal(replyText(reply), 'ok: proposal threshold 101, hysteresis 190, deltatrsh 30; reserve 4.1 % now, 38.5 % with it; written to RAM, verified');
  assert.equal(replyText({ ok: true, command: 'teach', proposal: { ok: false, reason: 'no targets' } }), 'ok: teach measured, no proposal');
  assert.equal(replyText({ ok: false, command: 'teach', exit: 1, error: 'no proposal: no targets; nothing was written' }), 'no proposal: no targets; nothing was written (exit 1)');
});

test("a gateway's stale time: meta's, else three of its status's keepalive, else three of ten seconds", () => {
  const live = (k, after) => ({ liveness: { keepalive_s: k, stale_after_s: after } });
  assert.equal(staleAfterMs({ keepalive: 5 }, null), 15000);
  assert.equal(staleAfterMs({ keepalive: 5 }, live(5, 16)), 16000, "meta's for the same heartbeat");
  assert.equal(staleAfterMs({ keepalive: 4 }, live(5, 15)), 12000, 'a status for another heartbeat (the gateway restarted with another)');
  assert.equal(staleAfterMs({}, live(5, 15)), 15000);
  assert.equal(staleAfterMs(null, { liveness: { keepalive_s: 2 } }), 6000);
  assert.equal(staleAfterMs({ keepalive: '5' }, null), 30000, 'no number: the default');
  assert.equal(staleAfterMs({ keepalive: -1 }, { liveness: 'x' }), 30000);
  assert.equal(staleAfterMs(null, null), 30000);
});

test('stale: counted in connected time from the last message heard, or from when it was first shown', () => {
  const s = { status: { state: 'online', keepalive: 5 }, meta: null, heardAir: 1000, knownAir: 0 };
  assert.equal(isStale(s, 15999), false);
  assert.equal(isStale(s, 16000), true);
  assert.equal(isStale({ ...s, heardAir: NaN }, 15000), true, 'known from retained messages only');
  assert.equal(isStale({ ...s, heardAir: NaN }, 14999), false);
  assert.equal(isStale({ ...s, heardAir: NaN, knownAir: NaN }, 1e9), false, 'never shown');
});

test("stale's word, kind and meaning from meta, the gone word winning, and its tile's time", () => {
  const withStale = { states: [...words.states, { state: 'stale', kind: 'down', meaning: 'not heard from' }] };
  assert.deepEqual(stateOf({ state: 'working' }, withStale, null, true), { word: 'stale', kind: 'down', meaning: 'not heard from', gone: false, stale: true });
  assert.deepEqual(stateOf({ state: 'working' }, null, new Map([['stale', { kind: 'quiet', meaning: 'm', gone: false }]]), true).kind, 'quiet');
  assert.deepEqual(stateOf({ state: 'working' }, words, null, true), { word: 'stale', kind: 'down', meaning: '', gone: false, stale: true });
  assert.equal(stateOf({ state: 'gone' }, words, null, true).word, 'gone');
  assert.equal(stateOf(null, words, null, true).word, 'stale');
  const now = new Date(2026, 11, 13, 12, 0, 0).getTime();
  const st = stateOf({ state: 'working' }, withStale, null, true);
  assert.equal(sinceText({ status: { state: 'working' }, heardAt: now - 20000 }, st, now), 'nothing heard since 11:59:40');
  assert.equal(sinceText({ status: { state: 'working' }, heardAt: NaN }, st, now), 'not heard from yet');
});
