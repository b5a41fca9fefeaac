// Receive and issue pages: pre-selection, the forms, first-expiring-first issues and the printed documents.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, isoDays, arabicDate, call, seedLab, createItem, receive, watchCommands, expectToast,
  goto, recordPrints, printedTitles, printPdf, pdfText, pdfToPng, resultPath,
} from './steps.mjs';

let page;
let lab;
const app = useApp({ admin: ['د. سارة المنصوري', 'secret12'], seed: seedLab }, () => { ({ page, data: lab } = app); });

async function openFromItem(itemId, button) {
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody tr[data-item-id]');
  await goto(page, `#/items/${itemId}`);
  await page.waitForSelector('#batches-heading');
  await page.click(button);
}

async function openByNav(label, formId) {
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody tr[data-item-id]');
  await page.locator('#nav-list a', { hasText: label }).click();
  await page.waitForSelector(formId);
}

async function batchesOf(itemId) {
  return call(page, 'list_item_batches', { itemId });
}

// The first non-blank line after the line holding `label`, in the printed text.
function lineAfter(text, label) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.includes(label));
  return lines.slice(at + 1).find((l) => l.trim() !== '') ?? '';
}

// The text a PDF reader gets out of the printed document, with Arabic presentation forms folded.
async function printedText(name) {
  const pdf = await printPdf(page, name);
  pdfToPng(pdf, resultPath(name), { dpi: 110, firstPage: true });
  if (process.env.QALVEX_KEEP_PDF) pdfToPng(pdf, resultPath(`${name}-hires`), { dpi: 250, firstPage: true });
  // pdftotext wraps runs in directional marks; they carry no text.
  return pdfText(pdf).normalize('NFKC').replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
}

test('receive: pre-selection from the item page only, unit label, and a refused receipt keeps the form', async () => {
  await openFromItem(lab.items.cbc.id, '#receive-link');
  await page.waitForSelector('#receive-form');
  assert.equal(await page.evaluate(() => location.hash), '#/receive');
  const form = page.locator('#receive-form');
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.cbc.id));
  assert.equal(await page.locator('#unit-label').textContent(), '(لتر)');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('vorkel.presetItem')), null, 'the key is consumed');
  assert.equal(await form.locator('[name="received_date"]').inputValue(), arabicDate(isoDays(0)));
  assert.equal(await form.locator('[name="unit_cost"]').inputValue(), '0');
  const options = await form.locator('[name="item_id"] option').allTextContents();
  assert.equal(options[0], 'اختر الصنف...');
  assert.ok(options.includes('محلول تخفيف CBC (HE-CBC-01)'));
  assert.deepEqual(await form.locator('[name="supplier_id"] option').allTextContents(),
    ['بدون تحديد', 'الشركة المتحدة للكواشف الطبية', 'مؤسسة الشفاء للمستلزمات']);

  await form.locator('[name="item_id"]').selectOption({ label: 'أنابيب EDTA بنفسجية (CN-EDT-05)' });
  assert.equal(await page.locator('#unit-label').textContent(), '(صندوق)');
  await form.locator('[name="item_id"]').selectOption('');
  assert.equal(await page.locator('#unit-label').textContent(), '');

  await openByNav('إدخال وارد', '#receive-form');
  assert.equal(await page.locator('#receive-form [name="item_id"]').inputValue(), '', 'no pre-selection from the navigation');
  assert.equal(await page.locator('#unit-label').textContent(), '');

  // Nothing chosen: the form's own check stops it and nothing is sent.
  const log = watchCommands(page);
  await page.locator('#receive-form [name="quantity"]').fill('3');
  await page.locator('#receive-form button[type="submit"]').click();
  await page.waitForTimeout(200);
  assert.equal(log.named('receive_stock').length, 0);

  // A refusal of the back end (the item was deleted meanwhile): its message, and the form keeps its values.
  const gone = await createItem(page, { code: 'TMP-RCV', name: 'صنف حذف أثناء الإدخال', unit: 'قطعة' });
  await openByNav('إدخال وارد', '#receive-form');
  await call(page, 'delete_item', { id: gone.id, actorRole: 'admin' });
  await page.locator('#receive-form [name="item_id"]').selectOption(String(gone.id));
  await page.locator('#receive-form [name="lot_number"]').fill('CRP-1');
  await page.locator('#receive-form [name="quantity"]').fill('3');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/invoke/receive_stock'));
  await page.locator('#receive-form button[type="submit"]').click();
  const refusal = await (await answer).json();
  assert.equal(refusal.ok, false);
  await expectToast(page, refusal.error);
  assert.equal(await page.locator('#confirm-overlay').count(), 0);
  assert.equal(await page.locator('#receive-form [name="lot_number"]').inputValue(), 'CRP-1');
  assert.equal(await page.locator('#receive-form [name="quantity"]').inputValue(), '3');
  assert.equal(await page.locator('#receive-form [name="item_id"]').inputValue(), String(gone.id));
  await page.locator('#receive-form [name="item_id"]').selectOption(String(lab.items.cbc.id));
  await screenshot(page, 'daily-receive');
});

