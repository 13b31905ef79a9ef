// The line page in headless Chromium against the real thing: Debian's mosquitto serving
// the built page on its websockets listener, simulated sensors with a varno-gateway each.
// Usage: node tests/web/line_page.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  Broker, Gateway, SOURCE_DIR, browser, buildDir, client, ensureMeta, ensurePage, killAll,
  missing, sleep, startSensor, tempDir, waitFor,
} from './harness.mjs';

const build = buildDir();
const why = missing(build);
if (why) console.log(`# SKIP the line page's browser tests: ${why}`);

const KEEPALIVE = 5;
const HOSTILE_ID = '<img src=x onerror=window.__pwned=1>';
const HOSTILE_ERROR = '<script>window.__pwned=4</script><img src=x onerror="window.__pwned=5">refused';

// The tile of a sensor (any string as id), found by its data-sensor in the page.
async function tileOf(page, id) {
  return page.evaluate((id) => {
    const t = [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id);
    if (!t) return null;
    return {
      state: t.dataset.state,
      norm: t.querySelector('[data-field="norm"]').textContent,
      text: t.textContent,
    };
  }, id);
}

async function tileIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('.grid [data-sensor]')].map((e) => e.dataset.sensor));
}

async function openSensor(page, id) {
  await page.evaluate((id) => {
    [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id).click();
  }, id);
  await page.waitForFunction((id) => document.querySelector('.detail')?.dataset.detail === id, id);
}

// The answer shown for `command`, once it has come (data-ok set).
async function answer(page, command, ms = 25000) {
  const sel = `[data-reply="${command}"][data-ok]`;
  await page.waitForSelector(sel, { timeout: ms });
  return page.$eval(sel, (e) => ({ ok: e.dataset.ok, text: e.textContent }));
}

async function click(page, action) {
  // No answer from before may pass for the new one.
  await page.$eval(`[data-action="${action}"]`, (b) => b.click());
}

const hex = (values) => values.map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join(' ');

