// The first-run form of a lab server that asks for its one-time setup code:
// the field is shown, a wrong code is refused with the server's message, the
// printed one makes the administrator.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, stopAll } from '../../support/server.mjs';
import { launchBrowser } from '../../support/browser.mjs';
import { openApp, screenshot } from './steps.mjs';

let server;
let browser;
after(async () => {
  await browser?.close();
  await server?.stop();
  stopAll();
});

test('the first account is made with the code the server printed', { timeout: 120000 }, async () => {
  server = await startServer({ setupCode: true });
  browser = await launchBrowser();
  const code = server.stdout().match(/^First administrator setup code: (\d{5}-\d{5})$/m)[1];
  const page = await openApp(browser, server);
  const form = page.locator('#auth-form');
  await form.locator('[name="setupCode"]').waitFor();
  for (const [name, value] of [['username', 'مدير'], ['password', 'secret12'], ['confirm', 'secret12'], ['setupCode', '12345-67890']]) {
    await form.locator(`[name="${name}"]`).fill(value);
  }
  await form.locator('button[type="submit"]').click();
  await page.locator('#auth-error', { hasText: 'رمز الإعداد غير صحيح؛ تجده فيما كتبه الخادم عند بدء تشغيله' }).waitFor();
  await screenshot(page, 'setup-code-refused');
  await form.locator('[name="setupCode"]').fill(code);
  await form.locator('button[type="submit"]').click();
  await page.waitForSelector('#nav-list');
  assert.equal(await page.locator('#user-name').innerText(), 'مدير');
});
