// The long tables of the interface in Debian's Chromium against qalvex-server on
// a copy of a generated laboratory, at 1320 × 820:
//   movements  first rows after navigation; jumps of the scrollbar to places
//              along the log, each until the rows there are drawn; the
//              renderer's memory and the page's elements after a sweep from
//              top to bottom;
//   alerts, the stock-value report and the count sheet of a full stocktake
//              (made on the copy): first rows after navigation and the longest
//              main-thread block until the page is quiet; for the count sheet
//              (read a window at a time) also jumps of its scrollbar;
//   old-sheet  the first opening of a draft made before counts had lots (the
//              generated file's draft), which takes its lots first.
// "First rows" is given twice: as Playwright sees the row visible (node side,
// through its polling) and as the page lays it out (the animation frame in
// which the row first has a size, from the navigation); a long task right
// after the rows are drawn delays the first figure only.
//
// QALVEX_JUMPS=1 in the environment also prints each jump's place and time.
//
// usage: node bench/ui_long_tables.mjs SERVER_BINARY DATA_DIR [--runs=N] [--sweep=STEPS] [--pages=LIST]
//   LIST: some of movements,alerts,report,sheet,old-sheet (all by default)
//   DATA_DIR is a generated data folder (e.g. /dev/shm/qalvex-bench/L/pristine);
//   the server runs on a copy of it, so the folder itself is left unchanged.
import { readFileSync } from 'node:fs';
import { startServer } from '../tests/support/server.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp, signIn } from '../tests/ui/e2e/steps.mjs';

const ADMIN_NAME = 'مدير المختبر';
const ADMIN_PASSWORD = 'bench-1234';

const [serverBinary, dataDir, ...rest] = process.argv.slice(2);
if (!serverBinary || !dataDir) {
  console.error('usage: node bench/ui_long_tables.mjs SERVER_BINARY DATA_DIR [--runs=N] [--sweep=STEPS] [--pages=LIST]');
  process.exit(2);
}
const option = (name, fallback) => {
  const arg = rest.find((a) => a.startsWith(`--${name}=`));
  return arg ? Number(arg.slice(name.length + 3)) : fallback;
};
const runs = option('runs', 3);
const sweepSteps = option('sweep', 200);
const pagesArg = rest.find((a) => a.startsWith('--pages='));
const pages = new Set((pagesArg ? pagesArg.slice(8) : 'movements,alerts,report,sheet,old-sheet').split(','));
const JUMPS = [0.5, 0.13, 0.87, 1, 0.31, 0.02, 0.66, 0.999, 0.45, 0];

// Records every main-thread task longer than 50 ms from here on.
function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: 'longtask' });
}

// The resident memory of the largest renderer process, in MB.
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

// The rows in view of the table `tbody` are drawn from data: no row is waiting for its window.
function drawnInView(tbody) {
  const body = document.querySelector(tbody);
  if (!body || !body.hasAttribute('data-complete')) return false;
  const v = body.closest('.vt-viewport');
  const top = v.getBoundingClientRect().top;
  const bottom = v.getBoundingClientRect().bottom;
  const rows = [...body.rows].filter((tr) => {
    const r = tr.getBoundingClientRect();
    return r.bottom > top && r.top < bottom;
  });
  return rows.length > 0 && rows.every((tr) => !tr.classList.contains('vt-pending'));
}

