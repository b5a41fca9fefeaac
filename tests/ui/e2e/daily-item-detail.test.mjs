// Item detail page: header, lots, administrator actions, the batch and adjustment dialogs, the item card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, isoDays, arabicDate, call, seedLab, createItem, receive, consume,
  watchCommands, expectToast, goto, recordPrints, printedTitles, printPdf, pdfText, pdfToPng, resultPath,
} from './steps.mjs';

let page;
let lab;
const app = useApp({ admin: ['د. سارة المنصوري', 'secret12'], seed: seedLab }, () => { ({ page, data: lab } = app); });

async function openItem(id, p = page) {
  await goto(p, '#/items');
  await p.waitForSelector('#items-tbody tr[data-item-id]');
  await goto(p, `#/items/${id}`);
  await p.waitForSelector('#batches-heading');
}

async function batchRows(p = page) {
  return p.locator('#batches-tbody > tr').evaluateAll((trs) => trs.map((tr) => ({
    // A lot's time in service is read on its own (lifeLines).
    cells: [...tr.children].map((td) => {
      const copy = td.cloneNode(true);
      copy.querySelectorAll('.lot-life').forEach((life) => life.remove());
      return copy.textContent.replace(/\s+/g, ' ').trim();
    }),
    life: tr.querySelector('.lot-life')?.textContent.trim() ?? '',
    opacity: getComputedStyle(tr).opacity,
    actions: [...tr.querySelectorAll('button')].map((b) => b.textContent.trim()),
  })));
}

function batchRow(lot) {
  return page.locator('#batches-tbody > tr', { has: page.locator('td:first-child', { hasText: lot }) });
}

test('header, lots in expiry order with badges, empty lots dimmed, delete only on untouched lots', async () => {
  // Empty the lot expiring first and start a third lot without expiry.
  await consume(page, lab.items.glu, { quantity: 1, batch: lab.batches.gluOld });
  await receive(page, lab.items.glu, { quantity: 2, lot: 'L-NOEXP', cost: 180, date: isoDays(-50) });
  await openItem(lab.items.glu.id);

  const header = (await page.locator('#page section').first().textContent()).replace(/\s+/g, ' ');
  assert.match(header, /كاشف الجلوكوز متوفر/);
  assert.match(header, /كود: CH-GLU-01 - الكيمياء الحيوية/);
  assert.match(header, /يحفظ بين 2 و 8 درجات مئوية/);
  assert.match(header, /الرصيد الإجمالي 8 عبوة/);
  assert.match(header, /الحد الأدنى: 4 عبوة/);
  assert.equal(await page.locator('#page a[href="#/items"]').textContent(), '→ الرجوع لقائمة الأصناف');
  assert.equal(await page.locator('#batches-heading').textContent(), 'التشغيلات (LOT) - 3');

  const rows = await batchRows();
  assert.deepEqual(rows.map((r) => r.cells.slice(0, 7)), [
    ['L2301', `${arabicDate(isoDays(10))} - باقي 10 يوم`, '0 عبوة', '3 عبوة', '185.50 ر.س', 'الشركة المتحدة للكواشف الطبية', arabicDate(isoDays(-40))],
    ['L2402', arabicDate(isoDays(200)), '6 عبوة', '6 عبوة', '190.00 ر.س', 'الشركة المتحدة للكواشف الطبية', arabicDate(isoDays(-5))],
    ['L-NOEXP', 'بدون صلاحية', '2 عبوة', '2 عبوة', '180.00 ر.س', '-', arabicDate(isoDays(-50))],
  ]);
  assert.deepEqual(rows.map((r) => r.opacity), ['0.5', '1', '1']);
  assert.deepEqual(rows.map((r) => r.actions), [
    ['إنهاء التشغيلة', 'تعديل', 'تسوية'], ['إنهاء التشغيلة', 'تعديل', 'تسوية', 'حذف'], ['إنهاء التشغيلة', 'تعديل', 'تسوية', 'حذف'],
  ]);
  // Each lot's time in service so far: its receipt.
  assert.deepEqual(rows.map((r) => r.life), [-40, -5, -50].map((d) => `استلام ${arabicDate(isoDays(d))}`));
  // The 10-day badge is red (danger), the 200-day one slate.
  const badgeClasses = await page.locator('#batches-tbody td:nth-child(2) span').evaluateAll((s) => s.map((e) => e.className));
  assert.match(badgeClasses[0], /red|rose/);
  assert.match(badgeClasses[1], /slate/);
  await screenshot(page, 'daily-item-detail');
});

