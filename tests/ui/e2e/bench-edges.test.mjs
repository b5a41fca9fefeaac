// The bench's rough edges, tried as a laboratory user would: saving one
// settings card keeps what the others hold unsaved, Back closes a dialog,
// Escape closes the bell, a focus ring that shows, near expiry in two steps,
// old stocktake drafts flagged, codes on one line at 1320 × 820.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, call, reopen, goto, createItem, receive, isoDays, expectToast, settle, screenshot,
} from './steps.mjs';

let page;
let lab;
const LONG_CODE = 'HEM-CBC-5DIFF-LYSE-2024';
const app = useApp({ admin: ['مدير', 'secret12'] }, async () => {
  page = app.page;
  const soon = await createItem(page, { code: LONG_CODE, name: 'محلول تحليل كريات الدم البيضاء خمس مجموعات', unit: 'عبوة' });
  const later = await createItem(page, { code: 'CH-ALB-01', name: 'كاشف الألبومين', unit: 'علبة' });
  await receive(page, soon, { quantity: 2, lot: 'LYSE-7', expiry: isoDays(5) });
  await receive(page, later, { quantity: 4, lot: 'ALB-3', expiry: isoDays(40) });
  lab = { soon, later };
});

test('saving one settings card keeps the unsaved edits of the others', async () => {
  await reopen(page, '#/settings', '#sessions-form');
  await page.locator('#currency-form [name="expiry_warning_days"]').fill('45');
  await page.locator('#org-form [name="org_name"]').fill('مختبر لم يُحفظ بعد');
  await page.locator('#sessions-form [name="idle_minutes"]').fill('25');
  await page.locator('#sessions-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ الإعدادات');
  await settle(page);
  assert.equal(await page.locator('#sessions-form [name="idle_minutes"]').inputValue(), '25');
  assert.equal(await page.locator('#currency-form [name="expiry_warning_days"]').inputValue(), '45');
  assert.equal(await page.locator('#org-form [name="org_name"]').inputValue(), 'مختبر لم يُحفظ بعد');
  // Kept on the page, not saved: the other cards' settings are as they were.
  assert.equal((await call(page, 'get_settings')).expiry_warning_days, 60);
});

test('browser Back closes an open dialog along with its page; Escape closes the bell', async () => {
  await reopen(page, '#/dashboard', '#stat-cards');
  await goto(page, '#/items');
  await page.locator('#add-item').click();
  await page.locator('#item-form').waitFor();
  await page.goBack();
  await page.waitForSelector('#stat-cards');
  assert.equal(await page.evaluate(() => location.hash), '#/dashboard');
  assert.equal(await page.locator('#item-form').count(), 0);
  assert.equal(await page.locator('#modal-root').evaluate((el) => el.childElementCount), 0);

  await page.locator('#bell-btn').click();
  await page.locator('#bell-panel:not(.hidden)').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('#bell-panel.hidden').waitFor({ state: 'attached' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'bell-btn');
});

test('the focus shows as a ring of 2 to 3 px on fields and on keyboard-reached buttons', async () => {
  await reopen(page, '#/items', '#add-item');
  const search = page.locator('#page input').first();
  await search.focus();
  const shadow = await search.evaluate((el) => getComputedStyle(el).boxShadow);
  assert.match(shadow, / 0px 0px 0px 2px$/, shadow);
  await page.locator('#add-item').focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.id, s.outlineStyle, s.outlineWidth];
  });
  assert.deepEqual(ring, ['add-item', 'solid', '2px']);
});

test('near expiry in two colours, one a threshold; an old stocktake draft is flagged', async () => {
  await reopen(page, '#/alerts', '#expiring-tbody tr');
  const row = (lot) => page.locator('#expiring-tbody tr', { hasText: lot }).locator('td').nth(3);
  assert.match(await row('LYSE-7').getAttribute('class'), /expiry-danger text-red-700/);
  assert.match(await row('ALB-3').getAttribute('class'), /expiry-warn text-amber-700/);
  assert.notEqual(await row('LYSE-7').evaluate((el) => getComputedStyle(el).color),
    await row('ALB-3').evaluate((el) => getComputedStyle(el).color));

  await call(page, 'create_stocktake', { date: isoDays(-10), notes: 'جرد قديم' });
  await call(page, 'create_stocktake', { date: isoDays(0), notes: 'جرد اليوم' });
  await reopen(page, '#/stocktakes', '#stocktakes-tbody tr');
  const flag = (notes) => page.locator('#stocktakes-tbody tr', { hasText: notes }).locator('.old-draft');
  assert.equal(await flag('جرد قديم').innerText(), 'مسودة قديمة: منذ 10 يومًا');
  assert.equal(await flag('جرد اليوم').count(), 0);
});

test('at 1320 × 820 codes stay on one line on the items list and the count sheet', async () => {
  await reopen(page, '#/items', '#page tbody tr');
  const oneLine = (locator) => locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size === 1;
  });
  const codeCell = page.locator('#page tbody td', { hasText: LONG_CODE }).first();
  assert.equal(await oneLine(codeCell), true);
  const st = await call(page, 'create_stocktake', { date: isoDays(0), notes: null });
  await reopen(page, `#/stocktakes/${st.id}`, '.counted-input');
  assert.equal(await oneLine(page.locator('#sheet-tbody td', { hasText: LONG_CODE }).first()), true);
  await screenshot(page, 'bench-count-sheet-codes');
});
