// The audit trail's export and print never hold the trail in the page: the CSV is
// the server's stream (saved through the picker, or without one the browser's own
// download of the route, no Blob built), byte for byte the file the page used to
// build from the whole trail; the print reads the trail a window at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import {
  useApp, goto, call, expectToast, capturePrint, watchCommands, printPdf, pdfToPng, resultPath, countBlobs,
} from './steps.mjs';

let page;
const app = useApp({ admin: ['مدير', 'secret12'] }, async ({ page: p }) => {
  page = p;
  // Entries of several kinds, values with decimals, quotes, commas, a line feed and a formula-like text.
  const cat = await call(page, 'create_category', { input: { name: 'كواشف, "خاصة"' } });
  for (let i = 0; i < 3; i += 1) {
    const item = await call(page, 'create_item', {
      input: { code: `=A${i}`, name: `صنف ${i}\nسطر`, category_id: cat.id, unit: 'علبة', min_stock: 2, notes: null },
    });
    await call(page, 'update_item', {
      id: item.id, actorRole: 'admin',
      input: { code: `=A${i}`, name: `صنف "${i}"`, category_id: null, unit: 'علبة', min_stock: 2.5 + i, notes: 'a,b' },
    });
  }
  for (let i = 0; i < 300; i += 1) {
    await call(page, 'update_settings', { currency: i % 2 ? 'ر.س' : 'ج.م', expiryWarningDays: 60 + i, expiryDangerDays: 14, actorRole: 'admin' });
  }
  // No save-file picker, as in Firefox; every Blob and object URL the page makes is counted.
  await countBlobs(page, { withoutPicker: true });
  await page.reload();
  await page.locator('#nav-list').waitFor();
});

// The file the page built before it was streamed: every entry read whole, then written by csvText.
const pageBuiltFile = (filters) => page.evaluate(async (f) => {
  const ui = await import('/js/ui.js');
  const { api } = await import('/js/api.js');
  const { KIND_WORDS, RECORD_WORDS } = await import('/js/pages/audit.js');
  const json = (v) => (v === null || v === undefined ? '' : JSON.stringify(v));
  const rows = (await api.listAudit(f)) || [];
  return ui.csvText(['الوقت', 'الموظف', 'العملية', 'نوع السجل', 'رقم السجل', 'قبل', 'بعد'], rows.map((e) => [
    ui.localDateTime(e.at), e.employee_name || '', KIND_WORDS[e.kind] || e.kind, RECORD_WORDS[e.record_type] || e.record_type,
    e.record_id ?? '', json(e.before), json(e.after),
  ]));
}, filters);

// The route's answer, read here with the page's session.
async function routeBytes(query) {
  const cookies = await page.context().cookies();
  const res = await fetch(new URL(`/api/export/audit.csv${query}`, page.url()), {
    headers: { Cookie: cookies.map((c) => `${c.name}=${c.value}`).join('; ') },
  });
  assert.equal(res.status, 200);
  return Buffer.from(await res.arrayBuffer());
}

