// Dashboard: the eight figure cards and the latest movements, through the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, isoDays, arabicDate, createItem, receive, consume, call, seedLab, watchCommands, goto,
} from './steps.mjs';

let page;
const app = useApp({ admin: ['د. سارة المنصوري', 'secret12'] }, () => { page = app.page; });

async function openDashboard() {
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody');
  await goto(page, '#/dashboard');
  await page.waitForSelector('#stat-cards');
}

async function cards() {
  return page.locator('#stat-cards > a').evaluateAll((els) => els.map((a) => ({
    label: a.children[0].textContent.trim(),
    value: a.children[1].textContent.trim(),
    href: a.getAttribute('href'),
  })));
}

async function latestRows() {
  return page.locator('#latest-movements > li').evaluateAll((els) => els.map((li) => ({
    name: li.children[0].children[0].textContent.replace(/\s+/g, ' ').trim(),
    line: li.children[0].children[1].textContent.replace(/\s+/g, ' ').trim(),
    type: li.children[1].children[0].textContent.trim(),
    qty: li.children[1].children[1].textContent.replace(/\s+/g, ' ').trim(),
  })));
}

test('an empty database shows eight zero cards and no movements', async () => {
  const log = watchCommands(page);
  await openDashboard();
  assert.deepEqual(await cards(), [
    { label: 'إجمالي الأصناف', value: '0', href: '#/items' },
    { label: 'التشغيلات الفعّالة', value: '0', href: '#/items' },
    { label: 'أصناف ناقصة', value: '0', href: '#/alerts' },
    { label: 'أصناف نافدة', value: '0', href: '#/alerts' },
    { label: 'قريبة من الانتهاء', value: '0', href: '#/alerts' },
    { label: 'منتهية الصلاحية', value: '0', href: '#/alerts' },
    { label: 'قيمة المخزون', value: '0.00 ر.س', href: '#/reports' },
    { label: 'حركات اليوم', value: '0', href: '#/movements' },
  ]);
  await page.getByText('لا توجد حركات بعد', { exact: true }).waitFor();
  assert.equal(await page.locator('h1').first().textContent(), 'نظرة عامة');
  assert.equal(await page.locator('#page a[href="#/receive"]', { hasText: 'تسجيل وارد جديد' }).count(), 1);
  assert.equal(await page.locator('#page a[href="#/consume"]', { hasText: 'صرف من المخزون' }).count(), 1);
  assert.equal(await page.locator('#page a[href="#/movements"]', { hasText: 'عرض الكل' }).count(), 1);

  // The latest eight come as the log's first window (a short read), never as the log itself.
  assert.equal(log.named('list_movements').length, 0);
  const moves = log.named('list_movements_window');
  assert.equal(moves.length, 1);
  assert.equal(moves[0].itemId, null);
  assert.equal(moves[0].dateFrom, null);
  assert.equal(moves[0].dateTo, null);
  assert.equal(moves[0].movementType, null);
  assert.equal(moves[0].offset, 0);
  assert.equal(moves[0].limit, 8);
  assert.equal(log.named('get_dashboard_stats').length, 1);
});

test('figures and latest movements after a day of work', async () => {
  const lab = await seedLab(page);
  await openDashboard();
  const values = (await cards()).map((c) => c.value);
  // 6 active items; 6 batches still holding stock; low: cholesterol (3 of min 3); out: CRP
  // and gloves (its one box expired 3 days ago: nothing usable); near expiry: glucose lot
  // L2301 (+10 d) and cholesterol (+45 d); expired: gloves (-3 d); value 1×185.5 + 6×190 +
  // 3×240 + 13.5×95 + 7×60 + 1×350 = 4098, of which the gloves' 1×350 has expired; two issues
  // dated today.
  assert.deepEqual(values, ['6', '6', '1', '2', '2', '1', '4,098.00 ر.س', '2']);
  assert.equal(await page.locator('.stat-expired').innerText(), 'منها 350.00 ر.س منتهية الصلاحية');

  const rows = await latestRows();
  assert.equal(rows.length, 8);
  assert.deepEqual(rows.map((r) => [r.type, r.qty]), [
    ['منصرف', '1 عبوة'],
    ['منصرف', '5 صندوق'],
    ['منصرف', '6.5 لتر'],
    ['منصرف', '2 عبوة'],
    ['وارد', '6 عبوة'],
    ['وارد', '12 صندوق'],
    ['وارد', '4 عبوة'],
    ['وارد', '20 لتر'],
  ]);
  assert.equal(rows[0].name, `${lab.items.chol.name} (${lab.items.chol.code})`);
  // A movement without a lot number shows its date alone; with one, " - تشغيلة " and the lot.
  assert.equal(rows[1].line, arabicDate(isoDays(0)));
  assert.equal(rows[2].line, `${arabicDate(isoDays(-1))} - تشغيلة D-5521`);
  // Colours of the type words.
  const typeClasses = await page.locator('#latest-movements .movement-type').evaluateAll(
    (els) => els.map((e) => getComputedStyle(e).color),
  );
  assert.notEqual(typeClasses[0], typeClasses[4], 'issue and receipt words are coloured differently');

  await screenshot(page, 'daily-dashboard');
});

test('exactly the eight newest movements, by date then most recently recorded', async () => {
  const tubes = await createItem(page, { code: 'CN-PLN-09', name: 'أنابيب سيرم عادية', unit: 'أنبوب', minStock: 10 });
  await receive(page, tubes, { quantity: 200, lot: 'T-77', date: isoDays(-60), cost: 1.25 });
  // Issues 1..4 today, 5..10 two days ago: more recent ids do not beat a later date.
  for (let k = 1; k <= 10; k += 1) {
    await consume(page, tubes, { quantity: k, date: isoDays(k <= 4 ? 0 : -2) });
  }
  const all = await call(page, 'list_movements', { itemId: null, dateFrom: null, dateTo: null, movementType: null });
  assert.ok(all.length >= 20, `a log of ${all.length} movements`);

  await openDashboard();
  const rows = await latestRows();
  assert.deepEqual(rows.map((r) => r.qty), [
    '4 أنبوب', '3 أنبوب', '2 أنبوب', '1 أنبوب', // today, newest first
    '1 عبوة', '5 صندوق', // the earlier issues of today
    '6.5 لتر', // yesterday
    '10 أنبوب', // the most recently recorded of two days ago
  ]);
  assert.ok(rows.every((r) => r.type === 'منصرف' && !r.qty.includes('-')));
  const figures = (await cards()).map((c) => c.value);
  assert.equal(figures[7], '6', 'movements today');
});
