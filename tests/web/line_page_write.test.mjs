// The line page's commands against real gateways, with every frame the gateway puts on
// the sensor's line in its trace: a write from the page (the 55 01 frame, the answer, the
// audit), a value out of range (nothing sent), a write without verify, the reads, the line
// check and the jump buffer, and a write the gateway refuses.
// Usage: node tests/web/line_page_write.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { buildDir, skipUnlessReady, sleep, waitFor } from './harness.mjs';
import { answer, click, hex, openSensor, pageWith, startLine } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

describe('the line page: commands', () => {
  let line, page, mq, gw;

  before(async () => {
    // s1 takes writes to RAM, s2 takes none.
    line = await startLine(build, 'page-write', { sensors: { s1: { allow: 'ram' }, s2: { allow: null } } });
    ({ page, mq, gw } = line);
    await pageWith(line, ['s1', 's2']);
  });

  after(async () => {
    await line?.stop();
  });

  // The opened sensor's editor filled from params, nothing edited.
  async function editorOf(id) {
    await openSensor(page, id);
    await page.waitForSelector('[data-param]');
    await page.click('text=Undo my changes');
    await page.$eval('#verify-write', (c) => { c.checked = true; });
    return page.$$eval('[data-param]', (es) => es.map((e) => [e.dataset.param, e.value]));
  }

  test('a write to RAM from the page goes on the line, is answered ok and audited', { timeout: 40000 }, async () => {
    const params = await editorOf('s1');
    assert.deepEqual(params.map(([n]) => n), line.meta.s1.parameters.map((p) => p.name), 'one input per parameter of meta');
    assert.ok(params.every(([, v]) => /^\d+$/.test(v)), `filled from params: ${JSON.stringify(params)}`);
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
    assert.deepEqual(gw.s1.framesSent(from).filter((f) => f.startsWith('55 01')), [`55 01 ${hex(values)}`]);
    // The audit of that write, shown with the change by the parameter's label.
    await page.waitForFunction(
      ({ current, wanted }) => [...document.querySelectorAll('.audit-list li')].some((li) => li.textContent.includes(`${current} → ${wanted}`) && li.dataset.verify === 'match'),
      { current, wanted }, { timeout: 10000 },
    );
    const label = line.meta.s1.parameters[0].label;
    assert.ok(await page.$$eval('.audit-list li', (ls, label) => ls.some((l) => l.textContent.includes(label)), label));
  });

  test('a value out of range is refused by the page and nothing is sent', { timeout: 20000 }, async () => {
    await editorOf('s1');
    const name = await page.$eval('input[data-param]', (e) => e.dataset.param);
    const max = line.meta.s1.parameters.find((p) => p.name === name).max;
    assert.equal(Number(await page.$eval(`[data-param="${name}"]`, (e) => e.max)), max, "the input's range is meta's");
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
  });

  test('a write without verify is audited with what was sent, as not verified', { timeout: 40000 }, async () => {
    await editorOf('s1');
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
  });

  test('reads EEPROM, checks the line and draws the jump buffer against the threshold', { timeout: 40000 }, async () => {
    await editorOf('s1');
    const replies = mq.seen.length;
    await click(page, 'read-eeprom');
    let a = await answer(page, 'read');
    assert.equal(a.ok, 'true', a.text);
    const reply = JSON.parse(mq.seen.slice(replies).find((m) => m.topic === 'varno/s1/reply').text);
    await sleep(1500); // the page's once-a-second update keeps what was read
    const shown = await page.$$eval('[data-param]', (es) => es.map((e) => Number(e.value)));
    assert.deepEqual(shown, reply.values.slice(0, shown.length), 'the inputs hold what was read');
    assert.match(await page.$eval('.params-source', (e) => e.textContent), /^Values read from EEPROM at /);
    await click(page, 'check');
    a = await answer(page, 'check');
    assert.equal(a.ok, 'true', a.text);
    await click(page, 'jumpbuf');
    a = await answer(page, 'jumpbuf');
    assert.equal(a.ok, 'true', a.text);
    const bars = await page.$$eval('.jump-svg rect.bar', (rs) => rs.map((r) => Number(r.dataset.value)));
    assert.equal(bars.length, 16);
    assert.equal(await page.locator('.jump-svg .trsh-line').count(), 1);
    // The threshold's caption and NORM's top from meta.
    const trsh = line.meta.s1.record.find((f) => f.name === 'trsh').label;
    const top = line.meta.s1.record.find((f) => f.name === 'norm').max;
    assert.match(await page.$eval('.jump-svg .trsh-label', (e) => e.textContent), new RegExp(`^${trsh} \\d+$`));
    assert.deepEqual(await page.$$eval('.jump-svg text.tick', (ts) => ts.slice(0, 2).map((t) => t.textContent)), [String(top), '0']);
  });

  test('a write the gateway refuses shows its reason, and nothing goes on the line', { timeout: 40000 }, async () => {
    await editorOf('s2');
    assert.deepEqual(line.meta.s2.allow_write, []);
    assert.match(await page.$eval('.allow-note', (e) => e.textContent), /allows no writes/);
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
});
