// Hostile input through the interface: every text a user can type (names,
// codes, units, lot numbers, references, notes, supplier and organisation
// fields, the employee's own name) holds markup that would run script if it
// reached the page as markup. Every page, the bell, a confirmation and a
// printed document must show it as text, and nothing may run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, createFirstAdmin, api, call, screenshot, settle } from './steps.mjs';

// Each probe bumps window.__pwned if it ever runs.
const probe = (tag) => `${tag}<img src=x onerror="window.__pwned=(window.__pwned||0)+1"><script>window.__pwned=(window.__pwned||0)+1</script>"'><svg onload="window.__pwned=(window.__pwned||0)+1"></svg>`;
const marker = '<img src=x onerror=';

let page;
const dialogs = [];
const ids = {};

const app = useApp({}, async () => {
  page = app.page;
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  // Printing in the browser calls window.print(); record instead of opening the print preview.
  await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
  await createFirstAdmin(page, probe('مدير'), 'secret12');

  const cat = await call(page, 'create_category', { input: { name: probe('تصنيف') } });
  const sup = await call(page, 'create_supplier', { input: { name: probe('مورد'), phone: probe('هاتف'), notes: probe('ملاحظة مورد') } });
  const item = await call(page, 'create_item', { input: { code: probe('كود'), name: probe('صنف'), category_id: cat.id, unit: probe('وحدة'), min_stock: 100, notes: probe('ملاحظة صنف') } });
  ids.item = item.id;
  const soon = new Date(Date.now() + 5 * 86400000).toISOString().slice(0, 10);
  const batch = await call(page, 'receive_stock', { input: { item_id: item.id, lot_number: probe('تشغيلة'), expiry_date: soon, quantity: 10, unit_cost: 2, supplier_id: sup.id, received_date: '2026-03-01', notes: probe('ملاحظة استلام') }, createdBy: 'x' });
  ids.batch = batch.id;
  await call(page, 'consume_stock', { input: { item_id: item.id, quantity: 3, date: '2026-03-02', reference: probe('مرجع'), notes: probe('ملاحظة صرف') }, createdBy: 'x' });
  const st = await call(page, 'create_stocktake', { date: '2026-03-03', notes: probe('ملاحظة جرد'), createdBy: 'x' });
  ids.stocktake = st.id;
  await call(page, 'update_stocktake_line', { input: { line_id: st.lines[0].id, counted_qty: 6, notes: probe('ملاحظة سطر') } });
  await call(page, 'update_organization', { data: { org_name: probe('المعمل'), address: probe('العنوان'), city: probe('المدينة'), phone: probe('هاتف المعمل') }, actorRole: 'admin' });
  await call(page, 'register_employee', { input: { username: probe('موظف'), password: 'pass1234' }, role: 'employee', actorRole: 'admin' });
  // Reload so the frame picks up the organisation's name.
  await page.reload();
  await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
  await page.waitForSelector('#nav-list');
});

// Nothing ran, no element the markup would have made exists, no dialog opened.
async function assertInert(where) {
  const state = await page.evaluate(() => ({
    pwned: window.__pwned || 0,
    imgs: document.querySelectorAll('img[src="x"], img[onerror], svg[onload]').length,
    scripts: Array.from(document.querySelectorAll('script')).filter((s) => s.textContent.includes('__pwned')).length,
  }));
  assert.deepEqual(state, { pwned: 0, imgs: 0, scripts: 0 }, `${where}: markup became elements or ran`);
  assert.deepEqual(dialogs, [], `${where}: a dialog opened`);
}

// Opens a route on an emptied page area and waits until the page has drawn.
async function visit(hash, text = null) {
  await page.evaluate((h) => { document.getElementById('page').replaceChildren(); location.hash = h; }, hash);
  await page.waitForFunction(() => document.getElementById('page').children.length > 0 && !document.getElementById('page').innerText.includes('جارِ التحميل'), null, { timeout: 15000 });
  if (text) await page.waitForFunction((t) => document.body.innerText.includes(t), text, { timeout: 15000 }).catch(() => {});
  await settle(page);
}

