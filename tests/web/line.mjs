// A line for one browser test: its own mosquitto serving the built page, simulated
// sensors each with a real varno-gateway, a Node client that sees everything under
// varno/, and the page in headless Chromium. Plus the ways the tests look at the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  Broker, Gateway, browser, client, ensurePage, killAll, problems, retained, startSensor, tempDir, waitFor,
} from './harness.mjs';

export const KEEPALIVE = 5;

// sensors: {id: {allow: 'ram'|'eeprom'|null, extra: [gateway args], sim: [simulator args]}}; broker: Broker's
// options (accounts, acl, extra); account: the test client's {username, password}.
export async function startLine(build, tag, { sensors = {}, broker: brokerOptions = {}, account = {}, page = true } = {}) {
  const line = { dir: tempDir(tag), gw: {}, sim: {}, meta: {}, params: {} };
  line.broker = new Broker({ dir: line.dir, httpDir: ensurePage(build), persistence: true, ...brokerOptions });
  await line.broker.start();
  line.mq = await client(line.broker, account);
  await line.mq.subscribeAsync('varno/#', { qos: 1 });
  let seed = 1;
  for (const [id, { allow = null, extra = [], sim = [] }] of Object.entries(sensors)) {
    line.sim[id] = await startSensor(build, line.dir, id, ['--seed', String(seed++), ...sim]);
    line.gw[id] = new Gateway(build, { broker: line.broker.url, port: line.sim[id].link, sensor: id, allowWrite: allow, keepalive: KEEPALIVE, extra }).start();
  }
  // The gateways' own meta and params: nothing stands in for them.
  for (const id of Object.keys(sensors)) {
    line.meta[id] = (await retained(line.mq, 'varno', id, 'meta')).body;
    line.params[id] = (await retained(line.mq, 'varno', id, 'params')).body;
  }
  if (page) {
    line.context = await browser(line.dir);
    line.page = await line.context.newPage();
  }
  // Ends everything; first checks that the page broke no rule of its content policy and
  // threw nothing no one caught.
  line.stop = async () => {
    const seen = [];
    for (const p of line.context ? line.context.pages() : []) seen.push(...(await problems(p).catch(() => [])));
    await line.context?.close().catch(() => {});
    line.mq?.end(true);
    for (const g of Object.values(line.gw)) await g.stop().catch(() => {});
    await line.broker.stop().catch(() => {});
    killAll();
    fs.rmSync(line.dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    assert.deepEqual(seen, [], 'no policy violation and no uncaught error in the page');
  };
  return line;
}

// Sends a command to a gateway as any client would, and waits for its reply.
export async function command(line, id, name, payload) {
  const rid = `test-${Math.random().toString(16).slice(2)}`;
  await line.mq.publishAsync2(`varno/${id}/cmd/${name}`, JSON.stringify({ ...payload, id: rid }));
  const m = await waitFor(`the reply to ${name}`, () => line.mq.seen.find((x) => x.topic === `varno/${id}/reply` && JSON.parse(x.text).id === rid), 15000);
  return JSON.parse(m.text);
}

// ---- looking at the page ----

// The tile of a sensor (any string as id), found by its data-sensor.
export async function tileOf(page, id) {
  return page.evaluate((id) => {
    const t = [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id);
    if (!t) return null;
    return {
      state: t.dataset.state,
      kind: t.dataset.kind,
      gone: t.dataset.gone,
      norm: t.querySelector('[data-field="norm"]').textContent,
      text: t.textContent,
      removable: !t.querySelector('.tile-remove').hidden,
    };
  }, id);
}

export async function tileIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('.grid [data-sensor]')].map((e) => e.dataset.sensor));
}

export async function openSensor(page, id) {
  await page.evaluate((id) => {
    [...document.querySelectorAll('[data-sensor]')].find((e) => e.dataset.sensor === id).click();
  }, id);
  await page.waitForFunction((id) => document.querySelector('.detail')?.dataset.detail === id, id);
}

// The answer shown for `command`, once it has come (data-ok set).
export async function answer(page, command, ms = 25000) {
  const sel = `[data-reply="${command}"][data-ok]`;
  await page.waitForSelector(sel, { timeout: ms });
  return page.$eval(sel, (e) => ({ ok: e.dataset.ok, text: e.textContent }));
}

export async function click(page, action) {
  await page.$eval(`[data-action="${action}"]`, (b) => b.click());
}

export const hex = (values) => values.map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join(' ');

// A page on the line, connected, with every given sensor's tile in the state wanted.
export async function pageWith(line, ids, state = 'online', url = line.broker.pageUrl) {
  await line.page.goto(url);
  await line.page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
  for (const id of ids) await waitFor(`${id} ${state} on the page`, async () => (await tileOf(line.page, id))?.state === state, 15000);
}
