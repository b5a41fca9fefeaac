// Very long texts (128 KB each, as many as a command's body holds) typed into
// names, lot numbers and notes are stored whole and shown without pushing the
// page wider than the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, createFirstAdmin, api, call, screenshot } from './steps.mjs';

const MB = 128 * 1024;
// One unbroken word, and a text of ordinary words.
const word = (head) => head + 'ب'.repeat((MB - head.length * 2) / 2);
const words = (head) => head + ' نص طويل'.repeat(Math.floor((MB - head.length) / 15));

let page;
const ids = {};

const app = useApp({}, async () => {
  page = app.page;
  await createFirstAdmin(page);
  const sup = await call(page, 'create_supplier', { input: { name: word('مورد-'), phone: '0100', notes: words('ملاحظة') } });
  const item = await call(page, 'create_item', { input: { code: 'K'.repeat(64 * 1024), name: word('صنف-'), unit: 'علبة', min_stock: 50, notes: words('ملاحظة') } });
  ids.item = item.id;
  await call(page, 'receive_stock', { input: { item_id: item.id, lot_number: word('LOT'), quantity: 5, unit_cost: 1, supplier_id: sup.id, received_date: '2026-03-01', notes: words('استلام') } });
  await call(page, 'consume_stock', { input: { item_id: item.id, quantity: 1, date: '2026-03-02', reference: 'REF', notes: words('صرف') } });
});

test('128 KB texts are stored whole', async () => {
  const item = (await api(page, 'get_item', { id: ids.item })).result;
  assert.equal(item.name, word('صنف-'));
  assert.equal(item.code, 'K'.repeat(64 * 1024));
  assert.equal(item.notes, words('ملاحظة'));
  const [batch] = (await api(page, 'list_item_batches', { itemId: ids.item })).result;
  assert.equal(batch.lot_number, word('LOT'));
});

test('pages with 128 KB texts keep to the window width and stay usable', { timeout: 400000 }, async () => {
  const wide = [];
  const routes = [['#/dashboard', false], ['#/items', true], [`#/items/${ids.item}`, true], ['#/movements', true],
    ['#/suppliers', true], ['#/alerts', true], ['#/reports', true]];
  for (const [hash, named] of routes) {
    // Empty the page area first, so what is waited for is the new page's own text.
    await page.evaluate((h) => { document.getElementById('page').replaceChildren(); location.hash = h; }, hash);
    if (named) {
      await page.waitForFunction(() => document.body.innerText.includes('صنف-ببب') || document.body.innerText.includes('مورد-ببب'), null, { timeout: 60000, polling: 500 });
    } else {
      await page.waitForTimeout(1500);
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
