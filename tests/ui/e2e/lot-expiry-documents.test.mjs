// What a user reads of lots that cannot all be used: the issue page says what
// can be issued and why the rest cannot, the slip and the item card print each
// lot's effective expiry and mark expired stock, the item page shows held
// stock; deleting a supplier in use warns first; the audit trail names every
// kind in Arabic and prints on numbered A4 pages under the letterhead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, createFirstAdmin, call, goto, expectToast, recordPrints, printedTitles, createItem, receive, isoDays,
  arabicDate, screenshot, createSupplier, settle,
} from './steps.mjs';

let page;
const lab = {};

const app = useApp({}, async () => {
  page = app.page;
  await createFirstAdmin(page);
  await page.waitForSelector('#stat-cards');
  const sup = await createSupplier(page, 'مورد الخليج');
  lab.supplier = sup;
  // An item kept 5 days once opened: lot GL-2709 opened today (its in-use date comes
  // before its printed one), and lot GL-OLD past its printed expiry.
  lab.gl = await createItem(page, { code: 'GL-1', name: 'كاشف الجلوكوز', unit: 'عبوة', stabilityDays: 5 });
  lab.opened = await receive(page, lab.gl, { quantity: 2, lot: 'GL-2709', expiry: isoDays(300), date: isoDays(-10), supplier: sup });
  await call(page, 'open_lot', { input: { batch_id: lab.opened.id, date: isoDays(0) } });
  lab.old = await receive(page, lab.gl, { quantity: 4, lot: 'GL-OLD', expiry: isoDays(-3), date: isoDays(-30), supplier: sup });
  // An item whose only lot awaits acceptance.
  lab.held = await createItem(page, { code: 'HB-1', name: 'كاشف الهيموجلوبين', unit: 'علبة', requiresAcceptance: true });
  await receive(page, lab.held, { quantity: 10, lot: 'HB-10', expiry: isoDays(200) });
});

test('the issue page says what can be issued and why the rest cannot', async () => {
  await goto(page, '#/consume');
  const form = page.locator('#consume-form');
  await form.locator(`[name="item_id"] option[value="${lab.gl.id}"]`).waitFor({ state: 'attached' });
  assert.equal(await form.locator(`[name="item_id"] option[value="${lab.gl.id}"]`).textContent(),
    'كاشف الجلوكوز (GL-1) - يمكن صرف: 2 من 6 عبوة');
  assert.equal(await form.locator(`[name="item_id"] option[value="${lab.held.id}"]`).textContent(),
    'كاشف الهيموجلوبين (HB-1) - يمكن صرف: 0 من 10 علبة');
  await form.locator('[name="item_id"]').selectOption(String(lab.gl.id));
  await page.locator('#withheld-note').waitFor();
  assert.equal(await page.locator('#withheld-note').textContent(),
    'يمكن صرف 2 عبوة من رصيد 6 عبوة؛ لا يُصرف 4 عبوة منتهية الصلاحية.');
  await form.locator('[name="quantity"]').fill('3');
  await form.locator('button[type="submit"]').click();
  assert.equal(await expectToast(page,
    'الكمية المتاحة في المخزون 2.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 4.00 عبوة منتهية الصلاحية'), 'error');
  await screenshot(page, 'lot-expiry-issue-page');

  // One unit from the opened lot: the slip prints its in-use date and says so.
  await recordPrints(page);
  await form.locator('[name="quantity"]').fill('1');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل الصرف بنجاح');
  await page.locator('#confirm-ok').click();
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  const rows = await page.locator('#print-area table tbody tr').evaluateAll(
    (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)),
  );
  assert.deepEqual(rows, [['GL-2709', `${arabicDate(isoDays(5))} - حسب مدة الثبات بعد الفتح`, '1', 'عبوة']]);
  assert.match(await page.locator('#print-area .print-expiry-note').textContent(), /الصلاحية الفعلية/);
});

