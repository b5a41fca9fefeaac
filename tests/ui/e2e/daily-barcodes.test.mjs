// Barcodes at the bench: a supplier's GS1 code scanned at receipt fills the
// form, lot labels print on the label stock and scan back, a scanned label on
// the issue page and the count sheet chooses its lot and line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  useApp, call, goto, reopen, scan, scanBurst, GS, expectToast, capturePrint, printPdf, pdfText, pdfToPng, pdfBarcodes, resultPath,
  screenshot, createItem, receive, isoDays, arabicDate, settle, arabicKeys,
} from './steps.mjs';

const GTIN = '09506000134352';

let page;
let lab;
const app = useApp({ admin: ['مدير', 'secret12'] }, async () => {
  page = app.page;
  await call(page, 'update_organization', { data: { org_name: 'مختبر الشفاء للتحاليل الطبية' }, actorRole: 'admin' });
  const glu = await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', unit: 'علبة' });
  const crp = await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP باللاتكس', unit: 'فيال' });
  await call(page, 'update_item', {
    id: glu.id,
    input: { code: glu.code, name: glu.name, category_id: null, unit: glu.unit, min_stock: 0, notes: null, gtin: GTIN, stability_days: 28 },
    actorRole: 'admin',
  });
  const crpLot = await receive(page, crp, { quantity: 5, lot: 'CRP-77', expiry: isoDays(120), date: isoDays(-10) });
  const crpOld = await receive(page, crp, { quantity: 2, lot: 'CRP-70', expiry: isoDays(30), date: isoDays(-40) });
  lab = { glu, crp, crpLot, crpOld };
});

const form = () => page.locator('#receive-form');
// The text of a lot's label barcode, as the label prints it.
const labelCode = async (batchId) => (await call(page, 'lot_label', { batchId })).code;

// The page count and the first page's size in millimetres (Chromium rounds it to whole CSS pixels).
function pdfPages(pdf) {
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  const [, w, h] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
  const mm = (pt) => Math.round((Number(pt) * 25.4) / 72);
  return { pages: Number(info.match(/Pages:\s+(\d+)/)[1]), size: `${mm(w)}x${mm(h)}` };
}
const value = (name) => form().locator(`[name="${name}"]`).inputValue();
const focusedName = () => page.evaluate(() => document.activeElement && document.activeElement.getAttribute('name'));

test('receiving: the page opens on the scan field and a GS1 scan fills item, lot and expiry', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  // A GS1-128 code as the scanner sends it: symbology prefix, separator after the lot.
  await scan(page, `]C101${GTIN}17271100` + `10AB-123${GS}21SN9`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('item_id'), String(lab.glu.id));
  assert.equal(await value('lot_number'), 'AB-123');
  assert.equal(await value('expiry_date'), '30/11/2027');
  assert.equal(await value('quantity'), '1');
  assert.equal(await page.locator('#unit-label').innerText(), '(علبة)');
  // The same lot again, scanned while the focus is on the quantity: one more.
  await scanBurst(page, `]C101${GTIN}17271100` + `10AB-123${GS}21SN10`);
  await page.waitForFunction(() => document.querySelector('#receive-form [name="quantity"]').value === '2');
  // The human-readable form, pasted or typed with the separator inside, reads the same.
  await form().locator('[name="scan"]').focus();
  await page.keyboard.type(`(01)${GTIN}(17)271100(10)AB-123`, { delay: 2 });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#receive-form [name="quantity"]').value === '3');
  await screenshot(page, 'barcodes-receive-scanned');
});

test('receiving: a bad scan shows the parser\'s message and fills nothing', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  const cases = [
    [`]d201${GTIN.slice(0, 13)}9` + '17271100', 'رقم التحقق في رقم الصنف العالمي (GTIN) غير صحيح'],
    [`]d201${GTIN}17270230`, 'تاريخ انتهاء الصلاحية غير صحيح: التاريخ 270230 غير موجود'],
    [`]C101${GTIN}10ABCDEFGHIJ0123456789XY`, 'رقم التشغيلة (LOT) أطول من 20 حرفًا'],
  ];
  for (const [code, message] of cases) {
    await scan(page, code);
    assert.equal(await expectToast(page, message), 'error');
    for (const name of ['item_id', 'lot_number', 'expiry_date', 'quantity']) assert.equal(await value(name), '', `${name} after ${code}`);
    assert.equal(await focusedName(), 'scan');
  }
});

