// axe-core over the sign-in screen, every page and the dialogs: no serious or
// critical finding (controls without a name, fields without a label, text
// under the contrast of WCAG AA, and the like). The one exception is the
// laboratory's brand colour, which the laboratory chooses (#0d9488 unless it
// does): white text on it and text in it are measured but not held to 4.5:1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { useApp, createFirstAdmin, seedLab, goto, createItem, receive, decideLot, call, settle } from './steps.mjs';

let page;
let lab;
const app = useApp({}, () => { page = app.page; });

// Elements drawn in the brand colour (its background under white text, or its text).
const BRAND_COLOURED = /class="[^"]*\b(btn-brand|text-brand|bg-brand|nav-item-active|skip-link)\b/;

// Each serious or critical finding, with the elements it names and, for contrast, what axe measured.
async function findings(label) {
  const result = await new AxeBuilder({ page }).analyze();
  const serious = result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({
      ...v,
      nodes: v.id === 'color-contrast' ? v.nodes.filter((n) => !BRAND_COLOURED.test(n.html)) : v.nodes,
    }))
    .filter((v) => v.nodes.length > 0);
  for (const v of serious) console.log(`${label}: ${v.id} (${v.impact}) x${v.nodes.length}`);
  return serious.map((v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} ${n.any[0]?.message ?? ''}`).join(', ')}`);
}

test('no serious or critical finding on the sign-in screen, any page or the dialogs', async () => {
  assert.deepEqual(await findings('sign-in'), []);
  await createFirstAdmin(page, 'مدير', 'secret12');
  await page.waitForSelector('#stat-cards');
  lab = await seedLab(page);
  const st = await page.evaluate(async () => {
    const { invoke } = await import('/js/api.js');
    return invoke('create_stocktake', { date: '2026-12-01', notes: null });
  });
  const pages = ['#/dashboard', '#/items', `#/items/${lab.items.glu.id}`, '#/receive', '#/consume', '#/movements',
    '#/alerts', '#/stocktakes', `#/stocktakes/${st.id}`, '#/suppliers', '#/categories', '#/reports', '#/audit', '#/settings'];
  for (const hash of pages) {
    await goto(page, hash);
    await page.waitForFunction(() => !document.querySelector('#page')?.textContent.includes('جارِ التحميل'));
    await settle(page);
    assert.deepEqual(await findings(hash), [], hash);
  }
  // Two dialogs: the item form and a confirmation.
  await goto(page, '#/items');
  await page.locator('#add-item').click();
  await page.locator('.modal-box').waitFor();
  assert.deepEqual(await findings('item form'), []);
  await page.keyboard.press('Escape');
  // A date field holding an impossible date, with its message under it.
  await goto(page, '#/stocktakes');
  await page.locator('#new-st').click();
  await page.locator('.modal-box [name="date"]').fill('31/02/2026');
  await page.keyboard.press('Tab');
  await page.locator('.modal-box .date-field-error').waitFor();
  assert.deepEqual(await findings('date field with a message'), []);
  await page.keyboard.press('Escape');
  await goto(page, '#/suppliers');
  await page.locator('.del-btn, [data-action="delete"]').first().click();
  await page.locator('#confirm-overlay').waitFor();
  assert.deepEqual(await findings('confirmation'), []);
  await page.locator('#confirm-cancel').click();
});

test('no serious or critical finding on the lot life-cycle dialogs and the audit details', async () => {
  const item = await createItem(page, { code: 'AX-1', name: 'كاشف للفحص', requiresAcceptance: true, stabilityDays: 5 });
  const accepted = await receive(page, item, { quantity: 2, lot: 'AX-A' });
  await decideLot(page, accepted, 'accepted');
  await receive(page, item, { quantity: 2, lot: 'AX-B' });
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody');
  await goto(page, `#/items/${item.id}`);
  await page.waitForSelector('.decide-btn');
  assert.deepEqual(await findings('item page with lot badges'), []);
  const dialogs = [['.decide-btn', 'acceptance dialog'], ['.open-lot-btn', 'opening dialog'], ['.history-btn', 'acceptance history']];
  for (const [button, label] of dialogs) {
    await page.locator(button).first().click();
    await page.locator('.modal-box').waitFor();
    assert.deepEqual(await findings(label), [], label);
    await page.keyboard.press('Escape');
    await page.locator('.modal-box').waitFor({ state: 'detached' });
  }
  assert.ok((await call(page, 'list_audit', { actorRole: 'admin', limit: 1 })).length === 1);
  await goto(page, '#/audit');
  await page.locator('.audit-details-btn').first().click();
  await page.locator('#audit-details').waitFor();
  assert.deepEqual(await findings('audit details'), []);
  await page.keyboard.press('Escape');
});
