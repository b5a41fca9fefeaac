// The spreadsheet import through the real server: a workbook of 300 items and 900 lots made by the
// vendored XLSX writer (saved again by LibreOffice for the clean import), a dry run that lists the bad rows by row and column and writes nothing, the
// corrected file imported whole, the same file again adding nothing, and the template's headings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, ADMIN, ADMIN_PASSWORD, captureSave, settle, reopen, call, expectToast, csv,
} from './steps.mjs';
import { sql, dbPath } from '../../support/sqlite.mjs';
import { tempDir } from '../../support/server.mjs';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

// The one value the query yields.
const one = (query) => Object.values(sql(dbPath(app.server.dataDir), query)[0])[0];

let page;

// The laboratory moves in through the first-run form, which asks its name, currency and expiry windows.
const app = useApp({}, async () => {
  page = app.page;
  const form = page.locator('#auth-form');
  await form.locator('[name="username"]').fill(ADMIN);
  await form.locator('[name="password"]').fill(ADMIN_PASSWORD);
  await form.locator('[name="confirm"]').fill(ADMIN_PASSWORD);
  await form.locator('[name="org_name"]').fill('مختبر النخبة الطبي');
  await form.locator('[name="currency"]').selectOption('د.ك');
  await form.locator('[name="expiry_warning_days"]').fill('45');
  await form.locator('[name="expiry_danger_days"]').fill('10');
  // Beside the form, where to try the program on the demo laboratory first.
  assert.deepEqual(await page.locator('#first-run-demo p').allInnerTexts(), ['مختبر تجريبي', 'للتجربة قبل إدخال بيانات '
    + 'مختبرك افتح «مختبر تجريبي» من قائمة التطبيقات، أو بالأمر qalvex --demo. بياناته في مجلد منفصل لا يختلط ببيانات مختبرك.']);
  await screenshot(page, 'first-run-form');
  await form.locator('button[type="submit"]').click();
  await page.waitForSelector('#stat-cards');
  await settle(page);
});

test('the first-run form saved the laboratory: its name, currency and expiry windows', async () => {
  assert.deepEqual(sql(dbPath(app.server.dataDir), "SELECT key, value FROM settings WHERE key IN "
    + "('currency', 'expiry_warning_days', 'expiry_danger_days') ORDER BY key"), [
    { key: 'currency', value: 'د.ك' }, { key: 'expiry_danger_days', value: '10' },
    { key: 'expiry_warning_days', value: '45' },
  ]);
  assert.equal((await call(page, 'get_organization')).org_name, 'مختبر النخبة الطبي');
  assert.match(await page.locator('#stat-cards').innerText(), /0\.00 د\.ك/);
});

// A workbook as a laboratory keeps one: Arabic headings, real dates, serial numbers and text
// dates mixed, Arabic-Indic digits in some quantities. `spoil` puts faults into named rows.
async function workbook(spoil) {
  const b64 = await page.evaluate(async (spoilRows) => {
    await import('./vendor/write-excel-file.min.js');
    const items = [['كود الصنف', 'اسم الصنف', 'الفئة', 'الوحدة', 'الحد الأدنى', 'يتطلب قبول التشغيلة']];
    for (let i = 1; i <= 300; i++) {
      items.push([`RG-${String(i).padStart(4, '0')}`, `كاشف رقم ${i}`, ['كيمياء', 'دم', 'مناعة'][i % 3],
        i % 2 ? 'علبة' : 'قارورة', i % 7, i % 10 === 0 ? 'نعم' : 'لا']);
    }
    const lots = [['Item code', 'Lot', 'Expiry', 'Quantity', 'Unit cost', 'Supplier', 'Received date']];
    for (let i = 1; i <= 300; i++) {
      for (let l = 1; l <= 3; l++) {
        const expiry = l === 1 ? new Date(Date.UTC(2027, i % 12, 1 + (i % 28)))
          : l === 2 ? 46418 + i : `${String(1 + (i % 28)).padStart(2, '0')}/0${1 + (i % 9)}/2028`;
        lots.push([`RG-${String(i).padStart(4, '0')}`, `L${i}-${l}`, expiry, l === 3 ? '١٢' : 5 + l,
          2.5 * l, `مورد ${1 + (i % 4)}`, '2026-01-10']);
      }
    }
    for (const [sheet, row, col, value] of spoilRows) (sheet === 'items' ? items : lots)[row - 1][col] = value;
    const blob = await globalThis.writeXlsxFile([
      { data: items, sheet: 'الأصناف', dateFormat: 'yyyy-mm-dd' },
      { data: lots, sheet: 'الأرصدة', dateFormat: 'yyyy-mm-dd' },
    ]).toBlob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, spoil);
  return Buffer.from(b64, 'base64');
}

async function choose(name, buffer) {
  await page.locator('#import-file').setInputFiles({
    name, mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer,
  });
  await page.locator('#import-file-name', { hasText: name }).waitFor();
}

async function dryRun() {
  await page.locator('[data-action="dry"]').click();
  await page.locator('#import-report').waitFor();
}

const problems = () => page.locator('#import-report tbody tr')
  .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));

