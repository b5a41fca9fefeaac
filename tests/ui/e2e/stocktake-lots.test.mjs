// Counting lot by lot on the sheet through the real server: two lots of one item, a quick count
// of another, a lot found on the shelf that the sheet did not list, a lot that moved before
// applying and the counter's choice for it, and the printed count sheet and report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, ADMIN, ADMIN_PASSWORD, call, createItem, receive, consume, pageToday, addDays,
  capturePrint, printToPng, settle, reopen, expectToast, arabicDate, scan,
} from './steps.mjs';
import { sql, dbPath } from '../../support/sqlite.mjs';

let page;
let today;
let items;
let lots;
let stocktakeId;

const line = (code) => page.locator('#page tbody tr[data-line]', { hasText: code });
const lotField = (code, lot) => line(code).locator('.lot-row', { hasText: lot }).locator('.lot-input');
const itemTotal = async (itemId) => (await call(page, 'get_item', { id: itemId })).total_qty;
const batchesOf = async (itemId) => call(page, 'list_item_batches', { itemId });

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  items = {
    kit: await createItem(page, { code: 'KIT-A', name: 'كاشف الكرياتينين' }),
    tips: await createItem(page, { code: 'TIP-B', name: 'أطراف ماصة' }),
    ctrl: await createItem(page, { code: 'CTL-C', name: 'محلول ضبط الجودة' }),
  };
  lots = {
    a1: await receive(page, items.kit, { quantity: 5, lot: 'A-100', expiry: addDays(today, 30), date: addDays(today, -40), cost: 10 }),
    a2: await receive(page, items.kit, { quantity: 8, lot: 'A-200', expiry: addDays(today, 90), date: addDays(today, -10), cost: 12 }),
    b1: await receive(page, items.tips, { quantity: 10, lot: 'B-1', expiry: addDays(today, 300), date: addDays(today, -5), cost: 1 }),
    c1: await receive(page, items.ctrl, { quantity: 4, lot: 'C-1', expiry: addDays(today, 60), date: addDays(today, -5), cost: 7.5 }),
  };
  stocktakeId = (await call(page, 'create_stocktake', { date: today, notes: null, createdBy: ADMIN })).id;
  await reopen(page, `#/stocktakes/${stocktakeId}`, '#diff-counter');
});

test('the sheet lists each item\'s lots with their expiry, first-expiring first', async () => {
  await line('KIT-A').locator('.lot-row').first().waitFor();
  const rows = await line('KIT-A').locator('.lot-row').allInnerTexts();
  assert.equal(rows.length, 2);
  assert.match(rows[0], /A-100/);
  assert.ok(rows[0].includes(arabicDate(addDays(today, 30))), rows[0]);
  assert.match(rows[1], /A-200/);
  assert.equal(await line('KIT-A').locator('.found-btn').count(), 1);
});

test('counting two lots of one item and one item as a quick total', async () => {
  await lotField('KIT-A', 'A-100').click();
  await page.keyboard.type('4', { delay: 100 });
  await lotField('KIT-A', 'A-200').click();
  await page.keyboard.type('8', { delay: 100 });
  // The item's count follows its lots: 4 + 8 of 13.
  assert.equal(await line('KIT-A').locator('.counted-input').inputValue(), '12');
  assert.equal(await line('KIT-A').locator('.diff-cell').innerText(), '-1');
  await line('TIP-B').locator('.counted-input').click();
  await page.keyboard.type('9', { delay: 100 });
  await page.keyboard.press('Tab');
  await settle(page);
  const st = await call(page, 'get_stocktake', { id: stocktakeId });
  const kit = st.lines.find((l) => l.item_code === 'KIT-A');
  assert.equal(kit.counted_by_lot, true);
  assert.deepEqual(kit.lots.map((l) => [l.lot_number, l.counted_qty]), [['A-100', 4], ['A-200', 8]]);
  const tips = st.lines.find((l) => l.item_code === 'TIP-B');
  assert.equal(tips.counted_by_lot, false);
  assert.equal(tips.counted_qty, 9);
});

