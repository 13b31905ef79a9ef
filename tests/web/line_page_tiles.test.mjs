// The line page against two real gateways: the tiles with their live NORM and their
// state's colour by the kind the gateways' meta gives it, the power's percentage as the
// panel shows it, the record's names and ranges from meta, and the page's content policy.
// Usage: node tests/web/line_page_tiles.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, skipUnlessReady, waitFor } from './harness.mjs';
import { command, openSensor, pageWith, startLine, tileIds, tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

describe('the line page: tiles, meta and policy', () => {
  let line, page;

  before(async () => {
    line = await startLine(build, 'page-tiles', { sensors: { s1: { allow: 'ram' }, s10: { allow: 'ram' }, s2: { allow: 'ram' } } });
    page = line.page;
    await pageWith(line, ['s1', 's2', 's10']);
  });

  after(async () => {
    await line?.stop();
  });

  test('a tile for every sensor in the order of their ids, its live NORM, its colour by the kind meta gives', { timeout: 40000 }, async () => {
    assert.deepEqual(await tileIds(page), ['s1', 's2', 's10']);
    await waitFor('a NORM on every tile', async () => {
      for (const id of ['s1', 's2', 's10']) if (!/^\d+$/.test((await tileOf(page, id)).norm)) return false;
      return true;
    }, 15000);
    const seen = new Set();
    await waitFor('NORM to change', async () => {
      seen.add((await tileOf(page, 's1')).norm);
      return seen.size >= 3;
    }, 10000, 100);
    // The word and its kind as the gateway's meta lists them.
    const online = line.meta.s1.states.find((w) => w.state === 'online');
    const t = await tileOf(page, 's1');
    assert.deepEqual([t.state, t.kind, t.gone, t.removable], ['online', online.kind, 'false', false]);
    const badge = await page.evaluate(() => document.querySelector('[data-sensor="s1"] .badge').title);
    assert.equal(badge, online.meaning);
    // NORM's caption from meta, and the count per state in the header.
    const norm = line.meta.s1.record.find((f) => f.name === 'norm');
    assert.equal(await page.$eval('[data-sensor="s1"] .norm-label', (e) => e.textContent), norm.label);
    assert.equal(await page.$eval('.counts', (e) => e.textContent), '3 sensors · 3 online');
    // The tile's chart has NORM and the threshold to draw, on NORM's range from meta.
    const chart = await waitFor("the tile's chart", () => page.evaluate(() => {
      const c = window.linePage.views.grid.tiles.get('s1').chart;
      return c && c.plot.data[1].length > 5 && { trsh: c.plot.data[2].every((v) => Number.isFinite(v)), y: [c.plot.scales.y.min, c.plot.scales.y.max] };
    }), 5000);
    assert.deepEqual(chart, { trsh: true, y: [norm.min, norm.max] });
  });

  test("the power's percentage as the panel shows it: code 45 is 3 %, code 50 is 0 %", { timeout: 40000 }, async () => {
    const power = line.meta.s1.parameters.find((p) => p.name === 'power');
    for (const [id, code] of [['s1', 45], ['s2', 50]]) {
      const values = line.params[id].values.slice();
      values[power.byte] = code;
      const r = await command(line, id, 'write', { to: 'ram', values, verify: true, by: 'test' });
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    const shown = async (id) => {
      await openSensor(page, id);
      return waitFor(`${id}'s power`, () => page.evaluate(() => {
        const input = document.querySelector('[data-param="power"]');
        const pct = document.querySelector('[data-percent-of="power"]');
        return input && input.value !== '' && { code: input.value, pct: pct.textContent };
      }), 10000);
    };
    await waitFor("s1's new params", async () => (await shown('s1')).code === '45', 10000, 200);
    assert.deepEqual(await shown('s1'), { code: '45', pct: ' = 3 %' });
    await waitFor("s2's new params", async () => (await shown('s2')).code === '50', 10000, 200);
    assert.deepEqual(await shown('s2'), { code: '50', pct: ' = 0 %' });
    // A code typed in: the same table, where a straight line would be off by one.
    for (const [code, pct] of [['3', ' = 94 %'], ['23', ' = 50 %'], ['0', ' = 100 %'], ['46', ' = 0 %'], ['', '']]) {
      await page.fill('[data-param="power"]', code);
      assert.equal(await page.$eval('[data-percent-of="power"]', (e) => e.textContent), pct, `code ${code}`);
    }
    await page.click('text=Undo my changes');
    await page.keyboard.press('Escape');
  });

  test("the opened sensor's latest values and chart are named and scaled as meta says", { timeout: 40000 }, async () => {
    await openSensor(page, 's1');
    const ranged = line.meta.s1.record.filter((f) => Number.isFinite(f.min) && Number.isFinite(f.max));
    const latest = await waitFor('the latest values', () => page.$eval('.latest', (e) => e.textContent.trim() || null), 10000);
    // Every field meta gives a range for, by its label, in meta's order; none other.
    const labels = [...latest.matchAll(/([A-Z][A-Z0-9 %]*?) (\d+|–)(?=\s{3}|$)/g)].map((m) => m[1]);
    assert.deepEqual(labels, ranged.map((f) => f.label), latest);
    assert.ok(ranged.some((f) => f.label === 'EDGE %'), 'the percentages have captions of their own');
    const chart = await waitFor('the chart', () => page.evaluate(() => {
      const c = window.linePage.views.detail.detail.chart;
      return c && { series: c.plot.series.slice(1).map((s) => s.label), y: [c.plot.scales.y.min, c.plot.scales.y.max] };
    }), 5000);
    const label = (n) => line.meta.s1.record.find((f) => f.name === n).label;
    assert.deepEqual(chart.series, ['norm', 'dat0', 'dat1', 'trsh', 'hysteresis'].map(label));
    const norm = line.meta.s1.record.find((f) => f.name === 'norm');
    assert.deepEqual(chart.y, [norm.min, norm.max]);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.panel-wrap[hidden]', { state: 'attached' });
  });

  test('the page runs under a policy of its own script and style and the broker only', { timeout: 20000 }, async () => {
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /style-src 'self'/);
    assert.match(policy, /connect-src ws: wss:/);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|\*/);
    // An inline script does not run, and the refusal is reported as a violation.
    const probe = await page.evaluate(async () => {
      const before = window.__problems.length;
      const s = document.createElement('script');
      s.textContent = 'window.__ran = 1';
      document.head.append(s);
      await new Promise((r) => setTimeout(r, 100));
      const found = window.__problems.splice(before);
      return { ran: window.__ran, found };
    });
    assert.equal(probe.ran, undefined);
    assert.equal(probe.found.length, 1);
    assert.match(probe.found[0], /^policy: script-src-elem refused inline/);
    // An inline handler set through the page's own builder never gets that far.
    assert.equal(await page.evaluate(() => typeof window.__ran), 'undefined');
  });
});
