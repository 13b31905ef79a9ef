// The line page on a broker cluster, against real gateways on simulated sensors and
// mosquitto, with stand-ins where a cluster's node behaves otherwise (tests/web/
// mqtt_proxy.mjs): several `broker=` (the first not listening), MQTT 3.1.1 pinned and a
// write through it, a node that drops an MQTT 5 CONNECT (the page falls back to 3.1.1),
// a node that serves no retained messages (the sensors found from the hello's answers),
// and a gateway silent with its will never published (its tile stale, live again after).
// Usage: node tests/web/line_page_cluster.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Gateway, buildDir, freePort, retained, skipUnlessReady, sleep, startSensor, tempDir, waitFor } from './harness.mjs';
import { KEEPALIVE, answer, click, hex, openSensor, pageWith, startLine, tileOf } from './line.mjs';
import { keeper, wsNode } from './mqtt_proxy.mjs';

const build = buildDir();
skipUnlessReady(build);

// The connection pill's hooks.
async function pill(page) {
  return page.$eval('.conn', (e) => ({ state: e.dataset.state, url: e.dataset.url, mqtt: e.dataset.mqtt, title: e.title, text: e.textContent }));
}

// mosquitto's notice of the page's client in its log file: "as CLIENT-ID (p2, ...)" --
// p2 is MQTT 3.1.1 on the wire, p5 MQTT 5.
async function protocolOf(log, page) {
  const id = await page.evaluate(() => window.linePage.conn.client.options.clientId);
  const m = await waitFor(`mosquitto's notice of ${id}`, () => fs.readFileSync(log, 'utf8').match(new RegExp(`as ${id} \\((p\\d)`)), 5000);
  return m[1];
}

