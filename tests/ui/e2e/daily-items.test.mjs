// Items page and item form, through the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, arabicDate, isoDays, call, seedLab, watchCommands, expectToast, goto,
  createItem, settle,
} from './steps.mjs';

let page;
let lab;
const app = useApp({ admin: ['د. سارة المنصوري', 'secret12'], seed: seedLab }, () => { ({ page, data: lab } = app); });

async function openItems(p = page) {
  await goto(p, '#/dashboard');
  await p.waitForSelector('#stat-cards');
  await goto(p, '#/items');
  await p.waitForSelector('#items-tbody tr[data-item-id]');
}

async function tableRows(p = page) {
  return p.locator('#items-tbody > tr').evaluateAll((trs) => trs.map(
    (tr) => [...tr.children].map((td) => td.textContent.replace(/\s+/g, ' ').trim()),
  ));
}

function rowOf(code, p = page) {
  return p.locator('#items-tbody > tr', { has: p.locator('td:first-child', { hasText: code }) });
}

test('the catalogue lists every item with totals, nearest expiry and state', async () => {
  await openItems();
  const rows = await tableRows();
  const byCode = Object.fromEntries(rows.map((r) => [r[0], r]));
  assert.equal(rows.length, 6);
  assert.deepEqual(byCode['CH-GLU-01'].slice(0, 7), [
    'CH-GLU-01', 'كاشف الجلوكوز', 'الكيمياء الحيوية', '7 عبوة', '4 عبوة', arabicDate(isoDays(10)), 'متوفر',
  ]);
  const actions = rowOf('CH-GLU-01').locator('td:last-child');
  assert.equal(await actions.locator('a', { hasText: 'تفاصيل' }).getAttribute('href'), `#/items/${lab.items.glu.id}`);
  assert.equal(await actions.locator('.edit-btn').textContent(), 'تعديل');
  assert.deepEqual(byCode['CH-CHO-02'].slice(3, 7), ['3 عبوة', '3 عبوة', arabicDate(isoDays(45)), 'ناقص']);
  // No category, no batch: "-" twice, and "نفد".
  assert.deepEqual(byCode['IM-CRP-01'].slice(2, 7), ['-', '0 فيال', '2 فيال', '-', 'نفد']);
  // A batch without expiry gives no nearest expiry.
  assert.equal(byCode['CN-EDT-05'][5], '-');
  const href = await rowOf('CH-GLU-01').locator('td:nth-child(2) a').getAttribute('href');
  assert.equal(href, `#/items/${lab.items.glu.id}`);
  assert.equal(await page.locator('#add-item').textContent(), '+ صنف جديد');
  await screenshot(page, 'daily-items');
});

test('a new item is created through the form; a blank code is refused with the back end message', async () => {
  await openItems();
  await page.click('#add-item');
  const form = page.locator('#item-form');
  await form.waitFor();
  assert.match(await form.locator('h2').textContent(), /^صنف جديد$/);
  assert.equal(await form.locator('[name="unit"]').inputValue(), 'عبوة');
  assert.equal(await form.locator('[name="min_stock"]').inputValue(), '0');
  const presets = await form.locator('#unit-presets option').evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(presets, ['عبوة', 'فيال', 'أنبوب', 'صندوق', 'كرتونة', 'كيس', 'قطعة', 'لتر', 'مل', 'كجم', 'جم']);

  // Spaces only pass the form's own check, and the back end refuses them.
  await form.locator('[name="code"]').fill('   ');
  await form.locator('[name="name"]').fill('كاشف حمض اليوريك');
  await form.locator('[name="category_id"]').selectOption({ label: 'الكيمياء الحيوية' });
  await form.locator('[name="min_stock"]').fill('2.5');
  await screenshot(page, 'daily-item-form');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'الرجاء إدخال كود واسم الصنف');
  const errorToast = page.locator('#toast-root > *', { hasText: 'الرجاء إدخال كود واسم الصنف' }).first();
  assert.match(await errorToast.getAttribute('class'), /rose|red|error/);
  assert.equal(await form.locator('[name="name"]').inputValue(), 'كاشف حمض اليوريك', 'the dialog keeps what was typed');

  const log = watchCommands(page);
  await form.locator('[name="code"]').fill('  CH-URA-03 ');
  await form.locator('[name="notes"]').fill('  يحفظ مبردًا  ');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة الصنف');
  await form.waitFor({ state: 'detached' });
  const sent = log.named('create_item')[0].input;
  assert.deepEqual(sent, {
    code: 'CH-URA-03', name: 'كاشف حمض اليوريك', category_id: lab.cats.chem.id, unit: 'عبوة', min_stock: 2.5, notes: 'يحفظ مبردًا',
  });
  await rowOf('CH-URA-03').waitFor();
  const row = (await tableRows()).find((r) => r[0] === 'CH-URA-03');
  assert.deepEqual(row.slice(1, 7), ['كاشف حمض اليوريك', 'الكيمياء الحيوية', '0 عبوة', '2.5 عبوة', '-', 'نفد']);
});

