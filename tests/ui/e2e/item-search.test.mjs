// The item list of the receiving and issuing forms holds the first 50 items the
// search beside it matches, never the whole catalogue: typing narrows it, a GTIN
// typed chooses its item, and a scan chooses an item (and its lot) the list did not hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, reopen, call, scan, receive, watchCommands, screenshot, isoDays } from './steps.mjs';

const ITEMS = 61;
const GTIN = '00012345678905';
let page;
let lab;
useApp({ admin: ['مدير', 'secret12'] }, async ({ page: p }) => {
  page = p;
  const items = [];
  for (let i = 0; i < ITEMS; i += 1) {
    const n = String(i).padStart(2, '0');
    items.push(await call(page, 'create_item', {
      input: { code: `Z-${n}`, name: `كاشف رقم ${n}`, category_id: null, unit: i % 2 ? 'علبة' : 'لتر', min_stock: 0, notes: null },
    }));
  }
  // The last by name, past the first 50: it carries the GTIN and a lot in stock.
  const last = items[ITEMS - 1];
  await call(page, 'update_item', {
    id: last.id, actorRole: 'admin',
    input: { code: last.code, name: last.name, category_id: null, unit: last.unit, min_stock: 0, notes: null, gtin: GTIN },
  });
  const lot = await receive(page, last, { lot: 'LAST-7', expiry: isoDays(200), quantity: 9 });
  lab = { items, last, lot };
});

const listed = (form) => page.locator(`${form} select[name="item_id"] option`).evaluateAll(
  (all) => all.map((o) => o.value).filter((v) => v !== ''),
);
const note = (form) => page.locator(`${form} .item-matches`).innerText();

test('the issue form lists the first 50 items and says how many match; typing narrows the list', async () => {
  const commands = watchCommands(page);
  await reopen(page, '#/consume', '#consume-form');
  assert.equal(commands.named('list_items').length, 0, 'the catalogue is not read whole');
  const first = await listed('#consume-form');
  assert.deepEqual(first, lab.items.slice(0, 50).map((it) => String(it.id)));
  assert.equal(await note('#consume-form'), `تُعرض أول 50 من ${ITEMS} صنفًا مطابقًا؛ اكتب في البحث لتضييق القائمة`);

  // A code's fragment: only the items whose code or name holds it.
  await page.locator('#consume-form [name="item_search"]').fill('Z-6');
  await page.waitForFunction(() => document.querySelectorAll('#consume-form select[name="item_id"] option').length === 2);
  assert.deepEqual(await listed('#consume-form'), [String(lab.items[60].id)]);
  assert.equal(await note('#consume-form'), '');
  await page.locator('#consume-form [name="item_id"]').selectOption(String(lab.last.id));
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"] option[value="' + id + '"]'), lab.lot.id);
  assert.equal(await page.locator('#unit-label').textContent(), `(${lab.last.unit})`);

  // The choice stays on the list while another search is typed; a search that matches nothing says so.
  await page.locator('#consume-form [name="item_search"]').fill('لا يوجد');
  await page.locator('#consume-form .item-matches', { hasText: 'لا توجد أصناف مطابقة للبحث' }).waitFor();
  assert.deepEqual(await listed('#consume-form'), [String(lab.last.id)]);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.last.id));
  await screenshot(page, 'issue-item-search');
});

test('a GTIN typed in the search chooses its item; a lot label scanned chooses the item and lot', async () => {
  await reopen(page, '#/consume', '#consume-form');
  await page.locator('#consume-form [name="item_search"]').fill(GTIN);
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="item_id"]').value === String(id), lab.last.id);
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"] option[value="' + id + '"]'), lab.lot.id);

  await reopen(page, '#/consume', '#consume-form');
  assert.equal((await listed('#consume-form')).includes(String(lab.last.id)), false);
  const code = (await call(page, 'lot_label', { batchId: lab.lot.id })).code;
  await page.locator('#issue-scan input[name="scan"]').focus();
  await scan(page, code);
  await page.waitForFunction((id) => document.querySelector('#consume-form select[name="batch_id"]')?.value === String(id), lab.lot.id);
  assert.equal(await page.locator('#consume-form [name="item_id"]').inputValue(), String(lab.last.id));
});

