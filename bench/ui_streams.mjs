// What the page holds while the audit trail is exported or printed, and the
// item lists of the issuing and receiving forms, in Debian's Chromium against
// qalvex-server on a copy of a generated laboratory, at 1320 × 820:
//   export    the trail's CSV through a save-file picker (one that only counts
//             the bytes written): ms from the click to the end, the renderer's
//             peak memory, the longest main-thread block;
//   download  the same without a picker (the browser's own download): ms until
//             the file is complete, its size, the renderer's peak;
//   print     the trail's print of the last --print-days days (0: the whole
//             trail): ms until the document is handed to print, its pages, the
//             renderer's peak and the longest block;
//   forms     the issue and receipt forms: ms from navigation until the item
//             list holds its items, how many, the longest block; then ms from a
//             search typed until the list shows its matches.
//
// usage: node bench/ui_streams.mjs SERVER_BINARY DATA_DIR [--runs=N] [--parts=LIST] [--print-days=N]
//   LIST: some of export,download,print,forms (all by default)
import { readFileSync } from 'node:fs';
import { startServer } from '../tests/support/server.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp, signIn } from '../tests/ui/e2e/steps.mjs';

const ADMIN_NAME = 'مدير المختبر';
const ADMIN_PASSWORD = 'bench-1234';

const [serverBinary, dataDir, ...rest] = process.argv.slice(2);
if (!serverBinary || !dataDir) {
  console.error('usage: node bench/ui_streams.mjs SERVER_BINARY DATA_DIR [--runs=N] [--parts=LIST] [--print-days=N]');
  process.exit(2);
}
const option = (name, fallback) => {
  const arg = rest.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
};
const runs = Number(option('runs', 3));
const parts = new Set(option('parts', 'export,download,print,forms').split(','));
const printDays = Number(option('print-days', 31));