test('an empty laboratory: the dashboard shows three first steps, the first leading to the import', async () => {
  await reopen(page, '#/dashboard', '#first-steps');
  assert.deepEqual(await page.locator('#first-steps .first-step a').allTextContents(),
    ['استورد الأصناف أو أضفها', 'سجّل أول وارد', 'أضف الموظفين']);
  await screenshot(page, 'dashboard-first-steps');
  assert.equal(await page.locator('#first-steps a[href="#/import"]').count(), 1);
});

test('a file with bad rows: every problem by row and column, nothing written', async () => {
  await reopen(page, '#/items', '#import-link');
  await page.locator('#import-link').click();
  await page.locator('[data-action="template"]').waitFor();
  await choose('مختبر.xlsx', await workbook([
    ['items', 12, 4, 'كثير'],     // a minimum that is no number
    ['lots', 20, 3, '-2'],        // a negative quantity
    ['lots', 31, 2, '31/02/2027'], // no such day
    ['lots', 40, 0, 'XX-1'],      // an unknown item
  ]));
  assert.deepEqual(await page.locator('select[data-sheet="lots"]').evaluateAll((s) => s.map((x) => x.value)),
    ['item_code', 'lot', 'expiry', 'quantity', 'unit_cost', 'supplier', 'received_date']);
  await dryRun();
  assert.deepEqual(await problems(), [
    ['الأصناف', '12', 'الحد الأدنى', 'رقم', 'كثير',
      'الصف 12، العمود «الحد الأدنى»: القيمة ليست رقمًا (المتوقع: رقم، الموجود: «كثير»)'],
    ['الأرصدة', '20', 'الكمية', 'رقم أكبر من صفر', '-2',
      'الصف 20، العمود «الكمية»: الكمية يجب أن تكون أكبر من صفر (المتوقع: رقم أكبر من صفر، الموجود: «-2»)'],
    ['الأرصدة', '31', 'تاريخ الانتهاء', 'تاريخ مثل 2027-01-31 أو 31/01/2027', '31/02/2027',
      'الصف 31، العمود «تاريخ الانتهاء»: التاريخ غير مفهوم (المتوقع: تاريخ مثل 2027-01-31 أو 31/01/2027، الموجود: «31/02/2027»)'],
    ['الأرصدة', '40', 'كود الصنف', 'كود صنف في ورقة الأصناف أو مسجّل من قبل', 'XX-1',
      'الصف 40، العمود «كود الصنف»: لا يوجد صنف بهذا الكود في الملف أو في قاعدة البيانات (المتوقع: كود صنف في ورقة الأصناف أو مسجّل من قبل، الموجود: «XX-1»)'],
  ]);
  assert.equal(await page.locator('[data-action="commit"]').count(), 0);
  await screenshot(page, 'import-dry-run-problems');
  assert.equal(one('SELECT COUNT(*) FROM items'), 0);
});

