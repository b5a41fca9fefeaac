// Shared pieces of the movements/alerts/stocktakes/lists/reports/settings interface tests:
// realistic laboratory data put in through the command API, and watchers for what the page sends.
import assert from 'node:assert/strict';
import { api } from './harness.mjs';

export const ADMIN = 'د. سارة الأحمد';
export const ADMIN_PASSWORD = 'lab-secret1';

// Calls a command with the page's session and fails the test when it is refused.
export async function call(page, name, args = {}) {
  const res = await api(page, name, args);
  assert.equal(res.ok, true, `${name} refused: ${res.error}`);
  return res.result;
}

// Today as the page computes it (local calendar date).
export async function pageToday(page) {
  return page.evaluate(() => {
    const d = new Date();
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
  });
}

export function addDays(iso, days) {
  const [y, m, d] = iso.split('-').map(Number);
  const dt = new Date(Date.UTC(y, m - 1, d + days));
  return dt.toISOString().slice(0, 10);
}

export function arabicDate(iso) {
  const [y, m, d] = iso.split('-');
  return `${d}/${m}/${y}`;
}

// A small catalogue of a laboratory store. Returns the created records by short key.
export async function seedCatalogue(page) {
  const cats = {};
  for (const [key, name] of [['blood', 'كواشف الدم'], ['chem', 'كيمياء حيوية'], ['cons', 'مستهلكات']]) {
    cats[key] = await call(page, 'create_category', { input: { name } });
  }
  const sups = {};
  for (const [key, name, phone, notes] of [
    ['united', 'شركة المختبرات الطبية المتحدة', '0112345678', 'توريد أسبوعي كل أحد'],
    ['nokhba', 'مؤسسة النخبة للتجهيزات الطبية', '0126543210', null],
    ['arabia', 'الشركة العربية للكواشف', null, null],
  ]) {
    sups[key] = await call(page, 'create_supplier', { input: { name, phone, notes } });
  }
  const items = {};
  for (const [key, code, name, cat, unit, min] of [
    ['cbc', 'CBC-01', 'كاشف صورة الدم الكاملة CBC', 'blood', 'عبوة', 5],
    ['glu', 'GLU-02', 'كاشف الجلوكوز', 'chem', 'عبوة', 3],
    ['edta', 'TUB-EDTA', 'أنابيب EDTA بنفسجية', 'cons', 'علبة', 10],
    ['gloves', 'GLV-M', 'قفازات طبية مقاس M', 'cons', 'كرتونة', 4],
    ['hba1c', 'HBA1C', 'كاشف السكر التراكمي HbA1c', 'chem', 'عبوة', 2],
  ]) {
    items[key] = await call(page, 'create_item', {
      input: { code, name, category_id: cats[cat].id, unit, min_stock: min, notes: null },
    });
  }
  return { cats, sups, items };
}

export async function receive(page, item, { qty, cost, lot = null, expiry = null, date, supplier = null }) {
  return call(page, 'receive_stock', {
    input: {
      item_id: item.id, lot_number: lot, expiry_date: expiry, quantity: qty, unit_cost: cost,
      supplier_id: supplier ? supplier.id : null, received_date: date, notes: null,
    },
  });
}

export async function consume(page, item, { qty, date, reference = null, batch = null }) {
  return call(page, 'consume_stock', {
    input: { item_id: item.id, batch_id: batch ? batch.id : null, quantity: qty, date, reference, notes: null },
  });
}

// Records the arguments of every command the page sends, by command name.
export function watchCommands(page) {
  const sent = [];
  page.on('request', (req) => {
    const m = req.url().match(/\/api\/invoke\/([^/?]+)/);
    if (!m) return;
    let body = {};
    try { body = JSON.parse(req.postData() || '{}'); } catch { body = null; }
    sent.push({ name: decodeURIComponent(m[1]), args: body });
  });
  return {
    all: () => sent.slice(),
    named: (name) => sent.filter((c) => c.name === name).map((c) => c.args),
    clear: () => { sent.length = 0; },
  };
}

