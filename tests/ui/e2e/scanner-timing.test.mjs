// A hand-held scanner at real timings, against a person typing fast: a scan
// whose Enter comes late never lands in a quantity or a count, keypad typing
// at 30 ms a key stays what was typed, and a scanner behind the Arabic
// keyboard layout reads its lot by the keys' places; what a code carries
// that the form cannot take is said.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, call, reopen, scan, typeKeys, scannerKeys, keypadKeys, createItem, receive, isoDays, settle, screenshot,
  expectToast, registerEmployee, EMPLOYEE, EMPLOYEE_PASSWORD,
} from './steps.mjs';

const GLU_GTIN = '09506000134352';
const CRP_GTIN = '5901234123457'; // an EAN-13, as a box of the second item carries it

let page;
let lab;
const app = useApp({ admin: ['مدير', 'secret12'] }, async () => {
  page = app.page;
  const glu = await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', unit: 'علبة' });
  const crp = await createItem(page, { code: 'IM-CRP-01', name: 'كاشف CRP باللاتكس', unit: 'فيال' });
  for (const [item, gtin] of [[glu, GLU_GTIN], [crp, CRP_GTIN]]) {
    await call(page, 'update_item', {
      id: item.id,
      input: { code: item.code, name: item.name, category_id: null, unit: item.unit, min_stock: 0, notes: null, gtin },
      actorRole: 'admin',
    });
  }
  await receive(page, glu, { quantity: 3, lot: 'G-1', expiry: isoDays(200) });
  await receive(page, crp, { quantity: 2, lot: 'C-1', expiry: isoDays(200) });
  lab = { glu, crp };
});

const form = () => page.locator('#receive-form');
const value = (name) => form().locator(`[name="${name}"]`).inputValue();

// Every value the field held, as the page's own handlers saw it.
async function recordValues(selector) {
  await page.evaluate((sel) => {
    window.seenValues = [];
    document.addEventListener('input', (e) => { if (e.target.matches(sel)) window.seenValues.push(e.target.value); }, true);
  }, selector);
}
const seenValues = () => page.evaluate(() => window.seenValues);

test('receiving: an EAN-13 scanned into the quantity with its Enter 300 ms late is a scan, not a quantity', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(page, `(01)${GLU_GTIN}(17)271130(10)LOT-A`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('quantity'), '1');
  await recordValues('#receive-form [name="quantity"]');
  const before = (await call(page, 'list_item_batches', { itemId: lab.crp.id })).length;
  // The scanner's keys 4 ms apart, its Enter 300 ms after the last.
  await typeKeys(page, scannerKeys(CRP_GTIN), { gapMs: 4, enterMs: 300 });
  await page.waitForFunction((id) => document.querySelector('#receive-form [name="item_id"]').value === String(id), lab.crp.id);
  assert.equal(await value('quantity'), '1');
  assert.equal(await value('lot_number'), '');
  assert.ok((await seenValues()).every((v) => v === '' || Number(v) < 100), JSON.stringify(await seenValues()));
  await settle(page);
  assert.equal(await page.locator('#confirm-ok').count(), 0, 'nothing was submitted');
  assert.equal((await call(page, 'list_item_batches', { itemId: lab.crp.id })).length, before);
});

test('receiving: a quantity typed on the keypad 30 ms a key, then Enter, is recorded as typed', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(page, `(01)${GLU_GTIN}(17)271130(10)KEYPAD-1`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  // The scan selected the quantity's 1: the keys replace it.
  await typeKeys(page, keypadKeys('1500'), { gapMs: 30, enterMs: 30, realTime: true });
  await page.locator('#confirm-cancel').click();
  const lot = (await call(page, 'list_item_batches', { itemId: lab.glu.id })).find((b) => b.lot_number === 'KEYPAD-1');
  assert.equal(lot.quantity, 1500);
});

test('receiving through the Arabic keyboard layout: the lot L240315 reads as L240315, not /240315', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  const keys = scannerKeys(`]C101${GLU_GTIN}17271130` + '10L240315', { layout: 'arabic' });
  // What the layout types on the lot's L: Shift+L is "/".
  assert.deepEqual(keys.at(-7), { key: '/', code: 'KeyL', shift: true, text: '/' });
  await typeKeys(page, keys, { gapMs: 4 });
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('item_id'), String(lab.glu.id));
  assert.equal(await value('lot_number'), 'L240315');
  assert.equal(await value('expiry_date'), '30/11/2027');
  await screenshot(page, 'scanner-arabic-layout-lot');
});

