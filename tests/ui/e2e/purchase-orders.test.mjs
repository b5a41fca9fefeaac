// An order's life as a laboratory runs it: the item about to run out shows on
// "ما يجب طلبه" with its suggested quantity; an order is made from the list,
// printed on the letterhead, marked as sent, received in two parts by scanning
// the supplier's barcode at the receive form opened from the order, and what
// is left is cancelled. The figures follow each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, goto, expectToast, screenshot, isoDays, call, receive, createItem, createSupplier, consume, scan,
  capturePrint, printPdf, pdfText, pdfToPng, resultPath, ADMIN, ADMIN_PASSWORD, GS,
} from './steps.mjs';

const GTIN = '00012345678905';
let page;
const lab = {};

// 100 received 30 days ago, 2 a day over the last 20 days: 60 usable, 30 days
// of cover, order by today + 30 - 14 (lead time) - 7 (margin) = today + 9;
// suggested (60 + 14) days x 2 - 60 = 88.
const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  lab.supplier = await createSupplier(page, 'شركة المستلزمات الطبية', '0112345678');
  lab.item = await createItem(page, { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', unit: 'علبة' });
  await call(page, 'update_item', {
    id: lab.item.id,
    input: { code: 'CH-GLU-01', name: 'كاشف الجلوكوز', category_id: null, unit: 'علبة', min_stock: 0, notes: null, gtin: GTIN },
    actorRole: 'admin',
  });
  await receive(page, lab.item, { quantity: 100, lot: 'GL-OLD', expiry: isoDays(400), cost: 12, date: isoDays(-30), supplier: lab.supplier });
  for (let d = 20; d >= 1; d -= 1) await consume(page, lab.item, { quantity: 2, date: isoDays(-d) });
});

const plan = () => call(page, 'get_item_reorder', { itemId: lab.item.id });
const order = () => call(page, 'get_purchase_order', { id: lab.order.id });

test('the item about to run out is on the reorder list with what to order', async () => {
  await goto(page, '#/orders');
  const row = page.locator('#reorder-tbody > tr', { hasText: 'كاشف الجلوكوز' });
  await row.waitFor();
  assert.match(await row.locator('.suggested').innerText(), /^88 علبة/);
  assert.match(await row.innerText(), /شركة المستلزمات الطبية/);
  assert.equal((await plan()).order_by_date, isoDays(9));
  await screenshot(page, 'orders-reorder-list');
});

test('an order made from the list is numbered and printed on the letterhead', async () => {
  await page.locator('#make-orders-btn').click();
  await page.locator('#order-number').waitFor();
  const number = await page.locator('#order-number').innerText();
  assert.match(number, /^PO-\d{4}-0001$/);
  lab.order = (await call(page, 'list_purchase_orders', {}))[0];
  assert.equal(lab.order.status, 'draft');
  assert.equal((await plan()).in_draft_qty, 88);
  // On order now: the list has nothing more to suggest for it.
  assert.deepEqual(await call(page, 'list_reorder', {}), []);

  const printed = await capturePrint(page, () => page.locator('#print-order-btn').click());
  assert.match(printed.html, new RegExp(number));
  assert.match(printed.html, /شركة المستلزمات الطبية/);
  assert.match(printed.html, /كاشف الجلوكوز/);
  const pdf = await printPdf(page, 'purchase-order');
  const text = pdfText(pdf).normalize('NFKC');
  assert.match(text, /أمر شراء/);
  assert.match(text, /CH-GLU-01/);
  // The price expected is the last lot's: 88 x 12.
  assert.match(text, /1056\.00/);
  pdfToPng(pdf, resultPath('purchase-order'), { firstPage: true, dpi: 90 });

  await page.locator('#send-order-btn').click();
  await expectToast(page, 'تم تعليم أمر الشراء كمُرسل');
  await page.locator('.order-status[data-status="sent"]').waitFor();
  assert.equal((await plan()).on_order_qty, 88);
});

