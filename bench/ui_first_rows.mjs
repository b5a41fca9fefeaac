// Time from navigation to the first rows of the items page, the movements page
// and the audit page, in Debian's Chromium against qalvex-server on a copy of a generated
// laboratory, and how long the page's main thread was blocked while the rest of
// the answer arrived.
//
// usage: node bench/ui_first_rows.mjs SERVER_BINARY DATA_DIR [--runs=N]
//   DATA_DIR is a generated data folder (e.g. /dev/shm/qalvex-bench/L/pristine);
//   the server runs on a copy of it, so the folder itself is left unchanged.
import { startServer } from '../tests/support/server.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp, signIn } from '../tests/ui/e2e/steps.mjs';

const ADMIN_NAME = 'مدير المختبر';
const ADMIN_PASSWORD = 'bench-1234';

const [serverBinary, dataDir, ...rest] = process.argv.slice(2);
if (!serverBinary || !dataDir) {
  console.error('usage: node bench/ui_first_rows.mjs SERVER_BINARY DATA_DIR [--runs=N]');
  process.exit(2);
}
const runsArg = rest.find((a) => a.startsWith('--runs='));
const runs = runsArg ? Number(runsArg.slice('--runs='.length)) : 3;

// Records every main-thread task longer than 50 ms from here on.
function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: 'longtask' });
}

// Navigates to `route` and measures: first row visible, the table complete (the
// whole answer arrived and drawn as far as the page draws it), the longest block.
async function measure(page, route, firstRowSelector, doneSelector) {
  await page.goto(`${server.url}#/dashboard`);
  await page.waitForSelector('#stat-cards', { timeout: 120000 });
  await page.evaluate(watchLongTasks);
  const t0 = Date.now();
  await page.evaluate((r) => { window.location.hash = r; }, route);
  await page.waitForSelector(firstRowSelector, { state: 'visible', timeout: 120000 });
  const first = Date.now() - t0;
  await page.waitForSelector(doneSelector, { state: 'attached', timeout: 600000 });
  const done = Date.now() - t0;
  const longest = await page.evaluate(() => Math.max(0, ...window.__longTasks));
  return { first, done, longest };
}

const server = await startServer({ binary: serverBinary, copyFrom: dataDir });
const browser = await launchBrowser();
try {
  const page = await openApp(browser, server, { timeout: 120000 });
  await signIn(page, ADMIN_NAME, ADMIN_PASSWORD, { timeout: 120000 });

  const cases = [
    ['items', '#/items', '#items-tbody tr[data-item-id]', '#items-tbody[data-complete]'],
    ['movements', '#/movements', 'tr[data-row]', 'tbody[data-complete]'],
    // The audit trail is read a window of 50 at a time: "whole answer" is that window drawn
    // with the "show more" button (or the end-of-trail line) under it.
    ['audit', '#/audit', '#audit-tbody tr[data-audit-id]', '#audit-more-wrap > *'],
  ];
  console.log(`${dataDir}: ms from navigation, best of ${runs} runs`);
  for (const [name, route, firstRow, done] of cases) {
    const results = [];
    for (let i = 0; i < runs; i += 1) results.push(await measure(page, route, firstRow, done));
    const best = (key) => Math.min(...results.map((r) => r[key]));
    const worst = (key) => Math.max(...results.map((r) => r[key]));
    console.log(`${name.padEnd(10)} first rows ${String(best('first')).padStart(6)}  whole answer ${String(best('done')).padStart(7)}  longest main-thread block ${String(worst('longest')).padStart(6)}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
