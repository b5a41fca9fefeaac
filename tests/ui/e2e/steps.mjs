// The steps of the interface tests, each written once: the real server and
// Chromium for a test file, signing in, moving between pages, toasts, saved
// files and printed documents, a laboratory's data put in through the
// commands, and watchers for what the page sends.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { startServer, stopAll, repoRoot } from '../../support/server.mjs';
import { launchBrowser } from '../../support/browser.mjs';

export { repoRoot };

// --- the server, the browser and the page ------------------------------------------------

// Before the file's tests: the server on an empty temporary folder, Chromium
// and (unless `page` is false) a page on the interface; with `admin`
// ([name, password]) the first administrator is made and the dashboard drawn,
// with `seed` (a function of the page) its records are put in and kept as
// `data`, and then `setup(app)` runs: the file's own preparation, in the same
// hook because node runs a file's top-level before() hooks without waiting for
// one another. After the tests: all of it stopped. app.open() opens one more
// page on the same server, in a context of its own (another person at another
// desk), app.openAs(name, password) one signed in.
export function useApp({ page = true, admin = null, seed = null } = {}, setup = null) {
  const app = { server: null, browser: null, page: null, data: null };
  app.open = (options) => openApp(app.browser, app.server, options);
  // One more page, signed in, once its first commands are answered.
  app.openAs = async (name, password, options) => {
    const other = await app.open(options);
    await signIn(other, name, password);
    await settle(other);
    return other;
  };
  before(async () => {
    app.server = await startServer();
    app.browser = await launchBrowser();
    if (page) {
      app.page = await openApp(app.browser, app.server);
      if (admin) {
        await createFirstAdmin(app.page, ...admin);
        await app.page.waitForSelector('#stat-cards');
      }
      if (seed) app.data = await seed(app.page);
    }
    if (setup) await setup(app);
  });
  after(async () => {
    await app.browser?.close();
    await app.server?.stop();
    stopAll();
  });
  return app;
}

// A fresh browser context (its own storage and cookies) on the interface;
// resolves when the interface shows either the sign-in gate or the frame.
//   clock   the page's clock stands still until the test moves it (page.clock)
//   routes  { pattern: handler } answering requests in place of the server
export async function openApp(browser, server, {
  viewport = { width: 1320, height: 820 }, timeout = 15000, clock = false, routes = {},
} = {}) {
  const context = await browser.newContext({ viewport, locale: 'ar', acceptDownloads: true });
  if (clock) await context.clock.install();
  for (const [pattern, handler] of Object.entries(routes)) await context.route(pattern, handler);
  const page = await context.newPage();
  page.on('pageerror', (err) => { console.error(`[page error] ${err.message}`); });
  await page.goto(server.url);
  await waitForBoot(page, timeout);
  return page;
}

export async function waitForBoot(page, timeout = 15000) {
  await page.waitForSelector('#auth-form, #nav-list', { timeout });
}

// --- signing in ------------------------------------------------------------------------------

async function submitGate(page, fields, timeout) {
  const form = page.locator('#auth-form');
  for (const [name, value] of Object.entries(fields)) {
    await form.locator(`[name="${name}"]`).fill(value);
  }
  await form.locator('button[type="submit"]').click();
  await page.waitForSelector('#nav-list', { timeout });
}

// Fills the first-run form (empty database) and waits for the frame.
export async function createFirstAdmin(page, name = 'مدير', password = 'secret12') {
  await submitGate(page, { username: name, password, confirm: password }, 15000);
}

// Fills the sign-in form and waits for the frame.
export async function signIn(page, name, password, { timeout = 15000 } = {}) {
  await submitGate(page, { username: name, password }, timeout);
}

export const ADMIN = 'د. سارة الأحمد';
export const ADMIN_PASSWORD = 'lab-secret12';
export const EMPLOYEE = 'منى الشهري';
export const EMPLOYEE_PASSWORD = 'emp-1234';

// The administrator on `page` adds an employee account.
export async function registerEmployee(page, name, password) {
  return call(page, 'register_employee', { input: { username: name, password }, role: null, actorRole: 'admin' });
}