async function rendererMb(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    let most = 0;
    for (const p of processInfo.filter((q) => q.type === 'renderer')) {
      try {
        const kb = Number(readFileSync(`/proc/${p.id}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
        most = Math.max(most, kb / 1024);
      } catch { /* gone */ }
    }
    return Math.round(most);
  } finally {
    await cdp.detach();
  }
}

// The renderer's largest resident size while `work` runs, sampled every 200 ms.
async function peakWhile(browser, work) {
  let peak = await rendererMb(browser);
  let running = true;
  const sampler = (async () => {
    while (running) {
      peak = Math.max(peak, await rendererMb(browser));
      await new Promise((r) => { setTimeout(r, 200); });
    }
  })();
  try {
    const result = await work();
    return { result, peak };
  } finally {
    running = false;
    await sampler;
  }
}

function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: 'longtask' });
}
const longest = (page) => page.evaluate(() => Math.round(Math.max(0, ...window.__longTasks)));

const server = await startServer({ binary: serverBinary, copyFrom: dataDir });
const browser = await launchBrowser();
const figures = {};
const keep = (name, value) => { (figures[name] ||= []).push(value); };
try {
  const page = await openApp(browser, server, { timeout: 120000 });
  await signIn(page, ADMIN_NAME, ADMIN_PASSWORD, { timeout: 120000 });
  await page.waitForSelector('#stat-cards', { timeout: 120000 });
  const total = (await page.evaluate(async () => (await (await fetch('/api/invoke/list_audit_window', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ offset: 0, limit: 1, actorRole: 'admin' }),
  })).json()).result.total));
  console.log(`${dataDir}: ${total} audit entries; best (worst) of ${runs} runs; 1320 × 820`);

  const openAudit = async () => {
    await page.goto(`${server.url}#/dashboard`);
    await page.waitForSelector('#stat-cards', { timeout: 120000 });
    await page.evaluate(() => { location.hash = '#/audit'; });
    await page.locator('#audit-tbody .audit-row').first().waitFor({ timeout: 120000 });
    await page.evaluate(watchLongTasks);
  };

  for (let run = 0; run < runs; run += 1) {
    if (parts.has('export')) {
      await openAudit();
      await page.evaluate(() => {
        window.__bytes = 0;
        window.__closed = false;
        window.showSaveFilePicker = async () => ({
          createWritable: async () => ({
            write: async (chunk) => { window.__bytes += chunk.byteLength ?? chunk.size; },
            close: async () => { window.__closed = true; },
            abort: async () => {},
          }),
        });
      });
      const { result: ms, peak } = await peakWhile(browser, async () => {
        const t0 = Date.now();
        await page.locator('#audit-export').click();
        await page.waitForFunction(() => window.__closed, null, { timeout: 600000, polling: 100 });
        return Date.now() - t0;
      });
      keep('export ms', ms);
      keep('export renderer peak MB', peak);
      keep('export longest block ms', await longest(page));
      keep('export MB', Math.round(await page.evaluate(() => window.__bytes) / 1048576));
    }
    if (parts.has('download')) {
      await openAudit();
      await page.evaluate(() => { delete window.showSaveFilePicker; });
      const { result, peak } = await peakWhile(browser, async () => {
        const t0 = Date.now();
        const [download] = await Promise.all([page.waitForEvent('download', { timeout: 600000 }), page.locator('#audit-export').click()]);
        const path = await download.path();
        const ms = Date.now() - t0;
        return { ms, mb: Math.round(readFileSync(path).length / 1048576) };
      });
      keep('download ms', result.ms);
      keep('download MB', result.mb);
      keep('download renderer peak MB', peak);
      keep('download longest block ms', await longest(page));
    }
    if (parts.has('print')) {
      await openAudit();
      if (printDays > 0) {
        const from = new Date(Date.UTC(2026, 5, 30) - (printDays - 1) * 86400000).toISOString().slice(0, 10);
        const [y, m, d] = from.split('-');
        await page.locator('#audit-filters [name="dateFrom"]').fill(`${d}/${m}/${y}`);
        await page.locator('#audit-apply').click();
        await page.waitForTimeout(1500);
        await page.locator('#audit-tbody .audit-row').first().waitFor({ timeout: 120000 });
      }
      await page.evaluate(() => {
        window.__printed = false;
        window.print = () => { window.__printed = true; };
      });
      await page.evaluate(watchLongTasks);
      const { result: ms, peak } = await peakWhile(browser, async () => {
        const t0 = Date.now();
        await page.locator('#audit-print').click();
        await page.waitForFunction(() => window.__printed, null, { timeout: 1800000, polling: 250 });
        return Date.now() - t0;
      });
      keep('print ms', ms);
      keep('print pages', await page.locator('#print-area .print-page').count());
      keep('print rows', await page.locator('#print-area tbody tr').count());
      keep('print renderer peak MB', peak);
      keep('print longest block ms', await longest(page));
      await page.evaluate(() => { document.getElementById('print-area').innerHTML = ''; });
    }
    if (parts.has('forms')) {
      for (const [route, form] of [['#/consume', '#consume-form'], ['#/receive', '#receive-form']]) {
        await page.goto(`${server.url}#/dashboard`);
        await page.waitForSelector('#stat-cards', { timeout: 120000 });
        await page.waitForTimeout(1000);
        await page.evaluate(watchLongTasks);
        const t0 = Date.now();
        await page.evaluate((r) => { location.hash = r; }, route);
        await page.waitForFunction((f) => (document.querySelector(`${f} select[name="item_id"]`)?.options.length ?? 0) > 1,
          form, { timeout: 120000, polling: 'raf' });
        keep(`${route} ready ms`, Date.now() - t0);
        keep(`${route} options`, await page.locator(`${form} select[name="item_id"] option`).count());
        await page.waitForTimeout(1000);
        keep(`${route} longest block ms`, await longest(page));
        if (await page.locator(`${form} [name="item_search"]`).count()) {
          const first = await page.locator(`${form} select[name="item_id"] option`).nth(1).getAttribute('value');
          const t1 = Date.now();
          await page.locator(`${form} [name="item_search"]`).fill('9');
          await page.waitForFunction(([f, v]) => document.querySelector(`${f} select[name="item_id"] option:nth-child(2)`)?.value !== v,
            [form, first], { timeout: 60000, polling: 'raf' });
          keep(`${route} search ms (incl. 250 ms wait)`, Date.now() - t1);
        }
      }
    }
  }
  for (const [name, values] of Object.entries(figures)) {
    const best = Math.min(...values);
    const worst = Math.max(...values);
    console.log(`${name.padEnd(40)} ${best}${worst !== best ? ` (${worst})` : ''}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