test('receiving: an unknown GTIN is attached to the chosen item, then fills the form', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(page, '(01)00012345678905(17)280131(10)K7');
  const dialog = page.locator('#gtin-attach-form');
  await dialog.waitFor();
  assert.match(await page.locator('#gtin-attach-note').innerText(), /00012345678905/);
  await dialog.locator('[name="item_id"]').selectOption(String(lab.crp.id));
  await dialog.locator('button[type="submit"]').click();
  await expectToast(page, 'تم ربط رقم GTIN بالصنف');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('item_id'), String(lab.crp.id));
  assert.equal(await value('lot_number'), 'K7');
  assert.equal(await value('expiry_date'), '31/01/2028');
  assert.equal((await call(page, 'get_item', { id: lab.crp.id })).gtin, '00012345678905');
});

test('a receipt offers its lot labels: printed one a page on the label stock, each barcode reads back the lot', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(page, `]C101${GTIN}17271100` + `10LBL-9`);
  // The scan's answer fills the form and puts the focus on the quantity: typed before it, the
  // quantity would be overwritten with the scan's 1.
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  await form().locator('[name="quantity"]').fill('4');
  await form().locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel').click();
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  const batch = (await call(page, 'list_item_batches', { itemId: lab.glu.id })).find((b) => b.lot_number === 'LBL-9');
  await call(page, 'open_lot', { input: { batch_id: batch.id, date: isoDays(0) } });
  // One box tells of the receipt: item, lot, quantity and unit, the lot's badges and its labels.
  const notice = page.locator('#last-receipt');
  await notice.locator('#receipt-labels-btn').waitFor();
  assert.equal(await page.getByText('آخر وارد:').count(), 1);
  assert.match(await notice.innerText(), /آخر وارد: كاشف الجلوكوز \(CH-GLU-01\) - التشغيلة LBL-9 - 4 علبة/);
  await notice.scrollIntoViewIfNeeded();
  await screenshot(page, 'barcodes-last-receipt');
  await page.locator('#receipt-labels-btn').click();
  const dialog = page.locator('#label-form');
  await dialog.locator('[name="count"]').fill('2');
  const printed = await capturePrint(page, () => dialog.locator('button[type="submit"]').click());
  assert.match(printed.title, /^ملصق_تشغيلة_LBL-9_/);
  const pdf = await printPdf(page, 'barcodes-label-50x25');
  assert.deepEqual(pdfPages(pdf), { pages: 2, size: '50x25' });
  // Each label: the Code 128 of its text and, the item having a GTIN, a GS1 DataMatrix.
  const label = await call(page, 'lot_label', { batchId: batch.id });
  assert.equal(label.gs1_text, `(01)${GTIN}(17)271130(10)LBL-9(91)${label.code}`);
  const matrix = `01${GTIN}17271130` + `10LBL-9${GS}91${label.code}`;
  const symbols = [`Code128 ${label.code}`, `DataMatrix ${matrix}`].sort();
  const read = pdfBarcodes(pdf).map((p) => p.split('\n').sort());
  assert.deepEqual(read, [symbols, symbols]);
  const text = pdfText(pdf, { page: 1 }).normalize('NFKC');
  const opened = arabicDate(isoDays(0));
  const inUse = arabicDate(isoDays(28));
  for (const part of ['كاشف الجلوكوز', 'CH-GLU-01', 'LBL-9', '30/11/2027', 'مختبر الشفاء', opened, inUse]) {
    assert.ok(text.includes(part), `${part} in ${text}`);
  }
  pdfToPng(pdf, resultPath('barcodes-label-50x25'), { dpi: 300, firstPage: true });
  // What ZXing read off the printed DataMatrix, scanned at the receiving page as a
  // DataMatrix reader sends it: the item, lot and expiry, and the word that the lot is in stock.
  const decoded = read[0].find((l) => l.startsWith('DataMatrix ')).slice('DataMatrix '.length);
  await scan(page, `]d2${decoded}`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('item_id'), String(lab.glu.id));
  assert.equal(await value('lot_number'), 'LBL-9');
  assert.equal(await value('expiry_date'), '30/11/2027');
  await expectToast(page, 'التشغيلة LBL-9 مستلمة من قبل وفي المخزون منها 4 علبة؛ تسجيل الوارد يضيف استلامًا جديدًا بالرقم نفسه');
});