test('an administrator edits an item; a duplicate code is refused and the dialog stays open', async () => {
  await openItems();
  await rowOf('HE-CBC-01').locator('.edit-btn').click();
  const form = page.locator('#item-form');
  await form.waitFor();
  assert.equal(await form.locator('h2').textContent(), 'تعديل الصنف');
  assert.equal(await form.locator('[name="code"]').inputValue(), 'HE-CBC-01');
  assert.equal(await form.locator('[name="unit"]').inputValue(), 'لتر');
  assert.equal(await form.locator('[name="min_stock"]').inputValue(), '10');
  assert.equal(await form.locator('[name="category_id"]').inputValue(), String(lab.cats.hema.id));

  await form.locator('[name="code"]').fill('CH-GLU-01');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'كود الصنف مستخدم بالفعل');
  assert.equal(await form.count(), 1);

  const log = watchCommands(page);
  await form.locator('[name="code"]').fill('HE-CBC-01');
  await form.locator('[name="name"]').fill('محلول تخفيف CBC (ديلوينت)');
  await form.locator('[name="category_id"]').selectOption('');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تحديث الصنف');
  const update = log.named('update_item')[0];
  assert.equal(update.id, lab.items.cbc.id);
  assert.equal(update.actorRole, 'admin');
  assert.equal(update.input.category_id, null);
  await page.locator('#items-tbody', { hasText: 'محلول تخفيف CBC (ديلوينت)' }).waitFor();
  assert.equal((await tableRows()).find((r) => r[0] === 'HE-CBC-01')[2], '-');
});

test('search waits 250 ms after the last key and sends one call; filters send null when off', async () => {
  await openItems();
  const log = watchCommands(page);
  // Both moments are taken inside the page, on its own clock, so a busy
  // machine cannot make the driver's timing look like the page's.
  await page.evaluate(() => {
    window.__lastKeyAt = 0;
    window.__callAt = 0;
    document.getElementById('search-input').addEventListener('input', () => { window.__lastKeyAt = performance.now(); });
    const original = window.fetch;
    window.fetch = function (url, ...rest) {
      if (String(url).endsWith('/api/invoke/list_items_window') && !window.__callAt) window.__callAt = performance.now();
      return original.call(this, url, ...rest);
    };
  });
  const searched = page.waitForRequest((r) => r.url().endsWith('/api/invoke/list_items_window'));
  await page.locator('#search-input').pressSequentially('CH-GL', { delay: 40 });
  await searched;
  const waited = await page.evaluate(() => window.__callAt - window.__lastKeyAt);
  assert.ok(waited >= 245, `the call leaves 250 ms after the last key (left after ${waited} ms)`);
  await page.waitForTimeout(300);
  const calls = log.named('list_items_window');
  assert.equal(calls.length, 1, 'five keys, one call');
  assert.deepEqual(calls[0], { search: 'CH-GL', categoryId: null, lowStockOnly: null, notCountedSince: null, offset: 0, limit: 100 });
  await page.locator('#items-tbody > tr').first().waitFor();
  assert.deepEqual((await tableRows()).map((r) => r[0]), ['CH-GLU-01']);

  // Search text is sent as typed, not trimmed; clearing it sends null.
  let next = page.waitForRequest((r) => r.url().endsWith('/api/invoke/list_items_window'));
  await page.locator('#search-input').fill(' الكلي');
  assert.equal((await next).postDataJSON().search, ' الكلي');
  next = page.waitForRequest((r) => r.url().endsWith('/api/invoke/list_items_window'));
  await page.locator('#search-input').fill('');
  assert.equal((await next).postDataJSON().search, null);
  await settle(page);
  log.clear();

  await page.locator('#category-filter').selectOption({ label: 'المستهلكات' });
  await page.waitForFunction(() => document.querySelectorAll('#items-tbody tr[data-item-id]').length === 2);
  assert.deepEqual(log.named('list_items_window')[0], { search: null, categoryId: lab.cats.cons.id, lowStockOnly: null, notCountedSince: null, offset: 0, limit: 100 });
  assert.deepEqual((await tableRows()).map((r) => r[0]).sort(), ['CN-EDT-05', 'CN-GLV-02']);

  await page.locator('#category-filter').selectOption('');
  await page.locator('#low-filter').check();
  await page.waitForFunction(() => !document.querySelector('#items-tbody').textContent.includes('متوفر'));
  await page.locator('#low-filter').uncheck();
  await page.locator('#items-tbody', { hasText: 'متوفر' }).waitFor();
  const lowCalls = log.named('list_items_window').slice(-2).map((args) => args.lowStockOnly);
  assert.deepEqual(lowCalls, [true, null], 'ticked sends true, unticked sends null (not false)');

  await page.locator('#search-input').fill('لا يوجد صنف بهذا الاسم');
  await page.locator('#items-tbody', { hasText: 'لا توجد أصناف مطابقة' }).waitFor();
});

