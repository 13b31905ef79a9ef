// The line page when things go away: live records followed only for the tiles on screen,
// a gateway killed (its tile offline, staying until removed), the broker restarted (the
// page back by itself).
// Usage: node tests/web/line_page_outage.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, skipUnlessReady, sleep, waitFor } from './harness.mjs';
import { KEEPALIVE, pageWith, startLine, tileIds, tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

describe('the line page: tiles on screen, a gateway lost, the broker restarted', () => {
  let line, page, mq;

  before(async () => {
    line = await startLine(build, 'page-outage', { sensors: { s1: {}, s2: {}, s3: {} } });
    ({ page, mq } = line);
    await pageWith(line, ['s1', 's2', 's3']);
  });

  after(async () => {
    await line?.stop();
  });

  test('subscribes to live records only for tiles on screen', { timeout: 60000 }, async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    // Enough sensors that the last is far below the fold: statuses as gateways publish them.
    const ids = Array.from({ length: 80 }, (_, i) => `zz-${String(i).padStart(3, '0')}`);
    const status = JSON.stringify({ state: 'online', port: '/dev/ttyUSB9', since: new Date().toISOString(), dropped: 0, dropped_replies: 0, refused: 0 });
    for (const id of ids) await mq.publishAsync2(`varno/${id}/status`, status, { retain: true });
    const last = ids[ids.length - 1];
    await waitFor('the last tile', () => tileOf(page, last), 10000);
    // A live record as the gateway sends it, its keys the ones meta lists.
    const live = (norm) => JSON.stringify(Object.fromEntries(line.meta.s1.record.map((f) => [f.name, f.name === 'time' ? new Date().toISOString() : f.name === 'norm' ? norm : 1])));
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
    await waitFor('the extra tiles to go', async () => (await tileIds(page)).length === 3, 5000);
    await waitFor('s1 followed again', () => page.evaluate(() => window.linePage.conn.wanted.has('varno/s1/live')), 5000);
  });

  test('a gateway killed with SIGKILL turns its tile offline, which stays until removed', { timeout: 40000 }, async () => {
    const killed = Date.now();
    line.gw.s3.kill('SIGKILL');
    await waitFor('s3 offline', async () => (await tileOf(page, 's3'))?.state === 'offline', 2.5 * KEEPALIVE * 1000, 100);
    console.log(`# s3 offline on the page ${((Date.now() - killed) / 1000).toFixed(1)} s after SIGKILL`);
    await sleep(2000);
    const t = await tileOf(page, 's3');
    // The word a lost gateway leaves behind, as meta marks it: grey, last seen, removable.
    const gone = line.meta.s3.states.find((w) => w.gateway_gone);
    assert.equal(gone.state, 'offline');
    assert.deepEqual([t.state, t.kind, t.gone, t.removable], ['offline', gone.kind, 'true', true]);
    assert.match(t.text, /last seen \d\d:\d\d:\d\d/);
    assert.equal((await tileOf(page, 's1')).removable, false);
    assert.equal(await page.$eval('.counts', (e) => e.textContent), '3 sensors · 2 online · 1 offline');
    await page.evaluate(() => [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === 's3').querySelector('.tile-remove').click());
    assert.equal(await tileOf(page, 's3'), null);
    assert.deepEqual(await tileIds(page), ['s1', 's2']);
  });

  test('after a broker restart the page reconnects by itself and the tiles come back live', { timeout: 60000 }, async () => {
    await line.broker.stop();
    await page.waitForSelector('body:not([data-broker="connected"])', { timeout: 10000 });
    await sleep(1000);
    await line.broker.start();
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