describe('the line page', { skip: why || false }, () => {
  let dir, broker, mq, context, page, gw;
  const sensors = {};

  before(async () => {
    dir = tempDir('line-page');
    broker = new Broker({ dir, httpDir: ensurePage(build), persistence: true });
    await broker.start();
    mq = await client(broker);
    await mq.subscribeAsync('varno/#', { qos: 1 });
    // s1 takes writes to RAM, s2 takes none, s3's gateway is the one that dies.
    const setup = { s1: 'ram', s2: null, s3: null };
    gw = {};
    for (const [id, allow] of Object.entries(setup)) {
      sensors[id] = await startSensor(build, dir, id, ['--seed', String(Object.keys(gw).length + 1)]);
      gw[id] = new Gateway(build, { broker: broker.url, port: sensors[id].link, sensor: id, allowWrite: allow, keepalive: KEEPALIVE }).start();
    }
    for (const [id, allow] of Object.entries(setup)) await ensureMeta(mq, 'varno', id, sensors[id].link, allow);
    context = await browser(dir);
    page = await context.newPage();
    page.on('pageerror', (e) => console.log(`# page error: ${e.message}`));
    await page.goto(broker.pageUrl);
  });

  after(async () => {
    await context?.close().catch(() => {});
    mq?.end(true);
    await broker?.stop().catch(() => {});
    killAll();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('shows a tile for every sensor, online, in the order of their ids, with a live NORM', { timeout: 30000 }, async () => {
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
    await waitFor('three online tiles with a NORM', async () => {
      for (const id of ['s1', 's2', 's3']) {
        const t = await tileOf(page, id);
        if (!t || t.state !== 'online' || !/^\d+$/.test(t.norm)) return false;
      }
      return true;
    }, 15000);
    assert.deepEqual(await tileIds(page), ['s1', 's2', 's3']);
    // NORM follows the live records: the simulated sensor's value moves within seconds.
    const seen = new Set();
    await waitFor('NORM to change', async () => {
      seen.add((await tileOf(page, 's1')).norm);
      return seen.size >= 3;
    }, 10000, 100);
    // The tile's chart has NORM and the threshold to draw.
    await waitFor("the tile's chart to hold NORM and TRSH", () => page.evaluate(() => {
      const chart = window.linePage.sensors.get('s1').tile.chart;
      const data = chart ? chart.plot.data : [[], [], []];
      return data[1].length > 5 && data[2].every((v) => Number.isFinite(v));
    }), 5000);
  });

  test('a write to RAM from the page goes on the line, is answered ok and audited', { timeout: 40000 }, async () => {
    await openSensor(page, 's1');
    await page.waitForSelector('[data-param]');
    const params = await page.$$eval('[data-param]', (es) => es.map((e) => [e.dataset.param, e.value]));
    assert.ok(params.length >= 2 && params.every(([, v]) => /^\d+$/.test(v)), `filled from params: ${JSON.stringify(params)}`);
    const first = params[0][0];
    const current = Number(params[0][1]);
    const wanted = current === 99 ? 98 : 99;
    await page.fill(`[data-param="${first}"]`, String(wanted));
    const values = await page.$$eval('[data-param]', (es) => es.map((e) => Number(e.value)));
    const from = gw.s1.log.length;
    await click(page, 'write-ram');
    const a = await answer(page, 'write');
    assert.equal(a.ok, 'true', a.text);
    assert.match(a.text, /verified/);
    const sent = gw.s1.framesSent(from).filter((f) => f.startsWith('55 01'));
    assert.deepEqual(sent, [`55 01 ${hex(values)}`]);
    // The audit of that write, shown with the change by the parameter's label.
    await page.waitForFunction(
      ({ current, wanted }) => [...document.querySelectorAll('.audit-list li')].some((li) => li.textContent.includes(`${current} → ${wanted}`) && li.dataset.verify === 'match'),
      { current, wanted }, { timeout: 10000 },
    );
  });

  test('a value out of range is refused by the page and nothing is sent', { timeout: 20000 }, async () => {
    const name = await page.$eval('input[data-param]', (e) => e.dataset.param);
    const max = Number(await page.$eval(`[data-param="${name}"]`, (e) => e.max));
    const cmds = mq.seen.length;
    const from = gw.s1.log.length;
    await page.fill(`[data-param="${name}"]`, String(max + 1));
    await click(page, 'write-ram');
    const a = await answer(page, 'write', 3000);
    assert.equal(a.ok, 'false');
    const check = await page.$eval('.input-check', (e) => (e.hidden ? '' : e.textContent));
    assert.match(check, new RegExp(`${max + 1} is outside`));
    await sleep(1500);
    assert.equal(mq.seen.slice(cmds).filter((m) => m.topic.includes('/cmd/')).length, 0, 'no command published');
    assert.equal(gw.s1.framesSent(from).filter((f) => /^55 0[12]/.test(f)).length, 0, 'nothing written on the line');
    await page.click('text=Undo my changes');
  });

  test('a write without verify is audited with what was sent, as not verified', { timeout: 40000 }, async () => {
    await page.waitForSelector('[data-param]');
    const name = await page.$eval('input[data-param]', (e) => e.dataset.param);
    const current = Number(await page.$eval(`[data-param="${name}"]`, (e) => e.value));
    const wanted = current === 77 ? 76 : 77;
    await page.fill(`[data-param="${name}"]`, String(wanted));
    await page.$eval('#verify-write', (c) => { c.checked = false; });
    const values = await page.$$eval('[data-param]', (es) => es.map((e) => Number(e.value)));
    const from = gw.s1.log.length;
    const seen = mq.seen.length;
    await click(page, 'write-ram');
    const a = await answer(page, 'write');
    assert.equal(a.ok, 'true', a.text);
    assert.doesNotMatch(a.text, /, verified/);
    assert.deepEqual(gw.s1.framesSent(from).filter((f) => f.startsWith('55 01')), [`55 01 ${hex(values)}`]);
    // The gateway's audit of it has no read-back (after null), and the values sent.
    const audit = await waitFor('the audit', () => mq.seen.slice(seen).find((m) => m.topic === 'varno/s1/audit'), 10000);
    const body = JSON.parse(audit.text);
    assert.equal(body.after, null);
    assert.equal(body.verify, 'not asked');
    const li = await waitFor('the audit on the page', () => page.evaluate(() => {
      const e = document.querySelector('.audit-list li[data-verify="not asked"]');
      return e && { text: e.textContent, readBack: e.dataset.readBack };
    }), 10000);
    assert.equal(li.readBack, 'false');
    assert.ok(li.text.includes(`${current} → ${wanted}`), li.text);
    assert.match(li.text, /sent .*; not verified \(no read-back\)/);
    assert.doesNotMatch(li.text, /no value changed/);
    await page.$eval('#verify-write', (c) => { c.checked = true; });
  });

  test('reads EEPROM, checks the line and draws the jump buffer against the threshold', { timeout: 40000 }, async () => {
    const replies = mq.seen.length;
    await click(page, 'read-eeprom');
    let a = await answer(page, 'read');
    assert.equal(a.ok, 'true', a.text);
    const reply = JSON.parse(mq.seen.slice(replies).find((m) => m.topic === 'varno/s1/reply').text);
    await sleep(1500); // the page's once-a-second update keeps what was read
    const shown = await page.$$eval('[data-param]', (es) => es.map((e) => Number(e.value)));
    assert.deepEqual(shown, reply.values.slice(0, shown.length), 'the inputs hold what was read');
    await click(page, 'check');
    a = await answer(page, 'check');
    assert.equal(a.ok, 'true', a.text);
    await click(page, 'jumpbuf');
    a = await answer(page, 'jumpbuf');
    assert.equal(a.ok, 'true', a.text);
    const bars = await page.$$eval('.jump-svg rect.bar', (rs) => rs.map((r) => Number(r.dataset.value)));
    assert.equal(bars.length, 16);
    assert.equal(await page.locator('.jump-svg .trsh-line').count(), 1);
  });

  test("a write the gateway refuses shows its reason, and nothing goes on the line", { timeout: 40000 }, async () => {
    await openSensor(page, 's2');
    await page.waitForSelector('[data-param]');
    const from = gw.s2.log.length;
    const replies = mq.seen.length;
    await click(page, 'write-ram');
    const a = await answer(page, 'write');
    assert.equal(a.ok, 'false');
    const reply = JSON.parse(mq.seen.slice(replies).find((m) => m.topic === 'varno/s2/reply').text);
    assert.equal(reply.ok, false);
    assert.ok(a.text.includes(reply.error), `"${a.text}" shows the gateway's "${reply.error}"`);
    await sleep(500);
    assert.equal(gw.s2.framesSent(from).filter((f) => /^55 0[12]/.test(f)).length, 0);
  });

  test('hostile ids, states, labels and error texts are shown as text and never run', { timeout: 40000 }, async () => {
    const base = `varno/${HOSTILE_ID}`;
    await mq.publishAsync2(`${base}/status`, JSON.stringify({ state: '<script>window.__pwned=2</script>', port: '<img src=x onerror=window.__pwned=3>', since: '<b>x</b>' }), { retain: true });
    await mq.publishAsync2(`${base}/meta`, JSON.stringify({
      allow_write: ['ram'],
      parameters: [{ name: '<img src=x onerror=window.__pwned=6>', byte: 0, min: 0, max: 255, label: '<script>window.__pwned=7</script>', meaning: '"><img src=x onerror=window.__pwned=8>' }],
      record: [{ name: 'norm', label: '<img src=x onerror=window.__pwned=9>' }],
    }), { retain: true });
    await mq.publishAsync2(`${base}/params`, JSON.stringify({ source: '<i>ram</i>', values: [7], time: 'x' }), { retain: true });
    // The test answers this sensor's commands itself, with markup in the error.
    mq.on('message', (topic, payload) => {
      if (topic !== `${base}/cmd/check`) return;
      const { id } = JSON.parse(payload.toString());
      mq.publish(`${base}/reply`, JSON.stringify({ id, command: 'check', ok: false, exit: 3, error: HOSTILE_ERROR }), { qos: 1 });
    });
    await mq.publishAsync2(`${base}/audit`, JSON.stringify({ time: '<x>', id: '<svg onload=window.__pwned=10>', by: '<img src=x onerror=window.__pwned=11>', target: 'ram', before: [1], after: [2], verify: '<script>1</script>' }));
    await waitFor('the hostile tile', () => tileOf(page, HOSTILE_ID), 10000);
    await openSensor(page, HOSTILE_ID);
    await click(page, 'check');
    const a = await answer(page, 'check');
    assert.equal(a.ok, 'false');
    assert.ok(a.text.includes(HOSTILE_ERROR), a.text);
    await sleep(500);
    const t = await tileOf(page, HOSTILE_ID);
    assert.ok(t.text.includes(HOSTILE_ID), 'the id appears literally');
    assert.ok(t.text.includes('<script>window.__pwned=2</script>'), 'the state appears literally');
    const detail = await page.$eval('.detail', (d) => d.textContent);
    assert.ok(detail.includes('<script>window.__pwned=7</script>'), 'the label appears literally');
    assert.ok(detail.includes('<img src=x onerror=window.__pwned=11>'), 'the audit appears literally');
    const result = await page.evaluate(() => ({ pwned: window.__pwned, imgs: document.querySelectorAll('img, script:not([src]), svg[onload]').length }));
    assert.deepEqual(result, { pwned: undefined, imgs: 0 });
    // Clean up: the hostile sensor leaves the broker and the page.
    for (const sub of ['status', 'meta', 'params']) await mq.publishAsync2(`${base}/${sub}`, '', { retain: true });
    await waitFor('the hostile tile to go', async () => !(await tileOf(page, HOSTILE_ID)), 5000);
  });

  test('says when tiles stay without meta or status: what the broker sent looks cut', { timeout: 40000 }, async () => {
    // A second page that calls a delivery cut after 4 s (the default is 10 s).
    const p2 = await context.newPage();
    const ids = ['zz-cut-1', 'zz-cut-2', 'zz-cut-3'];
    try {
      await p2.goto(`${broker.pageUrl}?cutwait=4`);
      await p2.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
      await waitFor('the sensors on the second page', async () => (await tileOf(p2, 's1'))?.state === 'online', 10000);
      await sleep(5000);
      assert.equal(await p2.$eval('[data-warning="cut"]', (e) => e.hidden), true, 'every sensor complete: no note');
      // Three sensors whose meta never comes, as when the broker dropped it.
      for (const id of ids) await mq.publishAsync2(`varno/${id}/status`, JSON.stringify({ state: 'online', port: 'none', since: new Date().toISOString() }), { retain: true });
      await waitFor('the three tiles', async () => (await tileOf(p2, ids[2])) != null, 5000);
      await sleep(1000);
      assert.equal(await p2.$eval('[data-warning="cut"]', (e) => e.hidden), true, 'not before the wait');
      const note = await waitFor('the note', () => p2.$eval('[data-warning="cut"]', (e) => !e.hidden && { text: e.textContent, missing: e.dataset.missing }), 8000);
      assert.equal(note.missing, '3');
      assert.match(note.text, /^3 sensors still without meta after 4 s: .*max_queued_messages/);
      // Their meta comes: the note follows.
      for (const id of ids.slice(0, 2)) await mq.publishAsync2(`varno/${id}/meta`, JSON.stringify({ parameters: [] }), { retain: true });
      await waitFor('one left', () => p2.$eval('[data-warning="cut"]', (e) => e.dataset.missing === '1' && /^1 sensor still without meta/.test(e.textContent)), 5000);
      await mq.publishAsync2(`varno/${ids[2]}/meta`, JSON.stringify({ parameters: [] }), { retain: true });
      await waitFor('the note to go', () => p2.$eval('[data-warning="cut"]', (e) => e.hidden), 5000);
    } finally {
      for (const id of ids) for (const sub of ['status', 'meta']) await mq.publishAsync2(`varno/${id}/${sub}`, '', { retain: true });
      await p2.close();
    }
    await waitFor('the cut tiles to go', async () => (await tileIds(page)).every((id) => !id.startsWith('zz-cut')), 5000);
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
    await mq.publishAsync2('varno/_line/changeover', JSON.stringify({ ...base, recipe: 'product-a', result: 'rolled-back', left_changed: [], failed: { s7: 'no reply from its gateway' } }), { retain: true });
    let h = await waitFor('the rolled-back changeover', async () => { const x = await header(); return x?.result === 'rolled-back' && x; }, 5000);
    assert.equal(h.recipe, 'product-a', 'the line holds the recipe before the attempt');
    assert.ok(h.text.includes(`the attempt of product-b failed at ${clock} by anna and was set back`), h.text);
    assert.doesNotMatch(h.text, /since/);
    assert.equal(h.left, null);
    assert.match(h.title, /s7: no reply from its gateway/);
    await mq.publishAsync2('varno/_line/changeover', JSON.stringify({ ...base, recipe: 'product-a', result: 'rollback-failed', left_changed: ['s2', 's7'], failed: { s7: 'verify: differs; setting it back failed: no reply from its gateway' } }), { retain: true });
    h = await waitFor('the rollback-failed changeover', async () => { const x = await header(); return x?.result === 'rollback-failed' && x; }, 5000);
    assert.ok(h.text.includes(`the attempt of product-b failed at ${clock} by anna, and setting it back failed: 2 sensors left changed`), h.text);
    assert.equal(h.left, 'left changed: s2, s7');
    await mq.publishAsync2('varno/_line/changeover', JSON.stringify({ ...base, recipe: 'product-b', result: 'applied', left_changed: [], failed: {} }), { retain: true });
    h = await waitFor('the applied changeover', async () => { const x = await header(); return x?.result === 'applied' && x; }, 5000);
    assert.equal(h.recipe, 'product-b');
    assert.ok(h.text.includes(`since ${clock} by anna`), h.text);
    assert.doesNotMatch(h.text, /attempt|left changed/);
    await mq.publishAsync2('varno/_line/changeover', '', { retain: true });
    await page.waitForSelector('.changeover[hidden]', { state: 'attached', timeout: 5000 });
  });

  test('an id with a direction override shows the character, not a look-alike of another id', { timeout: 30000 }, async () => {
    const fake = '\u202E1s'; // drawn as "s1" where the override is honoured
    await mq.publishAsync2(`varno/${fake}/status`, JSON.stringify({ state: 'online', port: 'none', since: new Date().toISOString() }), { retain: true });
    await mq.publishAsync2(`varno/${fake}/meta`, JSON.stringify({ parameters: [] }), { retain: true });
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
  });

  test('subscribes to live records only for tiles on screen', { timeout: 40000 }, async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    await page.keyboard.press('Escape');
    // Enough retained sensors that the last is far below the fold.
    const ids = Array.from({ length: 80 }, (_, i) => `zz-fake-${String(i).padStart(3, '0')}`);
    for (const id of ids) await mq.publishAsync2(`varno/${id}/status`, JSON.stringify({ state: 'online', port: 'none', since: new Date().toISOString(), dropped: 0 }), { retain: true });
    const last = ids[ids.length - 1];
    await waitFor('the last tile', () => tileOf(page, last), 10000);
    const live = (norm) => JSON.stringify({ time: new Date().toISOString(), t_s: 1, dat0: 1, dat1: 1, norm, edge: 0, in0: 0, in1: 0, trsh: 100, hysteresis: 120, edge_pct: null, win_pct: null, seq: norm });
    const wanted = () => page.evaluate((id) => window.linePage.conn.wanted.has(`varno/${id}/live`), last);
    assert.equal(await wanted(), false, 'an off-screen tile is not followed');
    await mq.publishAsync2(`varno/${last}/live`, live(42));
    await sleep(800);
    assert.equal((await tileOf(page, last)).norm, '–', 'its live records do not reach the page');
    await page.evaluate((id) => [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id).scrollIntoView(), last);
    await waitFor('the tile on screen to be followed', wanted, 5000);
    await sleep(300); // the SUBSCRIBE goes out
    await waitFor('its NORM', async () => {
      await mq.publishAsync2(`varno/${last}/live`, live(43));
      return (await tileOf(page, last)).norm === '43';
    }, 5000, 300);
    // s1 is off screen now: no longer followed.
    await waitFor('s1 to be let go', () => page.evaluate(() => !window.linePage.conn.wanted.has('varno/s1/live')), 5000);
    for (const id of ids) await mq.publishAsync2(`varno/${id}/status`, '', { retain: true });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.evaluate(() => document.querySelector('.grid-wrap').scrollTo(0, 0));
    await waitFor('the fake tiles to go', async () => (await tileIds(page)).length === 3, 5000);
  });

  test('a gateway killed with SIGKILL turns its tile offline, which stays until removed', { timeout: 40000 }, async () => {
    const killed = Date.now();
    gw.s3.kill('SIGKILL');
    await waitFor('s3 offline', async () => (await tileOf(page, 's3'))?.state === 'offline', 2.5 * KEEPALIVE * 1000, 100);
    console.log(`# s3 offline on the page ${((Date.now() - killed) / 1000).toFixed(1)} s after SIGKILL`);
    await sleep(2000);
    const t = await tileOf(page, 's3');
    assert.equal(t.state, 'offline');
    assert.match(t.text, /last seen \d\d:\d\d:\d\d/);
    assert.equal((await tileOf(page, 's1')).state, 'online');
    await page.evaluate(() => [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === 's3').querySelector('.tile-remove').click());
    assert.equal(await tileOf(page, 's3'), null);
    assert.deepEqual(await tileIds(page), ['s1', 's2']);
  });

  test('after a broker restart the page reconnects by itself and the tiles come back live', { timeout: 60000 }, async () => {
    await broker.stop();
    await page.waitForSelector('body:not([data-broker="connected"])', { timeout: 10000 });
    await sleep(1000);
    // The page shows old values, dimmed, while the broker is away.
    await broker.start();
    const back = Date.now();
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 15000 });
    console.log(`# page connected again ${((Date.now() - back) / 1000).toFixed(1)} s after the broker's start`);
    const before = (await tileOf(page, 's1')).norm;
    await waitFor('s1 and s2 online and live again', async () => {
      const [a, b] = [await tileOf(page, 's1'), await tileOf(page, 's2')];
      return a?.state === 'online' && b?.state === 'online' && a.norm !== before;
    }, 20000, 200);
    // The removed sensor stays removed (its retained status has not changed).
    assert.deepEqual(await tileIds(page), ['s1', 's2']);
  });
});

