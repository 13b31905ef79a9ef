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

  test("the opened sensor draws the reserve's course from the gateway's messages", { timeout: 30000 }, async () => {
    await openSensor(page, 'clean');
    const n = await waitFor('a point of the course', () => page.$eval('[data-course]', (e) => Number(e.dataset.course) || false), 20000);
    const sent = mq.seen.filter((m) => m.topic === 'varno/clean/reserve' && JSON.parse(m.text).reserve != null).length;
    assert.ok(n >= 1 && n <= sent, `${n} points, ${sent} known reserves sent`);
    assert.match(await page.$eval('[data-course]', (e) => e.textContent), /^Reserve ok \d/);
  });

  // The simulator's own counts, the last line of its stats file.
  const counts = () => JSON.parse(fs.readFileSync(stats, 'utf8').trim().split('\n').at(-1));

  test('Teach shows the levels and a proposal and writes nothing', { timeout: 45000 }, async () => {
    await openSensor(page, 'deep');
    // Shallow targets under the default setting: the sensor misses some.
    await waitFor('a missed target under the default setting', () => counts().missed > 0, 15000, 250);
    const from = gw.deep.log.length;
    const seen = mq.seen.length;
    await click(page, 'teach');
    const a = await answer(page, 'teach', 40000);
    assert.equal(a.ok, 'true', a.text);
    const reply = JSON.parse(mq.seen.slice(seen).find((m) => m.topic === 'varno/deep/reply').text);
    assert.equal(reply.applied, null);
    assert.equal(reply.proposal.ok, true, JSON.stringify(reply.proposal));
    const p = reply.proposal.setting;
    assert.equal(a.text.startsWith(`ok: proposal threshold ${p.threshold}, hysteresis ${p.hysteresis}`), true, a.text);
    assert.match(a.text, /nothing written$/);
    const summary = await page.$eval('[data-teach]', (e) => ({ kind: e.dataset.teach, text: e.textContent, picture: !e.nextElementSibling.hidden }));
    assert.equal(summary.kind, 'proposal');
    assert.ok(summary.picture, 'the picture is drawn');
    assert.ok(summary.text.includes(`clear beam: NORM ${reply.levels.clear.norm}`), summary.text);
    assert.ok(summary.text.includes(`proposed: threshold ${p.threshold}, hysteresis ${p.hysteresis}`), summary.text);
    assert.ok(summary.text.includes(`present: threshold ${reply.present.setting.threshold}`), summary.text);
    // The picture is not blank.
    const inked = await page.$eval('.teach-canvas', (c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0));
    assert.ok(inked);
    assert.equal(gw.deep.framesSent(from).filter((f) => /^55 0[12]/.test(f)).length, 0, 'nothing written on the line');
    assert.equal(mq.seen.slice(seen).filter((m) => m.topic === 'varno/deep/audit').length, 0, 'no audit');
  });

  test('Teach and write RAM writes the proposal with verify, audited as a teach; the sensor then counts every target', { timeout: 60000 }, async () => {
    await openSensor(page, 'deep');
    const from = gw.deep.log.length;
    const seen = mq.seen.length;
    await click(page, 'teach-ram');
    const a = await answer(page, 'teach', 40000);
    assert.equal(a.ok, 'true', a.text);
    const reply = JSON.parse(mq.seen.slice(seen).find((m) => m.topic === 'varno/deep/reply').text);
    assert.equal(reply.applied, 'ram');
    assert.equal(reply.verified, true);
    assert.match(a.text, /; written to RAM, verified$/);
    assert.equal(gw.deep.framesSent(from).filter((f) => f.startsWith('55 01')).length, 1, 'one write to RAM');
    const li = await waitFor('the audit on the page', () => page.$eval('.audit-list', (l) => {
      const e = l.querySelector('li[data-teach="true"]');
      return e && { verify: e.dataset.verify, text: e.textContent };
    }), 10000);
    assert.equal(li.verify, 'match');
    assert.match(li.text, /taught and wrote RAM/);
    assert.equal(await page.$eval('[data-teach]', (e) => e.dataset.applied), 'ram');
    // From now on, by the simulator's own counts: targets pass, none is missed.
    await sleep(1500);
    const before = counts();
    await sleep(8000);
    const now = counts();
    assert.ok(now.targets > before.targets, `targets passed: ${JSON.stringify([before, now])}`);
    assert.equal(now.missed, before.missed, `none missed: ${JSON.stringify([before, now])}`);
  });
});