test('receive: the receipt is recorded, printed with its number and totals, and the form resets to the pre-selection', async () => {
  await openFromItem(lab.items.crp.id, '#receive-link');
  await page.waitForSelector('#receive-form');
  await recordPrints(page);
  const form = page.locator('#receive-form');
  await form.locator('[name="lot_number"]').fill('  CRP-2611 ');
  await form.locator('[name="expiry_date"]').fill(isoDays(90));
  await form.locator('[name="quantity"]').fill('4');
  await form.locator('[name="unit_cost"]').fill('2.5');
  await form.locator('[name="supplier_id"]').selectOption({ label: 'مؤسسة الشفاء للمستلزمات' });
  await form.locator('[name="received_date"]').fill(isoDays(-1));
  await form.locator('[name="notes"]').fill('فاتورة رقم 7781 - وصلت مبردة');
  const log = watchCommands(page);
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
  const sent = log.named('receive_stock')[0];
  assert.deepEqual(sent.input, {
    item_id: lab.items.crp.id, lot_number: 'CRP-2611', expiry_date: isoDays(90), quantity: 4, unit_cost: 2.5,
    supplier_id: lab.sups.shifa.id, received_date: isoDays(-1), notes: 'فاتورة رقم 7781 - وصلت مبردة',
  });
  assert.equal(sent.createdBy, 'د. سارة المنصوري');

  const overlay = page.locator('#confirm-overlay');
  await overlay.waitFor();
  assert.match(await overlay.textContent(), /تسجيل وارد[\s\S]*تم تسجيل الوارد بنجاح في المخزون\. هل تريد طباعة سند الاستلام الآن؟/);
  assert.equal(await page.locator('#confirm-cancel').textContent(), 'تخطي');
  assert.equal(await page.locator('#confirm-ok').textContent(), 'طباعة السند');
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  assert.deepEqual(await printedTitles(page), [`سند_استلام_وارد_${isoDays(0)}`]);

  const batch = (await batchesOf(lab.items.crp.id)).find((b) => b.lot_number === 'CRP-2611');
  const number = `W-${String(batch.id).padStart(6, '0')}`;
  const grid = await page.locator('#print-area .print-doc > div:nth-child(3) > div').first().locator(':scope > div')
    .evaluateAll((cells) => cells.map((c) => [c.children[0].textContent, c.children[1].textContent]));
  assert.deepEqual(grid, [
    ['رقم السند', number],
    ['تاريخ الاستلام', arabicDate(isoDays(-1))],
    ['الصنف', 'كاشف CRP باللاتكس (IM-CRP-01)'],
    ['رقم التشغيلة (LOT)', 'CRP-2611'],
    ['تاريخ انتهاء الصلاحية', arabicDate(isoDays(90))],
    ['الكمية الواردة', '4'],
  ]);
  const area = (await page.locator('#print-area').textContent()).replace(/\s+/g, ' ');
  assert.match(area, /سند استلام وارد/);
  assert.match(area, /تكلفة الوحدة 2\.50 ر\.س/);
  assert.match(area, /إجمالي التكلفة 10\.00 ر\.س/);
  assert.match(area, /ملاحظات فاتورة رقم 7781 - وصلت مبردة/);
  assert.match(area, /توقيع المستلم:.*توقيع المسؤول:/);

  const text = await printedText('daily-receipt');
  for (const expected of [number, 'كاشف', 'IM-CRP-01', 'CRP-2611', 'توقيع المستلم:', 'توقيع المسؤول:']) {
    assert.ok(text.includes(expected), `printed receipt shows ${expected}`);
  }
  const lineWith = (label) => text.split('\n').find((l) => l.includes(label)) ?? '';
  assert.match(lineWith('إجمالي التكلفة'), /10\.00.*ر\.س/);
  assert.match(lineWith('تكلفة الوحدة'), /2\.50.*ر\.س/);
  assert.match(lineAfter(text, 'الكمية الواردة'), /\s4\s/);

  // After printing, the form is back to the pre-selected item with today's date.
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.crp.id));
  assert.equal(await page.locator('#unit-label').textContent(), '(فيال)');
  assert.equal(await form.locator('[name="received_date"]').inputValue(), arabicDate(isoDays(0)));
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '');
  assert.equal(await form.locator('[name="lot_number"]').inputValue(), '');
  assert.equal(await form.locator('[name="supplier_id"]').inputValue(), '');
});