test('a lot found on the shelf that the sheet does not list', async () => {
  await line('CTL-C').locator('.found-btn').click();
  const form = page.locator('#found-form');
  await form.waitFor();
  await form.locator('[name="lot_number"]').fill('C-NEW');
  await form.locator('[name="expiry_date"]').fill(addDays(today, 120));
  await form.locator('[name="counted_qty"]').fill('2');
  await screenshot(page, 'stocktake-found-lot-dialog');
  await form.locator('button[type="submit"]').click();
  await line('CTL-C').locator('.lot-row', { hasText: 'C-NEW' }).waitFor();
  assert.match(await line('CTL-C').locator('.lot-row', { hasText: 'C-NEW' }).innerText(), /وُجدت بالعد/);
  // Counted lot by lot: the listed lot left blank stays as it stood, 4 + 2.
  assert.equal(await line('CTL-C').locator('.counted-input').inputValue(), '6');
  await screenshot(page, 'stocktake-sheet-by-lot');
});

test('the printed count sheet lists lots with their expiry and an empty count column', async () => {
  const printed = await capturePrint(page, () => page.click('#print-blank-btn'));
  assert.match(printed.title, /^ورقة_عد/);
  const area = page.locator('#print-area');
  assert.deepEqual(await area.locator('th').allInnerTexts(),
    ['الكود', 'الصنف', 'التشغيلة', 'انتهاء الصلاحية', 'رصيد النظام', 'العدد الفعلي']);
  const rows = await area.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));
  const kit = rows.filter((r) => r[0] === 'KIT-A');
  assert.deepEqual(kit, [
    ['KIT-A', 'كاشف الكرياتينين', 'A-100', arabicDate(addDays(today, 30)), '5', ''],
    ['KIT-A', 'كاشف الكرياتينين', 'A-200', arabicDate(addDays(today, 90)), '8', ''],
  ]);
  const pngs = await printToPng(page, 'stocktake-count-sheet');
  assert.ok(pngs.length >= 1);
});

test('applying with a lot that moved asks what the count means, then books it', async () => {
  // Three leave the quick-counted lot after the sheet was made.
  await consume(page, items.tips, { quantity: 3, batch: lots.b1 });
  await reopen(page, `#/stocktakes/${stocktakeId}`, '#diff-counter');
  assert.match(await line('TIP-B').locator('.lot-moved').innerText(), /10.*7/);
  await page.click('#apply-btn');
  const form = page.locator('#moved-form');
  await form.waitFor();
  const moved = form.locator('[data-moved-line]');
  assert.equal(await moved.count(), 1);
  assert.match(await moved.innerText(), /أطراف ماصة/);
  assert.match(await moved.innerText(), /B-1: 10 ← 7/);
  await screenshot(page, 'stocktake-moved-choice');
  await form.locator('[name="all"]').selectOption('shelf_now');
  await form.locator('#moved-apply').click();
  await expectToast(page, 'تم تطبيق تسويات الجرد بنجاح');
  await page.locator('#page').getByText('مُطبّق', { exact: true }).waitFor();
  assert.equal(await itemTotal(items.kit.id), 12);
  assert.equal(await itemTotal(items.tips.id), 9);  // the shelf as counted
  assert.equal(await itemTotal(items.ctrl.id), 6);
  const kit = Object.fromEntries((await batchesOf(items.kit.id)).map((b) => [b.lot_number, b.quantity]));
  assert.deepEqual(kit, { 'A-100': 4, 'A-200': 8 });
  const found = (await batchesOf(items.ctrl.id)).find((b) => b.lot_number === 'C-NEW');
  assert.equal(found.quantity, 2);
  assert.equal(found.expiry_date, addDays(today, 120));
  assert.equal(found.unit_cost, 7.5);
  const check = await call(page, 'check_ledger', { actorRole: 'admin' });
  assert.equal(check.ok, true, JSON.stringify(check.problems));
  await screenshot(page, 'stocktake-applied-by-lot');
});