test('the item page prints labels on the stock chosen in the settings, and a scanned label shows its lot', async () => {
  await call(page, 'update_label_settings', { labelSize: '70x35', actorRole: 'admin' });
  await reopen(page, `#/items/${lab.crp.id}`, '#batches-tbody tr[data-batch-id]');
  await page.locator('#labels-btn').click();
  // The dialog lists the lots holding stock; the chosen one is printed.
  const lots = page.locator('#label-form [name="batch_id"] option');
  assert.deepEqual(await lots.evaluateAll((os) => os.map((o) => o.value)), [String(lab.crpOld.id), String(lab.crpLot.id)]);
  await page.locator('#label-form [name="batch_id"]').selectOption(String(lab.crpLot.id));
  await page.locator('#label-form [name="count"]').fill('1');
  await capturePrint(page, () => page.locator('#label-form button[type="submit"]').click());
  const pdf = await printPdf(page, 'barcodes-label-70x35');
  assert.deepEqual(pdfPages(pdf), { pages: 1, size: '70x35' });
  const crpLabel = await labelCode(lab.crpLot.id);
  assert.deepEqual(pdfBarcodes(pdf).map((p) => p.split('\n').sort()), [
    [`Code128 ${crpLabel}`, `DataMatrix 0100012345678905${'17'}${lab.crpLot.expiry_date.slice(2).replace(/-/g, '')}10CRP-77${GS}91${crpLabel}`].sort(),
  ]);
  pdfToPng(pdf, resultPath('barcodes-label-70x35'), { dpi: 300, firstPage: true });
  await call(page, 'update_label_settings', { labelSize: '50x25', actorRole: 'admin' });
  // The item's card shows its GTIN; a scanned label of another lot marks that lot's row.
  await page.locator('input[name="scan"]').focus();
  await scan(page, await labelCode(lab.crpOld.id));
  await page.locator(`#batches-tbody tr.scanned-lot[data-batch-id="${lab.crpOld.id}"]`).waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'labels-btn');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#label-form [name="batch_id"]').inputValue(), String(lab.crpOld.id));
  await page.locator('#label-form #cancel-btn').click();
  await reopen(page, `#/items/${lab.glu.id}`, '#item-gtin');
  assert.equal(await page.locator('#item-gtin').innerText(), GTIN);
});

test('the item form takes a GTIN: padded to 14 digits, refused when wrong or taken', async () => {
  await reopen(page, '#/items', '#add-item');
  const cases = [
    ['9506000134353', 'رقم التحقق في رقم الصنف العالمي (GTIN) غير صحيح'],
    [GTIN, 'رقم GTIN هذا مسجّل لصنف آخر: كاشف الجلوكوز (CH-GLU-01)'],
    ['4006381333931', null],
  ];
  await page.locator('#add-item').click();
  const dialog = page.locator('#item-form');
  await dialog.locator('[name="code"]').fill('HE-HB-02');
  await dialog.locator('[name="name"]').fill('كاشف الهيموجلوبين');
  for (const [gtin, refusal] of cases) {
    await dialog.locator('[name="gtin"]').fill(gtin);
    await dialog.locator('button[type="submit"]').click();
    assert.equal(await expectToast(page, refusal || 'تمت إضافة الصنف'), refusal ? 'error' : 'success');
  }
  const made = (await call(page, 'list_items', { search: 'HE-HB-02' }))[0];
  assert.equal(made.gtin, '04006381333931');
});