test('receive: "تخطي" prints nothing and still resets the form', async () => {
  await openByNav('إدخال وارد', '#receive-form');
  await recordPrints(page);
  const form = page.locator('#receive-form');
  await form.locator('[name="item_id"]').selectOption({ label: 'كاشف CRP باللاتكس (IM-CRP-01)' });
  await form.locator('[name="quantity"]').fill('1');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel').click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
  await page.waitForFunction(() => document.querySelector('#receive-form [name="item_id"]').value === '');
  assert.deepEqual(await printedTitles(page), []);
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '');
});

test('issue: batch list, a chosen lot, a first-expiring-first issue across two lots, and the slip', async () => {
  await openFromItem(lab.items.glu.id, '#consume-link');
  await page.waitForSelector('#consume-form select[name="batch_id"]');
  await recordPrints(page);
  const form = page.locator('#consume-form');
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.glu.id));
  assert.equal(await page.locator('#unit-label').textContent(), '(عبوة)');
  const itemOption = await form.locator(`[name="item_id"] option[value="${lab.items.glu.id}"]`).textContent();
  assert.equal(itemOption, 'كاشف الجلوكوز (CH-GLU-01) - الرصيد: 7 عبوة');
  assert.deepEqual(await form.locator('[name="batch_id"] option').allTextContents(), [
    'تلقائي (الأقدم صلاحية أولًا - FEFO)',
    `L2301 - ${arabicDate(isoDays(10))} - متاح: 1`,
    `L2402 - ${arabicDate(isoDays(200))} - متاح: 6`,
  ]);
  assert.equal(await form.locator('[name="date"]').inputValue(), arabicDate(isoDays(0)));
  assert.equal(await form.locator('[name="reference"]').getAttribute('placeholder'), 'مثال: قسم الكيمياء الحيوية');
  await screenshot(page, 'daily-issue');

  // A chosen lot is used even though another expires sooner.
  const log = watchCommands(page);
  await form.locator('[name="batch_id"]').selectOption({ label: `L2402 - ${arabicDate(isoDays(200))} - متاح: 6` });
  await form.locator('[name="quantity"]').fill('2');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel').click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  assert.deepEqual(log.named('consume_stock')[0].input, {
    item_id: lab.items.glu.id, batch_id: lab.batches.gluNew.id, quantity: 2, date: isoDays(0), reference: null, notes: null,
    section_id: null, analyser_id: null,
  });
  await form.locator('[name="batch_id"] option', { hasText: 'متاح: 4' }).waitFor({ state: 'attached' });
  // The balance in the item list follows the issue.
  await form.locator(`[name="item_id"] option[value="${lab.items.glu.id}"]`,
    { hasText: 'كاشف الجلوكوز (CH-GLU-01) - الرصيد: 5 عبوة' }).waitFor({ state: 'attached' });
  let lots = await batchesOf(lab.items.glu.id);
  assert.deepEqual(lots.map((b) => [b.lot_number, b.quantity]), [['L2301', 1], ['L2402', 4]]);

  // Automatic: 3 taken as 1 from L2301 (expires first) and 2 from L2402, on one slip.
  await form.locator('[name="quantity"]').fill('3');
  await form.locator('[name="reference"]').fill('  قسم الكيمياء الحيوية  ');
  await form.locator('[name="notes"]').fill('تحاليل السكر الصباحية');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  const overlay = page.locator('#confirm-overlay');
  await overlay.waitFor();
  assert.match(await overlay.textContent(), /صرف من المخزون[\s\S]*تم تسجيل الصرف بنجاح من المخزون\. هل تريد طباعة سند الصرف الآن؟/);
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  assert.deepEqual(await printedTitles(page), [`سند_صرف_${isoDays(0)}`]);
  lots = await batchesOf(lab.items.glu.id);
  assert.deepEqual(lots.map((b) => [b.lot_number, b.quantity]), [['L2301', 0], ['L2402', 2]]);
  const outs = (await call(page, 'list_movements', { itemId: lab.items.glu.id, dateFrom: null, dateTo: null, movementType: 'out' }))
    .filter((m) => m.reference === 'قسم الكيمياء الحيوية' && m.date === isoDays(0));
  assert.equal(outs.length, 2);
  const firstId = Math.min(...outs.map((m) => m.id));

  const grid = await page.locator('#print-area .print-doc > div:nth-child(3) > div').first().locator(':scope > div')
    .evaluateAll((cells) => cells.map((c) => [c.children[0].textContent, c.children[1].textContent]));
  assert.deepEqual(grid, [
    ['رقم السند', `O-${String(firstId).padStart(6, '0')}`],
    ['تاريخ الصرف', arabicDate(isoDays(0))],
    ['الصنف', 'كاشف الجلوكوز'],
    ['كود الصنف', 'CH-GLU-01'],
    ['الكمية المصروفة', '3 عبوة'],
    ['الجهة الطالبة / المرجع', 'قسم الكيمياء الحيوية'],
    ['ملاحظات', 'تحاليل السكر الصباحية'],
    ['القسم المستلم', '-'],
    ['الجهاز', '-'],
  ]);
  // Every lot the issue drew from, with its expiry.
  const lotRows = await page.locator('#print-area table tbody tr').evaluateAll(
    (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)),
  );
  assert.deepEqual(lotRows, [
    ['L2301', arabicDate(isoDays(10)), '1', 'عبوة'],
    ['L2402', arabicDate(isoDays(200)), '2', 'عبوة'],
  ]);
  const area = (await page.locator('#print-area').textContent()).replace(/\s+/g, ' ');
  assert.match(area, /سند صرف من المخزون/);
  assert.match(area, /توقيع أمين المخزن:.*توقيع المستلم:/);
  const text = await printedText('daily-slip');
  for (const expected of [`O-${String(firstId).padStart(6, '0')}`, 'كاشف الجلوكوز', 'قسم الكيمياء الحيوية',
    'توقيع أمين المخزن:', 'توقيع المستلم:', 'سند صرف من المخزون']) {
    assert.ok(text.includes(expected), `printed slip shows ${expected}`);
  }
  assert.match(lineAfter(text, 'الكمية المصروفة'), /\s3\s*عبوة/);

  // Reset: same pre-selected item, today's date, the batch list without the emptied lot.
  await form.locator('[name="batch_id"] option', { hasText: 'متاح: 2' }).waitFor({ state: 'attached' });
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.glu.id));
  assert.deepEqual(await form.locator('[name="batch_id"] option').allTextContents(), [
    'تلقائي (الأقدم صلاحية أولًا - FEFO)',
    `L2402 - ${arabicDate(isoDays(200))} - متاح: 2`,
  ]);
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '');
  assert.equal(await form.locator('[name="reference"]').inputValue(), '');
});