test('the printed report after applying: one row per lot under its item and the item\'s total', async () => {
  const printed = await capturePrint(page, () => page.click('#print-btn'));
  assert.match(printed.title, /^محضر_جرد/);
  const area = page.locator('#print-area');
  assert.deepEqual(await area.locator('.print-page').first().locator('th').allInnerTexts(),
    ['الكود', 'الصنف / التشغيلة', 'انتهاء الصلاحية', 'رصيد النظام', 'الرصيد الفعلي', 'الفرق', 'القيمة']);
  const rows = await area.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));
  const body = rows.slice(0, -1);  // the last row is the total
  const group = (code) => {
    const at = body.findIndex((r) => r[0] === code);
    assert.ok(at >= 0, `no row of ${code}`);
    const end = body.findIndex((r, i) => i > at && r[0] !== '');
    return body.slice(at, end < 0 ? body.length : end);
  };
  // Counted lot by lot: A-100 one short at 10 a unit, A-200 as the sheet had it.
  assert.deepEqual(group('KIT-A'), [
    ['KIT-A', 'كاشف الكرياتينين', '', '13', '12', '-1', '-10.00'],
    ['', 'A-100', arabicDate(addDays(today, 30)), '5', '4', '-1', '-10.00'],
    ['', 'A-200', arabicDate(addDays(today, 90)), '8', '8', '0', '0.00'],
  ]);
  // A quick count of the shelf now: 3 had been issued, so 2 were booked on the lot.
  const tips = group('TIP-B');
  assert.equal(tips.length, 2);
  assert.deepEqual(tips[0].slice(2), ['', '10', '9', '2', '2.00']);
  assert.match(tips[0][1], /أطراف ماصة/);
  assert.match(tips[0][1], /الرصيد وقت التطبيق/);
  assert.deepEqual(tips[1], ['', 'B-1', arabicDate(addDays(today, 300)), '10', '-', '2', '2.00']);
  // The found lot: the lot made for it, at the item's last unit cost.
  assert.deepEqual(group('CTL-C'), [
    ['CTL-C', 'محلول ضبط الجودة', '', '4', '6', '2', '15.00'],
    ['', 'C-1', arabicDate(addDays(today, 60)), '4', '-', '0', '0.00'],
    ['', 'C-NEW - وُجدت بالعد', arabicDate(addDays(today, 120)), '0', '2', '2', '15.00'],
  ]);
  assert.deepEqual(rows.at(-1).filter(Boolean), ['إجمالي قيمة الفروقات', '7.00']);
  const pngs = await printToPng(page, 'stocktake-report-by-lot');
  assert.ok(pngs.length >= 1);
});