test('batch form: the issued amount bounds the initial quantity; saving redraws the lot', async () => {
  const tips = await createItem(page, { code: 'CN-TIP-10', name: 'أطراف ماصة صفراء 200 ميكرولتر', unit: 'كيس', minStock: 2 });
  const lot = await receive(page, tips, { quantity: 10, lot: 'YT-2026', expiry: isoDays(500), cost: 12, date: isoDays(-7) });
  await consume(page, tips, { quantity: 0.5 });
  await openItem(tips.id);
  assert.deepEqual((await batchRows())[0].actions, ['إنهاء التشغيلة', 'تعديل', 'تسوية'], 'no delete once stock left the lot');

  await batchRow('YT-2026').locator('.edit-batch-btn').click();
  const form = page.locator('#batch-form');
  await form.waitFor();
  assert.equal(await form.locator('h2').textContent(), 'تعديل بيانات التشغيلة');
  assert.equal(await form.locator('#batch-form-note').textContent(),
    'تم الصرف من هذه التشغيلة بالفعل بمقدار 0.5 كيس — لا يمكن تقليل الكمية الأصلية عن هذا الرقم.');
  assert.equal(await form.locator('[name="quantity"]').inputValue(), '10');
  assert.equal(await form.locator('[name="received_date"]').inputValue(), arabicDate(isoDays(-7)));
  await screenshot(page, 'daily-batch-form');

  const log = watchCommands(page);
  await form.locator('[name="quantity"]').fill('0.4');
  await form.locator('button[type="submit"]').click();
  assert.equal(await form.locator('[name="quantity"]').evaluate((i) => i.validity.rangeUnderflow), true);
  await page.waitForTimeout(200);
  assert.equal(log.named('update_batch').length, 0, 'the form does not accept less than what was issued');

  await form.locator('[name="quantity"]').fill('12');
  await form.locator('[name="unit_cost"]').fill('');
  await form.locator('[name="supplier_id"]').selectOption({ label: 'مؤسسة الشفاء للمستلزمات' });
  await form.locator('[name="notes"]').fill('  تصحيح كمية الفاتورة  ');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم حفظ تعديلات التشغيلة');
  await form.waitFor({ state: 'detached' });
  assert.deepEqual(log.named('update_batch')[0], {
    id: lot.id,
    input: {
      lot_number: 'YT-2026', expiry_date: isoDays(500), quantity: 12, unit_cost: 0,
      supplier_id: lab.sups.shifa.id, received_date: isoDays(-7), notes: 'تصحيح كمية الفاتورة',
    },
    actorRole: 'admin',
  });
  await page.locator('#batches-tbody', { hasText: '11.5 كيس' }).waitFor();
  assert.deepEqual((await batchRows())[0].cells.slice(2, 6), ['11.5 كيس', '12 كيس', '0.00 ر.س', 'مؤسسة الشفاء للمستلزمات']);

  // An untouched lot gets the free-editing note.
  await openItem(lab.items.cbc.id);
  await batchRow('D-5521').locator('.edit-batch-btn').click();
  assert.equal(await page.locator('#batch-form-note').textContent(),
    'تم الصرف من هذه التشغيلة بالفعل بمقدار 6.5 لتر — لا يمكن تقليل الكمية الأصلية عن هذا الرقم.');
  await page.locator('#cancel-btn').click();
  await openItem(lab.items.edta.id);
  await page.locator('#batches-tbody .edit-batch-btn').first().click();
  assert.equal(await page.locator('#batch-form-note').textContent(),
    'تم الصرف من هذه التشغيلة بالفعل بمقدار 5 صندوق — لا يمكن تقليل الكمية الأصلية عن هذا الرقم.');
  await page.locator('#cancel-btn').click();
  await openItem(lab.items.chol.id);
  const fresh = await receive(page, lab.items.chol, { quantity: 5, lot: 'CH-90', expiry: isoDays(120), cost: 245 });
  await openItem(lab.items.chol.id);
  await batchRow('CH-90').locator('.edit-batch-btn').click();
  assert.equal(await page.locator('#batch-form-note').textContent(), 'لم يُصرف من هذه التشغيلة شيء بعد، يمكنك تعديل كل بياناتها بحرية.');
  await page.locator('#cancel-btn').click();
  assert.ok(fresh.id);
});