// --- moving between pages ----------------------------------------------------------------

export async function goto(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
}

// Leaves for a route that does not exist, then opens `hash` afresh and waits
// for `ready`: the page is drawn anew, never left over from before.
export async function reopen(page, hash, ready) {
  await goto(page, '#/elsewhere');
  await page.locator('#page', { hasText: 'الصفحة غير موجودة' }).waitFor();
  await goto(page, hash);
  await page.locator(ready).first().waitFor();
}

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

// --- what the user sees ------------------------------------------------------------------------

// Waits for a toast with exactly this text that no earlier call has taken, takes it, and returns its
// kind ("success", "error" or "info"): a toast left from an earlier action of the same text does
// not count twice.
// From the next page load on, every Blob the page builds and every object URL it makes is
// counted by its size in window.__blobs; `withoutPicker` also removes the save-file picker,
// as in a browser that has none.
export async function countBlobs(page, { withoutPicker = false } = {}) {
  await page.addInitScript((noPicker) => {
    if (noPicker) delete window.showSaveFilePicker;
    window.__blobs = [];
    const NativeBlob = window.Blob;
    window.Blob = class extends NativeBlob {
      constructor(...args) {
        super(...args);
        window.__blobs.push(this.size);
      }
    };
    const makeUrl = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (obj) => {
      window.__blobs.push(obj.size);
      return makeUrl(obj);
    };
  }, withoutPicker);
}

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

// A file under test-results, for looking at after the run.
export function resultPath(name) {
  const dir = join(repoRoot, 'test-results');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

export async function screenshot(page, name) {
  const path = resultPath(`${name}.png`);
  await page.screenshot({ path });
  return path;
}

// --- saved files and printed documents -------------------------------------------------------

// Clicks and returns the file the page then saves: its suggested name and its text. Browser mode
// saves through a download when the page has no save-file picker, which is the path taken here.
export async function captureSave(page, click) {
  await page.evaluate(() => { window.showSaveFilePicker = undefined; });
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), click()]);
  const path = await download.path();
  return { name: download.suggestedFilename(), bytes: readFileSync(path), text: readFileSync(path, 'utf8') };
}

export const BOM = '\uFEFF';
export const csv = (lines) => BOM + lines.join('\r\n');

// Replaces the browser's print with a recorder of the document titles printed (browser mode
// names the file by the title). Lasts until the document is loaded again.
export async function recordPrints(page) {
  await page.evaluate(() => {
    window.__qalvexPrints = [];
    window.print = () => { window.__qalvexPrints.push(document.title); };
  });
}

export async function printedTitles(page) {
  return page.evaluate(() => window.__qalvexPrints || []);
}

// Clicks a print button and returns the printed document's title and markup once it is in the
// print area; the browser's own print dialog is replaced by the recorder.
export async function capturePrint(page, click) {
  await recordPrints(page);
  await click();
  await page.waitForFunction(() => window.__qalvexPrints.length > 0, null, { timeout: 10000 });
  return page.evaluate(() => ({ title: window.__qalvexPrints.at(-1), html: document.getElementById('print-area').innerHTML }));
}

// Renders what the page prints (print media: only the print area) to test-results/<name>.pdf.
export async function printPdf(page, name) {
  const path = resultPath(`${name}.pdf`);
  await page.pdf({ path, format: 'A4', printBackground: true, preferCSSPageSize: true });
  return path;
}

// The text of a PDF (or of its page `page`), in reading order, as pdftotext lays it out.
export function pdfText(pdf, { page } = {}) {
  const pages = page ? ['-f', String(page), '-l', String(page)] : [];
  return execFileSync('pdftotext', [...pages, '-layout', pdf, '-'], { encoding: 'utf8' });
}

// A PDF's pages as PNG files <outBase>-N.png (only the first page, as <outBase>.png, with
// firstPage); returns their paths.
export function pdfToPng(pdf, outBase, { dpi = 70, firstPage = false } = {}) {
  const pages = firstPage ? ['-f', '1', '-l', '1', '-singlefile'] : [];
  execFileSync('pdftoppm', ['-png', '-r', String(dpi), ...pages, pdf, outBase]);
  if (firstPage) return [`${outBase}.png`];
  const [dir, base] = [dirname(outBase), basename(outBase)];
  return readdirSync(dir).filter((f) => f.startsWith(`${base}-`) && f.endsWith('.png')).map((f) => join(dir, f));
}

