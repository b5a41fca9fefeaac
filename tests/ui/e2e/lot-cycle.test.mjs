// A lot's life cycle as the laboratory lives it: an item whose lots are accepted
// before use and kept seven days once opened; a lot received, held back from
// issuing, accepted (and the acceptance withdrawn and given again), opened, seen
// on the item page and in the alerts, its acceptance record printed, and each
// step found on the administrator's audit page, filtered and exported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, api, goto, expectToast, screenshot, isoDays, arabicDate, call, receive, consume, decideLot, settle,
  capturePrint, printPdf, pdfText, pdfToPng, resultPath, captureSave, BOM, ADMIN, ADMIN_PASSWORD,
} from './steps.mjs';

let page;
const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, () => { page = app.page; });

const shared = {};
const NEW_LOT = 'CRP-2611';
const OLD_LOT = 'CRP-2510';

function lotRow(lot) {
  return page.locator('#batches-tbody > tr', { has: page.locator('td:first-child', { hasText: lot }) });
}

async function openItem() {
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody');
  await goto(page, `#/items/${shared.item.id}`);
  await page.waitForSelector('#batches-heading');
  await settle(page);
}

const text = (locator) => locator.evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());

test('the item form keeps both lot rules, and the item card shows them', async () => {
  await goto(page, '#/items');
  await page.locator('#add-item').click();
  const form = page.locator('#item-form');
  await form.waitFor();
  await form.locator('[name="code"]').fill('IM-CRP-07');
  await form.locator('[name="name"]').fill('كاشف CRP الكمي');
  await form.locator('[name="unit"]').fill('فيال');
  await form.locator('[name="min_stock"]').fill('1');
  await form.locator('[name="requires_acceptance"]').selectOption({ label: 'نعم' });
  await form.locator('[name="stability_days"]').fill('7');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة الصنف');
  const items = await call(page, 'list_items', { search: 'IM-CRP-07' });
  assert.equal(items.length, 1);
  shared.item = items[0];
  assert.equal(shared.item.requires_acceptance, true);
  assert.equal(shared.item.stability_days, 7);

  // An earlier lot, accepted and used up, to compare the new one with.
  shared.oldLot = await receive(page, shared.item, { quantity: 2, lot: OLD_LOT, expiry: isoDays(30), date: isoDays(-60) });
  await decideLot(page, shared.oldLot, 'accepted', { date: isoDays(-59) });
  await consume(page, shared.item, { quantity: 2, date: isoDays(-10) });

  await openItem();
  assert.equal(await text(page.locator('#item-lot-rules')),
    'يتطلب قبول التشغيلة قبل الاستخدام: نعم · مدة الثبات بعد الفتح: 7 يوم');
});

