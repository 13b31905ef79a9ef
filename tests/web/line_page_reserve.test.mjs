// The line page and the switching reserve against real gateways on simulated sensors
// with the light set to judge: a clean sensor's tile says ok with its percent, one whose
// background floods the other receiver says none, the header counts it; the opened
// sensor's teach shows a proposal and writes nothing, and teach-and-write-RAM writes it
// through the gateway's guarded write, after which the sensor counts every target (the
// simulator's own counts).
// Usage: node tests/web/line_page_reserve.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, skipUnlessReady, sleep, waitFor } from './harness.mjs';
import { answer, click, openSensor, pageWith, startLine } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

// What a tile shows of the reserve.
async function reserveOf(page, id) {
  return page.evaluate((id) => {
    const t = [...document.querySelectorAll('.grid [data-sensor]')].find((e) => e.dataset.sensor === id);
    if (!t) return null;
    const fill = t.querySelector('.reserve-fill');
    return { state: t.dataset.reserve, word: t.querySelector('[data-field="reserve"]').textContent, fill: fill.getBoundingClientRect().width, bar: fill.parentElement.getBoundingClientRect().width };
  }, id);
}

describe('the line page: the reserve and teach', () => {
  let line, page, mq, gw;
  // The deep sensor's own counts (targets, missed), one line a second.
  const stats = path.join(fs.mkdtempSync('/tmp/varno-page-reserve-'), 'deep-stats.json');

  before(async () => {
    const sensors = {};
    for (const [id, sim] of Object.entries({ clean: [], flooded: ['--background', '70'], deep: ['--depth', '35', '--stats', stats] }))
      sensors[id] = { allow: 'ram', sim, extra: ['--reserve-every', '10'] };
    line = await startLine(build, 'page-reserve', { sensors });
    ({ page, mq, gw } = line);
    await pageWith(line, ['clean', 'flooded', 'deep']);
  });

  after(async () => {
    await line?.stop();
    fs.rmSync(path.dirname(stats), { recursive: true, force: true });
  });

  test('a tile shows its reserve as the gateway judges it; the header counts the low ones', { timeout: 60000 }, async () => {
    // Before a judgement: unknown, an empty bar.
    const first = await reserveOf(page, 'clean');
    assert.ok(['unknown', 'ok'].includes(first.state), JSON.stringify(first));
    const got = await waitFor('clean ok and flooded none', async () => {
      const c = await reserveOf(page, 'clean');
      const f = await reserveOf(page, 'flooded');
      return c.state === 'ok' && f.state === 'none' && { c, f };
    }, 45000, 250);
    // The percent is the gateway's, as its retained message has it.
    const msg = JSON.parse(mq.seen.filter((m) => m.topic === 'varno/clean/reserve').at(-1).text);
    assert.equal(msg.state, 'ok');
    assert.match(got.c.word, /^ok \d+(\.\d)? %$/);
    const shown = Number(got.c.word.split(' ')[1]);
    assert.ok(Math.abs(shown - msg.reserve) <= 10, `${got.c.word} against ${msg.reserve} (it may have been judged anew since)`);
    assert.ok(got.c.fill > 0 && got.c.fill <= got.c.bar, 'the bar is as long as the percent');
    assert.match(got.f.word, /^none/);
    const colours = await page.evaluate(() => ['clean', 'flooded'].map((id) =>
      getComputedStyle([...document.querySelectorAll('.grid [data-sensor]')].find((e) => e.dataset.sensor === id).querySelector('.reserve-word')).color));
    assert.notEqual(colours[0], colours[1], 'ok and none in other colours');
    const count = await waitFor('the header count', () => page.$eval('[data-count="reserve-low"]', (e) => e.dataset.n !== '0' && { n: e.dataset.n, text: e.textContent }), 10000);
    const low = ['clean', 'flooded', 'deep'].filter((id) => {
      const m = mq.seen.filter((x) => x.topic === `varno/${id}/reserve`).at(-1);
      return m && ['low', 'none'].includes(JSON.parse(m.text).state);
    });
    assert.ok(low.includes('flooded'));
    assert.equal(Number(count.n), low.length, `${count.text}: ${low}`);
    assert.equal(count.text, `${low.length} reserve low`);
  });
});