describe('the line page on a cluster', () => {
  let line, page, mq, logDir, log;
  const nodes = [];

  before(async () => {
    logDir = tempDir('page-cluster-log');
    log = path.join(logDir, 'mosquitto.log');
    line = await startLine(build, 'page-cluster', { sensors: { s1: { allow: 'ram' }, s2: {} }, broker: { extra: [`log_dest file ${log}`] } });
    ({ page, mq } = line);
  });

  after(async () => {
    for (const n of nodes) await n.close().catch(() => {});
    await line?.stop();
    fs.rmSync(logDir, { recursive: true, force: true });
  });

  test('two brokers, the first not listening: the tiles come through the second, which the pill names', { timeout: 30000 }, async () => {
    const dead = await freePort();
    const ws = `ws://127.0.0.1:${line.broker.wsPort}`;
    await pageWith(line, ['s1', 's2'], 'online', `${line.broker.pageUrl}?broker=ws://127.0.0.1:${dead}&broker=${ws}`);
    const p = await pill(page);
    assert.deepEqual([p.state, p.url, p.mqtt, p.title], ['connected', ws, '5', `connected to ${ws} (MQTT 5)`]);
    assert.match(p.text, new RegExp(`connected127\\.0\\.0\\.1:${line.broker.wsPort} · MQTT 5`));
    assert.equal(await protocolOf(log, page), 'p5');
  });

  test('mqtt=3.1.1: connects in 3.1.1, and a write goes on the line and is answered through the reply topic', { timeout: 40000 }, async () => {
    await pageWith(line, ['s1', 's2'], 'online', `${line.broker.pageUrl}?mqtt=3.1.1`);
    assert.equal((await pill(page)).mqtt, '3.1.1');
    assert.equal(await protocolOf(log, page), 'p2');
    await openSensor(page, 's1');
    await page.waitForSelector('[data-param]');
    const name = await page.$eval('input[data-param]', (e) => e.dataset.param);
    const current = Number(await page.$eval(`[data-param="${name}"]`, (e) => e.value));
    await page.fill(`[data-param="${name}"]`, String(current === 99 ? 98 : 99));
    const values = await page.$$eval('[data-param]', (es) => es.map((e) => Number(e.value)));
    const from = line.gw.s1.log.length;
    const seen = mq.seen.length;
    await click(page, 'write-ram');
    const a = await answer(page, 'write');
    assert.equal(a.ok, 'true', a.text);
    assert.match(a.text, /verified/);
    assert.deepEqual(line.gw.s1.framesSent(from).filter((f) => f.startsWith('55 01')), [`55 01 ${hex(values)}`]);
    // The command carried the page's id, and the reply on <prefix>/s1/reply the same one.
    const cmd = JSON.parse(mq.seen.slice(seen).find((m) => m.topic === 'varno/s1/cmd/write').text);
    const reply = JSON.parse(mq.seen.slice(seen).find((m) => m.topic === 'varno/s1/reply').text);
    assert.match(cmd.id, /^web-/);
    assert.equal(reply.id, cmd.id);
  });

  test('a node that drops the MQTT 5 CONNECT without a word: the page asks again in 3.1.1', { timeout: 30000 }, async () => {
    const node = await wsNode(line.broker.port, { refuseV5: true });
    nodes.push(node);
    await pageWith(line, ['s1', 's2'], 'online', `${line.broker.pageUrl}?broker=${node.url}`);
    assert.deepEqual(node.levels, [5, 4]);
    const p = await pill(page);
    assert.deepEqual([p.url, p.mqtt, p.title], [node.url, '3.1.1', `connected to ${node.url} (MQTT 3.1.1)`]);
  });

  test('a node that serves no retained message: the sensors come from the answers to the hello, and the button asks again', { timeout: 30000 }, async () => {
    const node = await wsNode(line.broker.port, { refuseV5: true, dropRetained: true });
    nodes.push(node);
    const seen = mq.seen.length;
    await pageWith(line, ['s1', 's2'], 'online', `${line.broker.pageUrl}?broker=${node.url}`);
    assert.ok(node.dropped >= 6, `the retained status, meta, params of each sensor held back (${node.dropped})`);
    // The page's hello: not retained, who and when.
    const hellos = () => mq.seen.slice(seen).filter((m) => m.topic === 'varno/_line/hello');
    const [hello] = await waitFor('the hello', () => hellos().length && hellos(), 5000);
    assert.equal(hello.retain, false);
    const body = JSON.parse(hello.text);
    assert.equal(body.from, 'line page');
    assert.ok(Math.abs(Date.parse(body.time) - Date.now()) < 10000, body.time);
    // What only the answers carry (the heartbeat is the status alone): meta and params.
    // (A heartbeat may show a tile online before the answers are in: they are waited for.)
    const held = () => page.evaluate(() => ['s1', 's2'].map((id) => {
      const s = window.linePage.store.sensor(id);
      return [!!s.meta, !!s.params];
    }));
    await waitFor('meta and params from the answers', async () => JSON.stringify(await held()) === '[[true,true],[true,true]]', 5000, 100);
    await openSensor(page, 's2');
    await page.waitForSelector('[data-param]', { timeout: 5000 });
    // Asked again from the header: every gateway answers with its messages, not retained.
    await sleep(1200);
    const before = mq.seen.length;
    await click(page, 'hello');
    await waitFor('the answers', () => ['s1', 's2'].every((id) =>
      mq.seen.slice(before).some((m) => m.topic === `varno/${id}/meta` && !m.retain)), 5000);
    assert.equal(mq.seen.slice(before).filter((m) => m.topic === 'varno/_line/hello').length, 1);
  });

  test("a gateway silent and its will never published: its tile turns stale, an unanswered write is never shown done, and it is live again", { timeout: 60000 }, async () => {
    // s3's gateway reaches the broker through a relay that keeps its session alive: once
    // stopped it says nothing, and the broker never publishes its will.
    const relay = await keeper(line.broker.port);
    nodes.push(relay);
    const sim = await startSensor(build, line.dir, 's3', ['--seed', '3']);
    const gw = new Gateway(build, { broker: relay.url, port: sim.link, sensor: 's3', allowWrite: 'ram', keepalive: KEEPALIVE }).start();
    line.gw.s3 = gw;
    const meta = (await retained(mq, 'varno', 's3', 'meta')).body;
    await pageWith(line, ['s1', 's2', 's3']);
    await openSensor(page, 's3');
    await page.waitForSelector('[data-param]');
    // Heard from (its live records), not only known from the broker's store.
    await waitFor('s3 live on the page', async () => /^\d+$/.test((await tileOf(page, 's3')).norm), 10000);
    const seen = mq.seen.length;
    gw.kill('SIGSTOP');
    const stopped = Date.now();
    try {
      // A write to the silent gateway: unanswered, and so it stays when the reply comes late.
      await click(page, 'write-ram');
      await waitFor('s3 stale', async () => (await tileOf(page, 's3'))?.state === 'stale', (3 * KEEPALIVE + 5) * 1000, 100);
      const after = (Date.now() - stopped) / 1000;
      console.log(`# s3 stale on the page ${after.toFixed(1)} s after SIGSTOP (keepalive ${KEEPALIVE} s)`);
      assert.ok(after >= 3 * KEEPALIVE - 5.5, `not before three heartbeats were missed (${after} s)`);
      const t = await tileOf(page, 's3');
      const word = meta.states.find((w) => w.state === 'stale');
      assert.deepEqual([t.kind, t.gone], [word ? word.kind : 'down', 'false']);
      const badge = await page.evaluate(() => [...document.querySelectorAll('.tile')].find((e) => e.dataset.sensor === 's3').querySelector('.badge').title);
      assert.equal(badge, word ? word.meaning : '');
      assert.match(t.text, /nothing heard since \d\d:\d\d:\d\d/);
      assert.equal(await page.$eval('.counts', (e) => e.textContent), '3 sensors · 2 online · 1 stale');
      assert.equal(mq.seen.slice(seen).filter((m) => m.topic === 'varno/s3/status' && m.text.includes('offline')).length, 0, 'no will');
      const a = await answer(page, 'write', 25000);
      assert.deepEqual(a, { ok: 'false', text: 'No answer from the gateway within 20 s: it may not have received it.' });
    } finally {
      gw.kill('SIGCONT');
    }
    const resumed = Date.now();
    await waitFor('s3 online again', async () => (await tileOf(page, 's3'))?.state === 'online', 15000, 100);
    console.log(`# s3 online again ${((Date.now() - resumed) / 1000).toFixed(1)} s after SIGCONT`);
    // A reply to the write that comes after the page gave up on it (the gateway runs what
    // it finds waiting on resuming, unless it takes its connection for dead first and drops
    // it: then the test sends one in the gateway's shape): the page still says unanswered.
    const cmd = JSON.parse(mq.seen.slice(seen).find((m) => m.topic === 'varno/s3/cmd/write').text);
    const late = () => mq.seen.slice(seen).find((m) => m.topic === 'varno/s3/reply' && JSON.parse(m.text).id === cmd.id);
    await waitFor("the gateway's late reply", late, 5000).catch(() => null);
    console.log(`# the gateway ${late() ? 'ran' : 'dropped'} the write it found on resuming`);
    if (!late()) await mq.publishAsync2('varno/s3/reply', JSON.stringify({ id: cmd.id, command: 'write', port: sim.link, ok: true, target: 'ram', verify: true, verified: true }));
    await sleep(500);
    const shown = await page.$eval('[data-reply="write"]', (e) => ({ ok: e.dataset.ok, text: e.textContent }));
    assert.deepEqual(shown, { ok: 'false', text: 'No answer from the gateway within 20 s: it may not have received it.' });
    await waitFor('every sensor online in the count', async () => (await page.$eval('.counts', (e) => e.textContent)) === '3 sensors · 3 online', 10000);
    await sim.stop();
  });
});
