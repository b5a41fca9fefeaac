// Where stock went, as a laboratory records it: an analyser added to a
// section, a box issued to that analyser by scanning its lot label, an expired
// lot disposed of with its reason, a lot finished; then the consumption and
// waste report with its chart, printed, and the lots in service on the analyser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, goto, expectToast, screenshot, isoDays, call, receive, createItem, settle, scanBurst, capturePrint, captureSave,
  printPdf, pdfText, pdfToPng, resultPath, ADMIN, ADMIN_PASSWORD,
} from './steps.mjs';

let page;
const shared = {};
const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  shared.glu = await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز' });
  shared.gluLot = await receive(page, shared.glu, { quantity: 10, lot: 'GL-2709', expiry: isoDays(200), cost: 20, date: isoDays(-30) });
  shared.crp = await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP', unit: 'فيال' });
  shared.crpLot = await receive(page, shared.crp, { quantity: 4, lot: 'CRP-OLD', expiry: isoDays(-2), cost: 50, date: isoDays(-60) });
});

const clean = (text) => text.normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');

test('an administrator adds an analyser to a section', async () => {
  await goto(page, '#/destinations');
  await page.locator('[data-action="add-analyser"]').click();
  const form = page.locator('.modal form, form').filter({ has: page.locator('[name="section_id"]') });
  await form.locator('[name="name"]').fill('Cobas c311');
  await form.locator('[name="section_id"]').selectOption({ label: 'الكيمياء الحيوية' });
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة الجهاز');
  await page.locator('#analyser-list', { hasText: 'Cobas c311' }).waitFor();
  assert.match(await page.locator('#analyser-list').innerText(), /Cobas c311\s+الكيمياء الحيوية/);
  shared.cobas = (await call(page, 'list_analysers', {})).find((a) => a.name === 'Cobas c311');
  await screenshot(page, 'destinations');
});

test('a scanned lot label is issued to the section and analyser chosen', async () => {
  await goto(page, '#/consume');
  const form = page.locator('#consume-form');
  await form.waitFor();
  const label = await call(page, 'lot_label', { batchId: shared.gluLot.id });
  await page.locator('h1').click();
  await scanBurst(page, label.code);
  await page.waitForFunction((id) => document.querySelector('select[name="batch_id"]')?.value === String(id), shared.gluLot.id);
  await form.locator('[name="section_id"]').selectOption({ label: 'الكيمياء الحيوية' });
  await form.locator('[name="analyser_id"]').selectOption({ label: 'Cobas c311' });
  await form.locator('[name="quantity"]').fill('3');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel', { hasText: 'تخطي' }).click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  const byAnalyser = await call(page, 'report_consumption', { dateFrom: isoDays(-1), dateTo: isoDays(0), groupBy: 'analyser' });
  assert.deepEqual(byAnalyser.rows.map((r) => [r.group_name, r.used_qty]), [['Cobas c311', 3]]);
  // The item remembers where it went: the next issue of it starts there.
  await form.locator('[name="item_id"]').selectOption({ value: String(shared.glu.id) });
  await page.waitForFunction(() => document.querySelector('select[name="analyser_id"]')?.selectedOptions[0]?.textContent === 'Cobas c311');
});

test('an expired lot is disposed of with its reason, and the lot shows when it left service', async () => {
  await goto(page, `#/items/${shared.crp.id}`);
  const row = page.locator('#batches-tbody > tr', { hasText: 'CRP-OLD' });
  await row.locator('[data-action="finish-lot"]').click();
  const form = page.locator('#finish-lot-form');
  await form.waitFor();
  assert.equal(await form.locator('[name="reason_id"] option:checked').textContent(), 'انتهاء الصلاحية');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم إنهاء التشغيلة');
  await page.locator('#batches-tbody > tr .finished-tag').waitFor();
  assert.match(clean(await page.locator('#batches-tbody > tr .lot-life').innerText()), /استلام .* ← إنهاء /);
  assert.equal(await page.locator('#item-total').textContent(), '0');
  await screenshot(page, 'item-finished-lot');
});