test('a received lot awaits acceptance: badge on the receive and item pages, refused by issuing', async () => {
  await goto(page, '#/receive');
  const form = page.locator('#receive-form');
  await form.waitFor();
  await settle(page);
  await form.locator('[name="item_id"]').selectOption(String(shared.item.id));
  await form.locator('[name="lot_number"]').fill(NEW_LOT);
  await form.locator('[name="expiry_date"]').fill(isoDays(300));
  await form.locator('[name="quantity"]').fill('5');
  await form.locator('[name="unit_cost"]').fill('120');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
  await page.locator('#confirm-cancel').click();
  const notice = page.locator('#last-receipt');
  await notice.locator('.lot-status').waitFor();
  assert.equal(await text(notice.locator('.lot-status')), 'بانتظار القبول');
  assert.match(await text(notice), /هذه التشغيلة بانتظار القبول ولا يمكن صرفها حتى يُسجَّل قرار قبولها/);
  assert.equal(await notice.locator('#receipt-labels-btn').count(), 1, 'the labels are offered in the same box');
  assert.equal(await page.getByText('آخر وارد:').count(), 1);
  await notice.scrollIntoViewIfNeeded();
  await screenshot(page, 'lot-receive-awaiting');
  const lots = await call(page, 'list_item_batches', { itemId: shared.item.id });
  shared.newLot = lots.find((b) => b.lot_number === NEW_LOT);
  assert.equal(shared.newLot.status, 'awaiting');

  await openItem();
  assert.equal(await text(lotRow(NEW_LOT).locator('.lot-status')), 'بانتظار القبول');
  assert.equal(await text(lotRow(OLD_LOT).locator('.lot-status')), 'مقبولة');
  assert.equal(await lotRow(NEW_LOT).locator('.decide-btn').count(), 1);
  assert.equal(await lotRow(NEW_LOT).locator('.open-lot-btn').count(), 0, 'a lot awaiting acceptance is not opened');

  // The issue page lists the lot but does not let it be chosen; issuing first-expiring-first finds nothing.
  await goto(page, '#/consume');
  const issue = page.locator('#consume-form');
  await issue.waitFor();
  await settle(page);
  await issue.locator('[name="item_id"]').selectOption(String(shared.item.id));
  const option = issue.locator(`select[name="batch_id"] option[value="${shared.newLot.id}"]`);
  await option.waitFor({ state: 'attached' });
  assert.equal(await option.isDisabled(), true);
  assert.match(await option.textContent(), /بانتظار القبول$/);
  await issue.locator('[name="quantity"]').fill('1');
  await issue.locator('button[type="submit"]').click();
  assert.equal(await expectToast(page, 'الكمية المتاحة في المخزون 0.00 فيال فقط لهذا الصنف؛ ولا يُصرف منه 5.00 فيال بانتظار القبول أو مرفوضة'), 'error');
  // Chosen by its id all the same, the back end refuses it.
  const refused = await api(page, 'consume_stock', {
    input: { item_id: shared.item.id, batch_id: shared.newLot.id, quantity: 1, date: isoDays(0), reference: null, notes: null },
  });
  assert.deepEqual(refused, { ok: false, error: 'هذه التشغيلة بانتظار القبول ولا يمكن صرفها' });
});

test('the alerts and the dashboard count the lot awaiting acceptance', async () => {
  await goto(page, '#/dashboard');
  const card = page.locator('#awaiting-card');
  await card.waitFor();
  assert.equal(await text(card.locator('.stat-value')), '1');
  await card.click();
  const section = page.locator('[data-section="awaiting"]');
  await section.locator('.awaiting-row').waitFor();
  assert.equal(await text(section.locator('h2')), 'تشغيلات بانتظار القبول (1)');
  const cells = await section.locator('.awaiting-row td').allTextContents();
  assert.deepEqual(cells.map((c) => c.trim()), ['IM-CRP-07', 'كاشف CRP الكمي', NEW_LOT, arabicDate(isoDays(0)),
    arabicDate(isoDays(300)), '5 فيال']);
  await screenshot(page, 'lot-alerts-awaiting');
});

test('accepting through the dialog, withdrawing it, and accepting again', async () => {
  await openItem();
  await lotRow(NEW_LOT).locator('.decide-btn').click();
  const form = page.locator('#decision-form');
  await form.waitFor();
  const compared = await form.locator('[name="compared_batch_id"] option').allTextContents();
  assert.deepEqual(compared, ['بدون مقارنة', `${OLD_LOT} - ${arabicDate(isoDays(-60))}`]);
  await form.locator('[name="compared_batch_id"]').selectOption(String(shared.oldLot.id));
  await form.locator('[name="notes"]').fill('مطابق لعينة الضبط');
  await screenshot(page, 'lot-acceptance-dialog');
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم قبول التشغيلة');
  await lotRow(NEW_LOT).locator('.lot-status[data-status="released"]').waitFor();

  // The administrator withdraws the decision: the lot awaits again.
  await lotRow(NEW_LOT).locator('.history-btn').click();
  const history = page.locator('#lot-history');
  await history.waitFor();
  const first = history.locator('.decision-row').first();
  assert.match(await text(first), new RegExp(`قبول.*${ADMIN}.*${OLD_LOT}.*مطابق لعينة الضبط`));
  await history.locator('#withdraw-btn').click();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم سحب القرار');
  await lotRow(NEW_LOT).locator('.lot-status[data-status="awaiting"]').waitFor();

  await lotRow(NEW_LOT).locator('.decide-btn').click();
  await page.locator('#decision-form button[type="submit"]').click();
  await expectToast(page, 'تم قبول التشغيلة');
  await lotRow(NEW_LOT).locator('.lot-status[data-status="released"]').waitFor();
});

