// Texts as long as a field takes (2000 characters) typed into names, lot
// numbers and notes are stored whole and shown without pushing the page wider
// than the window; a longer text is refused before it is stored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, createFirstAdmin, api, call, screenshot, settle } from './steps.mjs';

const MAX = 2000;
const MB = 1024 * 1024;
// One unbroken word, and a text of ordinary words, `size` characters long.
const word = (head, size = MAX) => head + 'ب'.repeat(size - head.length);
const words = (head, size = MAX) => (head + ' نص طويل'.repeat(Math.ceil(size / 8))).slice(0, size);

let page;
const ids = {};

const app = useApp({}, async () => {
  page = app.page;
  await createFirstAdmin(page);
  const sup = await call(page, 'create_supplier', { input: { name: word('مورد-'), phone: '0100', notes: words('ملاحظة') } });
  const item = await call(page, 'create_item', { input: { code: 'K'.repeat(MAX), name: word('صنف-'), unit: 'علبة', min_stock: 50, notes: words('ملاحظة') } });
  ids.item = item.id;
  await call(page, 'receive_stock', { input: { item_id: item.id, lot_number: word('LOT'), quantity: 5, unit_cost: 1, supplier_id: sup.id, received_date: '2026-03-01', notes: words('استلام') } });
  await call(page, 'consume_stock', { input: { item_id: item.id, quantity: 1, date: '2026-03-02', reference: 'REF', notes: words('صرف') } });
});

test('texts of the longest length are stored whole; 1 MB is refused', async () => {
  const item = (await api(page, 'get_item', { id: ids.item })).result;
  assert.equal(item.name, word('صنف-'));
  assert.equal(item.code, 'K'.repeat(MAX));
  assert.equal(item.notes, words('ملاحظة'));
  const [batch] = (await api(page, 'list_item_batches', { itemId: ids.item })).result;
  assert.equal(batch.lot_number, word('LOT'));
  // Longer than a field takes, within a request's bound: the field's own refusal.
  const long = await api(page, 'create_item', { input: { code: 'K2', name: word('صنف-', 100 * 1024), unit: 'علبة', min_stock: 0 } });
  assert.equal(long.ok, false);
  assert.match(long.error, /^النص في الحقل name أطول من الحد المقبول \(2000 حرف\)/);
  // Beyond a request's bound: refused before the body is read.
  const huge = await api(page, 'create_item', { input: { code: 'K2', name: word('صنف-', MB), unit: 'علبة', min_stock: 0 } });
  assert.equal(huge.ok, false);
  assert.equal(huge.error, 'حجم الطلب أكبر من الحد المسموح (512 كيلوبايت)');
});

test('pages with the longest texts keep to the window width and stay usable', { timeout: 400000 }, async () => {
  const wide = [];
  const routes = [['#/dashboard', false], ['#/items', true], [`#/items/${ids.item}`, true], ['#/movements', true],
    ['#/suppliers', true], ['#/alerts', true], ['#/reports', true]];
  for (const [hash, named] of routes) {
    // Empty the page area first, so what is waited for is the new page's own text.
    await page.evaluate((h) => { document.getElementById('page').replaceChildren(); location.hash = h; }, hash);
    if (named) {
      await page.waitForFunction(() => document.body.innerText.includes('صنف-ببب') || document.body.innerText.includes('مورد-ببب'), null, { timeout: 60000, polling: 500 });
    } else {
      await page.waitForFunction(() => document.getElementById('page').children.length > 0
        && !document.getElementById('page').innerText.includes('جارِ التحميل'), null, { timeout: 60000, polling: 500 });
      await settle(page);
    }
    const m = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: window.innerWidth }));
    if (m.scroll > m.width + 2) wide.push(`${hash}: ${m.scroll}px in a ${m.width}px window`);
  }
  await screenshot(page, 'hostile-long-items');
  assert.deepEqual(wide, [], 'pages pushed wider than the window');
  // The frame still answers: the sidebar navigates.
  await page.locator('#nav-list a[href="#/categories"]').click();
  await page.waitForFunction(() => location.hash === '#/categories');
});