async function open(page, route, firstRow) {
  await page.goto(`${server.url}#/dashboard`);
  await page.waitForSelector('#stat-cards', { timeout: 120000 });
  await page.waitForTimeout(1500);
  await page.evaluate(watchLongTasks);
  const t0 = Date.now();
  // In the page too: the frame in which the first row is laid out with a size,
  // timed from the navigation (the node-side figure adds the polling's round trips).
  await page.evaluate(([r, sel]) => {
    window.__firstFrame = null;
    const start = performance.now();
    const look = (now) => {
      const row = document.querySelector(sel);
      if (row && row.getBoundingClientRect().height > 0) window.__firstFrame = Math.round(now - start);
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    window.location.hash = r;
  }, [route, firstRow]);
  await page.waitForSelector(firstRow, { state: 'visible', timeout: 120000 });
  const seen = Date.now() - t0;
  await page.waitForFunction(() => window.__firstFrame !== null, null, { timeout: 120000 });
  frames.push(await page.evaluate(() => window.__firstFrame));
  return seen;
}
// The in-page figures of the navigations, in order.
const frames = [];
const inPage = (from) => `${Math.min(...frames.slice(from))} (${Math.max(...frames.slice(from))})`;

// Moves the scrollbar of `tbody`'s box to `fraction`; ms until the rows there are drawn.
async function jump(page, tbody, fraction) {
  return page.evaluate(async ([sel, f, check]) => {
    const inView = new Function('tbody', `return (${check})(tbody)`);
    const v = document.querySelector(sel).closest('.vt-viewport');
    const t0 = performance.now();
    v.scrollTop = Math.round(f * (v.scrollHeight - v.clientHeight));
    await new Promise((resolve) => {
      const look = () => (inView(sel) ? resolve() : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
    return Math.round(performance.now() - t0);
  }, [tbody, fraction, drawnInView.toString()]);
}

const elements = (page) => page.evaluate(() => document.getElementsByTagName('*').length);
const longest = (page) => page.evaluate(() => Math.round(Math.max(0, ...window.__longTasks)));

const server = await startServer({ binary: serverBinary, copyFrom: dataDir });
const browser = await launchBrowser();
try {
  const page = await openApp(browser, server, { timeout: 120000 });
  await signIn(page, ADMIN_NAME, ADMIN_PASSWORD, { timeout: 120000 });
  console.log(`${dataDir}: ms, best (worst) of ${runs} runs; 1320 × 820`);

  // The movements log.
  if (pages.has('movements')) await movementsLog(page);
  await heldRows(page);
} finally {
  await browser.close();
  await server.stop();
}

async function movementsLog(page) {
  const firsts = [];
  const jumps = [];
  const blocks = [];
  const from = frames.length;
  for (let i = 0; i < runs; i += 1) {
    firsts.push(await open(page, '#/movements', '#movements-tbody tr[data-row]'));
    await page.waitForSelector('#movements-tbody[data-complete]', { timeout: 120000 });
    // The jumps start once the page is settled: the item filter's catalogue in.
    await page.waitForSelector('#item-filter option:nth-child(2)', { state: 'attached', timeout: 120000 });
    blocks.push(await longest(page));
    await page.evaluate(() => { window.__longTasks = []; });
    for (const f of JUMPS) jumps.push(await jump(page, '#movements-tbody', f));
    if (process.env.QALVEX_JUMPS) console.log(`jumps ${JUMPS.map((f, k) => `${f}:${jumps[jumps.length - JUMPS.length + k]}`).join(" ")}`);
  }
  const block = `${Math.max(...blocks)} while loading, ${await longest(page)} while jumping`;
  console.log(`movements  first rows ${Math.min(...firsts)} (${Math.max(...firsts)}), in the page ${
    inPage(from)}  jump drawn: median ${
    jumps.slice().sort((a, b) => a - b)[Math.floor(jumps.length / 2)]}, worst ${Math.max(...jumps)} of ${jumps.length}  longest block ${block}`);
  const before = await rendererMb(browser);
  for (let s = 0; s <= sweepSteps; s += 1) await jump(page, '#movements-tbody', s / sweepSteps);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
  console.log(`movements  sweep of ${sweepSteps + 1} places top to bottom: renderer ${before} MB before, ${
    await rendererMb(browser)} MB after; JS heap ${Math.round(heap)} MB; ${await elements(page)} elements in the page`);
}

// A draft made before counts had lots (a generated file holds one, its lines
// without lots): its first opening takes them (take_stocktake_lots) before
// the sheet is drawn; measured once, since the next openings are the sheet's.
async function oldDraft(page) {
  const listed = await page.evaluate(async () => (await (await fetch('/api/invoke/list_stocktakes', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}',
  })).json()).result);
  const old = listed.find((s) => s.status !== 'applied');
  if (!old) {
    console.log('old-sheet  no draft in this file');
    return;
  }
  const from = frames.length;
  const first = await open(page, `#/stocktakes/${old.id}`, '#sheet-tbody tr[data-line]');
  await page.waitForTimeout(1500);
  console.log(`old-sheet  first opening ${first}, in the page ${inPage(from)}  longest block ${await longest(page)}  elements ${
    await elements(page)}`);
}

// The count sheet just opened: its scrollbar moved to places along the sheet,
// each until the lines there are drawn.
async function sheetJumps(page) {
  await page.waitForSelector('#sheet-tbody[data-complete]', { timeout: 120000 });
  await page.evaluate(() => { window.__longTasks = []; });
  const jumps = [];
  for (const f of JUMPS) jumps.push(await jump(page, '#sheet-tbody', f));
  if (process.env.QALVEX_JUMPS) console.log(`jumps ${JUMPS.map((f, k) => `${f}:${jumps[k]}`).join(' ')}`);
  console.log(`sheet      jump drawn: median ${jumps.slice().sort((a, b) => a - b)[Math.floor(jumps.length / 2)]}, worst ${
    Math.max(...jumps)} of ${jumps.length}  longest block while jumping ${await longest(page)}`);
}

async function heldRows(page) {
  // Pages whose rows the page holds: alerts, the stock-value report, the count sheet of a full stocktake.
  if (pages.has('old-sheet')) await oldDraft(page);
  const today = await page.evaluate(() => new Date().toISOString().slice(0, 10));
  const created = await page.evaluate(async (date) => {
    const res = await fetch('/api/invoke/create_stocktake', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ date, notes: null, createdBy: 'bench' }),
    });
    return res.json();
  }, today);
  if (!created.ok) throw new Error(created.error);
  const cases = [
    ['alerts', '#/alerts', '#low-tbody tr'],
    ['report', '#/reports', '#report-tbody tr'],
    ['sheet', `#/stocktakes/${created.result.id}`, '#sheet-tbody tr[data-line]'],
  ].filter(([name]) => pages.has(name));
  for (const [name, route, firstRow] of cases) {
    const results = [];
    const from = frames.length;
    for (let i = 0; i < runs; i += 1) {
      const first = await open(page, route, firstRow);
      await page.waitForTimeout(1500);
      results.push({ first, block: await longest(page), elements: await elements(page) });
    }
    const best = Math.min(...results.map((r) => r.first));
    const worst = Math.max(...results.map((r) => r.first));
    console.log(`${name.padEnd(10)} first rows ${best} (${worst}), in the page ${inPage(from)}  longest block ${
      Math.max(...results.map((r) => r.block))}  elements ${results.at(-1).elements}`);
    if (name === 'sheet') await sheetJumps(page);
  }
}
