// The line page says when tiles stay without their retained status or meta: sensors whose
// meta never comes, and a broker that drops what it queues for a client beyond
// max_queued_messages (a large line's retained state cut short, silently).
// Usage: node tests/web/line_page_cut.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, skipUnlessReady, sleep, waitFor } from './harness.mjs';
import { pageWith, startLine, tileIds, tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

const status = () => JSON.stringify({ state: 'online', port: '/dev/ttyUSB9', since: new Date().toISOString(), dropped: 0, dropped_replies: 0, refused: 0 });

describe('the line page: sensors without meta', () => {
  let line, page, mq;

  before(async () => {
    line = await startLine(build, 'page-cut', { sensors: { s1: {} } });
    ({ page, mq } = line);
  });

  after(async () => {
    await line?.stop();
  });

  test('says when tiles stay without meta or status: what the broker sent looks cut', { timeout: 40000 }, async () => {
    const ids = ['zz-cut-1', 'zz-cut-2', 'zz-cut-3'];
    // A page that calls a delivery cut after 4 s (the default is 10 s).
    await pageWith(line, ['s1'], 'online', `${line.broker.pageUrl}?cutwait=4`);
    await sleep(5000);
    assert.equal(await page.$eval('[data-warning="cut"]', (e) => e.hidden), true, 'every sensor complete: no note');
    // Three sensors whose meta never comes, as when the broker dropped it.
    for (const id of ids) await mq.publishAsync2(`varno/${id}/status`, status(), { retain: true });
    await waitFor('the three tiles', async () => (await tileOf(page, ids[2])) != null, 5000);
    await sleep(1000);
    assert.equal(await page.$eval('[data-warning="cut"]', (e) => e.hidden), true, 'not before the wait');
    // Each tile's wait runs from when it came.
    const note = await waitFor('the note on all three', () => page.$eval('[data-warning="cut"]', (e) => !e.hidden && e.dataset.missing === '3' && { text: e.textContent }), 8000);
    assert.match(note.text, /^3 sensors still without meta after 4 s: .*max_queued_messages/);
    // Their meta comes (a gateway's own, under their ids): the note follows.
    const meta = (id) => JSON.stringify({ ...line.meta.s1, sensor: id });
    for (const id of ids.slice(0, 2)) await mq.publishAsync2(`varno/${id}/meta`, meta(id), { retain: true });
    await waitFor('one left', () => page.$eval('[data-warning="cut"]', (e) => e.dataset.missing === '1' && /^1 sensor still without meta/.test(e.textContent)), 5000);
    await mq.publishAsync2(`varno/${ids[2]}/meta`, meta(ids[2]), { retain: true });
    await waitFor('the note to go', () => page.$eval('[data-warning="cut"]', (e) => e.hidden), 5000);
    assert.deepEqual(await tileIds(page), ['s1', ...ids]);
  });
});

describe('the line page on a broker that cuts what it queues', () => {
  let line, page;

  before(async () => {
    line = await startLine(build, 'page-cut-queue', { sensors: { s1: {} }, broker: { persistence: false, extra: ['max_queued_messages 20'] } });
    page = line.page;
    // 30 more sensors' retained status and meta, in the shape their gateways give them.
    for (let i = 1; i <= 30; ++i) {
      await line.mq.publishAsync2(`varno/c${i}/status`, status(), { retain: true });
      await line.mq.publishAsync2(`varno/c${i}/meta`, JSON.stringify({ ...line.meta.s1, sensor: `c${i}` }), { retain: true });
    }
  });

  after(async () => {
    await line?.stop();
  });

  test('retained messages through a queue of 20: the header names the sensors left without meta', { timeout: 30000 }, async () => {
    await page.goto(`${line.broker.pageUrl}?cutwait=2`);
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
    await page.waitForSelector('[data-warning="cut"]:not([hidden])', { timeout: 8000 });
    await sleep(1500); // every tile's wait is over
    const { note, incomplete } = await page.evaluate(() => {
      const e = document.querySelector('[data-warning="cut"]');
      return {
        note: { text: e.textContent, missing: Number(e.dataset.missing) },
        incomplete: [...window.linePage.store.shown()].filter((s) => !s.meta || !s.status).length,
      };
    });
    console.log(`# ${incomplete} of 31 sensors incomplete through a queue of 20`);
    assert.ok(incomplete > 0);
    assert.equal(note.missing, incomplete);
    assert.match(note.text, new RegExp(`^${incomplete} sensors? still without (meta|status|meta or status) after 2 s.*max_queued_messages`));
  });
});
