// The movements page through the real server: filters, edit and delete as administrator, the
// employee's view, and the CSV export's exact text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, screenshot, ADMIN, ADMIN_PASSWORD, call,
  seedCatalogue, receive, consume, pageToday, addDays, arabicDate, watchCommands, expectToast, goto,
  captureSave, csv, settle, reopen,
} from './steps.mjs';

let page;
let cmds;
let data;
let today;

const rows = () => page.locator('#page tbody tr');

const openMovements = () => reopen(page, '#/movements', '#item-filter');

async function waitForDraw(count) {
  await page.waitForFunction((n) => document.querySelectorAll('#page tbody tr').length === n, count);
}

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  data = await seedCatalogue(page);
  const { items, sups } = data;
  data.cbcBatch = await receive(page, items.cbc, {
    quantity: 12, cost: 185.5, lot: 'CB2403A', expiry: addDays(today, 90), date: addDays(today, -20), supplier: sups.united,
  });
  await receive(page, items.glu, { quantity: 8, cost: 95, lot: 'GL-7781', expiry: addDays(today, 200), date: addDays(today, -15) });
  await receive(page, items.gloves, { quantity: 6, cost: 60, date: addDays(today, -5) });
  await consume(page, items.cbc, { quantity: 3, date: addDays(today, -2), reference: 'قسم أمراض الدم' });
  await consume(page, items.glu, { quantity: 2.5, date: addDays(today, -1), reference: null });
  await call(page, 'adjust_stock', {
    input: { item_id: items.cbc.id, batch_id: data.cbcBatch.id, new_quantity: 7, notes: 'كسر عبوتين' },
    actorRole: 'admin',
  });
  cmds = watchCommands(page);
  await settle(page);
});