test('opening a container: the in-use expiry rules on the item page and in the alerts', async () => {
  await lotRow(NEW_LOT).locator('.open-lot-btn').click();
  const form = page.locator('#open-lot-form');
  await form.waitFor();
  assert.equal(await form.locator('[name="date"]').inputValue(), arabicDate(isoDays(0)));
  await form.locator('button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل فتح العبوة');
  const row = lotRow(NEW_LOT);
  await row.locator('.lot-opened').waitFor();
  assert.equal(await text(row.locator('.lot-opened')), 'مفتوحة');
  assert.equal(await text(row.locator('.lot-opening')),
    `فُتحت في ${arabicDate(isoDays(0))} - صالحة بعد الفتح حتى ${arabicDate(isoDays(7))} المطبوع: ${arabicDate(isoDays(300))} - حسب مدة الثبات بعد الفتح`);
  assert.match(await text(row.locator('td:nth-child(2) > span').first()), new RegExp(`${arabicDate(isoDays(7))} - باقي 7 يوم`));
  await screenshot(page, 'lot-item-page');

  await goto(page, '#/alerts');
  const opened = page.locator('[data-section="opened"]');
  await opened.locator('.opened-row').waitFor();
  assert.deepEqual((await opened.locator('.opened-row td').allTextContents()).map((c) => c.replace(/\s+/g, ' ').trim()), [
    'IM-CRP-07', 'كاشف CRP الكمي', NEW_LOT, arabicDate(isoDays(0)), arabicDate(isoDays(7)),
    `${arabicDate(isoDays(7))}حسب مدة الثبات بعد الفتح`.replace(/\s+/g, ' '), '5 فيال',
  ]);
  const expiring = page.locator('[data-section="expiring"]');
  const expiringRow = expiring.locator('tbody tr', { hasText: NEW_LOT });
  assert.match(await text(expiringRow), new RegExp(`${arabicDate(isoDays(7))} ?حسب مدة الثبات بعد الفتح`));
  assert.equal(await page.locator('[data-section="awaiting"] .awaiting-row').count(), 0);
  await screenshot(page, 'lot-alerts-opened');
});

test('the printed acceptance record names the lot, its receipt and every decision', async () => {
  await openItem();
  await lotRow(NEW_LOT).locator('.history-btn').click();
  await page.locator('#lot-history').waitFor();
  assert.equal(await page.locator('#lot-history .decision-row').count(), 2);
  const printed = await capturePrint(page, () => page.locator('#print-acceptance').click());
  assert.match(printed.title, /^سجل_قبول_تشغيلة_CRP-2611_/);
  const pdf = await printPdf(page, 'lot-acceptance-record');
  // pdftotext wraps runs of each direction in embedding marks; the words are read without them.
  const body = pdfText(pdf).replace(/[\u202A-\u202E]/g, '').replace(/[ \t]+/g, ' ');
  for (const expected of ['سجل قبول تشغيلة', 'IM-CRP-07', NEW_LOT, OLD_LOT, arabicDate(isoDays(300)),
    'مطابق لعينة الضبط', 'مسحوب', 'نافذ', 'القرارات المسحوبة', 'توقيع القائم بالفحص', 'اعتماد مدير المعمل']) {
    assert.ok(body.includes(expected), `the record shows "${expected}"`);
  }
  pdfToPng(pdf, resultPath('lot-acceptance-record'), { dpi: 80, firstPage: true });
  await page.keyboard.press('Escape');
});