test('the receipt form: the same list, and a supplier\'s code chooses an item past the first 50', async () => {
  const commands = watchCommands(page);
  await reopen(page, '#/receive', '#receive-form');
  assert.equal(commands.named('list_items').length, 0);
  assert.equal((await listed('#receive-form')).length, 50);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
  await scan(page, `(01)${GTIN}(17)280131(10)NEW-1`);
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'quantity');
  assert.equal(await page.locator('#receive-form [name="item_id"]').inputValue(), String(lab.last.id));
  assert.equal(await page.locator('#receive-form [name="lot_number"]').inputValue(), 'NEW-1');
  assert.equal(await page.locator('#unit-label').textContent(), `(${lab.last.unit})`);
  await page.locator('#receive-form [name="item_search"]').fill('رقم 1');
  await page.waitForFunction(() => document.querySelectorAll('#receive-form select[name="item_id"] option').length === 12);
  // Ten items hold "رقم 1" in their names, and the chosen one stays on the list.
  assert.deepEqual(await listed('#receive-form'), [lab.last, ...lab.items.slice(10, 20)].map((it) => String(it.id)));
  await screenshot(page, 'receive-item-search');
});

test('the movement log\'s item filter: the first 50 items, narrowed as typed, the choice kept, a GTIN chooses its item', async () => {
  await receive(page, lab.items[0], { lot: 'FIRST-1', expiry: isoDays(120), quantity: 4 });
  const commands = watchCommands(page);
  await reopen(page, '#/movements', '#item-filter');
  const filter = '#page .item-picker';
  const logItems = () => page.locator('#movements-tbody tr[data-row] td:nth-child(2) a').evaluateAll((all) => all.map((a) => a.getAttribute('href')));
  const logShows = (ids) => page.waitForFunction((want) => {
    const got = [...document.querySelectorAll('#movements-tbody tr[data-row] td:nth-child(2) a')].map((a) => a.getAttribute('href'));
    return got.length === want.length && got.every((href, i) => href === `#/items/${want[i]}`);
  }, ids);
  await page.waitForFunction(() => document.querySelectorAll('#item-filter option').length === 51);
  assert.equal(commands.named('list_item_names').length, 0, 'the catalogue is not read whole');
  assert.equal(commands.named('list_items').length, 0);
  assert.deepEqual(await listed(filter), lab.items.slice(0, 50).map((it) => String(it.id)));
  assert.equal(await page.locator('#item-filter option').first().textContent(), 'كل الأصناف');
  assert.equal(await note(filter), `تُعرض أول 50 من ${ITEMS} صنفًا مطابقًا؛ اكتب في البحث لتضييق القائمة`);
  await logShows([lab.items[0].id, lab.last.id]);

  // A code's fragment narrows the list; the item chosen there filters the log.
  await page.locator('#item-filter-search').fill('Z-6');
  await page.waitForFunction(() => document.querySelectorAll('#item-filter option').length === 2);
  assert.deepEqual(await listed(filter), [String(lab.last.id)]);
  await page.selectOption('#item-filter', String(lab.last.id));
  await logShows([lab.last.id]);
  assert.equal(commands.named('list_movements_window').at(-1).itemId, lab.last.id);

  // Another search keeps the chosen item on the list and the log as filtered.
  await page.locator('#item-filter-search').fill('لا يوجد');
  await page.locator(`${filter} .item-matches`, { hasText: 'لا توجد أصناف مطابقة للبحث' }).waitFor();
  assert.deepEqual(await listed(filter), [String(lab.last.id)]);
  assert.equal(await page.locator('#item-filter').inputValue(), String(lab.last.id));
  assert.deepEqual(await logItems(), [`#/items/${lab.last.id}`]);
  await screenshot(page, 'movements-item-search');

  // Every item again, then a GTIN typed (as a scanner types it) chooses its item and filters the log.
  await page.selectOption('#item-filter', '');
  await logShows([lab.items[0].id, lab.last.id]);
  await page.locator('#item-filter-search').fill(GTIN);
  await page.waitForFunction((id) => document.querySelector('#item-filter').value === String(id), lab.last.id);
  await logShows([lab.last.id]);
  assert.equal(commands.named('list_movements_window').at(-1).itemId, lab.last.id);
});