test('issuing: a scanned lot label chooses its item and that lot', async () => {
  await reopen(page, '#/consume', '#consume-form');
  await settle(page);
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, await labelCode(lab.crpOld.id));
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"]')?.value === String(id), lab.crpOld.id);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.crp.id));
  assert.equal(await focusedName(), 'quantity');
  // Typed again with the focus on the quantity: the burst is read as a scan and leaves the quantity as it was.
  await page.locator('#consume-form [name="quantity"]').fill('1');
  await page.locator('#consume-form [name="quantity"]').focus();
  await scanBurst(page, await labelCode(lab.crpLot.id));
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"]')?.value === String(id), lab.crpLot.id);
  // A supplier's code of a known lot does the same.
  const glu = (await call(page, 'list_item_batches', { itemId: lab.glu.id })).find((b) => b.lot_number === 'LBL-9');
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, `]C101${GTIN}17271100` + `10LBL-9`);
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"]')?.value === String(id), glu.id);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.glu.id));
  await page.locator('#consume-form [name="quantity"]').fill('1');
  await page.locator('#consume-form button[type="submit"]').click();
  await page.locator('#confirm-cancel').click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  const after = (await call(page, 'list_item_batches', { itemId: lab.glu.id })).find((b) => b.id === glu.id);
  assert.equal(after.quantity, 3);
});

// A scanner sends key codes: with the Arabic layout active, its Latin letters and some
// punctuation arrive as that layout types them.
test('issuing through the Arabic keyboard layout: a label and a supplier\'s code choose their lot', async () => {
  await reopen(page, '#/consume', '#consume-form');
  await settle(page);
  const batchChosen = (id) => page.waitForFunction(
    (want) => document.querySelector('#consume-form select[name="batch_id"]')?.value === String(want), id,
  );
  const typed = arabicKeys(await labelCode(lab.crpOld.id)).join('');
  assert.ok(!/[A-Za-z]/.test(typed), typed);
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, typed);
  await batchChosen(lab.crpOld.id);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.crp.id));
  assert.equal(await focusedName(), 'quantity');
  await screenshot(page, 'barcodes-issue-arabic-layout');
  // The same label with the layout's Arabic-Indic digits.
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, arabicKeys(await labelCode(lab.crpLot.id), { indicDigits: true }).join(''));
  await batchChosen(lab.crpLot.id);
  // A supplier's code with its parentheses mirrored by the layout and a Latin lot whose B is
  // a lam-alef key, from Windows' layout (two letters on one key), in a burst on the quantity.
  const glu = (await call(page, 'list_item_batches', { itemId: lab.glu.id })).find((b) => b.lot_number === 'LBL-9');
  await page.locator('#consume-form [name="quantity"]').focus();
  const keys = arabicKeys(`(01)${GTIN}(17)271100(10)LBL-9`, { twoLetters: true });
  assert.deepEqual(keys.filter((k) => typeof k === 'object'), [{ key: 'Unidentified', code: 'KeyB', shift: true, text: 'لآ' }]);
  await scanBurst(page, keys);
  await batchChosen(glu.id);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.glu.id));
});

test('a count sheet: a scanned lot label moves the focus to that lot on its item\'s line, a product code to the item', async () => {
  const st = await call(page, 'create_stocktake', { date: isoDays(0), notes: null });
  await reopen(page, `#/stocktakes/${st.id}`, '.counted-input');
  await page.locator('input[name="scan"]').focus();
  await scan(page, await labelCode(lab.crpLot.id));
  await page.waitForFunction(() => document.activeElement?.classList.contains('lot-input'));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.batch), String(lab.crpLot.id));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'عدد التشغيلة CRP-77 - كاشف CRP باللاتكس');
  await scanBurst(page, `(01)${GTIN}`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'الرصيد الفعلي - كاشف الجلوكوز');
});
