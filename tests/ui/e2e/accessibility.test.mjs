// axe-core over the sign-in screen, every page and the dialogs: no critical
// finding (controls without a name, fields without a label, and the like).
// Serious findings are printed; the colour-contrast ones come from the
// palette the pages are drawn with and are reported, not failed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { useApp, createFirstAdmin, seedLab, goto, createItem, receive, decideLot, call } from './steps.mjs';

let page;
let lab;
const app = useApp({}, () => { page = app.page; });

async function findings(label) {
  const result = await new AxeBuilder({ page }).analyze();
  const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  for (const v of serious) console.log(`${label}: ${v.id} (${v.impact}) x${v.nodes.length}`);
  return {
    critical: result.violations.filter((v) => v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    seriousOtherThanContrast: serious.filter((v) => v.impact === 'serious' && v.id !== 'color-contrast').map((v) => v.id),
  };
}

test('no critical finding on the sign-in screen, any page or the dialogs', async () => {
  assert.deepEqual(await findings('sign-in'), { critical: [], seriousOtherThanContrast: [] });
  await createFirstAdmin(page, 'مدير', 'secret1');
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
    await page.waitForTimeout(500);
    assert.deepEqual(await findings(hash), { critical: [], seriousOtherThanContrast: [] }, hash);
  }
  // Two dialogs: the item form and a confirmation.
  await goto(page, '#/items');
  await page.locator('#add-item').click();
  await page.locator('.modal-box').waitFor();
  assert.deepEqual(await findings('item form'), { critical: [], seriousOtherThanContrast: [] });
  await page.keyboard.press('Escape');
  await goto(page, '#/suppliers');
  await page.locator('.del-btn, [data-action="delete"]').first().click();
  await page.locator('#confirm-overlay').waitFor();
  assert.deepEqual(await findings('confirmation'), { critical: [], seriousOtherThanContrast: [] });
  await page.locator('#confirm-cancel').click();
});

test('no critical finding on the lot life-cycle dialogs and the audit details', async () => {
  const item = await createItem(page, { code: 'AX-1', name: 'كاشف للفحص', requiresAcceptance: true, stabilityDays: 5 });
  const accepted = await receive(page, item, { quantity: 2, lot: 'AX-A' });
  await decideLot(page, accepted, 'accepted');
  await receive(page, item, { quantity: 2, lot: 'AX-B' });
  await goto(page, '#/items');
  await page.waitForSelector('#items-tbody');
  await goto(page, `#/items/${item.id}`);
  await page.waitForSelector('.decide-btn');
  assert.deepEqual(await findings('item page with lot badges'), { critical: [], seriousOtherThanContrast: [] });
  const dialogs = [['.decide-btn', 'acceptance dialog'], ['.open-lot-btn', 'opening dialog'], ['.history-btn', 'acceptance history']];
  for (const [button, label] of dialogs) {
    await page.locator(button).first().click();
    await page.locator('.modal-box').waitFor();
    assert.deepEqual(await findings(label), { critical: [], seriousOtherThanContrast: [] }, label);
    await page.keyboard.press('Escape');
    await page.locator('.modal-box').waitFor({ state: 'detached' });
  }
  assert.ok((await call(page, 'list_audit', { actorRole: 'admin', limit: 1 })).length === 1);
  await goto(page, '#/audit');
  await page.locator('.audit-details-btn').first().click();
  await page.locator('#audit-details').waitFor();
  assert.deepEqual(await findings('audit details'), { critical: [], seriousOtherThanContrast: [] });
  await page.keyboard.press('Escape');
});
