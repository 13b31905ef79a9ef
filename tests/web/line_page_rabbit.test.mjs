// The line page on a two-node RabbitMQ cluster (MQTT 3.1.1 only; an MQTT 5 CONNECT dropped;
// retained messages never served to a wildcard): three real gateways given node A then
// node B, the page served by a plain static server and pointed at node B's web-MQTT
// listener. Every tile comes online through the hello, and the gateways' live records
// reach it through node B.
// Usage: node tests/web/line_page_rabbit.test.mjs BUILD_DIR (VARNO_RABBIT_DIR: the
// cluster started by the test fixture rabbit_cluster).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  Gateway, SKIPPED, browser, buildDir, ensurePage, freePort, killAll, problems, skipUnlessReady, startSensor, tempDir, waitFor,
} from './harness.mjs';
import { tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);
const clusterDir = process.env.VARNO_RABBIT_DIR || path.join(build, 'tests', 'rabbit-cluster');
const envFile = path.join(clusterDir, 'cluster.env');
if (!fs.existsSync(envFile)) {
  const ci = process.env.CI != null && !['', '0', 'false'].includes(process.env.CI.toLowerCase());
  console.log(`# ${ci ? 'FAIL' : 'SKIP'} no RabbitMQ cluster at ${clusterDir} (the fixture rabbit_cluster starts it)`);
  process.exit(ci ? 1 : SKIPPED);
}
const env = Object.fromEntries(
  fs.readFileSync(envFile, 'utf8').split('\n').filter((l) => /^[A-Z_]+=/.test(l)).map((l) => l.split(/=(.*)/s).slice(0, 2)),
);

// The built page from a plain static server: nothing of the broker's.
function staticServer(root, port) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

describe('the line page on a RabbitMQ cluster', () => {
  const ids = ['s1', 's2', 's3'];
  const prefix = `web${process.pid}`;
  let dir, server, context, page;
  const gws = [];

  before(async () => {
    dir = tempDir('page-rabbit');
    const web = ensurePage(build);
    const port = await freePort();
    server = await staticServer(web, port);
    let seed = 1;
    for (const id of ids) {
      const sim = await startSensor(build, dir, id, ['--seed', String(seed++)]);
      gws.push(new Gateway(build, {
        broker: `mqtt://127.0.0.1:${env.RABBIT_MQTT_PORT_A}`, port: sim.link, sensor: id, prefix,
        extra: ['--broker', `mqtt://127.0.0.1:${env.RABBIT_MQTT_PORT_B}`],
      }).start());
    }
    context = await browser(dir);
    page = await context.newPage();
    // The gateways first: the page meets a line that is already running, with nothing
    // retained that a wildcard could bring it.
    await waitFor('every gateway connected', () => gws.every((g) => /connected to .*MQTT 3\.1\.1/.test(g.log)), 30000, 200);
    const url = `http://127.0.0.1:${port}/?broker=ws://127.0.0.1:${env.RABBIT_WEB_MQTT_PORT_B}/ws&prefix=${prefix}`;
    await page.goto(url);
  });

  after(async () => {
    const seen = await problems(page).catch(() => []);
    await context?.close().catch(() => {});
    for (const g of gws) await g.stop().catch(() => {});
    server?.close();
    killAll();
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    assert.deepEqual(seen, [], 'no policy violation and no uncaught error in the page');
  });

  test('connected to node B in MQTT 3.1.1, every tile online with its live NORM', { timeout: 60000 }, async () => {
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 30000 });
    const detail = await page.evaluate(() => window.linePage.store.connection.detail);
    assert.match(detail, new RegExp(`${env.RABBIT_WEB_MQTT_PORT_B}`));
    assert.match(detail, /3\.1\.1/);
    for (const id of ids) await waitFor(`${id} online on the page`, async () => (await tileOf(page, id))?.state === 'online', 20000, 200);
    for (const id of ids) await waitFor(`a NORM on ${id}`, async () => /^\d+$/.test((await tileOf(page, id)).norm), 15000, 200);
    // The reserve came with the hello's answer too.
    for (const id of ids) {
      const r = await page.evaluate((id) => [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id).dataset.reserve, id);
      assert.ok(['ok', 'low', 'none', 'unknown'].includes(r), `${id}: ${r}`);
    }
  });
});