test('a count sheet: a scan with a late Enter moves to its line and counts nothing; keypad typing counts', async () => {
  const st = await call(page, 'create_stocktake', { date: isoDays(0), notes: null });
  await reopen(page, `#/stocktakes/${st.id}`, '.counted-input');
  const count = (name) => page.locator(`.counted-input[aria-label="الرصيد الفعلي - ${name}"]`);
  await count(lab.glu.name).focus();
  await recordValues('.counted-input');
  await typeKeys(page, scannerKeys(CRP_GTIN), { gapMs: 4, enterMs: 300 });
  await page.waitForFunction((label) => document.activeElement?.getAttribute('aria-label') === label, `الرصيد الفعلي - ${lab.crp.name}`);
  assert.equal(await count(lab.glu.name).inputValue(), '');
  // The person counts the scanned item on the keypad, 30 ms a key, and Enter moves on.
  await typeKeys(page, keypadKeys('1500'), { gapMs: 30, enterMs: 30, realTime: true });
  let lines = [];
  for (let tries = 0; tries < 100; tries += 1) {
    lines = (await call(page, 'get_stocktake', { id: st.id })).lines;
    if (lines.find((l) => l.item_id === lab.crp.id).counted_qty !== null) break;
    await page.waitForTimeout(100);
  }
  assert.equal(lines.find((l) => l.item_id === lab.crp.id).counted_qty, 1500);
  assert.equal(lines.find((l) => l.item_id === lab.glu.id).counted_qty, null);
  assert.ok((await seenValues()).every((v) => v === '' || Number(v) <= 1500), JSON.stringify(await seenValues()));
});

test('receiving: a lot that may have swallowed the expiry is asked about; a best-before date alone is said', async () => {
  await reopen(page, '#/receive', '#receive-form');
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  // The separator after the lot lost: "LOT42" then (17) 31/12/2027 read as one lot.
  await scan(page, `]C101${GLU_GTIN}10LOT4217271231`);
  await page.locator('#confirm-ok').waitFor();
  assert.equal(await page.locator('#confirm-ok').innerText(), 'نعم، افصلهما');
  assert.match(await page.locator('#modal-root').innerText(), /رقم التشغيلة المقروء «LOT4217271231» ينتهي بما يشبه تاريخ انتهاء الصلاحية \(17\) 31\/12\/2027/);
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await value('lot_number'), 'LOT42');
  assert.equal(await value('expiry_date'), '31/12/2027');
  // Kept as read when the person says so.
  await form().locator('[name="scan"]').focus();
  await scan(page, `]C101${GLU_GTIN}10LOT4217271231`);
  await page.locator('#confirm-cancel').click();
  await page.waitForFunction(() => document.querySelector('#receive-form [name="lot_number"]').value === 'LOT4217271231');
  assert.equal(await value('expiry_date'), '');

  await form().locator('[name="scan"]').focus();
  await scan(page, `(01)${GLU_GTIN}(15)271200(10)BB-1`);
  await expectToast(page, 'الرمز لا يحمل تاريخ انتهاء صلاحية (17)، بل تاريخ أفضل استخدام (15) فقط: 31/12/2027. أدخل تاريخ الصلاحية بنفسك');
  assert.equal(await value('lot_number'), 'BB-1');
  assert.equal(await value('expiry_date'), '');
});

test('an employee scanning an unknown GTIN is told that only an administrator attaches it', async () => {
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
  const desk = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  await desk.evaluate(() => { location.hash = '#/receive'; });
  await desk.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(desk, '(01)00012345678905(17)280131(10)K7');
  assert.equal(await expectToast(desk,
    'رقم GTIN 00012345678905 غير مربوط بأي صنف، وربطه بصنف من صلاحيات المدير وحده. اطلب من المدير ربطه، أو اختر الصنف وأدخل التشغيلة بنفسك'), 'error');
  assert.equal(await desk.locator('#gtin-attach-form').count(), 0);
  await desk.context().close();
});
