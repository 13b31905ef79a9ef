// The line page's model without a browser: topics, payloads, the checks made before a
// write, and the texts shown. Usage: node --test tests/web/model.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  auditChanges, blockToWrite, changedBytes, changeoverText, checkValue, compareIds, countdownText, cutNote,
  idParts, missingRetained, paramValue, parsePayload, parseTopic, percentOf, recordLabel, replyText,
  stateKind, subscribable, visibleId,
} from '../../web/js/model.js';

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

test('states: known ones by name, any other as unknown', () => {
  assert.equal(stateKind('port-busy'), 'port-busy');
  assert.equal(stateKind('yielded'), 'yielded');
  assert.equal(stateKind('toString'), 'unknown');
  assert.equal(stateKind('<b>'), 'unknown');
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

test('a percentage from the codes at 0 % and 100 %', () => {
  const p = { percent: { code_at_0: 46, code_at_100: 0 } };
  assert.equal(percentOf(p, 46), 0);
  assert.equal(percentOf(p, 0), 100);
  assert.equal(percentOf(p, 23), 50);
  assert.equal(percentOf({}, 23), null);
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

test("a record field's label: meta's, else its name in capitals", () => {
  assert.equal(recordLabel({ record: [{ name: 'norm', label: 'Norm.' }] }, 'norm'), 'Norm.');
  assert.equal(recordLabel({ record: [{ name: 'norm', meaning: 'x' }] }, 'norm'), 'NORM');
  assert.equal(recordLabel(null, 'dat0'), 'DAT0');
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