// The printed document as PDF and PNG pages under test-results; returns the PNG paths.
export async function printToPng(page, name) {
  return pdfToPng(await printPdf(page, name), resultPath(name));
}

// --- commands from the page's session ----------------------------------------------------------

// Calls a command from inside the page, so the page's session cookie goes with it.
export async function api(page, name, args = {}) {
  return page.evaluate(async ([command, body]) => {
    const res = await fetch(`/api/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return res.json();
  }, [name, args]);
}

// Runs a command through the page's session and returns its result; a refusal fails the test.
export async function call(page, name, args = {}) {
  const res = await api(page, name, args);
  assert.equal(res.ok, true, `${name} refused: ${res.error}`);
  return res.result;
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

// --- dates ---------------------------------------------------------------------------------------

// Local calendar date `days` from today as year-month-day, like the interface's todayIso.
export function isoDays(days = 0) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + days);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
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

// --- a laboratory's records ------------------------------------------------------------------------

export async function createCategory(page, name) {
  return call(page, 'create_category', { input: { name } });
}

export async function createSupplier(page, name, phone = null, notes = null) {
  return call(page, 'create_supplier', { input: { name, phone, notes } });
}

// `requiresAcceptance` and `stabilityDays` are sent only when given.
export async function createItem(page, {
  code, name, unit = 'عبوة', minStock = 0, category = null, notes = null, requiresAcceptance, stabilityDays,
}) {
  const input = { code, name, category_id: category ? category.id : null, unit, min_stock: minStock, notes };
  if (requiresAcceptance !== undefined) input.requires_acceptance = requiresAcceptance;
  if (stabilityDays !== undefined) input.stability_days = stabilityDays;
  return call(page, 'create_item', { input });
}

// Records the acceptance decision on a lot through the page's session.
export async function decideLot(page, batch, decision, { date = isoDays(0), compared = null, notes = null } = {}) {
  return call(page, 'decide_lot_acceptance', {
    input: { batch_id: batch.id, decision, date, compared_batch_id: compared ? compared.id : null, notes },
  });
}

// Receives `quantity` of `item` (a record) as one lot; dates default to today.
export async function receive(page, item, {
  quantity, cost = 0, lot = null, expiry = null, date = isoDays(0), supplier = null, notes = null,
}) {
  return call(page, 'receive_stock', {
    input: {
      item_id: item.id, lot_number: lot, expiry_date: expiry, quantity, unit_cost: cost,
      supplier_id: supplier ? supplier.id : null, received_date: date, notes,
    },
  });
}

// Issues `quantity` of `item`, first-expiring-first unless a `batch` is named.
export async function consume(page, item, { quantity, date = isoDays(0), reference = null, batch = null }) {
  return call(page, 'consume_stock', {
    input: { item_id: item.id, batch_id: batch ? batch.id : null, quantity, date, reference, notes: null },
  });
}

// A laboratory's stock after a few weeks: three categories, two suppliers, six items, six receipts
// (one lot expiring in 10 days, one expired, one without lot or expiry) and four issues
// (two of them today). Returns the records created.
export async function seedLab(page) {
  const cats = {
    chem: await createCategory(page, 'الكيمياء الحيوية'),
    hema: await createCategory(page, 'أمراض الدم'),
    cons: await createCategory(page, 'المستهلكات'),
  };
  const sups = {
    united: await createSupplier(page, 'الشركة المتحدة للكواشف الطبية', '0223456789'),
    shifa: await createSupplier(page, 'مؤسسة الشفاء للمستلزمات'),
  };
  const items = {
    glu: await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', minStock: 4, category: cats.chem, notes: 'يحفظ بين 2 و 8 درجات مئوية' }),
    chol: await createItem(page, { code: 'CH-CHO-02', name: 'كاشف الكوليسترول الكلي', minStock: 3, category: cats.chem }),
    cbc: await createItem(page, { code: 'HE-CBC-01', name: 'محلول تخفيف CBC', unit: 'لتر', minStock: 10, category: cats.hema }),
    edta: await createItem(page, { code: 'CN-EDT-05', name: 'أنابيب EDTA بنفسجية', unit: 'صندوق', minStock: 5, category: cats.cons }),
    gloves: await createItem(page, { code: 'CN-GLV-02', name: 'قفازات لاتكس مقاس M', unit: 'كرتونة', minStock: 2, category: cats.cons }),
    crp: await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP باللاتكس', unit: 'فيال', minStock: 2 }),
  };
  const batches = {
    gluOld: await receive(page, items.glu, { quantity: 3, lot: 'L2301', expiry: isoDays(10), cost: 185.5, supplier: sups.united, date: isoDays(-40) }),
    gluNew: await receive(page, items.glu, { quantity: 6, lot: 'L2402', expiry: isoDays(200), cost: 190, supplier: sups.united, date: isoDays(-5) }),
    chol: await receive(page, items.chol, { quantity: 4, lot: 'CH-88', expiry: isoDays(45), cost: 240, supplier: sups.shifa, date: isoDays(-20) }),
    cbc: await receive(page, items.cbc, { quantity: 20, lot: 'D-5521', expiry: isoDays(300), cost: 95, supplier: sups.united, date: isoDays(-30) }),
    edta: await receive(page, items.edta, { quantity: 12, cost: 60, supplier: sups.shifa, date: isoDays(-15) }),
    gloves: await receive(page, items.gloves, { quantity: 1, lot: 'G-1', expiry: isoDays(-3), cost: 350, date: isoDays(-90) }),
  };
  await consume(page, items.glu, { quantity: 2, date: isoDays(-3), reference: 'قسم الكيمياء الحيوية' });
  await consume(page, items.cbc, { quantity: 6.5, date: isoDays(-1), reference: 'وحدة أمراض الدم' });
  await consume(page, items.edta, { quantity: 5, date: isoDays(0), reference: 'قسم سحب العينات' });
  await consume(page, items.chol, { quantity: 1, date: isoDays(0) });
  return { cats, sups, items, batches };
}

// A small catalogue of a laboratory store: categories, suppliers and five items, no stock.
// Returns the created records by short key.
export async function seedCatalogue(page) {
  const cats = {};
  for (const [key, name] of [['blood', 'كواشف الدم'], ['chem', 'كيمياء حيوية'], ['cons', 'مستهلكات']]) {
    cats[key] = await createCategory(page, name);
  }
  const sups = {};
  for (const [key, name, phone, notes] of [
    ['united', 'شركة المختبرات الطبية المتحدة', '0112345678', 'توريد أسبوعي كل أحد'],
    ['nokhba', 'مؤسسة النخبة للتجهيزات الطبية', '0126543210', null],
    ['arabia', 'الشركة العربية للكواشف', null, null],
  ]) {
    sups[key] = await createSupplier(page, name, phone, notes);
  }
  const items = {};
  for (const [key, code, name, cat, unit, minStock] of [
    ['cbc', 'CBC-01', 'كاشف صورة الدم الكاملة CBC', 'blood', 'عبوة', 5],
    ['glu', 'GLU-02', 'كاشف الجلوكوز', 'chem', 'عبوة', 3],
    ['edta', 'TUB-EDTA', 'أنابيب EDTA بنفسجية', 'cons', 'علبة', 10],
    ['gloves', 'GLV-M', 'قفازات طبية مقاس M', 'cons', 'كرتونة', 4],
    ['hba1c', 'HBA1C', 'كاشف السكر التراكمي HbA1c', 'chem', 'عبوة', 2],
  ]) {
    items[key] = await createItem(page, { code, name, category: cats[cat], unit, minStock });
  }
  return { cats, sups, items };
}

// --- a hand-held scanner ---------------------------------------------------------------------

export const GS = '\x1d';

// The key events of one character (or of Enter) as a keyboard sends them, at `at` seconds;
// or of a key given as { key, code, shift, text } (a key whose text is two letters).
function keyEvents(ch, at) {
  if (typeof ch === 'object') {
    const modifiers = ch.shift ? 8 : 0;
    return [
      { type: 'keyDown', key: ch.key, code: ch.code, modifiers, text: ch.text, unmodifiedText: ch.text, timestamp: at },
      { type: 'keyUp', key: ch.key, code: ch.code, modifiers, timestamp: at + 0.001 },
    ];
  }
  if (ch === '\n') {
    return [
      { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r', unmodifiedText: '\r', timestamp: at },
      { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, timestamp: at + 0.001 },
    ];
  }
  return [
    { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch, timestamp: at },
    { type: 'keyUp', key: ch, timestamp: at + 0.001 },
  ];
}

// Types `text` the way a hand-held scanner in keyboard mode does, into whatever has the focus:
// the characters a few milliseconds apart (page.keyboard.type with a small delay), the group
// separator (ASCII 29) as a key event of its own, and Enter at the end.
export async function scan(page, text, { delay = 2 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const parts = text.split(GS);
    for (let i = 0; i < parts.length; i += 1) {
      if (i > 0) for (const e of keyEvents(GS, Date.now() / 1000)) await cdp.send('Input.dispatchKeyEvent', e);
      if (parts[i]) await page.keyboard.type(parts[i], { delay });
    }
    await page.keyboard.press('Enter');
  } finally {
    await cdp.detach();
  }
}

// A scan made while the focus is in another field: the key events carry the scanner's own
// timing, 4 ms apart, so a busy test machine cannot space them out the way a person types.
// `text` is the characters, or the keys' texts when a key types more than one (arabicKeys).
export async function scanBurst(page, text) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const start = Date.now() / 1000;
    const keys = Array.isArray(text) ? text : [...text];
    const events = [...keys, '\n'].flatMap((ch, i) => keyEvents(ch, start + i * 0.004));
    // Sent at once, in order, as a scanner's come: none waits for the page to handle the one before.
    await Promise.all(events.map((e) => cdp.send('Input.dispatchKeyEvent', e)));
  } finally {
    await cdp.detach();
  }
}

// The keys of the US layout and what X11's Arabic layout ("ara") types on each, unshifted and shifted.
const US_KEYS = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./" + '~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:"ZXCVBNM<>?';
const ARA_KEYS = [
  ...'ذ1234567890-=ضصثقفغعهخحجد\\شسيبلاتنمكطئءؤر', '\uFEFB', ...'ىةوزظ',
  ...'\u0651!@#$%^&*)(_+\u064E\u064B\u064F\u064C\uFEF9إ`÷×؛<>…\u0650\u064D][\uFEF7أـ،/:"~\u0652}{\uFEF5آ\',.؟',
];
// Windows' "Arabic (101)" types the lam-alef keys as two letters, and Chromium names no
// character for such a key: its event is "Unidentified", told by its place.
const TWO_LETTER_KEYS = { '\uFEFB': 'لا', '\uFEF9': 'لإ', '\uFEF7': 'لأ', '\uFEF5': 'لآ' };

// What each key of `text` (typed on the US layout) types through the Arabic layout: X11's,
// or Windows' with `twoLetters` (those keys as { key, code, shift, text } for scanBurst);
// `indicDigits` types the digits as ara(digits) does.
export function arabicKeys(text, { twoLetters = false, indicDigits = false } = {}) {
  return [...text].map((ch) => {
    const at = US_KEYS.indexOf(ch);
    let key = at < 0 ? ch : ARA_KEYS[at];
    if (twoLetters && TWO_LETTER_KEYS[key]) {
      return { key: 'Unidentified', code: `Key${ch.toUpperCase()}`, shift: ch !== ch.toLowerCase(), text: TWO_LETTER_KEYS[key] };
    }
    if (indicDigits && /[0-9]/.test(key)) key = String.fromCharCode(0x0660 + Number(key));
    return key;
  });
}

// The place (KeyboardEvent.code) of each character on the US layout, and whether it takes Shift.
const US_PLACES = new Map([
  ...[...'abcdefghijklmnopqrstuvwxyz'].flatMap((c) => [[c, [`Key${c.toUpperCase()}`, false]], [c.toUpperCase(), [`Key${c.toUpperCase()}`, true]]]),
  ...[...'0123456789'].map((d) => [d, [`Digit${d}`, false]]),
  ...[...')!@#$%^&*('].map((c, d) => [c, [`Digit${d}`, true]]),
  ...Object.entries({ '`': 'Backquote', '-': 'Minus', '=': 'Equal', '[': 'BracketLeft', ']': 'BracketRight', '\\': 'Backslash', ';': 'Semicolon', "'": 'Quote', ',': 'Comma', '.': 'Period', '/': 'Slash' })
    .map(([c, code]) => [c, [code, false]]),
  ...Object.entries({ '~': 'Backquote', _: 'Minus', '+': 'Equal', '{': 'BracketLeft', '}': 'BracketRight', '|': 'Backslash', ':': 'Semicolon', '"': 'Quote', '<': 'Comma', '>': 'Period', '?': 'Slash' })
    .map(([c, code]) => [c, [code, true]]),
]);

// The keys a scanner presses for `text` (the places of the US layout, with Shift where it
// takes one), each as { key, code, shift, text }: what the key types is the US character,
// or with `layout: 'arabic'` what X11's Arabic layout types on that place (Shift+L types "/").
export function scannerKeys(text, { layout = 'us' } = {}) {
  return [...text].map((ch) => {
    if (ch === GS) return ch;
    const [code, shift] = US_PLACES.get(ch) ?? [undefined, false];
    const typed = layout === 'arabic' && US_KEYS.includes(ch) ? ARA_KEYS[US_KEYS.indexOf(ch)] : ch;
    return { key: typed, code, shift, text: typed };
  });
}

// Numeric-keypad keys for the digits of `text`.
export function keypadKeys(text) {
  return [...text].map((ch) => ({ key: ch, code: /\d/.test(ch) ? `Numpad${ch}` : 'NumpadDecimal', shift: false, text: ch }));
}

const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

// Sends `keys` (scannerKeys, keypadKeys or plain characters) into whatever has the focus
// `gapMs` apart, then Enter `enterMs` after the last key. The events carry those times;
// with `realTime` the test also waits them out between keys, and it always waits out a
// late Enter, so the page's own timers run as they would at the bench.
export async function typeKeys(page, keys, { gapMs = 4, enterMs = gapMs, realTime = false } = {}) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const start = Date.now() / 1000;
    let at = start;
    const sent = [];
    for (let i = 0; i < keys.length; i += 1) {
      at = start + (i * gapMs) / 1000;
      if (realTime && i > 0) await sleep(gapMs);
      sent.push(...keyEvents(keys[i], at).map((e) => cdp.send('Input.dispatchKeyEvent', e)));
    }
    await Promise.all(sent);
    if (enterMs > gapMs || realTime) await sleep(enterMs);
    for (const e of keyEvents('\n', at + enterMs / 1000)) await cdp.send('Input.dispatchKeyEvent', e);
  } finally {
    await cdp.detach();
  }
}

// Reads the barcodes of a PDF's pages (pdftoppm at 300 dpi in grey, then ZXing through the
// read_barcodes tool the build makes): one "<format> <text>" line per symbol found.
export function pdfBarcodes(pdf) {
  const reader = process.env.QALVEX_BARCODE_READER;
  assert.ok(reader, 'QALVEX_BARCODE_READER names the read_barcodes tool (ctest sets it)');
  const outBase = `${pdf.replace(/\.pdf$/, '')}-grey`;
  execFileSync('pdftoppm', ['-gray', '-r', '300', pdf, outBase]);
  const [dir, base] = [dirname(outBase), basename(outBase)];
  const pages = readdirSync(dir).filter((f) => f.startsWith(`${base}-`) && f.endsWith('.pgm')).sort().map((f) => join(dir, f));
  return pages.map((p) => execFileSync(reader, [p], { encoding: 'utf8' }).trim());
}