// Opens the receive form from the order's line and receives `quantity` of a scanned lot.
async function receiveFromOrder(quantity, lot) {
  await goto(page, `#/orders/${lab.order.id}`);
  await page.locator('.receive-line-btn').click();
  const form = page.locator('#receive-form');
  await form.waitFor();
  await page.waitForFunction(() => document.querySelector('#receive-form [name="order_line_id"]')?.value !== '');
  const remaining = (await order()).lines[0].remaining_qty;
  assert.equal(await form.locator('[name="quantity"]').inputValue(), String(remaining));
  assert.equal(await form.locator('[name="item_id"]').inputValue(), String(lab.item.id));
  assert.equal(await form.locator('[name="supplier_id"]').inputValue(), String(lab.supplier.id));
  await form.locator('[name="scan"]').focus();
  await scan(page, `]C101${GTIN}17271130` + `10${lot}${GS}21SN1`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await form.locator('[name="lot_number"]').inputValue(), lot);
  await form.locator('[name="quantity"]').fill(String(quantity));
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel', { hasText: 'تخطي' }).click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
}

test('the order is received in two parts by scan, the rest cancelled', async () => {
  await receiveFromOrder(50, 'GL-NEW1');
  let now = await order();
  assert.equal(now.status, 'partly_received');
  assert.deepEqual([now.lines[0].received_qty, now.lines[0].remaining_qty], [50, 38]);
  let p = await plan();
  assert.equal(p.on_order_qty, 38);
  assert.equal(p.usable_qty, 110);
  assert.equal(p.lead_source, 'learned');
  // The item's page says what is still on order.
  await goto(page, `#/items/${lab.item.id}`);
  await page.locator('#item-on-order', { hasText: '38 علبة' }).waitFor();
  await page.locator('#item-reorder').scrollIntoViewIfNeeded();
  await screenshot(page, 'orders-item-figures');

  await receiveFromOrder(30, 'GL-NEW2');
  now = await order();
  assert.deepEqual([now.status, now.lines[0].received_qty, now.lines[0].remaining_qty], ['partly_received', 80, 8]);

  await goto(page, `#/orders/${lab.order.id}`);
  await page.locator('#cancel-order-btn', { hasText: 'إلغاء المتبقي' }).click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم إلغاء أمر الشراء');
  await page.locator('.order-status[data-status="cancelled"]').waitFor();
  assert.match(await page.locator('#lines-tbody > tr .received').innerText(), /^80/);
  p = await plan();
  assert.equal(p.on_order_qty, 0);
  // The ledger: 60 left plus the two receipts, lot by lot and in the log.
  const item = await call(page, 'get_item', { id: lab.item.id });
  assert.equal(item.total_qty, 140);
  const lots = await call(page, 'list_item_batches', { itemId: lab.item.id });
  assert.deepEqual(lots.map((b) => [b.lot_number, b.quantity]).sort(), [['GL-NEW1', 50], ['GL-NEW2', 30], ['GL-OLD', 60]]);
  const trail = await call(page, 'list_audit', { recordType: 'purchase_order', actorRole: 'admin' });
  assert.equal(trail.length, 3);
  await screenshot(page, 'orders-cancelled-rest');
});

// 30 received 30 days ago, 1 a day over the last 20 days (the median of the
// 30 days in stock): 10 left; a lot of 10 expiring in 3 days is used first, 4
// of it by then, 6 expire unused; cover 4 + 10 = 14 days, order by
// today + 14 - 21: already late.
test('the bell and the alerts page name what to order within 7 days and what will expire unused', async () => {
  const cbc = await createItem(page, { code: 'HE-CBC-01', name: 'كاشف تعداد الدم', unit: 'عبوة' });
  await receive(page, cbc, { quantity: 30, lot: 'CBC-1', expiry: isoDays(300), cost: 5, date: isoDays(-30), supplier: lab.supplier });
  for (let d = 20; d >= 1; d -= 1) await consume(page, cbc, { quantity: 1, date: isoDays(-d) });
  await receive(page, cbc, { quantity: 10, lot: 'CBC-SHORT', expiry: isoDays(3), cost: 5, date: isoDays(0), supplier: lab.supplier });
  const p = await call(page, 'get_item_reorder', { itemId: cbc.id });
  assert.deepEqual([p.daily_use, p.days_of_cover, p.at_risk_qty, p.order_by_date], [1, 14, 6, isoDays(-7)]);

  // Made through the commands, not the page: the bell is told, as after a change in the page.
  await page.evaluate(() => window.dispatchEvent(new Event('qalvex:data-changed')));
  await page.locator('#bell-panel', { hasText: 'يجب الطلب خلال 7 أيام (1)' }).waitFor({ state: 'attached' });
  await page.locator('#bell-panel', { hasText: 'قد تنتهي صلاحيته قبل استخدامه (1)' }).waitFor({ state: 'attached' });
  await page.locator('#bell-btn').click();
  assert.match(await page.locator('#bell-panel .order-soon-entry').innerText(), /كاشف تعداد الدم/);
  assert.match(await page.locator('#bell-panel .expiring-unused-entry').innerText(), /CBC-SHORT/);
  await screenshot(page, 'orders-bell');
  await page.locator('#bell-btn').click();

  await goto(page, '#/alerts');
  await page.locator('[data-section="order_soon"] h2', { hasText: 'يجب الطلب خلال 7 أيام (1)' }).waitFor();
  assert.match(await page.locator('.expiring-unused-row').innerText(), /CBC-SHORT[\s\S]*6 عبوة/);
  await page.locator('[data-section="order_soon"]').scrollIntoViewIfNeeded();
  await screenshot(page, 'orders-alerts');
});

