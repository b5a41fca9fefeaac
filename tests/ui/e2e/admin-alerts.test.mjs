// The alerts page through the real server: the empty state with its header-only exports, then the
// three lists with their colours and exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, ADMIN, ADMIN_PASSWORD, seedCatalogue, receive, pageToday, addDays, arabicDate,
  captureSave, csv, watchCommands, settle, reopen,
} from './steps.mjs';

let page;
let today;

const LOW_HEADERS = 'الكود,الصنف,الرصيد,الحد الأدنى,الحالة';
const BATCH_HEADERS = 'الكود,الصنف,التشغيلة,تاريخ الانتهاء,الكمية';

const openAlerts = () => reopen(page, '#/alerts', '#page section[data-section="expired"]');

const section = (kind) => page.locator(`#page section[data-section="${kind}"]`);

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  await settle(page);
});

test('with nothing to report every section shows (0), its empty message and a header-only export', async () => {
  const cmds = watchCommands(page);
  await openAlerts();
  // The page asks for the first window of each of its seven lists (the bell may ask for its
  // summary, six rows a list).
  const windows = cmds.named('list_alerts_window');
  assert.deepEqual(windows.map((a) => a.kind).sort(),
    ['awaiting_acceptance', 'expired', 'expiring', 'expiring_unused', 'low_stock', 'opened', 'order_soon']);
  for (const args of windows) assert.deepEqual(args, { kind: args.kind, offset: 0, limit: 100 });
  for (const args of cmds.named('get_notifications')) assert.deepEqual(args, {});
  for (const args of cmds.named('get_notification_summary')) assert.equal(args.limit, 6);
  const expected = [
    ['low', 'أصناف ناقصة أو نافدة (0)', 'لا توجد أصناف ناقصة', `أصناف_ناقصة_${today}.csv`, LOW_HEADERS],
    ['expiring', 'قريبة من انتهاء الصلاحية (0)', 'لا توجد تشغيلات قريبة من الانتهاء', `قريبة_من_الانتهاء_${today}.csv`, BATCH_HEADERS],
    ['expired', 'منتهية الصلاحية (0)', 'لا توجد تشغيلات منتهية', `منتهية_الصلاحية_${today}.csv`, BATCH_HEADERS],
    ['order_soon', 'يجب الطلب خلال 7 أيام (0)', 'لا يوجد ما يجب طلبه خلال 7 أيام', `يجب_الطلب_${today}.csv`,
      ['الكود', 'الصنف', 'اطلب قبل', 'ينفد في', 'الرصيد الصالح', 'قيد الطلب', 'الكمية المقترحة']],
    ['expiring_unused', 'قد تنتهي صلاحيته قبل استخدامه (0)', 'لا توجد تشغيلات ستنتهي قبل استخدامها',
      `قد_تنتهي_قبل_الاستخدام_${today}.csv`, ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية المعرضة', 'القيمة المعرضة']],
  ];
  for (const [kind, title, empty, fileName, headers] of expected) {
    assert.equal(await section(kind).locator('h2').innerText(), title);
    assert.equal(await section(kind).locator('tbody').innerText(), empty);
    const file = await captureSave(page, () => section(kind).locator('.export-btn').click());
    assert.equal(file.name, fileName);
    assert.equal(file.text, csv([headers]));
  }
  await screenshot(page, 'admin-alerts-empty');
});

test('short and empty items, batches near and past expiry, each shown and exported', async () => {
  const { items, sups } = await seedCatalogue(page);
  const soon = addDays(today, 10);
  const past = addDays(today, -3);
  await receive(page, items.cbc, { quantity: 12, cost: 185.5, lot: null, expiry: soon, date: addDays(today, -20), supplier: sups.united });
  await receive(page, items.glu, { quantity: 8, cost: 95, lot: 'GL-7781', expiry: addDays(today, 200), date: addDays(today, -15) });
  await receive(page, items.edta, { quantity: 40, cost: 22.75, lot: 'ED-55', expiry: past, date: addDays(today, -60), supplier: sups.nokhba });
  await receive(page, items.gloves, { quantity: 3, cost: 60, date: addDays(today, -5) });
  await openAlerts();

  // EDTA holds 40, all of it expired: no usable stock, so it is listed as empty with its expired part.
  assert.equal(await section('low').locator('h2').innerText(), 'أصناف ناقصة أو نافدة (3)');
  const expiredOnly = section('low').locator('tbody tr', { hasText: 'TUB-EDTA' });
  assert.equal(await expiredOnly.locator('td').nth(2).innerText(), '40 علبة\nمنها 40 علبة منتهية الصلاحية');
  assert.equal(await expiredOnly.locator('td').nth(4).innerText(), 'نافد');
  const empty = section('low').locator('tbody tr', { hasText: 'HBA1C' });
  const emptyQty = empty.locator('td').nth(2);
  assert.equal(await emptyQty.innerText(), '0 عبوة');
  assert.match(await emptyQty.getAttribute('class'), /text-rose-700/);
  const emptyPill = empty.locator('td').nth(4).locator('span');
  assert.equal(await emptyPill.innerText(), 'نافد');
  assert.match(await emptyPill.getAttribute('class'), /bg-rose-100/);
  assert.equal(await empty.locator('a').getAttribute('href'), `#/items/${items.hba1c.id}`);
  const short = section('low').locator('tbody tr', { hasText: 'GLV-M' });
  assert.equal(await short.locator('td').nth(2).innerText(), '3 كرتونة');
  assert.match(await short.locator('td').nth(2).getAttribute('class'), /text-amber-700/);
  assert.equal(await short.locator('td').nth(3).innerText(), '4 كرتونة');
  assert.equal(await short.locator('td').nth(4).innerText(), 'ناقص');

  assert.equal(await section('expiring').locator('h2').innerText(), 'قريبة من انتهاء الصلاحية (1)');
  const near = section('expiring').locator('tbody tr').first();
  assert.deepEqual(await near.locator('td').allInnerTexts(),
    ['CBC-01', 'كاشف صورة الدم الكاملة CBC', '-', arabicDate(soon), '12 عبوة']);
  // Ten days left, within the danger threshold (14): the nearer step's red, not the warning's amber.
  assert.match(await near.locator('td').nth(3).getAttribute('class'), /expiry-danger text-red-700/);
  assert.equal(await section('expired').locator('h2').innerText(), 'منتهية الصلاحية (1)');
  const gone = section('expired').locator('tbody tr').first();
  assert.deepEqual(await gone.locator('td').allInnerTexts(),
    ['TUB-EDTA', 'أنابيب EDTA بنفسجية', 'ED-55', arabicDate(past), '40 علبة']);
  assert.match(await gone.locator('td').nth(3).getAttribute('class'), /text-rose-700/);
  await screenshot(page, 'admin-alerts');

  const low = await captureSave(page, () => section('low').locator('.export-btn').click());
  assert.equal(low.text, csv([LOW_HEADERS, 'TUB-EDTA,أنابيب EDTA بنفسجية,40,10,نافد', 'GLV-M,قفازات طبية مقاس M,3,4,ناقص',
    'HBA1C,كاشف السكر التراكمي HbA1c,0,2,نافد']));
  const expiring = await captureSave(page, () => section('expiring').locator('.export-btn').click());
  assert.equal(expiring.text, csv([BATCH_HEADERS, `CBC-01,كاشف صورة الدم الكاملة CBC,,${soon},12`]));
  const expired = await captureSave(page, () => section('expired').locator('.export-btn').click());
  assert.equal(expired.name, `منتهية_الصلاحية_${today}.csv`);
  assert.equal(expired.text, csv([BATCH_HEADERS, `TUB-EDTA,أنابيب EDTA بنفسجية,ED-55,${past},40`]));
});