test('issue: a refused issue keeps the form; no pre-selection from the navigation', async () => {
  await openByNav('صرف من المخزون', '#consume-form');
  const form = page.locator('#consume-form');
  assert.equal(await form.locator('[name="item_id"]').inputValue(), '');
  assert.equal(await page.locator('#batch-picker').innerHTML(), '');
  await form.locator('[name="item_id"]').selectOption({ label: 'أنابيب EDTA بنفسجية (CN-EDT-05) - الرصيد: 7 صندوق' });
  await form.locator('[name="batch_id"]').waitFor();
  assert.deepEqual(await form.locator('[name="batch_id"] option').allTextContents(),
    ['تلقائي (الأقدم صلاحية أولًا - FEFO)', 'بدون رقم - بدون صلاحية - متاح: 7']);
  assert.equal(await page.locator('#unit-label').textContent(), '(صندوق)');
  await form.locator('[name="quantity"]').fill('8');
  await form.locator('[name="reference"]').fill('قسم سحب العينات');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'الكمية المتاحة في المخزون 7.00 صندوق فقط لهذا الصنف');
  assert.equal(await page.locator('#confirm-overlay').count(), 0);
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '8');
  assert.equal(await form.locator('[name="reference"]').inputValue(), 'قسم سحب العينات');
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.edta.id));

  // Choosing no item empties the batch area again.
  await form.locator('[name="item_id"]').selectOption('');
  assert.equal(await page.locator('#batch-picker').innerHTML(), '');
  assert.equal(await page.locator('#unit-label').textContent(), '');
});

