// The import page in Debian's Chromium against qalvex-server on a fresh empty
// laboratory: a file of ITEMS items and LOTS lots (made here, as a workbook
// of two sheets and as two CSV files) chosen in the page, read, checked by a
// dry run and imported. For each step: its time (from the click or the file
// chosen until the page shows the step's outcome) and the longest main-thread
// block during it (long tasks, from a PerformanceObserver); and the whole.
//
// Each format runs on its own server (the second import of the same rows would
// add nothing); a CSV holds one sheet, so the CSV case imports the items file,
// then the lots file, and gives both.
//
// usage: node bench/ui_import.mjs SERVER_BINARY [--items=N] [--lots=N] [--formats=xlsx,csv]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import writeExcelFile from 'write-excel-file/node';
import { startServer } from '../tests/support/server.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { openApp } from '../tests/ui/e2e/steps.mjs';

const [serverBinary, ...rest] = process.argv.slice(2);
if (!serverBinary) {
  console.error('usage: node bench/ui_import.mjs SERVER_BINARY [--items=N] [--lots=N] [--formats=xlsx,csv]');
  process.exit(2);
}
const option = (name, fallback) => {
  const arg = rest.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
};
const itemCount = Number(option('items', 10000));
const lotCount = Number(option('lots', 100000));
const formats = option('formats', 'xlsx,csv').split(',');

// The rows as a laboratory keeps them: Arabic headings, dates as dates.
const code = (i) => `RG-${String(i).padStart(5, '0')}`;
const itemRows = [['كود الصنف', 'اسم الصنف', 'الفئة', 'الوحدة', 'الحد الأدنى', 'يتطلب قبول التشغيلة']];
for (let i = 1; i <= itemCount; i++) {
  itemRows.push([code(i), `كاشف رقم ${i}`, ['كيمياء', 'دم', 'مناعة', 'أحياء دقيقة'][i % 4],
    i % 2 ? 'علبة' : 'قارورة', i % 7, i % 10 === 0 ? 'نعم' : 'لا']);
}
const lotRows = [['كود الصنف', 'رقم التشغيلة', 'تاريخ الانتهاء', 'الكمية', 'تكلفة الوحدة', 'المورد', 'تاريخ الاستلام']];
for (let l = 0; l < lotCount; l++) {
  const item = 1 + (l % itemCount);
  lotRows.push([code(item), `L${l + 1}`, new Date(Date.UTC(2027 + (l % 3), l % 12, 1 + (l % 28))),
    1 + (l % 50), 2.5 + (l % 40), `مورد ${1 + (l % 20)}`, new Date(Date.UTC(2026, l % 12, 1 + (l % 28)))]);
}

const isoDay = (d) => d.toISOString().slice(0, 10);
const csvField = (v) => {
  const s = v instanceof Date ? isoDay(v) : String(v ?? '');
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
};
const csvText = (rows) => `\uFEFF${rows.map((r) => r.map(csvField).join(',')).join('\r\n')}\r\n`;

const dir = mkdtempSync(join(tmpdir(), 'qalvex-ui-import-'));
const files = {
  xlsx: [join(dir, 'مختبر.xlsx')],
  csv: [join(dir, 'الأصناف.csv'), join(dir, 'الأرصدة.csv')],
};
if (formats.includes('xlsx')) {
  await writeExcelFile([
    { data: itemRows, sheet: 'الأصناف', dateFormat: 'yyyy-mm-dd' },
    { data: lotRows, sheet: 'الأرصدة', dateFormat: 'yyyy-mm-dd' },
  ]).toFile(files.xlsx[0]);
}
if (formats.includes('csv')) {
  writeFileSync(files.csv[0], csvText(itemRows));
  writeFileSync(files.csv[1], csvText(lotRows));
}

// Records every main-thread task longer than 50 ms into window.__longTasks.
function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: 'longtask', buffered: false });
}

// Runs `act`, waits for `done`, and gives the time and the longest block during it.
async function step(page, act, done) {
  await page.evaluate(() => { window.__longTasks = []; });
  const t0 = Date.now();
  await act();
  await done();
  const ms = Date.now() - t0;
  // A long task is reported when it ends; one more frame lets the last one in.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const block = await page.evaluate(() => Math.round(Math.max(0, ...window.__longTasks)));
  return { ms, block };
}

async function importFile(page, path) {
  const name = path.split('/').pop();
  const read = await step(page, () => page.setInputFiles('#import-file', path),
    () => page.waitForFunction((n) => document.querySelector('#import-file-name')?.textContent === n
      && document.querySelector('button[data-action="dry"]'), name, { timeout: 600000 }));
  const dry = await step(page, () => page.click('button[data-action="dry"]'),
    () => page.waitForSelector('#import-report', { timeout: 600000 }));
  const problems = await page.locator('.problem-row').count();
  if (problems) throw new Error(`${path}: the dry run found ${problems} problems: ${await page.locator('#import-report').innerText()}`);
  const write = await step(page, () => page.click('button[data-action="commit"]'),
    () => page.waitForSelector('#import-report.bg-emerald-50', { timeout: 600000 }));
  const counts = await page.locator('#import-counts').innerText();
  return { read, dry, write, counts };
}

const row = (name, r) => console.log(`${name.padEnd(22)} ${String(r.ms).padStart(8)} ${String(r.block).padStart(10)}`);

const browser = await launchBrowser();
try {
  console.log(`${itemCount} items, ${lotCount} lots; ms, and the longest main-thread block (ms) during each step`);
  for (const format of formats) {
    const server = await startServer({ binary: serverBinary });
    try {
      const page = await openApp(browser, server, { timeout: 120000 });
      const form = page.locator('#auth-form');
      await form.locator('[name="username"]').fill('مدير المختبر');
      await form.locator('[name="password"]').fill('bench-1234');
      await form.locator('[name="confirm"]').fill('bench-1234');
      await form.locator('button[type="submit"]').click();
      await page.waitForSelector('#nav-list', { timeout: 120000 });
      await page.evaluate(() => { window.location.hash = '#/import'; });
      await page.waitForSelector('#import-file', { state: 'attached', timeout: 120000 });
      await page.evaluate(watchLongTasks);
      console.log(`${format}:${' '.repeat(16)} time (ms)  block (ms)`);
      const total = { ms: 0, block: 0 };
      for (const path of files[format]) {
        const r = await importFile(page, path);
        const name = path.split('/').pop();
        row(`  ${name} read`, r.read);
        row('  dry run', r.dry);
        row('  import', r.write);
        console.log(`  ${r.counts.replace(/\s+/g, ' ')}`);
        for (const s of [r.read, r.dry, r.write]) {
          total.ms += s.ms;
          total.block = Math.max(total.block, s.block);
        }
      }
      row('  whole', total);
      await page.context().close();
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