test('the item card prints effective expiries and marks expired stock; the item page shows held stock', async () => {
  await goto(page, `#/items/${lab.gl.id}`);
  await page.locator('#print-btn').waitFor();
  await recordPrints(page);
  await page.click('#print-btn');
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  assert.deepEqual(await printedTitles(page), [`بطاقة_صنف_GL-1_${isoDays(0)}`]);
  const lotRows = await page.locator('#print-area table').last().locator('tbody tr').evaluateAll(
    (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent.trim())),
  );
  assert.deepEqual(lotRows, [
    ['GL-OLD', `${arabicDate(isoDays(-3))} - منتهية الصلاحية`, '4 عبوة'],
    ['GL-2709', `${arabicDate(isoDays(5))} - حسب مدة الثبات بعد الفتح`, '1 عبوة'],
  ]);
  const area = (await page.locator('#print-area').textContent()).replace(/\s+/g, ' ');
  assert.match(area, /منها منتهية الصلاحية 4 عبوة/);

  await goto(page, `#/items/${lab.held.id}`);
  await page.locator('.held-part').waitFor();
  assert.equal((await page.locator('.held-part').textContent()).trim(), 'منها 10 علبة بانتظار القبول أو مرفوضة');
  await screenshot(page, 'lot-expiry-held-item');
  // The items list shows it beside the expired part as well.
  await goto(page, '#/items');
  await page.locator('.held-part').first().waitFor();
  assert.deepEqual((await page.locator('.held-part').allTextContents()).map((t) => t.trim()),
    ['منها 10 علبة بانتظار القبول أو مرفوضة']);
});

test('deleting a supplier in use says how many lots lose it', async () => {
  await goto(page, '#/suppliers');
  await page.locator(`[data-supplier="${lab.supplier.id}"] .delete-btn`).click();
  await page.locator('#confirm-overlay').waitFor();
  assert.equal(await page.locator('#confirm-overlay p').innerText(),
    'هل تريد حذف هذا المورد؟ 2 تشغيلة من 1 صنف ستفقد موردها، ويبقى رصيدها كما هو.');
  await page.locator('#confirm-cancel').click();
  assert.equal((await call(page, 'list_suppliers', { search: null })).length, 1);
});

test('the audit trail names every kind in Arabic and prints on numbered pages under the letterhead', async () => {
  await call(page, 'update_session_settings', { idleMinutes: 45, maxHours: 10, actorRole: 'admin' });
  await call(page, 'update_label_settings', { labelSize: '70x35', actorRole: 'admin' });
  // Enough rows for several A4 pages.
  const cat = await call(page, 'create_category', { input: { name: 'تصنيف 0' } });
  for (let k = 1; k <= 70; k++) {
    await call(page, 'update_category', { id: cat.id, input: { name: `تصنيف ${k}` }, actorRole: 'admin' });
  }
  await goto(page, '#/audit');
  await page.locator('#audit-tbody tr.audit-row').first().waitFor();
  const kinds = await page.locator('select[name="kind"] option').allTextContents();
  for (const word of ['إنهاء جلسات موظف', 'تعديل إعدادات الجلسات', 'تعديل إعدادات الملصقات', 'محاولة دخول أثناء الإيقاف المؤقت']) {
    assert.ok(kinds.includes(word), `${word} among ${kinds.join(', ')}`);
  }
  // Each of these kinds is filtered on and shown by its name.
  for (const [kind, word] of [['update_session_settings', 'تعديل إعدادات الجلسات'], ['update_label_settings', 'تعديل إعدادات الملصقات']]) {
    await page.locator('select[name="kind"]').selectOption(kind);
    await page.click('#audit-apply');
    await page.waitForFunction((w) => {
      const cells = [...document.querySelectorAll('#audit-tbody .audit-kind')];
      return cells.length === 1 && cells[0].textContent.trim() === w;
    }, word, { timeout: 10000 });
  }
  await page.click('#audit-clear');
  await page.waitForFunction(() => document.querySelectorAll('#audit-tbody .audit-kind').length > 5);

  await recordPrints(page);
  await page.click('#audit-print');
  await page.waitForFunction(() => (window.__qalvexPrints || []).length === 1);
  const pages = await page.locator('#print-area .print-page').evaluateAll((els) => els.map((el) => ({
    text: el.textContent.replace(/\s+/g, ' '),
    number: el.querySelector('.print-page-number')?.textContent.trim(),
    headers: [...el.querySelectorAll('thead th')].map((th) => th.textContent.trim()),
  })));
  assert.ok(pages.length >= 2, `${pages.length} pages`);
  pages.forEach((p, i) => {
    assert.equal(p.number, `صفحة ${i + 1} من ${pages.length}`);
    assert.match(p.text, /سجل التدقيق/, `page ${i + 1} has the letterhead's title`);
    assert.deepEqual(p.headers, ['الوقت', 'الموظف', 'العملية', 'السجل', 'التغييرات'], `page ${i + 1} repeats the table header`);
  });
  await settle(page);
  await screenshot(page, 'lot-expiry-audit');
});