// Lead times entered on their screen: the supplier's serves an item without
// its own, the item's own then wins, and removed it gives way again; the
// figures say which one they took.
test('lead times per supplier and per item at the supplier, and the figures name the one taken', async () => {
  const kit = await createItem(page, { code: 'IM-TSH-01', name: 'كاشف الغدة الدرقية', unit: 'علبة' });
  await receive(page, kit, { quantity: 40, lot: 'TSH-1', expiry: isoDays(500), cost: 30, date: isoDays(-10), supplier: lab.supplier });
  const kitPlan = () => call(page, 'get_item_reorder', { itemId: kit.id });
  assert.deepEqual([(await kitPlan()).lead_days, (await kitPlan()).lead_source], [14, 'default']);

  await goto(page, '#/orders');
  await page.locator('[data-tab="leads"]').click();
  const supplierRow = page.locator('#supplier-leads-tbody > tr', { hasText: 'شركة المستلزمات الطبية' });
  await supplierRow.waitFor();
  // Learned from the order received above: its line's first delivery.
  assert.match(await supplierRow.innerText(), /سطر/);
  await supplierRow.locator('.supplier-lead').fill('25');
  await supplierRow.locator('[data-action="save-supplier-lead"]').click();
  await expectToast(page, 'تم حفظ مدة التوريد');
  let p = await kitPlan();
  assert.deepEqual([p.lead_days, p.lead_source, p.lead_entered_for], [25, 'entered', 'supplier']);

  const form = page.locator('#item-lead-form');
  await form.locator('[name="lead_item"]').selectOption(String(kit.id));
  await form.locator('[name="lead_supplier"]').selectOption(String(lab.supplier.id));
  await form.locator('[name="lead_days"]').fill('40');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم حفظ مدة التوريد');
  const itemRow = page.locator('#item-leads-tbody > tr', { hasText: 'كاشف الغدة الدرقية' });
  await itemRow.locator('.entered', { hasText: '40 يوم' }).waitFor();
  p = await kitPlan();
  assert.deepEqual([p.lead_days, p.lead_source, p.lead_entered_for], [40, 'entered', 'item']);
  await screenshot(page, 'orders-lead-times');

  await goto(page, `#/items/${kit.id}`);
  await page.locator('#item-lead', { hasText: '40 يوم (مُدخلة)' }).waitFor();

  await goto(page, '#/orders');
  await page.locator('[data-tab="leads"]').click();
  await page.locator('#item-leads-tbody > tr', { hasText: 'كاشف الغدة الدرقية' }).locator('[data-action="remove-item-lead"]').click();
  await expectToast(page, 'تم حذف مدة التوريد');
  await page.locator('#item-leads-tbody > tr', { hasText: 'كاشف الغدة الدرقية' }).waitFor({ state: 'detached' });
  await goto(page, `#/items/${kit.id}`);
  await page.locator('#item-lead', { hasText: '25 يوم (مُدخلة للمورد)' }).waitFor();
  await page.locator('#item-reorder').scrollIntoViewIfNeeded();
  await screenshot(page, 'orders-item-supplier-lead');

  // A refusal is said, and nothing changes.
  await goto(page, '#/orders');
  await page.locator('[data-tab="leads"]').click();
  await supplierRow.locator('.supplier-lead').fill('400');
  await supplierRow.locator('[data-action="save-supplier-lead"]').click();
  await expectToast(page, 'مدة التوريد يجب أن تكون بين 0 و365 يومًا');
  assert.equal((await kitPlan()).lead_days, 25);
});