test('adjustment: the note, a refused no-change, and a saved correction', async () => {
  await openItem(lab.items.cbc.id);
  await batchRow('D-5521').locator('.adjust-btn').click();
  const form = page.locator('#adjust-form');
  await form.waitFor();
  assert.equal(await form.locator('h2').textContent(), 'تسوية رصيد التشغيلة');
  assert.equal(await form.locator('#adjust-form-note').textContent(),
    'الرصيد الحالي: 13.5 لتر. أدخل الرصيد الفعلي بعد الجرد وسيتم تسجيل الفرق كحركة تسوية.');
  assert.equal(await form.locator('[name="new_quantity"]').inputValue(), '13.5');
  assert.equal(await form.locator('[name="notes"]').getAttribute('placeholder'), 'سبب التسوية');
  await screenshot(page, 'daily-adjust-form');

  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'لا يوجد فرق لتسويته');
  assert.equal(await form.count(), 1, 'a refusal keeps the dialog open');

  const log = watchCommands(page);
  await form.locator('[name="new_quantity"]').fill('12.75');
  await form.locator('[name="notes"]').fill('تسرب من العبوة');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم حفظ التسوية');
  assert.deepEqual(log.named('adjust_stock')[0], {
    input: {
      item_id: lab.items.cbc.id, batch_id: lab.batches.cbc.id, new_quantity: 12.75, notes: 'تسرب من العبوة', reason_id: null,
    },
    actorRole: 'admin',
  });
  await page.locator('#batches-tbody', { hasText: '12.75 لتر' }).waitFor();
  assert.match(await page.locator('#item-total').textContent(), /^12\.75$/);
});

test('deleting an untouched lot after confirmation', async () => {
  await openItem(lab.items.chol.id);
  const before = await page.locator('#batches-heading').textContent();
  await batchRow('CH-90').locator('.delete-batch-btn').click();
  const overlay = page.locator('#confirm-overlay');
  await overlay.waitFor();
  assert.match(await overlay.textContent(), /حذف تشغيلة[\s\S]*هل تريد حذف هذه التشغيلة؟/);
  assert.equal(await page.locator('#confirm-ok').textContent(), 'حذف');
  await page.locator('#confirm-cancel').click();
  assert.equal(await batchRow('CH-90').count(), 1, 'cancelling deletes nothing');

  await batchRow('CH-90').locator('.delete-batch-btn').click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم حذف التشغيلة');
  await page.locator('#batches-heading', { hasText: 'التشغيلات (LOT) - 1' }).waitFor();
  assert.equal(before, 'التشغيلات (LOT) - 2');
});

