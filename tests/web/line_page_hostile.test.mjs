// The line page against what a hostile or confused publisher puts on the broker, in the
// shape a real gateway's messages have (copies of a real gateway's meta, tampered):
// markup in ids, states, labels, meanings and error texts shown as text and never run, an
// id made to look like another, and the line's changeover as the header says it.
// Usage: node tests/web/line_page_hostile.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, skipUnlessReady, waitFor } from './harness.mjs';
import { answer, click, openSensor, pageWith, startLine, tileIds, tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

const HOSTILE_ID = '<img src=x onerror=window.__pwned=1>';
const HOSTILE_ERROR = '<script>window.__pwned=4</script><img src=x onerror="window.__pwned=5">refused';

// A status as a gateway publishes it.
const status = (state, port = '/dev/ttyUSB9') => JSON.stringify({ state, port, since: new Date().toISOString(), dropped: 0, dropped_replies: 0, refused: 0 });

describe('the line page: hostile payloads, look-alike ids, the changeover', () => {
  let line, page, mq;

  before(async () => {
    line = await startLine(build, 'page-hostile', { sensors: { s1: { allow: 'ram' } } });
    ({ page, mq } = line);
    await pageWith(line, ['s1']);
  });

  after(async () => {
    await line?.stop();
  });

  test('hostile ids, states, labels, meanings and error texts are shown as text and never run', { timeout: 40000 }, async () => {
    const base = `varno/${HOSTILE_ID}`;
    // The real gateway's meta with markup put into what a page shows of it.
    const meta = structuredClone(line.meta.s1);
    meta.sensor = HOSTILE_ID;
    meta.port = '<img src=x onerror=window.__pwned=3>';
    Object.assign(meta.parameters[0], { name: '<img src=x onerror=window.__pwned=6>', label: '<script>window.__pwned=7</script>', meaning: '"><img src=x onerror=window.__pwned=8>' });
    meta.record.find((f) => f.name === 'norm').label = '<img src=x onerror=window.__pwned=9>';
    meta.states.unshift({ state: '<script>window.__pwned=2</script>', kind: '"><img src=x onerror=window.__pwned=12>', meaning: '<img src=x onerror=window.__pwned=13>', gateway_gone: false });
    meta.parameters.find((p) => p.name === 'power').percent_of_code[16] = '<img src=x onerror=window.__pwned=14>';
    await mq.publishAsync2(`${base}/status`, JSON.stringify({ state: '<script>window.__pwned=2</script>', port: '<img src=x onerror=window.__pwned=3>', since: '<b>x</b>' }), { retain: true });
    await mq.publishAsync2(`${base}/meta`, JSON.stringify(meta), { retain: true });
    await mq.publishAsync2(`${base}/params`, JSON.stringify({ ...line.params.s1, source: '<i>ram</i>', time: 'x' }), { retain: true });
    // The test answers this sensor's commands itself, with markup in the error.
    mq.on('message', (topic, payload) => {
      if (topic !== `${base}/cmd/check`) return;
      const { id } = JSON.parse(payload.toString());
      mq.publish(`${base}/reply`, JSON.stringify({ id, command: 'check', ok: false, exit: 3, error: HOSTILE_ERROR }), { qos: 1 });
    });
    await mq.publishAsync2(`${base}/audit`, JSON.stringify({ time: '<x>', id: '<svg onload=window.__pwned=10>', by: '<img src=x onerror=window.__pwned=11>', target: 'ram', before: [1], after: [2], verify: '<script>1</script>' }));
    try {
      await waitFor('the hostile tile', () => tileOf(page, HOSTILE_ID), 10000);
      await openSensor(page, HOSTILE_ID);
      await click(page, 'check');
      const a = await answer(page, 'check');
      assert.equal(a.ok, 'false');
      assert.ok(a.text.includes(HOSTILE_ERROR), a.text);
      const t = await waitFor('the hostile state', async () => { const x = await tileOf(page, HOSTILE_ID); return x.kind !== 'unknown' && x; }, 5000);
      assert.ok(t.text.includes(HOSTILE_ID), 'the id appears literally');
      assert.ok(t.text.includes('<script>window.__pwned=2</script>'), 'the state appears literally');
      assert.equal(t.kind, '"><img src=x onerror=window.__pwned=12>', 'the kind is an attribute value, nothing more');
      const detail = await page.$eval('.detail', (d) => d.textContent);
      assert.ok(detail.includes('<script>window.__pwned=7</script>'), 'the label appears literally');
      assert.ok(detail.includes('<img src=x onerror=window.__pwned=11>'), 'the audit appears literally');
      assert.equal(await page.$eval('[data-percent-of="power"]', (e) => e.textContent), '', 'a percentage that is no number is none');
      const result = await page.evaluate(() => ({ pwned: window.__pwned, imgs: document.querySelectorAll('img, script:not([src]), svg[onload]').length }));
      assert.deepEqual(result, { pwned: undefined, imgs: 0 });
    } finally {
      for (const sub of ['status', 'meta', 'params']) await mq.publishAsync2(`${base}/${sub}`, '', { retain: true });
    }
    await waitFor('the hostile tile to go', async () => !(await tileOf(page, HOSTILE_ID)), 5000);
  });

  test('an id with a direction override shows the character, not a look-alike of another id', { timeout: 30000 }, async () => {
    const fake = '\u202E1s'; // drawn as "s1" where the override is honoured
    await mq.publishAsync2(`varno/${fake}/status`, status('online'), { retain: true });
    await mq.publishAsync2(`varno/${fake}/meta`, JSON.stringify({ ...line.meta.s1, sensor: fake }), { retain: true });
    try {
      await waitFor('the tile', () => tileOf(page, fake), 5000);
      const names = await page.evaluate((fake) => {
        const tiles = [...document.querySelectorAll('.grid [data-sensor]')];
        const name = (id) => {
          const e = tiles.find((t) => t.dataset.sensor === id).querySelector('.tile-id');
          return { text: e.textContent, title: e.title, marked: [...e.querySelectorAll('.id-esc')].map((m) => m.textContent) };
        };
        return { fake: name(fake), s1: name('s1') };
      }, fake);
      assert.deepEqual(names.fake, { text: '\\u202E1s', title: '\\u202E1s', marked: ['\\u202E'] });
      assert.equal(names.s1.text, 's1');
      await openSensor(page, fake);
      assert.equal(await page.$eval('.detail-id', (e) => e.textContent), '\\u202E1s');
      await page.keyboard.press('Escape');
    } finally {
      for (const sub of ['status', 'meta']) await mq.publishAsync2(`varno/${fake}/${sub}`, '', { retain: true });
    }
    await waitFor('the tile to go', async () => !(await tileOf(page, fake)), 5000);
    assert.deepEqual(await tileIds(page), ['s1']);
  });

  test('a failed changeover names the attempted recipe, and the sensors a failed setting back left changed', { timeout: 30000 }, async () => {
    const time = new Date(Date.now() - 60000);
    const two = (n) => String(n).padStart(2, '0');
    const clock = `${two(time.getHours())}:${two(time.getMinutes())}:${two(time.getSeconds())}`;
    const base = { attempted: 'product-b', changeover: 'changeover-1', time: time.toISOString(), target: 'ram', by: 'anna', sensors: ['s1', 's2', 's7'] };
    const header = () => page.evaluate(() => {
      const e = document.querySelector('.changeover');
      return e && !e.hidden && {
        result: e.dataset.result, text: e.textContent, recipe: e.querySelector('.changeover-recipe').textContent,
        left: e.querySelector('.changeover-left')?.textContent ?? null, title: e.title,
      };
    });
    const publish = (c) => mq.publishAsync2('varno/_line/changeover', JSON.stringify({ ...base, ...c }), { retain: true });
    await publish({ recipe: 'product-a', result: 'rolled-back', left_changed: [], failed: { s7: 'no reply from its gateway' } });
    let h = await waitFor('the rolled-back changeover', async () => { const x = await header(); return x?.result === 'rolled-back' && x; }, 5000);
    assert.equal(h.recipe, 'product-a', 'the line holds the recipe before the attempt');
    assert.ok(h.text.includes(`the attempt of product-b failed at ${clock} by anna and was set back`), h.text);
    assert.doesNotMatch(h.text, /since/);
    assert.equal(h.left, null);
    assert.match(h.title, /s7: no reply from its gateway/);
    await publish({ recipe: 'product-a', result: 'rollback-failed', left_changed: ['s2', 's7'], failed: { s7: 'verify: differs; setting it back failed: no reply from its gateway' } });
    h = await waitFor('the rollback-failed changeover', async () => { const x = await header(); return x?.result === 'rollback-failed' && x; }, 5000);
    assert.ok(h.text.includes(`the attempt of product-b failed at ${clock} by anna, and setting it back failed: 2 sensors left changed`), h.text);
    assert.equal(h.left, 'left changed: s2, s7');
    await publish({ recipe: 'product-b', result: 'applied', left_changed: [], failed: {} });
    h = await waitFor('the applied changeover', async () => { const x = await header(); return x?.result === 'applied' && x; }, 5000);
    assert.equal(h.recipe, 'product-b');
    assert.ok(h.text.includes(`since ${clock} by anna`), h.text);
    assert.doesNotMatch(h.text, /attempt|left changed/);
    await mq.publishAsync2('varno/_line/changeover', '', { retain: true });
    await page.waitForSelector('.changeover[hidden]', { state: 'attached', timeout: 5000 });
  });
});