// Issues naming their section: the item's figures give each section's daily
// use, and the list filtered by a section gives that section's beside the item's.
test('daily use per section on the item page and under the reorder list\'s section filter', async () => {
  const sections = await call(page, 'list_sections', {});
  const [chem, haem] = sections;
  const kit = await createItem(page, { code: 'CH-ALB-01', name: 'كاشف الألبومين', unit: 'علبة' });
  await receive(page, kit, { quantity: 30, lot: 'ALB-1', expiry: isoDays(600), cost: 8, date: isoDays(-10), supplier: lab.supplier });
  for (let d = 10; d >= 1; d -= 1) {
    await call(page, 'consume_stock', {
      input: { item_id: kit.id, batch_id: null, quantity: 2, date: isoDays(-d), reference: null, notes: null, section_id: d > 2 ? chem.id : haem.id },
    });
  }
  // 10 days in stock: 16 to the first section (1.6 a day), 4 to the second (0.4 a day).
  const p = await call(page, 'get_item_reorder', { itemId: kit.id });
  assert.deepEqual(p.section_use.map((u) => [u.section_id, u.total, u.daily]), [[chem.id, 16, 1.6], [haem.id, 4, 0.4]]);

  await goto(page, `#/items/${kit.id}`);
  const use = page.locator('#item-section-use');
  await use.locator(`.section-use[data-section="${chem.id}"]`, { hasText: `${chem.name}: 1.6 علبة/يوم` }).waitFor();
  assert.match(await use.locator(`.section-use[data-section="${haem.id}"]`).innerText(), new RegExp(`${haem.name}: 0.4 علبة/يوم`));
  await page.locator('#item-reorder').scrollIntoViewIfNeeded();
  await screenshot(page, 'orders-item-section-use');

  await goto(page, '#/orders');
  await page.locator('#within-days').fill('3650');
  await page.locator('#section-filter').selectOption(String(haem.id));
  await page.locator('#reorder-filters button[type="submit"]').click();
  const row = page.locator('#reorder-tbody > tr', { hasText: 'كاشف الألبومين' });
  await row.locator('.section-daily', { hasText: 'للقسم 0.4 علبة' }).waitFor();
  await screenshot(page, 'orders-section-filter');
});

// A column's header sorts the list on the server, either way, and the rows come
// in the order the whole list has when sorted so.
test('the reorder list sorts by the column clicked, as the whole list sorts', async () => {
  await goto(page, '#/orders');
  await page.locator('#within-days').fill('3650');
  await page.locator('#section-filter').selectOption('');
  await page.locator('#reorder-filters button[type="submit"]').click();
  const shown = () => page.locator('#reorder-tbody > tr[data-item]').evaluateAll((rows) => rows.map((r) => Number(r.dataset.item)));
  for (const [clicks, descending] of [[1, false], [1, true]]) {
    for (let i = 0; i < clicks; i += 1) await page.locator('button[data-sort="name"]').click();
    await page.locator('button[data-sort="name"]', { hasText: descending ? '▼' : '▲' }).waitFor();
    const whole = await call(page, 'list_reorder', { withinDays: 3650, sort: 'name', descending });
    const expected = whole.map((r) => r.item_id);
    assert.ok(expected.length >= 2, 'two rows at least, so that the order shows');
    const names = whole.map((r) => r.name);
    assert.deepEqual(names, [...names].sort((a, b) => (descending ? (a < b ? 1 : a > b ? -1 : 0) : (a < b ? -1 : a > b ? 1 : 0))));
    await page.waitForFunction(([want]) => {
      const ids = [...document.querySelectorAll('#reorder-tbody > tr[data-item]')].map((r) => Number(r.dataset.item));
      return JSON.stringify(ids) === JSON.stringify(want);
    }, [expected]);
    assert.deepEqual(await shown(), expected);
  }
  // A box cleared keeps its row out of the order made from the list.
  const rows = await shown();
  await page.locator(`#reorder-tbody .pick[data-item="${rows[0]}"]`).uncheck();
  await page.locator('#make-orders-btn').click();
  await page.locator('#order-number').waitFor();
  const made = (await call(page, 'list_purchase_orders', {})).find((o) => o.id !== lab.order.id && o.status === 'draft');
  const lines = (await call(page, 'get_purchase_order', { id: made.id })).lines.map((l) => l.item_id);
  assert.deepEqual(lines.sort(), rows.slice(1).sort());
});