test('the whole log newest first, magnitudes with the type label, signed adjustments with their author and note, and an actions column', async () => {
  cmds.clear();
  await openMovements();
  // The item filter reads the first matches of an empty search (here every item, in the catalogue's
  // order), never the whole catalogue.
  await page.locator('#item-filter option:nth-child(2)').waitFor({ state: 'attached' });
  assert.deepEqual(cmds.named('list_item_names'), []);
  assert.deepEqual(cmds.named('list_items'), []);
  assert.equal(cmds.named('list_items_window').at(-1).search, null);
  assert.equal(cmds.named('list_items_window').at(-1).limit, 50);
  const catalogue = await call(page, 'list_items', { search: null, categoryId: null, lowStockOnly: null });
  assert.deepEqual(await page.locator('#item-filter option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])),
    [['', 'كل الأصناف'], ...catalogue.map((it) => [String(it.id), it.name])]);
  assert.deepEqual(cmds.named('list_movements_window').at(-1), { itemId: null, dateFrom: null, dateTo: null, movementType: null, sectionId: null, analyserId: null, reasonId: null, offset: 0, limit: 100 });
  await waitForDraw(6);
  const first = rows().first();
  // The adjustment from 9 to 7 is today's: shown with its sign, left to right, and its note.
  assert.equal(await first.locator('td').nth(0).innerText(), arabicDate(today));
  assert.equal(await first.locator('td').nth(2).innerText(), 'تسوية');
  assert.equal(await first.locator('td').nth(3).innerText(), '-2 عبوة');
  // Drawn as typed: the minus sign left of its digit inside the right-to-left row.
  const [minusX, digitX] = await first.locator('.movement-sign').evaluate((el) => {
    const text = el.firstChild;
    const x = (i) => {
      const r = document.createRange();
      r.setStart(text, i);
      r.setEnd(text, i + 1);
      return r.getBoundingClientRect().x;
    };
    return [x(0), x(1)];
  });
  assert.ok(minusX < digitX, `minus at ${minusX}, digit at ${digitX}`);
  assert.equal(await first.locator('td').nth(5).innerText(), 'تسوية جرد\nكسر عبوتين');
  const issue = rows().nth(2);
  assert.equal(await issue.locator('td').nth(2).innerText(), 'منصرف');
  assert.equal(await issue.locator('td').nth(3).innerText(), '3 عبوة');
  assert.equal(await issue.locator('td').nth(5).innerText(), 'قسم أمراض الدم');
  // An issue without a reference shows its reason; the adjustment names the administrator who made it.
  assert.equal(await rows().nth(1).locator('td').nth(5).innerText(), 'صرف من المخزون');
  assert.equal(await first.locator('td').nth(6).innerText(), ADMIN);
  // A batch without a lot number shows "-".
  assert.equal(await rows().nth(3).locator('td').nth(4).innerText(), '-');
  assert.equal(await page.locator('#page thead th').count(), 8);
  // A receipt is corrected from its item's page, the others here.
  const receipt = rows().filter({ hasText: 'وارد' }).first();
  assert.equal(await receipt.locator('a', { hasText: 'تعديل من الصنف' }).getAttribute('href'), `#/items/${data.items.gloves.id}`);
  assert.equal(await receipt.locator('.edit-mv-btn').count(), 0);
  assert.equal(await page.locator('.edit-mv-btn').count(), 3);
  assert.equal(await page.locator('.delete-mv-btn').count(), 6);
  await screenshot(page, 'admin-movements');
  // The dashboard's latest movements show the adjustment with its sign too.
  await goto(page, '#/');
  const latest = page.locator('.movement-row').first();
  await latest.waitFor();
  assert.equal(await latest.locator('.movement-qty').innerText(), '-2 عبوة');
});

test('each filter sends its value and the page shows only what matches', async () => {
  await openMovements();
  await waitForDraw(6);
  // The item filter's choices are drawn once: a filter change redraws the rows, not them.
  await page.locator('#item-filter option:nth-child(2)').waitFor({ state: 'attached' });
  await page.evaluate(() => { document.querySelector('#item-filter option:last-child').dataset.kept = 'yes'; });
  cmds.clear();
  await page.selectOption('#type-filter', 'out');
  await waitForDraw(2);
  assert.equal(await page.locator('#item-filter option:last-child').getAttribute('data-kept'), 'yes');
  assert.deepEqual(cmds.named('list_movements_window').at(-1), { itemId: null, dateFrom: null, dateTo: null, movementType: 'out', sectionId: null, analyserId: null, reasonId: null, offset: 0, limit: 100 });
  assert.deepEqual(await page.locator('#page tbody tr td:nth-child(3)').allInnerTexts(), ['منصرف', 'منصرف']);
  // The redrawn controls keep the state they were drawn with.
  assert.equal(await page.locator('#type-filter').inputValue(), 'out');

  await page.selectOption('#item-filter', String(data.items.cbc.id));
  await waitForDraw(1);
  assert.deepEqual(cmds.named('list_movements_window').at(-1),
    { itemId: data.items.cbc.id, dateFrom: null, dateTo: null, movementType: 'out', sectionId: null, analyserId: null, reasonId: null, offset: 0, limit: 100 });

  await page.selectOption('#type-filter', '');
  await waitForDraw(3);
  await page.selectOption('#item-filter', '');
  await waitForDraw(6);
  // A start date alone: movements on and after it, the bound included.
  await page.fill('#date-from', addDays(today, -2));
  await waitForDraw(3);
  assert.deepEqual(cmds.named('list_movements_window').at(-1),
    { itemId: null, dateFrom: addDays(today, -2), dateTo: null, movementType: null, sectionId: null, analyserId: null, reasonId: null, offset: 0, limit: 100 });
  assert.equal(await page.locator('#date-from').inputValue(), arabicDate(addDays(today, -2)));
  // An end date alone.
  await page.fill('#date-from', '');
  await waitForDraw(6);
  await page.fill('#date-to', addDays(today, -16));
  await waitForDraw(1);
  assert.deepEqual(cmds.named('list_movements_window').at(-1),
    { itemId: null, dateFrom: null, dateTo: addDays(today, -16), movementType: null, sectionId: null, analyserId: null, reasonId: null, offset: 0, limit: 100 });
  await page.fill('#date-from', addDays(today, -10));
  await page.locator('#page tbody', { hasText: 'لا توجد حركات مطابقة' }).waitFor();
  assert.equal(await rows().first().innerText(), 'لا توجد حركات مطابقة');
});

test('the export writes the movements shown, with magnitudes, signed adjustments, labels and empty cells', async () => {
  await openMovements();
  await waitForDraw(6);
  const file = await captureSave(page, () => page.click('#export-btn'));
  assert.equal(file.name, `سجل_الحركات_${today}.csv`);
  assert.deepEqual([...file.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(file.text, csv([
    'التاريخ,الصنف,الكود,النوع,الكمية,الوحدة,التشغيلة,المرجع,بواسطة',
    `${today},كاشف صورة الدم الكاملة CBC,CBC-01,تسوية,-2,عبوة,CB2403A,تسوية جرد,${ADMIN}`,
    `${addDays(today, -1)},كاشف الجلوكوز,GLU-02,منصرف,2.5,عبوة,GL-7781,صرف من المخزون,${ADMIN}`,
    `${addDays(today, -2)},كاشف صورة الدم الكاملة CBC,CBC-01,منصرف,3,عبوة,CB2403A,قسم أمراض الدم,${ADMIN}`,
    `${addDays(today, -5)},قفازات طبية مقاس M,GLV-M,وارد,6,كرتونة,,-,${ADMIN}`,
    `${addDays(today, -15)},كاشف الجلوكوز,GLU-02,وارد,8,عبوة,GL-7781,GL-7781,${ADMIN}`,
    `${addDays(today, -20)},كاشف صورة الدم الكاملة CBC,CBC-01,وارد,12,عبوة,CB2403A,CB2403A,${ADMIN}`,
  ]));
  // Without a save-file picker the browser downloads the server's file itself, and shows its progress.
  await expectToast(page, 'بدأ تنزيل الملف، ويظهر تقدّمه في تنزيلات المتصفح');

  // With the type "وارد" chosen, only receipts are written.
  await page.selectOption('#type-filter', 'in');
  await waitForDraw(3);
  const receipts = await captureSave(page, () => page.click('#export-btn'));
  const lines = receipts.text.split('\r\n');
  assert.equal(lines.length, 4);
  assert.deepEqual(lines.slice(1).map((l) => l.split(',')[3]), ['وارد', 'وارد', 'وارد']);
});

test('editing an issue sends a positive quantity, the trimmed reference and null notes', async () => {
  await openMovements();
  await waitForDraw(6);
  await page.selectOption('#type-filter', 'out');
  await waitForDraw(2);
  const row = rows().filter({ hasText: 'قسم أمراض الدم' });
  await row.locator('.edit-mv-btn').click();
  const form = page.locator('#modal-root form');
  assert.match(await form.locator('h2').innerText(), /^تعديل حركة صرف$/);
  assert.equal(await form.locator('p').innerText(), 'الصنف: كاشف صورة الدم الكاملة CBC - تشغيلة CB2403A');
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '3');
  assert.equal(await form.locator('[name="quantity"]').getAttribute('min'), '0.01');
  assert.equal(await form.locator('[name="reference"]').inputValue(), 'قسم أمراض الدم');
  await form.locator('[name="quantity"]').fill('4');
  await form.locator('[name="reference"]').fill('  مختبر الطوارئ  ');
  await screenshot(page, 'admin-movement-edit-form');
  cmds.clear();
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم حفظ تعديل الحركة');
  const sent = cmds.named('update_movement').at(-1);
  const mv = (await call(page, 'list_movements', { movementType: 'out', itemId: data.items.cbc.id }))[0];
  assert.deepEqual(sent, {
    id: mv.id, input: { quantity: 4, date: addDays(today, -2), reference: 'مختبر الطوارئ', notes: null }, actorRole: 'admin',
  });
  assert.equal(await page.locator('#modal-root form').count(), 0);
  // Drawn again with the same filter.
  await page.waitForFunction(() => document.querySelector('#page tbody')?.innerText.includes('مختبر الطوارئ'));
  assert.equal(await page.locator('#type-filter').inputValue(), 'out');
  assert.equal(await rows().filter({ hasText: 'مختبر الطوارئ' }).locator('td').nth(3).innerText(), '4 عبوة');
});

test('an adjustment opens at its signed quantity, keeps its reference, and a refusal keeps the form open', async () => {
  await openMovements();
  await page.selectOption('#type-filter', 'adjust');
  await waitForDraw(1);
  await rows().first().locator('.edit-mv-btn').click();
  const form = page.locator('#modal-root form');
  assert.equal(await form.locator('h2').innerText(), 'تعديل حركة تسوية');
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '-2');
  assert.equal(await form.locator('[name="quantity"]').getAttribute('min'), null);
  assert.equal(await form.locator('[name="reference"]').count(), 0);
  await form.locator('[name="quantity"]').fill('-1');
  await form.locator('[name="notes"]').fill('تصحيح العدّ');
  cmds.clear();
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم حفظ تعديل الحركة');
  const sent = cmds.named('update_movement').at(-1);
  assert.deepEqual(sent.input, { quantity: -1, date: today, reference: null, notes: 'تصحيح العدّ' });

  // An issue asking for more than its batch can give back is refused and the dialog stays.
  await page.selectOption('#type-filter', 'out');
  await waitForDraw(2);
  await rows().filter({ hasText: 'كاشف الجلوكوز' }).locator('.edit-mv-btn').click();
  await form.locator('[name="quantity"]').fill('500');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'الكمية المتاحة بعد التراجع عن الحركة القديمة 8 فقط');
  assert.equal(await page.locator('#modal-root form').count(), 1);
  await form.locator('#cancel-btn').click();
  assert.equal(await page.locator('#modal-root form').count(), 0);
});