test('issue slip: 0.1 + 0.2 prints as 0.3, and a name holding " (" is printed whole', async () => {
  const aso = await createItem(page, { code: 'IM-ASO-01', name: 'كاشف (ASO) مضاد الستربتوليسين', unit: 'مل' });
  await receive(page, aso, { quantity: 0.1, lot: 'A1', expiry: isoDays(30) });
  await receive(page, aso, { quantity: 0.2, lot: 'A2', expiry: isoDays(60) });
  await openByNav('صرف من المخزون', '#consume-form');
  await recordPrints(page);
  const form = page.locator('#consume-form');
  await form.locator('[name="item_id"]').selectOption(String(aso.id));
  await form.locator('[name="batch_id"]').waitFor();
  await form.locator('[name="quantity"]').fill('0.3');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  const grid = await page.locator('#print-area .print-doc > div:nth-child(3) > div').first().locator(':scope > div')
    .evaluateAll((cells) => cells.map((c) => [c.children[0].textContent, c.children[1].textContent]));
  assert.deepEqual(grid.slice(2, 7), [
    ['الصنف', 'كاشف (ASO) مضاد الستربتوليسين'],
    ['كود الصنف', 'IM-ASO-01'],
    ['الكمية المصروفة', '0.3 مل'],
    ['الجهة الطالبة / المرجع', '-'],
    ['ملاحظات', '-'],
  ]);
});

test('a failed print after a recorded issue shows the message and leaves the form as it was', async () => {
  await openByNav('صرف من المخزون', '#consume-form');
  await page.evaluate(() => { window.print = () => { throw new Error('الطابعة غير متاحة'); }; });
  const form = page.locator('#consume-form');
  await form.locator('[name="item_id"]').selectOption(String(lab.items.cbc.id));
  await form.locator('[name="batch_id"]').waitFor();
  await form.locator('[name="quantity"]').fill('1.5');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'الطابعة غير متاحة');
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '1.5');
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.items.cbc.id));
});