test('a cycle count of the items not counted for 30 days leaves out those just counted', async () => {
  const fresh = await createItem(page, { code: 'NEW-D', name: 'شرائح مجهرية' });
  await receive(page, fresh, { quantity: 2, lot: 'D-1', expiry: addDays(today, 200), date: today });
  await reopen(page, '#/stocktakes', '#new-st');
  await page.click('#new-st');
  const form = page.locator('#modal-root form');
  await form.locator('[name="part"]').selectOption('not_counted');
  await form.locator('[name="days"]').fill('30');
  await screenshot(page, 'stocktake-cycle-count-dialog');
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction((id) => location.hash !== `#/stocktakes/${id}` && /^#\/stocktakes\/\d+$/.test(location.hash), stocktakeId);
  await line('NEW-D').waitFor();
  assert.deepEqual(await page.locator('#page tbody tr[data-line] td:first-child').allInnerTexts(), ['NEW-D']);
});

test('the items page shows the items not counted for 30 days', async () => {
  await reopen(page, '#/items', '#counted-filter');
  await page.locator('#items-tbody tr', { hasText: 'KIT-A' }).waitFor();
  await page.locator('#counted-filter').selectOption('30');
  await page.waitForFunction(() => !document.querySelector('#items-tbody')?.textContent.includes('KIT-A'));
  const codes = await page.locator('#items-tbody tr td:first-child').allInnerTexts();
  assert.deepEqual(codes.map((c) => c.trim()), ['NEW-D']);
  await screenshot(page, 'items-not-counted-30-days');
});

test('a cycle count of the lots expiring within 45 days lists those lots only', async () => {
  await reopen(page, '#/stocktakes', '#new-st');
  await page.click('#new-st');
  const form = page.locator('#new-stocktake-form');
  await form.locator('[name="part"]').selectOption('expiring');
  await form.locator('[name="days"]').fill('45');
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => /^#\/stocktakes\/\d+$/.test(location.hash) && document.querySelector('#sheet-tbody tr[data-line]'));
  assert.deepEqual(await page.locator('#page tbody tr[data-line] td:first-child').allInnerTexts(), ['KIT-A']);
  const kit = line('KIT-A');
  assert.deepEqual((await kit.locator('.lot-row').allInnerTexts()).map((t) => t.split(/\s+/)[0]), ['A-100']);
  assert.match(await kit.locator('.lots-only').innerText(), /التشغيلات القريبة الانتهاء فقط/);
  assert.match(await kit.locator('td').nth(2).innerText(), /^4 /);  // A-100 alone holds 4
  await screenshot(page, 'stocktake-expiring-lots');
});

test('a hand-picked list: items found by searching as you type and by a scanned label', async () => {
  await reopen(page, '#/stocktakes', '#new-st');
  await page.click('#new-st');
  const form = page.locator('#new-stocktake-form');
  await form.locator('[name="part"]').selectOption('picked');
  await form.locator('#pick-box').waitFor();
  // Nothing picked yet: the count is refused and the dialog stays.
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'اختر صنفًا واحدًا على الأقل للجرد');
  const search = form.locator('[name="pick-search"]');
  await search.click();
  await page.keyboard.type('ماصة', { delay: 30 });
  await form.locator('#pick-results button', { hasText: 'TIP-B' }).click();
  await search.fill('');
  await page.keyboard.type('KIT', { delay: 30 });
  await form.locator('#pick-results button', { hasText: 'KIT-A' }).waitFor();
  await page.keyboard.press('Enter');
  await form.locator('#pick-chosen [data-picked]', { hasText: 'KIT-A' }).waitFor();
  const label = (await call(page, 'lot_label', { batchId: lots.c1.id })).code;
  await form.locator('[name="scan"]').focus();
  await scan(page, label);
  await form.locator('#pick-chosen [data-picked]', { hasText: 'CTL-C' }).waitFor();
  assert.equal(await form.locator('#pick-count').innerText(), '3');
  await screenshot(page, 'stocktake-picked-list-dialog');
  await form.locator('#pick-chosen [data-picked]', { hasText: 'TIP-B' }).locator('[data-unpick]').click();
  assert.equal(await form.locator('#pick-count').innerText(), '2');
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => /^#\/stocktakes\/\d+$/.test(location.hash) && document.querySelector('#sheet-tbody tr[data-line]'));
  const codes = await page.locator('#page tbody tr[data-line] td:first-child').allInnerTexts();
  assert.deepEqual(codes.sort(), ['CTL-C', 'KIT-A']);
});

test('a draft made before counts had lots gets them when it is opened, as they stood at its sheet', async () => {
  const old = await createItem(page, { code: 'OLD-E', name: 'كاشف الألبومين' });
  const lot = await receive(page, old, { quantity: 6, lot: 'E-1', expiry: addDays(today, 100), date: addDays(today, -3), cost: 2 });
  const st = await call(page, 'create_stocktake', { date: today, notes: null, createdBy: ADMIN, itemIds: [old.id] });
  // As such a draft stands in a file of the version before: its lines without lots, made an hour ago.
  const file = dbPath(app.server.dataDir);
  sql(file, `DELETE FROM stocktake_lots WHERE line_id IN (SELECT id FROM stocktake_lines WHERE stocktake_id = ${st.id})`);
  sql(file, `UPDATE stocktake_lines SET lots_taken = 0 WHERE stocktake_id = ${st.id}`);
  sql(file, `UPDATE stocktakes SET created_at = datetime('now', '-1 hour') WHERE id = ${st.id}`);
  sql(file, `UPDATE movements SET created_at = datetime('now', '-2 hours') WHERE batch_id = ${lot.id}`);
  assert.equal((await call(page, 'get_stocktake', { id: st.id })).lines[0].lots.length, 0);
  await consume(page, old, { quantity: 2, batch: lot });
  await reopen(page, `#/stocktakes/${st.id}`, '#diff-counter');
  const row = line('OLD-E').locator('.lot-row', { hasText: 'E-1' });
  await row.waitFor();
  assert.match(await row.innerText(), /بالنظام 6/);
  assert.match(await row.locator('.lot-moved').innerText(), /6 ← 4/);
  const taken = (await call(page, 'get_stocktake', { id: st.id })).lines[0];
  assert.equal(taken.lots_taken, true);
  assert.deepEqual(taken.lots.map((l) => [l.lot_number, l.system_qty, l.current_qty]), [['E-1', 6, 4]]);
  await screenshot(page, 'stocktake-old-draft-lots');
});