test('deleting asks with the movement named, undoes it and redraws with the same filter', async () => {
  await openMovements();
  await page.selectOption('#type-filter', 'out');
  await waitForDraw(2);
  const row = rows().filter({ hasText: 'كاشف الجلوكوز' });
  await row.locator('.delete-mv-btn').click();
  const overlay = page.locator('#confirm-overlay');
  assert.equal(await overlay.locator('h3').innerText(), 'حذف حركة');
  assert.equal(await overlay.locator('p').innerText(),
    'هل تريد حذف حركة "منصرف" الخاصة بصنف "كاشف الجلوكوز"؟ سيتم التراجع عن أثرها على رصيد المخزون تلقائيًا.');
  assert.equal(await page.locator('#confirm-ok').innerText(), 'حذف');
  await screenshot(page, 'admin-movement-delete-confirm');
  // Cancelling sends nothing.
  cmds.clear();
  await page.click('#confirm-cancel');
  assert.equal(cmds.named('delete_movement').length, 0);
  await row.locator('.delete-mv-btn').click();
  await page.click('#confirm-ok');
  await expectToast(page, 'تم حذف الحركة');
  await waitForDraw(1);
  assert.equal(await page.locator('#type-filter').inputValue(), 'out');
  const glu = await call(page, 'get_item', { id: data.items.glu.id });
  assert.equal(glu.total_qty, 8);
});

test('an employee sees the log without any actions column', async () => {
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
  const other = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    await other.evaluate(() => { location.hash = '#/movements'; });
    await other.locator('#item-filter').waitFor();
    await other.waitForFunction(() => document.querySelectorAll('#page tbody tr').length > 1);
    assert.equal(await other.locator('#page thead th').count(), 7);
    assert.equal(await other.locator('#page tbody tr').first().locator('td').count(), 7);
    assert.equal(await other.locator('.edit-mv-btn, .delete-mv-btn').count(), 0);
    assert.equal(await other.getByText('تعديل من الصنف').count(), 0);
  } finally {
    await other.context().close();
  }
});