// Waits for a toast with exactly this text that no earlier call has taken, takes it, and returns its
// kind ("success", "error" or "info"): a toast left from an earlier action of the same text does
// not count twice.
export async function expectToast(page, text) {
  const found = await page.waitForFunction((t) => {
    const el = [...document.querySelectorAll('#toast-root > *')]
      .find((e) => !e.dataset.seenByTest && e.textContent.trim() === t);
    if (!el) return null;
    el.dataset.seenByTest = '1';
    return el.dataset.type || 'success';
  }, text, { timeout: 5000 }).catch(async () => {
    const texts = await page.locator('#toast-root > *').allTextContents();
    assert.fail(`no new toast "${text}" among ${JSON.stringify(texts)}`);
  });
  return found.jsonValue();
}

export async function goto(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
}

// Clicks and returns the file the page then saves: its suggested name and its text. Browser mode
// saves through a download when the page has no save-file picker, which is the path taken here.
export async function captureSave(page, click) {
  await page.evaluate(() => { window.showSaveFilePicker = undefined; });
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), click()]);
  const path = await download.path();
  const { readFileSync } = await import('node:fs');
  return { name: download.suggestedFilename(), bytes: readFileSync(path), text: readFileSync(path, 'utf8') };
}

// Clicks a print button and returns the printed document's markup once it is in the print area; the
// browser's own print dialog is replaced by a counter.
export async function capturePrint(page, click) {
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => { window.__printed += 1; window.__printTitle = document.title; };
  });
  await click();
  await page.waitForFunction(() => window.__printed > 0, null, { timeout: 10000 });
  return page.evaluate(() => ({ title: window.__printTitle, html: document.getElementById('print-area').innerHTML }));
}

// Renders what the page prints (print media: only the print area) to a PDF, then to PNG pages.
export async function printToPng(page, name) {
  const { mkdirSync, readdirSync } = await import('node:fs');
  const { execFileSync } = await import('node:child_process');
  const { join } = await import('node:path');
  const { repoRoot } = await import('./harness.mjs');
  const dir = join(repoRoot, 'test-results');
  mkdirSync(dir, { recursive: true });
  const pdf = join(dir, `${name}.pdf`);
  await page.pdf({ path: pdf, format: 'A4', printBackground: true, preferCSSPageSize: true });
  execFileSync('pdftoppm', ['-png', '-r', '70', pdf, join(dir, name)]);
  return readdirSync(dir).filter((f) => f.startsWith(`${name}-`) && f.endsWith('.png')).map((f) => join(dir, f));
}

export const BOM = '\uFEFF';
export const csv = (lines) => BOM + lines.join('\r\n');

// Waits until the page has had no command in flight for a while, so that a page still loading (the
// dashboard after sign-in) cannot draw over the next one.
export async function settle(page, quietMs = 400) {
  let inFlight = 0;
  let last = Date.now();
  const started = (r) => { if (r.url().includes('/api/invoke/')) { inFlight += 1; last = Date.now(); } };
  const ended = (r) => { if (r.url().includes('/api/invoke/')) { inFlight = Math.max(0, inFlight - 1); last = Date.now(); } };
  page.on('request', started);
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  try {
    const deadline = Date.now() + 15000;
    while (Date.now() < deadline && (inFlight > 0 || Date.now() - last < quietMs)) await page.waitForTimeout(50);
  } finally {
    page.off('request', started);
    page.off('requestfinished', ended);
    page.off('requestfailed', ended);
  }
}

// Starts recording, inside the page, when each call of one command is sent and when the user last
// typed, so that delays are measured where they happen rather than through the driver's latency.
export async function startSendClock(page, command) {
  await page.evaluate((name) => {
    window.__sendClock = { name, sends: [], lastInput: 0 };
    if (window.__sendClockInstalled) return;
    window.__sendClockInstalled = true;
    const original = window.fetch;
    window.fetch = function (url, options) {
      const c = window.__sendClock;
      if (String(url).endsWith(`/api/invoke/${encodeURIComponent(c.name)}`)) {
        c.sends.push({ t: performance.now(), args: JSON.parse((options && options.body) || '{}') });
      }
      return original.apply(this, arguments);
    };
    document.addEventListener('input', () => { window.__sendClock.lastInput = performance.now(); }, true);
  }, command);
}

export async function readSendClock(page) {
  return page.evaluate(() => window.__sendClock);
}