test('activation toggle, and deletion refused once the item has movements', async () => {
  await openItem(lab.items.gloves.id);
  assert.equal(await page.locator('#toggle-active').textContent(), 'إيقاف الصنف');
  await page.click('#toggle-active');
  await expectToast(page, 'تم إيقاف الصنف');
  await page.locator('#toggle-active', { hasText: 'تفعيل الصنف' }).waitFor();
  assert.equal(await page.locator('#page .inactive-tag').textContent(), 'موقوف');
  await page.click('#toggle-active');
  await expectToast(page, 'تم تفعيل الصنف');
  await page.locator('#toggle-active', { hasText: 'إيقاف الصنف' }).waitFor();
  assert.equal(await page.locator('#page .inactive-tag').count(), 0);

  await page.click('#delete-item');
  assert.match(await page.locator('#confirm-overlay').textContent(),
    /حذف صنف[\s\S]*هل تريد حذف هذا الصنف نهائيًا؟ لا يمكن التراجع عن هذا الإجراء\./);
  assert.equal(await page.locator('#confirm-ok').textContent(), 'حذف نهائيًا');
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'لا يمكن حذف صنف لديه حركات مخزون مسجّلة. يمكنك إيقافه بدلًا من حذفه');
  assert.equal(await page.evaluate(() => location.hash), `#/items/${lab.items.gloves.id}`);
  assert.equal((await call(page, 'get_item', { id: lab.items.gloves.id })).code, 'CN-GLV-02');
});

test('an item without lots; deleting it returns to the list', async () => {
  const spare = await createItem(page, { code: 'TMP-DEL', name: 'صنف مؤقت للحذف', unit: 'قطعة' });
  await openItem(spare.id);
  assert.equal(await page.locator('#batches-heading').textContent(), 'التشغيلات (LOT) - 0');
  assert.equal((await page.locator('#batches-tbody').textContent()).trim(), 'لا توجد تشغيلات مسجّلة بعد');
  await page.click('#delete-item');
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم حذف الصنف');
  await page.waitForFunction(() => location.hash === '#/items');
  const ids = (await call(page, 'list_items', { search: null, categoryId: null, lowStockOnly: null })).map((i) => i.id);
  assert.ok(!ids.includes(spare.id));
});

test('the item card prints the stocked lots only, under the letterhead', async () => {
  await openItem(lab.items.glu.id);
  await recordPrints(page);
  await page.click('#print-btn');
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  assert.deepEqual(await printedTitles(page), [`بطاقة_صنف_CH-GLU-01_${isoDays(0)}`]);
  const area = (await page.locator('#print-area').textContent()).replace(/\s+/g, ' ');
  assert.match(area, /بطاقة صنف: كاشف الجلوكوز \(CH-GLU-01\)/);
  assert.match(area, /التصنيف الكيمياء الحيوية/);
  assert.match(area, /وحدة القياس عبوة/);
  assert.match(area, /الرصيد الإجمالي 8 عبوة/);
  assert.match(area, /الحد الأدنى للمخزون 4 عبوة/);
  const lotRows = await page.locator('#print-area table').last().locator('tr').evaluateAll(
    (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent.trim())),
  );
  assert.deepEqual(lotRows, [
    ['رقم التشغيلة', 'تاريخ الصلاحية', 'الرصيد المتبقي'],
    ['L2402', arabicDate(isoDays(200)), '6 عبوة'],
    ['L-NOEXP', '-', '2 عبوة'],
  ], 'the emptied lot L2301 is left out');
  const pdf = await printPdf(page, 'daily-item-card');
  assert.ok(pdfText(pdf).includes('CH-GLU-01'));
  pdfToPng(pdf, resultPath('daily-item-card'), { dpi: 110, firstPage: true });
});

test('an employee sees receive, issue and print but no administrator action', async () => {
  await call(page, 'register_employee', {
    input: { username: 'منى فنية المختبر', password: 'pass1234' }, role: 'employee', actorRole: 'admin',
  });
  const staff = await app.openAs('منى فنية المختبر', 'pass1234');
  await openItem(lab.items.glu.id, staff);
  for (const id of ['#receive-link', '#consume-link', '#print-btn']) assert.equal(await staff.locator(id).count(), 1, id);
  for (const id of ['#toggle-active', '#delete-item']) assert.equal(await staff.locator(id).count(), 0, id);
  assert.equal(await staff.locator('#batches-tbody button').count(), 0);
  const lastCells = await staff.locator('#batches-tbody > tr > td:last-child').allTextContents();
  assert.ok(lastCells.every((t) => t.trim() === ''));
  await staff.context().close();
});