// A broker that drops what it queues for a client beyond max_queued_messages cuts a large
// line's retained state short, silently: the page says so.
describe('the line page on a broker that cuts what it queues', { skip: why || false }, () => {
  let dir, broker, context, page;

  before(async () => {
    dir = tempDir('line-page-cut');
    broker = new Broker({ dir, httpDir: ensurePage(build), persistence: false, extra: ['max_queued_messages 20'] });
    await broker.start();
    const mq = await client(broker);
    for (let i = 1; i <= 30; ++i) {
      await mq.publishAsync2(`varno/c${i}/status`, JSON.stringify({ state: 'online', port: 'none', since: new Date().toISOString() }), { retain: true });
      await mq.publishAsync2(`varno/c${i}/meta`, JSON.stringify({ parameters: [] }), { retain: true });
    }
    mq.end(true);
    context = await browser(dir);
    page = await context.newPage();
  });

  after(async () => {
    await context?.close().catch(() => {});
    await broker?.stop().catch(() => {});
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('60 retained messages through a queue of 20: the header names the sensors left without meta', { timeout: 30000 }, async () => {
    await page.goto(`${broker.pageUrl}?cutwait=2`);
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
    await page.waitForSelector('[data-warning="cut"]:not([hidden])', { timeout: 8000 });
    await sleep(1500); // every tile's wait is over
    const { note, incomplete } = await page.evaluate(() => {
      const e = document.querySelector('[data-warning="cut"]');
      return {
        note: { text: e.textContent, missing: Number(e.dataset.missing) },
        incomplete: [...window.linePage.sensors.values()].filter((s) => s.tile && (!s.meta || !s.status)).length,
      };
    });
    console.log(`# ${incomplete} of 30 sensors incomplete through a queue of 20`);
    assert.ok(incomplete > 0);
    assert.equal(note.missing, incomplete);
    assert.match(note.text, new RegExp(`^${incomplete} sensors still without (meta|status|meta or status) after 2 s.*max_queued_messages`));
  });
});

// The page asks for an account when the broker wants one, keeps the password in memory
// only, and shows the broker's refusal of a command from a read-only account (the ACL
// shipped in docs/examples).
describe('the line page with accounts', { skip: why || false }, () => {
  let dir, broker, context, page;

  before(async () => {
    dir = tempDir('line-page-acl');
    const acl = fs.readFileSync(path.join(SOURCE_DIR, 'docs/examples/mosquitto-varno.acl'), 'utf8');
    broker = new Broker({ dir, httpDir: ensurePage(build), accounts: { operator: 'op-secret', wallscreen: 'wall-secret', s1: 'gw-secret' }, acl, persistence: false });
    await broker.start();
    const s1 = await startSensor(build, dir, 's1');
    fs.writeFileSync(path.join(dir, 'gw.pw'), 'gw-secret\n');
    new Gateway(build, { broker: broker.url, port: s1.link, sensor: 's1', allowWrite: 'ram', extra: ['--username', 's1', '--password-file', path.join(dir, 'gw.pw')] }).start();
    const mq = await client(broker, { username: 'operator', password: 'op-secret' });
    await ensureMeta(mq, 'varno', 's1', s1.link, 'ram');
    mq.end(true);
    context = await browser(dir);
    page = await context.newPage();
  });

  after(async () => {
    await context?.close().catch(() => {});
    await broker?.stop().catch(() => {});
    killAll();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('asks for an account, refuses a wrong one, and connects with the right one', { timeout: 40000 }, async () => {
    await page.goto(broker.pageUrl);
    await page.waitForSelector('dialog.login-dialog[open]', { timeout: 10000 });
    await page.fill('input[name="username"]', 'wallscreen');
    await page.fill('input[name="password"]', 'wrong');
    await page.click('button[type="submit"]');
    await page.waitForSelector('dialog.login-dialog[open]', { timeout: 10000 });
    assert.match(await page.$eval('.login-why', (e) => e.textContent), /refused/);
    await page.fill('input[name="username"]', 'wallscreen');
    await page.fill('input[name="password"]', 'wall-secret');
    await page.click('button[type="submit"]');
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
    await waitFor('s1 online', async () => (await tileOf(page, 's1'))?.state === 'online', 10000);
    const kept = await page.evaluate(() => ({ storage: localStorage.length + sessionStorage.length, cookie: document.cookie, url: location.href, field: document.querySelector('input[name="password"]').value }));
    assert.deepEqual(kept, { storage: 0, cookie: '', url: broker.pageUrl, field: '' });
  });

  test("a read-only account's command is refused by the broker, and the page says so", { timeout: 30000 }, async () => {
    await openSensor(page, 's1');
    await click(page, 'check');
    const a = await answer(page, 'check', 10000);
    assert.equal(a.ok, 'false');
    assert.match(a.text, /not authori[sz]ed/i);
  });
});