const shownAsText = () => page.evaluate((m) => document.body.innerText.includes(m), marker);

const pages = [
  ['#/dashboard', true],
  ['#/items', true],
  [() => `#/items/${ids.item}`, true],
  ['#/receive', false],
  ['#/consume', false],
  ['#/movements', true],
  ['#/alerts', true],
  ['#/stocktakes', true],
  [() => `#/stocktakes/${ids.stocktake}`, true],
  ['#/suppliers', true],
  ['#/categories', true],
  ['#/reports', true],
  ['#/settings', true],
];

test('every page shows the hostile texts as text and runs none of them', async () => {
  const missing = [];
  for (const [route, expectText] of pages) {
    const hash = typeof route === 'function' ? route() : route;
    await visit(hash, expectText ? marker : null);
    await assertInert(hash);
    if (expectText && !(await shownAsText())) missing.push(hash);
  }
  await screenshot(page, 'hostile-markup-settings');
  assert.deepEqual(missing, [], 'pages where the stored text does not appear as text');
});

test('the bell lists the low and expiring stock with its texts as text', async () => {
  await visit('#/dashboard');
  await page.click('#bell-btn');
  await page.waitForSelector('#bell-panel:not(.hidden)');
  await page.waitForFunction((m) => document.getElementById('bell-panel').innerText.includes(m), marker, { timeout: 10000 })
    .catch(() => {}); // the assertion below says what the panel showed instead
  await settle(page);
  const text = await page.locator('#bell-panel').innerText();
  assert.ok(text.includes(marker), `bell text: ${text.slice(0, 200)}`);
  await assertInert('bell');
  await page.click('#bell-btn');
});

// The edit dialogs carry the stored texts in their fields as values.
async function dialogHolds(where, action) {
  await page.locator(action).first().click();
  await page.waitForSelector('.modal-box');
  const values = await page.evaluate(() => Array.from(document.querySelectorAll('.modal-box input, .modal-box textarea')).map((f) => f.value));
  assert.ok(values.some((v) => v.includes(marker)), `${where}: fields ${JSON.stringify(values).slice(0, 300)}`);
  await assertInert(`${where} dialog`);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-box', { state: 'detached' });
}

test('edit dialogs and confirmations hold the hostile texts inertly', async () => {
  await visit('#/categories');
  await dialogHolds('category', '[data-action="edit"]');
  await page.locator('[data-action="delete"]').first().click();
  await page.waitForSelector('#confirm-overlay');
  await assertInert('confirmation');
  await page.click('#confirm-cancel');
  await page.waitForSelector('#confirm-overlay', { state: 'detached' });
  assert.equal((await api(page, 'list_categories', {})).result.length, 1, 'cancelling deleted nothing');

  await visit('#/suppliers');
  await dialogHolds('supplier', '[data-action="edit"]');
  await visit(`#/items/${ids.item}`);
  await dialogHolds('batch', '[data-action="edit-batch"]');
  await visit('#/movements');
  await dialogHolds('movement', '[data-action="edit"]');
});

test('printed documents carry the hostile texts as text', async () => {
  for (const [hash, selector] of [[`#/items/${ids.item}`, '[data-action="print"]'], [`#/stocktakes/${ids.stocktake}`, '[data-action="print"]'], ['#/reports', '[data-action="print"]']]) {
    await visit(hash);
    const before = await page.evaluate(() => window.__printed || 0);
    await page.locator(selector).first().click();
    await page.waitForFunction((n) => (window.__printed || 0) > n, before, { timeout: 10000 });
    const printed = await page.evaluate(() => {
      const area = document.getElementById('print-area');
      return { text: area ? area.innerText || area.textContent : '', imgs: area ? area.querySelectorAll('img[src="x"], svg[onload]').length : -1 };
    });
    assert.equal(printed.imgs, 0, `${hash}: markup in the printed document`);
    assert.ok(printed.text.includes(marker), `${hash}: printed text ${printed.text.slice(0, 200)}`);
    await assertInert(`${hash} print`);
  }
});