const auditKinds = () => page.locator('#audit-tbody .audit-row').evaluateAll((rows) => rows.map((r) => r.dataset.kind));

test('the audit page shows each step, filters it, details it and exports it', async () => {
  await goto(page, '#/audit');
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  const navLabels = await page.locator('#nav-list a').allTextContents();
  assert.equal(navLabels.indexOf('سجل التدقيق'), navLabels.indexOf('التقارير') + 1);
  const kinds = await auditKinds();
  // Newest first: the opening, the second acceptance, the withdrawal, the first acceptance.
  const lotSteps = kinds.filter((k) => ['open_lot', 'decide_lot_acceptance', 'withdraw_lot_acceptance'].includes(k));
  assert.deepEqual(lotSteps.slice(0, 4), ['open_lot', 'decide_lot_acceptance', 'withdraw_lot_acceptance', 'decide_lot_acceptance']);
  await screenshot(page, 'audit-page');

  // Filtered to the new lot's record: its four steps, in words.
  const filters = page.locator('#audit-filters');
  await filters.locator('[name="recordType"]').selectOption('batch');
  await filters.locator('[name="recordId"]').fill(String(shared.newLot.id));
  await filters.locator('#audit-apply').click();
  await page.waitForFunction(() => document.querySelectorAll('#audit-tbody .audit-row').length === 4);
  assert.deepEqual(await page.locator('#audit-tbody .audit-kind').allTextContents(),
    ['فتح عبوة', 'قرار قبول تشغيلة', 'سحب قرار قبول تشغيلة', 'قرار قبول تشغيلة']);
  assert.match(await text(page.locator('#audit-tbody .audit-record').first()), new RegExp(`تشغيلة #${shared.newLot.id} - ${NEW_LOT}`));

  // The opening's details: its date, empty before and set after.
  await page.locator('#audit-tbody .audit-row').first().locator('.audit-details-btn').click();
  const details = page.locator('#audit-details');
  await details.waitFor();
  const openedRow = details.locator('.detail-row', { has: page.locator('td:first-child', { hasText: /^تاريخ الفتح$/ }) });
  assert.deepEqual((await openedRow.locator('td').allTextContents()).map((c) => c.trim()), ['تاريخ الفتح', '-', isoDays(0)]);
  await screenshot(page, 'audit-details');
  await details.locator('#close-details').click();

  // One kind only.
  await filters.locator('[name="kind"]').selectOption('withdraw_lot_acceptance');
  await filters.locator('#audit-apply').click();
  await page.waitForFunction(() => document.querySelectorAll('#audit-tbody .audit-row').length === 1);

  // The export holds the rows within the filters, with the file conventions of the other exports.
  const saved = await captureSave(page, () => page.locator('#audit-export').click());
  assert.match(saved.name, /^سجل_التدقيق_\d{4}-\d{2}-\d{2}\.csv$/);
  assert.ok(saved.text.startsWith(BOM));
  const lines = saved.text.slice(1).split('\r\n');
  assert.equal(lines.length, 2);
  assert.equal(lines[0], 'الوقت,الموظف,العملية,نوع السجل,رقم السجل,قبل,بعد');
  assert.match(lines[1], new RegExp(`^[^,]+,${ADMIN},سحب قرار قبول تشغيلة,تشغيلة,${shared.newLot.id},"\\{`));

  // Printing lists the same rows.
  const printed = await capturePrint(page, () => page.locator('#audit-print').click());
  assert.match(printed.title, /^سجل_التدقيق_/);
  assert.match(printed.html, /سحب قرار قبول تشغيلة/);
  const pdf = await printPdf(page, 'audit-print');
  pdfToPng(pdf, resultPath('audit-print'), { dpi: 80, firstPage: true });

  await filters.locator('#audit-clear').click();
  await page.waitForFunction((n) => document.querySelectorAll('#audit-tbody .audit-row').length >= n, 6);
});