async function downloadExport() {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#audit-export').click()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

test('without a save-file picker the export is the browser\'s download of the route: the page\'s file, no Blob', async () => {
  await goto(page, '#/audit');
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  assert.equal(await page.evaluate(() => typeof window.showSaveFilePicker), 'undefined');
  const commands = watchCommands(page);
  const file = await downloadExport();
  await expectToast(page, 'بدأ تنزيل الملف، ويظهر تقدّمه في تنزيلات المتصفح');
  assert.match(file.name, /^سجل_التدقيق_\d{4}-\d{2}-\d{2}\.csv$/);
  assert.deepEqual(file.bytes, await routeBytes(''));
  assert.equal(commands.named('list_audit').length, 0, 'the page never reads the whole trail');
  const built = await pageBuiltFile({});
  assert.equal(file.bytes.toString('utf8'), built);
  assert.ok(built.split('\r\n').length >= 305, 'every entry is in the file');
  assert.deepEqual(await page.evaluate(() => window.__blobs), [], 'no Blob of the export is built');

  // Filtered: the route's query carries the filters, and the file holds only those entries.
  const filters = page.locator('#audit-filters');
  await filters.locator('[name="kind"]').selectOption('update_item');
  await filters.locator('#audit-apply').click();
  await page.waitForFunction(() => document.querySelectorAll('#audit-tbody .audit-row').length === 3);
  const filtered = await downloadExport();
  assert.deepEqual(filtered.bytes, await routeBytes('?kind=update_item'));
  assert.equal(filtered.bytes.toString('utf8'), await pageBuiltFile({ kind: 'update_item' }));
  const lines = filtered.bytes.toString('utf8').split('\r\n');
  assert.equal(lines.length, 4);
  assert.ok(lines.slice(1).every((l) => l.includes(',تعديل صنف,صنف,')), lines.join('\n'));
  assert.deepEqual(await page.evaluate(() => window.__blobs), []);
  await filters.locator('#audit-clear').click();
});

test('through a save-file picker the export is written as it arrives, with its progress', async () => {
  await goto(page, '#/audit');
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  await page.evaluate(() => {
    window.__written = [];
    window.__closed = false;
    window.showSaveFilePicker = async (opts) => {
      window.__suggested = opts.suggestedName;
      return {
        createWritable: async () => ({
          write: async (chunk) => { window.__written.push(...chunk); },
          close: async () => { window.__closed = true; },
          abort: async () => {},
        }),
      };
    };
  });
  await page.locator('#audit-export').click();
  await expectToast(page, 'تم تصدير الملف بنجاح');
  assert.equal(await page.evaluate(() => window.__closed), true);
  assert.match(await page.evaluate(() => window.__suggested), /^سجل_التدقيق_/);
  const written = Buffer.from(await page.evaluate(() => window.__written));
  assert.deepEqual(written, await routeBytes(''));
  assert.deepEqual(await page.evaluate(() => window.__blobs), []);
});

test('an employee\'s session is refused the trail\'s route', async () => {
  await call(page, 'register_employee', { input: { username: 'فني', password: 'pass1234' }, role: 'employee', actorRole: 'admin' });
  const other = await app.openAs('فني', 'pass1234');
  const status = await other.evaluate(async () => (await fetch('/api/export/audit.csv')).status);
  assert.equal(status, 403);
  await other.context().close();
});

test('the print reads the trail a window at a time and numbers its pages', async () => {
  await goto(page, '#/audit');
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  const { total } = await call(page, 'list_audit_window', { actorRole: 'admin', offset: 0, limit: 1 });
  const commands = watchCommands(page);
  const printed = await capturePrint(page, () => page.locator('#audit-print').click());
  assert.match(printed.title, /^سجل_التدقيق_/);
  assert.equal(commands.named('list_audit').length, 0);
  assert.ok(commands.named('list_audit_window').length >= 2, 'more than one window read');
  const pages = await page.locator('#print-area .print-page').count();
  assert.ok(pages >= 3, `${pages} pages`);
  const numbers = await page.locator('#print-area .print-page-number').allTextContents();
  assert.deepEqual(numbers, Array.from({ length: pages }, (_, k) => `صفحة ${k + 1} من ${pages}`));
  const rows = await page.locator('#print-area tbody tr').count();
  assert.equal(rows, total);
  // The filter summary heads the first page only.
  const heads = await page.locator('#print-area .print-page').evaluateAll((all) => all.map((p) => p.textContent.includes('نوع السجل')));
  assert.deepEqual(heads, [true, ...Array(pages - 1).fill(false)]);
  // Printed, each block is one sheet: as many PDF pages as the document counts.
  const pdf = await printPdf(page, 'audit-print-pages');
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.equal(Number(info.match(/^Pages:\s+(\d+)/m)[1]), pages);
  pdfToPng(pdf, resultPath('audit-print-pages'), { dpi: 60 });
});
