// The line page on a broker with accounts and the ACL shipped in docs/examples: it asks
// for an account, keeps the password in memory only, and shows the broker's refusal of a
// command from a read-only account.
// Usage: node tests/web/line_page_accounts.test.mjs BUILD_DIR
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR, buildDir, skipUnlessReady, tempDir, waitFor } from './harness.mjs';
import { answer, click, openSensor, startLine, tileOf } from './line.mjs';

const build = buildDir();
skipUnlessReady(build);

describe('the line page with accounts', () => {
  let line, page, secrets;

  before(async () => {
    secrets = tempDir('page-accounts-pw');
    fs.writeFileSync(path.join(secrets, 'gw.pw'), 'gw-secret\n');
    const acl = fs.readFileSync(path.join(SOURCE_DIR, 'docs/examples/mosquitto-varno.acl'), 'utf8');
    line = await startLine(build, 'page-accounts', {
      broker: { accounts: { operator: 'op-secret', wallscreen: 'wall-secret', s1: 'gw-secret' }, acl, persistence: false },
      account: { username: 'operator', password: 'op-secret' },
      sensors: { s1: { allow: 'ram', extra: ['--username', 's1', '--password-file', path.join(secrets, 'gw.pw')] } },
    });
    page = line.page;
  });

  after(async () => {
    await line?.stop();
    fs.rmSync(secrets, { recursive: true, force: true });
  });

  test('asks for an account, refuses a wrong one, and connects with the right one', { timeout: 40000 }, async () => {
    await page.goto(line.broker.pageUrl);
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
    assert.equal(await page.$eval('.user', (e) => e.textContent), 'signed in as wallscreen');
    const kept = await page.evaluate(() => ({ storage: localStorage.length + sessionStorage.length, cookie: document.cookie, url: location.href, field: document.querySelector('input[name="password"]').value }));
    assert.deepEqual(kept, { storage: 0, cookie: '', url: line.broker.pageUrl, field: '' });
  });

  test("a read-only account's command is refused by the broker, and the page says so", { timeout: 30000 }, async () => {
    if (!(await page.$('body[data-broker="connected"]'))) {
      // Run alone: sign in first.
      await page.goto(line.broker.pageUrl);
      await page.waitForSelector('dialog.login-dialog[open]', { timeout: 10000 });
      await page.fill('input[name="username"]', 'wallscreen');
      await page.fill('input[name="password"]', 'wall-secret');
      await page.click('button[type="submit"]');
      await waitFor('s1 online', async () => (await tileOf(page, 's1'))?.state === 'online', 10000);
    }
    await openSensor(page, 's1');
    await click(page, 'check');
    const a = await answer(page, 'check', 10000);
    assert.equal(a.ok, 'false');
    assert.match(a.text, /not authori[sz]ed/i);
  });

  test('signing out drops the account and asks for one again', { timeout: 30000 }, async () => {
    await page.goto(line.broker.pageUrl);
    await page.waitForSelector('dialog.login-dialog[open]', { timeout: 10000 });
    await page.fill('input[name="username"]', 'operator');
    await page.fill('input[name="password"]', 'op-secret');
    await page.click('button[type="submit"]');
    await page.waitForSelector('body[data-broker="connected"]', { timeout: 10000 });
    await page.click('text=Sign out');
    await page.waitForSelector('dialog.login-dialog[open]', { timeout: 5000 });
    assert.equal(await page.$eval('.login-why', (e) => e.textContent), 'Signed out.');
    assert.equal(await page.$eval('body', (e) => e.dataset.broker), 'disconnected');
    assert.equal(await page.$eval('.user', (e) => e.textContent), '');
    // Without an account the broker refuses the page and it asks again.
    await page.click('text=Without an account');
    await waitFor('the broker to ask for an account', () => page.$eval('.login-why', (e) => e.textContent === 'The broker asks for an account.'), 10000);
    assert.equal(await page.$eval('dialog.login-dialog', (e) => e.open), true);
  });
});