test('the audit page reads a window at a time as the reader scrolls, every row reachable, newest first', async () => {
  // More rows than one window: settings changes, each one audit row.
  for (let i = 0; i < 120; i += 1) {
    await call(page, 'update_settings', { currency: i % 2 ? 'ر.س' : 'ج.م', expiryWarningDays: 60, expiryDangerDays: 14, actorRole: 'admin' });
  }
  await goto(page, '#/dashboard');
  await page.locator('#stat-cards').waitFor();
  await goto(page, '#/audit');
  const all = (await call(page, 'list_audit', { actorRole: 'admin' })).map((e) => e.id);
  const total = all.length;
  assert.ok(total > 100);
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  assert.match(await text(page.locator('#audit-more-wrap')), new RegExp(`نهاية السجل \\(${total} صف\\)`));
  // Page by page from the top to the end of the box, every row the page holds at each step.
  const held = () => page.locator('#audit-tbody .audit-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.auditId)));
  const box = page.locator('#audit-tbody').locator('xpath=ancestor::div[contains(@class,"vt-viewport")]');
  await box.focus();
  const reached = new Set();
  for (let step = 0; step < 200; step += 1) {
    await page.locator('#audit-tbody[data-complete]').waitFor({ state: 'attached' });
    const ids = await held();
    assert.ok(ids.length < total, 'the page holds only the rows near the view');
    const at = all.indexOf(ids[0]);
    assert.deepEqual(ids, all.slice(at, at + ids.length), 'a run of the trail, newest first');
    ids.forEach((id) => reached.add(id));
    if (ids.at(-1) === all.at(-1)) break;
    await page.keyboard.press('PageDown');
    await page.waitForTimeout(30);
  }
  assert.equal(reached.size, total, 'every row reached');
});

test('entries written elsewhere while the reader scrolls the trail: the count under it follows, none shown twice', async () => {
  await goto(page, '#/dashboard');
  await page.locator('#stat-cards').waitFor();
  await goto(page, '#/audit');
  await page.locator('#audit-tbody .audit-row').first().waitFor();
  const before = (await call(page, 'list_audit', { actorRole: 'admin' })).length;
  assert.match(await text(page.locator('#audit-more-wrap')), new RegExp(`نهاية السجل \\(${before} صف\\)`));
  // Another workstation changes the settings three times: three entries at the top of the trail.
  for (let i = 0; i < 3; i += 1) {
    await call(page, 'update_settings', { currency: i % 2 ? 'ر.س' : 'ج.م', expiryWarningDays: 60, expiryDangerDays: 14, actorRole: 'admin' });
  }
  const all = (await call(page, 'list_audit', { actorRole: 'admin' })).map((e) => e.id);
  assert.equal(all.length, before + 3);
  const held = () => page.locator('#audit-tbody .audit-row').evaluateAll((rows) => rows.map((r) => Number(r.dataset.auditId)));
  const box = page.locator('#audit-tbody').locator('xpath=ancestor::div[contains(@class,"vt-viewport")]');
  await box.focus();
  // Down past the first window: the next one is read on from the rows shown, and brings the new count.
  for (let step = 0; step < 200; step += 1) {
    await page.locator('#audit-tbody[data-complete]').waitFor({ state: 'attached' });
    const ids = await held();
    assert.equal(new Set(ids).size, ids.length, 'no entry twice');
    const at = all.indexOf(ids.at(-1));
    if (at >= 150 || ids.at(-1) === all.at(-1)) break;
    await page.keyboard.press('PageDown');
  }
  await page.waitForFunction((n) => document.getElementById('audit-more-wrap').textContent.includes(`(${n} صف)`), all.length);
});

test('the audit page is for administrators only', async () => {
  await call(page, 'register_employee', { input: { username: 'فني المختبر', password: 'tech-1234' }, role: null, actorRole: 'admin' });
  const other = await app.openAs('فني المختبر', 'tech-1234');
  try {
    const labels = await other.locator('#nav-list a').allTextContents();
    assert.equal(labels.includes('سجل التدقيق'), false);
  } finally {
    await other.context().close();
  }
});
