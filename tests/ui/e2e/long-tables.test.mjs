// Long tables through the real server: the movements page shows a short first
// answer, then the whole log, drawn a slice at a time as the reader scrolls; the
// export holds every row. The items page draws a long catalogue in slices too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, ADMIN, ADMIN_PASSWORD, call, pageToday, addDays, watchCommands, goto, captureSave, settle,
} from './steps.mjs';

const ISSUES = 2099; // with the receipt, more movements than the page draws unasked
const ITEMS = 450;

let page;
let cmds;
let item;

// Sends many commands from inside the page, one after another, without a driver
// round trip each.
async function callMany(name, argsList) {
  const failures = await page.evaluate(async ([command, list]) => {
    const failed = [];
    for (const args of list) {
      const res = await fetch(`/api/invoke/${command}`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args),
      });
      const body = await res.json();
      if (!body.ok) failed.push(body.error);
    }
    return failed;
  }, [name, argsList]);
  assert.deepEqual(failures, []);
}

const drawnIds = () => page.$$eval('#movements-tbody tr[data-row]', (trs) => trs.map((tr) => Number(tr.dataset.row)));

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  const today = await pageToday(page);
  item = await call(page, 'create_item', {
    input: { code: 'SAL-01', name: 'محلول ملحي', category_id: null, unit: 'عبوة', min_stock: 0, notes: null },
  });
  await call(page, 'receive_stock', {
    input: {
      item_id: item.id, lot_number: 'SL-1', expiry_date: addDays(today, 400), quantity: 5000, unit_cost: 2,
      supplier_id: null, received_date: addDays(today, -60), notes: null,
    },
  });
  // Issues spread over sixty days, so the log's order mixes dates and ids.
  await callMany('consume_stock', Array.from({ length: ISSUES }, (_, i) => ({
    input: {
      item_id: item.id, batch_id: null, quantity: 1, date: addDays(today, -((i * 37) % 60)),
      reference: `طلب ${i + 1}`, notes: null,
    },
  })));
  await callMany('create_item', Array.from({ length: ITEMS - 1 }, (_, i) => ({
    input: {
      code: `K-${String(i + 1).padStart(4, '0')}`, name: `صنف ${i + 1}`, category_id: null, unit: 'قطعة',
      min_stock: 1, notes: null,
    },
  })));
  cmds = watchCommands(page);
  await settle(page);
});

test('movements: a short first answer, then the whole log drawn slice by slice as the reader scrolls', async () => {
  const log = await call(page, 'list_movements', { itemId: null, dateFrom: null, dateTo: null, movementType: null });
  assert.equal(log.length, ISSUES + 1);
  const expected = log.map((m) => m.id);

  cmds.clear();
  await goto(page, '#/movements');
  await page.locator('#movements-tbody[data-complete]').waitFor({ state: 'attached', timeout: 30000 });
  const sent = cmds.named('list_movements');
  const filtersOff = { itemId: null, dateFrom: null, dateTo: null, movementType: null };
  assert.deepEqual(sent, [{ ...filtersOff, limit: 200 }, filtersOff]);
  assert.equal(await page.locator('#movements-more').isHidden(), true);

  // Unasked, the page stops at 2000 rows; what it drew is the head of the log, in order.
  await page.waitForFunction(() => document.querySelectorAll('#movements-tbody tr[data-row]').length === 2000);
  assert.deepEqual(await drawnIds(), expected.slice(0, 2000));
  assert.equal(await page.locator('#movements-tbody tr.rows-pending').count(), 1);

  // Scrolling to the end draws the rest; the marker row goes once all are drawn.
  for (let i = 0; i < 20 && await page.locator('#movements-tbody tr.rows-pending').count() > 0; i++) {
    await page.locator('#movements-tbody tr[data-row]').last().scrollIntoViewIfNeeded();
    await page.waitForTimeout(100);
  }
  assert.equal(await page.locator('#movements-tbody tr.rows-pending').count(), 0);
  assert.deepEqual(await drawnIds(), expected);

  // The export holds every movement, not only the drawn ones.
  const saved = await captureSave(page, () => page.locator('#export-btn').click());
  const lines = saved.text.split('\r\n');
  assert.equal(lines.length, ISSUES + 2);
  assert.equal(lines[1].split(',')[7], log[0].reference ?? log[0].reason ?? '');
  assert.match(lines.at(-1), /,وارد,5000,عبوة,SL-1,/);
});

test('movements: a filter change draws its own answer; a short log needs no marker row', async () => {
  await page.locator('#type-filter').selectOption('in');
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('#movements-tbody tr');
    return rows.length === 1 && rows[0].textContent.includes('وارد');
  });
  await page.locator('#movements-tbody[data-complete]').waitFor({ state: 'attached' });
  assert.equal(await page.locator('#movements-tbody tr.rows-pending').count(), 0);
  assert.equal(await page.locator('#movements-more').isHidden(), true);
});

test('items: a long catalogue is drawn whole in slices, and a late row edits its own item', async () => {
  await goto(page, '#/items');
  await page.locator('#items-tbody[data-complete]').waitFor({ state: 'attached', timeout: 30000 });
  await page.waitForFunction((n) => document.querySelectorAll('#items-tbody tr[data-item-id]').length === n, ITEMS);
  assert.equal(await page.locator('#items-tbody tr.rows-pending').count(), 0);
  const listed = await call(page, 'list_items', { search: null, categoryId: null, lowStockOnly: null });
  const drawn = await page.$$eval('#items-tbody tr[data-item-id]', (trs) => trs.map((tr) => Number(tr.dataset.itemId)));
  assert.deepEqual(drawn, listed.map((it) => it.id));

  const last = listed.at(-1);
  await page.locator(`#items-tbody tr[data-item-id="${last.id}"] .edit-btn`).click();
  await page.locator('#item-form').waitFor();
  assert.equal(await page.locator('#item-form [name="code"]').inputValue(), last.code);
  await page.locator('#item-form #cancel-btn').click();
});
