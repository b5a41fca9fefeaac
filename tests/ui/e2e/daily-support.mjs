// Helpers shared by the daily-work page tests (dashboard, items, item detail, receive, issue):
// realistic laboratory data put in through the commands, a log of the commands the page sends,
// and reading back what a printed document would hold.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api } from './harness.mjs';

// Local calendar date `days` from today as year-month-day, like the interface's todayIso.
export function isoDays(days = 0) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + days);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function arabicDate(iso) {
  const [y, m, d] = iso.split('-');
  return `${d}/${m}/${y}`;
}

// Runs a command through the page's session and returns its result; a refusal fails the test.
export async function call(page, name, args = {}) {
  const answer = await api(page, name, args);
  if (!answer.ok) throw new Error(`${name} refused: ${answer.error}`);
  return answer.result;
}

export async function createCategory(page, name) {
  return call(page, 'create_category', { input: { name } });
}

export async function createSupplier(page, name, phone = null) {
  return call(page, 'create_supplier', {
    input: { name, phone, notes: null },
  });
}

export async function createItem(page, { code, name, unit = 'عبوة', minStock = 0, categoryId = null, notes = null }) {
  return call(page, 'create_item', {
    input: { code, name, category_id: categoryId, unit, min_stock: minStock, notes },
  });
}

export async function receive(page, itemId, {
  quantity, lot = null, expiry = null, cost = 0, supplierId = null, received = isoDays(0), notes = null,
}) {
  return call(page, 'receive_stock', {
    input: {
      item_id: itemId, lot_number: lot, expiry_date: expiry, quantity, unit_cost: cost,
      supplier_id: supplierId, received_date: received, notes,
    },
    createdBy: null,
  });
}

export async function consume(page, itemId, { quantity, batchId = null, date = isoDays(0), reference = null }) {
  return call(page, 'consume_stock', {
    input: { item_id: itemId, batch_id: batchId, quantity, date, reference, notes: null },
    createdBy: null,
  });
}

// Records every command the page sends, with its arguments, in arrival order.
export function recordCommands(page) {
  const calls = [];
  page.on('request', (req) => {
    const m = req.url().match(/\/api\/invoke\/([^/?]+)/);
    if (!m) return;
    let args = null;
    try { args = req.postDataJSON(); } catch { args = null; }
    calls.push({ name: decodeURIComponent(m[1]), args });
  });
  return {
    all: calls,
    named: (name) => calls.filter((c) => c.name === name),
    clear: () => { calls.length = 0; },
  };
}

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

// Renders the page under print media (only the print area shows) to PDF and returns
// { text, pdfPath, dir }; the text comes from pdftotext, in reading order.
export async function printedPdf(page, name) {
  const dir = mkdtempSync(join(tmpdir(), 'qalvex-print-'));
  const pdfPath = join(dir, `${name}.pdf`);
  writeFileSync(pdfPath, await page.pdf({ format: 'A4', printBackground: true, preferCSSPageSize: true }));
  const text = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
  return { text, pdfPath, dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// Turns a PDF's first page into a PNG under test-results for looking at.
export function pdfToPng(pdfPath, outBase, dpi = 110) {
  execFileSync('pdftoppm', ['-png', '-r', String(dpi), '-f', '1', '-l', '1', '-singlefile', pdfPath, outBase]);
  return `${outBase}.png`;
}

// Waits for a toast with exactly this text.
export async function expectToast(page, text, timeout = 5000) {
  await page.locator('#toast-root > *', { hasText: text }).first().waitFor({ timeout });
}

export async function goto(page, hash) {
  await page.evaluate((h) => { location.hash = h; }, hash);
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
    glu: await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', minStock: 4, categoryId: cats.chem.id, notes: 'يحفظ بين 2 و 8 درجات مئوية' }),
    chol: await createItem(page, { code: 'CH-CHO-02', name: 'كاشف الكوليسترول الكلي', minStock: 3, categoryId: cats.chem.id }),
    cbc: await createItem(page, { code: 'HE-CBC-01', name: 'محلول تخفيف CBC', unit: 'لتر', minStock: 10, categoryId: cats.hema.id }),
    edta: await createItem(page, { code: 'CN-EDT-05', name: 'أنابيب EDTA بنفسجية', unit: 'صندوق', minStock: 5, categoryId: cats.cons.id }),
    gloves: await createItem(page, { code: 'CN-GLV-02', name: 'قفازات لاتكس مقاس M', unit: 'كرتونة', minStock: 2, categoryId: cats.cons.id }),
    crp: await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP باللاتكس', unit: 'فيال', minStock: 2 }),
  };
  const batches = {
    gluOld: await receive(page, items.glu.id, { quantity: 3, lot: 'L2301', expiry: isoDays(10), cost: 185.5, supplierId: sups.united.id, received: isoDays(-40) }),
    gluNew: await receive(page, items.glu.id, { quantity: 6, lot: 'L2402', expiry: isoDays(200), cost: 190, supplierId: sups.united.id, received: isoDays(-5) }),
    chol: await receive(page, items.chol.id, { quantity: 4, lot: 'CH-88', expiry: isoDays(45), cost: 240, supplierId: sups.shifa.id, received: isoDays(-20) }),
    cbc: await receive(page, items.cbc.id, { quantity: 20, lot: 'D-5521', expiry: isoDays(300), cost: 95, supplierId: sups.united.id, received: isoDays(-30) }),
    edta: await receive(page, items.edta.id, { quantity: 12, cost: 60, supplierId: sups.shifa.id, received: isoDays(-15) }),
    gloves: await receive(page, items.gloves.id, { quantity: 1, lot: 'G-1', expiry: isoDays(-3), cost: 350, received: isoDays(-90) }),
  };
  await consume(page, items.glu.id, { quantity: 2, date: isoDays(-3), reference: 'قسم الكيمياء الحيوية' });
  await consume(page, items.cbc.id, { quantity: 6.5, date: isoDays(-1), reference: 'وحدة أمراض الدم' });
  await consume(page, items.edta.id, { quantity: 5, date: isoDays(0), reference: 'قسم سحب العينات' });
  await consume(page, items.chol.id, { quantity: 1, date: isoDays(0) });
  return { cats, sups, items, batches };
}