// A workbook LibreOffice saved from a sheet where a category is merged down three rows and a
// quantity is a formula dividing by zero: what reads as blank cells is named by row and column.
function libreOfficeWorkbook() {
  const cell = (t) => `<table:table-cell office:value-type="string"><text:p>${t}</text:p></table:table-cell>`;
  const number = (v) => `<table:table-cell office:value-type="float" office:value="${v}"/>`;
  const row = (...cells) => `<table:table-row>${cells.join('')}</table:table-row>`;
  const fods = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="الأصناف">${row(cell('كود الصنف'), cell('اسم الصنف'), cell('الفئة'), cell('الوحدة'))}
${row(cell('MG-1'), cell('كاشف 1'), '<table:table-cell table:number-rows-spanned="3" office:value-type="string"><text:p>كيمياء</text:p></table:table-cell>', cell('علبة'))}
${row(cell('MG-2'), cell('كاشف 2'), '<table:covered-table-cell/>', cell('علبة'))}
${row(cell('MG-3'), cell('كاشف 3'), '<table:covered-table-cell/>', cell('علبة'))}</table:table>
<table:table table:name="الأرصدة">${row(cell('كود الصنف'), cell('رقم التشغيلة'), cell('الكمية'), cell('تكلفة الوحدة'))}
${row(cell('MG-1'), cell('L1'), '<table:table-cell table:formula="of:=1/0"/>', number(3))}
${row(cell('MG-2'), cell('L1'), number(4), '<table:table-cell table:formula="of:=[.C3]*1.5" office:value-type="float" office:value="6"/>')}</table:table>
</office:spreadsheet></office:body></office:document>`;
  const dir = tempDir('qalvex-libreoffice-');
  try {
    writeFileSync(join(dir, 'مدمج.fods'), fods);
    execFileSync('soffice', [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'xlsx',
      '--outdir', dir, join(dir, 'مدمج.fods')], { stdio: 'ignore' });
    return readFileSync(join(dir, 'مدمج.xlsx'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a workbook LibreOffice saved with merged cells and a formula error: each named, nothing written', async () => {
  await reopen(page, '#/import', '[data-action="template"]');
  await choose('مدمج.xlsx', libreOfficeWorkbook());
  await dryRun();
  assert.deepEqual(await problems(), [
    ['الأصناف', '3', 'الفئة', 'قيمة في خلية غير مدمجة', 'C2:C4',
      'الصف 3، العمود «الفئة»: الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف (المتوقع: قيمة في خلية غير مدمجة، الموجود: «C2:C4»)'],
    ['الأصناف', '4', 'الفئة', 'قيمة في خلية غير مدمجة', 'C2:C4',
      'الصف 4، العمود «الفئة»: الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف (المتوقع: قيمة في خلية غير مدمجة، الموجود: «C2:C4»)'],
    ['الأرصدة', '2', 'الكمية', 'قيمة أو صيغة نتيجتها قيمة', '#DIV/0!',
      'الصف 2، العمود «الكمية»: الصيغة في الخلية نتيجتها خطأ (المتوقع: قيمة أو صيغة نتيجتها قيمة، الموجود: «#DIV/0!»)'],
  ]);
  await screenshot(page, 'import-merged-and-formula');
  assert.equal(one('SELECT COUNT(*) FROM items'), 0);
});

test('a file wrong throughout lists its first thousand problems and says how many there are', async () => {
  await reopen(page, '#/import', '[data-action="template"]');
  const lines = ['كود الصنف,اسم الصنف,الوحدة,الحد الأدنى'];
  for (let i = 1; i <= 1001; i++) lines.push(`W-${i},صنف ${i},علبة,كثير`);
  await page.locator('#import-file').setInputFiles({ name: 'خطأ.csv', mimeType: 'text/csv', buffer: Buffer.from(csv(lines)) });
  await page.locator('#import-file-name', { hasText: 'خطأ.csv' }).waitFor();
  await dryRun();
  assert.equal(await page.locator('#import-report p.text-rose-700').innerText(),
    '1001 مشكلة في الملف، لم يُكتب شيء (تُعرض أول 1000)');
  assert.equal(await page.locator('#import-report tbody tr').count(), 1000);
  assert.equal(one('SELECT COUNT(*) FROM items'), 0);
});

// The workbook opened and saved again by LibreOffice, as a laboratory's own spreadsheet program would.
function savedByLibreOffice(bytes) {
  const dir = tempDir('qalvex-libreoffice-');
  try {
    writeFileSync(join(dir, 'in.xlsx'), bytes);
    execFileSync('soffice', [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'xlsx',
      '--outdir', join(dir, 'out'), join(dir, 'in.xlsx')], { stdio: 'ignore' });
    return readFileSync(join(dir, 'out', 'in.xlsx'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the corrected file imports 300 items and 900 lots; imported again it adds nothing', async () => {
  await reopen(page, '#/import', '[data-action="template"]');
  const file = savedByLibreOffice(await workbook([]));
  await choose('مختبر.xlsx', file);
  await dryRun();
  assert.match(await page.locator('#import-counts').innerText(), /أصناف جديدة: 300 · موجودة من قبل: 0 · تشغيلات جديدة: 900/);
  await screenshot(page, 'import-dry-run-clean');
  await page.locator('[data-action="commit"]').click();
  await page.locator('#import-report', { hasText: 'تم الاستيراد' }).waitFor();
  assert.equal(one('SELECT COUNT(*) FROM items'), 300);
  assert.equal(one("SELECT COUNT(*) FROM movements WHERE reason = 'رصيد افتتاحي'"), 900);
  assert.equal(one("SELECT quantity || ' ' || expiry_date FROM batches WHERE lot_number = 'L7-3'"), '12.0 2028-08-08');
  assert.equal(one("SELECT expiry_date FROM batches WHERE lot_number = 'L7-2'"), '2027-02-07');
  assert.equal(one("SELECT expiry_date FROM batches WHERE lot_number = 'L7-1'"), '2027-08-08');
  assert.equal(one("SELECT COUNT(*) FROM audit_log WHERE kind = 'import_spreadsheet'"), 1);
  assert.equal(one('SELECT COUNT(*) FROM import_staging'), 0);
  await reopen(page, '#/dashboard', '#stat-cards');
  assert.equal(await page.locator('#first-steps').count(), 0);
  assert.equal((await call(page, 'check_ledger', { actorRole: 'admin' })).ok, true);

  await reopen(page, '#/import', '[data-action="template"]');
  await choose('مختبر.xlsx', file);
  await dryRun();
  assert.match(await page.locator('#import-counts').innerText(), /أصناف جديدة: 0 · موجودة من قبل: 300 · تشغيلات جديدة: 0 · موجودة من قبل: 900/);
});

// Until the staged rows of a cancelled file are gone (the page drops them after the cancel): the
// rows of files checked before it and never imported are kept, for their import or for a day.
async function untilStagedRows(count) {
  const deadline = Date.now() + 10000;
  while (one('SELECT COUNT(*) FROM import_staging') !== count) {
    assert.ok(Date.now() < deadline, 'the cancelled rows are still staged');
    await page.waitForFunction(() => true);
  }
}

test('a file is sent in batches with its progress, and a cancel drops what was sent', async () => {
  await reopen(page, '#/import', '[data-action="template"]');
  await choose('ثالث.xlsx', await workbook([]));
  const before = one('SELECT COUNT(*) FROM import_staging');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let batches = 0;
  await page.route('**/api/invoke/stage_import_rows', async (route) => {
    batches += 1;
    if (batches === 1) await held;
    await route.continue();
  });
  try {
    await page.locator('[data-action="dry"]').click();
    await page.locator('#import-sent', { hasText: 'أُرسل 0 من 1200 صف' }).waitFor();
    await screenshot(page, 'import-progress');
    await page.locator('[data-action="cancel"]').click();
    release();
    assert.equal(await expectToast(page, 'أُلغي فحص الملف'), 'success');
    assert.equal(batches, 1);
    assert.equal(await page.locator('#import-report').count(), 0);
    await untilStagedRows(before);
  } finally {
    await page.unroute('**/api/invoke/stage_import_rows');
  }
});

test('the template holds the headings and an example row, and reads back as both sheets', async () => {
  await reopen(page, '#/import', '[data-action="template"]');
  const saved = await captureSave(page, () => page.locator('[data-action="template"]').click());
  assert.equal(saved.name, 'قالب_الاستيراد.xlsx');
  const sheets = await page.evaluate(async (b64) => {
    await import('./vendor/read-excel-file.min.js');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const read = await globalThis.readXlsxFile(new Blob([bytes]));
    return read.map((s) => [s.sheet, s.data]);
  }, saved.bytes.toString('base64'));
  assert.deepEqual(sheets.map(([name, data]) => [name, data[0], data.length]), [
    ['الأصناف', ['كود الصنف', 'اسم الصنف', 'الفئة', 'الوحدة', 'الحد الأدنى', 'GTIN', 'مدة الصلاحية بعد الفتح (أيام)',
      'يتطلب قبول التشغيلة', 'ملاحظات'], 2],
    ['الأرصدة', ['كود الصنف', 'رقم التشغيلة', 'تاريخ الانتهاء', 'الكمية', 'تكلفة الوحدة', 'المورد', 'تاريخ الاستلام',
      'تاريخ الفتح', 'حالة القبول'], 2],
  ]);
});

// The sheets of a saved workbook as [name, rows].
async function readBack(bytes) {
  return page.evaluate(async (b64) => {
    await import('./vendor/read-excel-file.min.js');
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const read = await globalThis.readXlsxFile(new Blob([data]));
    return read.map((s) => [s.sheet, s.data]);
  }, bytes.toString('base64'));
}

test('the items list exports the workbook the import reads, and it imports back adding nothing', async () => {
  await reopen(page, '#/items', '#export-items-xlsx');
  const saved = await captureSave(page, () => page.locator('#export-items-xlsx').click());
  assert.match(saved.name, /^الأصناف_والأرصدة_\d{4}-\d{2}-\d{2}\.xlsx$/);
  const sheets = await readBack(saved.bytes);
  assert.deepEqual(sheets.map(([name, rows]) => [name, rows.length]), [['الأصناف', 301], ['الأرصدة', 901]]);
  assert.deepEqual(sheets[1][1][1].slice(0, 5), ['RG-0001', 'L1-1', '2027-02-02', 6, 2.5]);
  await page.locator('#import-link').click();
  await choose('تصدير.xlsx', saved.bytes);
  await dryRun();
  assert.match(await page.locator('#import-counts').innerText(),
    /أصناف جديدة: 0 · موجودة من قبل: 300 · تشغيلات جديدة: 0 · موجودة من قبل: 900/);
  assert.equal(await page.locator('#import-report tbody tr').count(), 0);
});

test('the stock-value report saves the CSV table as a workbook too', async () => {
  await reopen(page, '#/reports', '#export-xlsx-btn');
  const csvFile = await captureSave(page, () => page.locator('#export-btn').click());
  const xlsx = await captureSave(page, () => page.locator('#export-xlsx-btn').click());
  assert.match(xlsx.name, /^تقرير_قيمة_المخزون_\d{4}-\d{2}-\d{2}\.xlsx$/);
  const [[name, rows]] = await readBack(xlsx.bytes);
  assert.equal(name, 'قيمة المخزون');
  const csvRows = csvFile.text.replace(/^\uFEFF/, '').trim().split('\r\n');
  assert.equal(rows.length, csvRows.length);
  assert.deepEqual(rows.map((r) => r.map((c) => (c === null ? '' : String(c))).join(',')), csvRows);
});
