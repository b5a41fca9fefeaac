// The demo laboratory as a person trying the program meets it: qalvex-server
// --demo opens the generated laboratory in its own folder beside the data
// folder, the sign-in form says how to enter, a banner marks every page, and a
// printed report carries the mark in its letterhead and footer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, startExpectingFailure, stopAll, tempDir } from '../../support/server.mjs';
import { launchBrowser } from '../../support/browser.mjs';
import {
  openApp, signIn, reopen, screenshot, capturePrint, pdfToPng, pdfText, printPdf, resultPath, settle,
} from './steps.mjs';

const DEMO_ADMIN = 'مدير المختبر';
const DEMO_PASSWORD = 'bench-1234';
const BANNER = 'مختبر تجريبي: بيانات مولّدة للتجربة، ليست بيانات مختبرك';

let server;
let browser;
let page;

before(async () => {
  server = await startServer({ args: ['--demo'], timeoutMs: 120000 });
  browser = await launchBrowser();
  page = await openApp(browser, server);
});

after(async () => {
  await browser?.close();
  const demoFolder = server && `${server.dataDir}-demo`;
  await server?.stop();
  stopAll();
  if (demoFolder) rmSync(demoFolder, { recursive: true, force: true });
});

test('the demo opens in its own folder beside the data folder, which it leaves empty', () => {
  assert.ok(existsSync(join(`${server.dataDir}-demo`, 'vorkel.db')));
  assert.equal(existsSync(join(server.dataDir, 'vorkel.db')), false);
  assert.match(server.stderr(), /opening the demo laboratory in .*-demo \(sign in as مدير المختبر, password bench-1234\)/);
});

test('the sign-in form carries the banner and says how to enter', async () => {
  assert.equal(await page.locator('#demo-banner').innerText(), BANNER);
  assert.equal(await page.locator('#demo-sign-in').innerText(),
    `مختبر تجريبي: ادخل باسم «${DEMO_ADMIN}» وكلمة المرور «${DEMO_PASSWORD}»`);
  assert.equal(await page.locator('#auth-form [name="username"]').inputValue(), DEMO_ADMIN);
  await screenshot(page, 'demo-sign-in');
  await signIn(page, DEMO_ADMIN, DEMO_PASSWORD);
  await settle(page);
});

test('every page shows the banner above it, and the banner pushes the page down rather than covering it', async () => {
  for (const [hash, ready] of [['#/dashboard', '#stat-cards'], ['#/items', '#page table'], ['#/reports', '#total-value']]) {
    await reopen(page, hash, ready);
    assert.equal(await page.locator('#demo-banner').innerText(), BANNER, hash);
    const [banner, app] = await Promise.all(['#demo-banner', '#app'].map((s) => page.locator(s).boundingBox()));
    assert.ok(app.y >= banner.y + banner.height - 1, `${hash}: the page starts under the banner`);
    const viewport = page.viewportSize();
    assert.ok(app.y + app.height <= viewport.height + 1, `${hash}: the page ends inside the window`);
  }
  await reopen(page, '#/dashboard', '#stat-cards');
  await screenshot(page, 'demo-dashboard');
});

test('a printed report carries the demo mark in its letterhead and its footer', async () => {
  await reopen(page, '#/reports', '#total-value');
  const printed = await capturePrint(page, () => page.click('#print-btn'));
  assert.match(printed.html, /demo-print-mark/);
  const marks = await page.locator('#print-area .demo-print-mark').allTextContents();
  const pages = await page.locator('#print-area .print-page').count();
  assert.ok(pages >= 1);
  // The letterhead repeats on every page, and its mark with it.
  assert.equal(marks.length, pages);
  assert.ok(marks.every((m) => m === BANNER), marks.join(' / '));
  const pdf = await printPdf(page, 'demo-stock-value');
  assert.match(pdfText(pdf, { page: 1 }), /مختبر تجريبي/);
  const footers = await page.locator('#print-area .print-page-number').count();
  assert.equal(footers, pages);
  assert.equal(await page.locator('#print-area').getByText('نظام إدارة مخزون المعامل - مختبر تجريبي', { exact: false }).count(), pages);
  assert.equal(pdfToPng(pdf, resultPath('demo-stock-value'), { firstPage: true }).length, 1);
});

test('the demo, whose password is printed, is never served beyond this machine', async () => {
  const folder = tempDir('qalvex-demo-refused-');
  try {
    // Refused while reading the arguments: nothing is bound and no folder is made.
    const refused = await startExpectingFailure({ dataDir: folder, listen: '192.0.2.10:8443', args: ['--demo'] });
    assert.ok(refused, 'the demo was served on a network address');
    assert.equal(refused.code, 2);
    assert.equal(refused.stderr.trim(), 'qalvex-server: --demo listens on this machine only (127.0.0.1 or ::1)');
    assert.equal(existsSync(`${folder}-demo`), false);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