test('an inactive item carries the tag "موقوف"', async () => {
  const old = await createItem(page, { code: 'OLD-001', name: 'كاشف قديم متوقف', minStock: 0 });
  await call(page, 'set_item_active', { id: old.id, isActive: false, actorRole: 'admin' });
  await openItems();
  const cell = rowOf('OLD-001').locator('td:nth-child(2)');
  assert.equal((await cell.textContent()).replace(/\s+/g, ' ').trim(), 'كاشف قديم متوقف موقوف');
  assert.equal(await rowOf('CH-GLU-01').locator('.inactive-tag').count(), 0);
});

test('an employee sees details and the add button but no edit action', async () => {
  await call(page, 'register_employee', {
    input: { username: 'أحمد فني المختبر', password: 'pass1234' }, role: 'employee', actorRole: 'admin',
  });
  const staff = await app.openAs('أحمد فني المختبر', 'pass1234');
  await openItems(staff);
  assert.equal(await staff.locator('#add-item').count(), 1);
  assert.equal(await staff.locator('.edit-btn').count(), 0);
  assert.ok(await staff.locator('#items-tbody a', { hasText: 'تفاصيل' }).count() >= 6);
  await staff.context().close();
});

test('expired stock stays in the total, is shown apart, and leaves the item short of its minimum', async () => {
  const item = await createItem(page, { code: 'EX-QC-09', name: 'محلول ضبط الجودة', minStock: 3 });
  for (const [quantity, lot, expiry] of [[6, 'QC-OLD', isoDays(-2)], [2, 'QC-NEW', isoDays(120)]]) {
    await call(page, 'receive_stock', {
      input: { item_id: item.id, lot_number: lot, expiry_date: expiry, quantity, unit_cost: 1, supplier_id: null,
        received_date: isoDays(-30), notes: null },
    });
  }
  await openItems();
  const row = rowOf('EX-QC-09');
  const cells = await row.locator('td').allInnerTexts();
  assert.equal(cells[3].replace(/\s+/g, ' ').trim(), '8 عبوة منها 6 عبوة منتهية الصلاحية');
  assert.equal(cells[6].trim(), 'ناقص');
  await goto(page, `#/items/${item.id}`);
  await page.waitForSelector('#batches-heading');
  assert.equal(await page.locator('#item-total').innerText(), '8');
  assert.equal(await page.locator('.expired-part').innerText(), 'منها 6 عبوة منتهية الصلاحية');
  await screenshot(page, 'daily-item-expired-part');
  // The dashboard's stock value says how much of it has expired.
  const stats = await call(page, 'get_dashboard_stats');
  assert.ok(stats.expired_stock_value >= 6);
  await goto(page, '#/dashboard');
  await page.waitForSelector('#stat-cards');
  const money = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const settings = await call(page, 'get_settings');
  assert.equal(await page.locator('.stat-expired').innerText(),
    `منها ${money.format(stats.expired_stock_value)} ${settings.currency} منتهية الصلاحية`);
});