test('the report keeps use and waste apart, draws them and prints them', async () => {
  await goto(page, '#/consumption');
  await page.locator('#consumption-chart canvas').waitFor();
  await settle(page);
  assert.equal(clean(await page.locator('#used-value').innerText()), clean('60.00 ر.س'));
  assert.equal(clean(await page.locator('#waste-value').innerText()), clean('200.00 ر.س'));
  assert.equal(await page.locator('#waste-share').innerText(), '76.9%');
  await screenshot(page, 'consumption');

  // The table as CSV and as a workbook.
  const csv = await captureSave(page, () => page.locator('#export-btn').click());
  assert.match(csv.name, /^الاستهلاك_والهدر_.*\.csv$/);
  assert.match(csv.text, /الاستهلاك \(قيمة\)/);
  const xlsx = await captureSave(page, () => page.locator('#export-xlsx-btn').click());
  assert.match(xlsx.name, /\.xlsx$/);
  assert.equal(xlsx.bytes.subarray(0, 2).toString('latin1'), 'PK');

  const printed = await capturePrint(page, () => page.locator('#print-btn').click());
  assert.match(printed.html, /<img src="data:image\/png;base64,/);
  assert.match(printed.html, /صفحة 1 من 1/);
  const pdf = await printPdf(page, 'consumption-report');
  const text = clean(pdfText(pdf));
  assert.match(text, /نسبة الهدر/);
  assert.match(text, /76\.9%/);
  pdfToPng(pdf, resultPath('consumption-report'), { firstPage: true });
});

test('the lots in service on the analyser are listed and printable', async () => {
  await page.locator('#in-use-analyser').selectOption({ label: 'Cobas c311 (الكيمياء الحيوية)' });
  await page.locator('#in-use-filters button[type="submit"]').click();
  const row = page.locator('#in-use-tbody > tr', { hasText: 'GL-2709' });
  await row.waitFor();
  assert.match(await row.innerText(), /كاشف الجلوكوز/);
  const printed = await capturePrint(page, () => page.locator('#print-in-use').click());
  assert.match(printed.html, /GL-2709/);
  assert.match(printed.html, /Cobas c311/);
});

test('the log names where each issue went and filters by it', async () => {
  await goto(page, '#/movements');
  await page.locator('#section-filter option', { hasText: 'الكيمياء الحيوية' }).waitFor({ state: 'attached' });
  await page.locator('#section-filter').selectOption({ label: 'الكيمياء الحيوية' });
  const row = page.locator('#movements-tbody tr', { hasText: 'كاشف الجلوكوز' });
  // The unfiltered log shows this row too: wait for the filtered window itself.
  await page.waitForFunction(() => document.querySelectorAll('#movements-tbody tr').length === 1);
  await row.locator('.movement-destination', { hasText: 'الجهاز: Cobas c311' }).waitFor();
  assert.equal(await page.locator('#movements-tbody tr').count(), 1);
  assert.equal((await row.locator('.movement-destination').innerText()).trim(), 'القسم: الكيمياء الحيوية · الجهاز: Cobas c311');
  await page.locator('#section-filter').selectOption('');
  await page.locator('#reason-filter').selectOption({ label: 'انتهاء الصلاحية' });
  await page.locator('#movements-tbody tr .movement-destination', { hasText: 'سبب الإخراج: انتهاء الصلاحية' }).waitFor();
  await screenshot(page, 'movements-destinations');
});

test('the dashboard draws the year of use and waste and the value expiring by month', async () => {
  await goto(page, '#/dashboard');
  await page.locator('#dashboard-consumption-chart canvas').waitFor();
  await page.locator('#dashboard-expiry-chart canvas').waitFor();
  // Twelve months on the one, six on the other, right to left, as the legends name them.
  assert.match(await page.locator('#dashboard-consumption-chart').innerText(), /الاستهلاك[\s\S]*الهدر/);
  await page.locator('#dashboard-consumption-chart').scrollIntoViewIfNeeded();
  await screenshot(page, 'dashboard-charts');
});