test('expired lots: never issued automatically, marked in the lot list, issued by hand only after a confirmation', async () => {
  const item = await createItem(page, { code: 'EXP-01', name: 'كاشف منتهي الصلاحية' });
  const old = await receive(page, item, { quantity: 4, lot: 'OLD-1', expiry: isoDays(-3), date: isoDays(-90) });
  await receive(page, item, { quantity: 2, lot: 'NEW-1', expiry: isoDays(30) });
  await openFromItem(item.id, '#consume-link');
  const form = page.locator('#consume-form');
  await form.locator('[name="batch_id"]').waitFor();
  assert.deepEqual(await form.locator('[name="batch_id"] option').allTextContents(), [
    'تلقائي (الأقدم صلاحية أولًا - FEFO)',
    `OLD-1 - ${arabicDate(isoDays(-3))} - متاح: 4 - منتهية الصلاحية`,
    `NEW-1 - ${arabicDate(isoDays(30))} - متاح: 2`,
  ]);
  // Back-dated to before the expiry, the lot stays marked: what is handed out today must be usable today.
  await form.locator('[name="date"]').fill(isoDays(-5));
  await form.locator('[name="date"]').dispatchEvent('change');
  assert.equal(await form.locator('[name="batch_id"] option').nth(1).textContent(),
    `OLD-1 - ${arabicDate(isoDays(-3))} - متاح: 4 - منتهية الصلاحية`);
  await form.locator('[name="date"]').fill(isoDays(0));
  await form.locator('[name="date"]').dispatchEvent('change');
  await screenshot(page, 'daily-issue-expired-lot');

  // Automatic: only the usable lot counts.
  await form.locator('[name="quantity"]').fill('3');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'الكمية المتاحة في المخزون 2.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 4.00 عبوة منتهية الصلاحية');
  assert.deepEqual((await batchesOf(item.id)).map((b) => [b.lot_number, b.quantity]), [['OLD-1', 4], ['NEW-1', 2]]);

  // By hand: a confirmation first; cancelling sends nothing.
  const log = watchCommands(page);
  await form.locator('[name="batch_id"]').selectOption(String(old.id));
  await form.locator('[name="quantity"]').fill('1');
  await form.locator('button[type="submit"]').click();
  const overlay = page.locator('#confirm-overlay');
  await overlay.waitFor();
  assert.equal(await overlay.locator('h3').textContent(), 'تشغيلة منتهية الصلاحية');
  assert.equal(await overlay.locator('p').textContent(),
    `انتهت صلاحية التشغيلة OLD-1 في ${arabicDate(isoDays(-3))}. هل تريد صرفها رغم ذلك؟`);
  await page.locator('#confirm-cancel').click();
  assert.deepEqual(log.named('consume_stock'), []);
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  await page.locator('#confirm-cancel').click();
  assert.equal(log.named('consume_stock').length, 1);
  assert.deepEqual((await batchesOf(item.id)).map((b) => [b.lot_number, b.quantity]), [['OLD-1', 3], ['NEW-1', 2]]);
});

test('receive: a lot whose expiry has passed is saved only after a warning', async () => {
  const item = await createItem(page, { code: 'EXP-02', name: 'كاشف وارد منتهي' });
  await openFromItem(item.id, '#receive-link');
  const form = page.locator('#receive-form');
  await form.locator('[name="lot_number"]').fill('PAST-1');
  await form.locator('[name="expiry_date"]').fill(isoDays(-1));
  await form.locator('[name="quantity"]').fill('5');
  const log = watchCommands(page);
  await form.locator('button[type="submit"]').click();
  const overlay = page.locator('#confirm-overlay');
  await overlay.waitFor();
  assert.equal(await overlay.locator('p').textContent(),
    `تاريخ انتهاء صلاحية هذه التشغيلة (${arabicDate(isoDays(-1))}) قد مضى. هل تريد تسجيلها رغم ذلك؟`);
  await page.locator('#confirm-cancel').click();
  assert.deepEqual(log.named('receive_stock'), []);
  assert.equal(await form.locator('[name="lot_number"]').inputValue(), 'PAST-1');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
  await page.locator('#confirm-cancel').click();
  assert.deepEqual((await batchesOf(item.id)).map((b) => [b.lot_number, b.quantity]), [['PAST-1', 5]]);
});

test('form checks speak Arabic: a missing and an out-of-range quantity', async () => {
  await openByNav('إدخال وارد', '#receive-form');
  const form = page.locator('#receive-form');
  await form.locator('[name="item_id"]').selectOption(String(lab.items.glu.id));
  const quantity = form.locator('[name="quantity"]');
  const log = watchCommands(page);
  await form.locator('button[type="submit"]').click();
  assert.equal(await quantity.evaluate((el) => el.validationMessage), 'هذا الحقل مطلوب');
  await quantity.fill('-1');
  await form.locator('button[type="submit"]').click();
  const min = await quantity.getAttribute('min');
  assert.equal(await quantity.evaluate((el) => el.validationMessage), `القيمة يجب ألا تقل عن ${min}`);
  await quantity.fill('2');
  assert.equal(await quantity.evaluate((el) => el.validity.valid), true);
  assert.deepEqual(log.named('receive_stock'), []);
});
