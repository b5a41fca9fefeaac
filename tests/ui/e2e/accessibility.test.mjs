// axe-core over the sign-in screen, every page and the dialogs: no serious or
// critical finding (controls without a name, fields without a label, text
// under the contrast of WCAG AA, and the like).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { useApp, createFirstAdmin, seedLab, goto } from './steps.mjs';

let page;
let lab;
const app = useApp({}, () => { page = app.page; });

// Each serious or critical finding, with the elements it names and, for contrast, what axe measured.
async function findings(label) {
  const result = await new AxeBuilder({ page }).analyze();
  const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  for (const v of serious) console.log(`${label}: ${v.id} (${v.impact}) x${v.nodes.length}`);
  return serious.map((v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} ${n.any[0]?.message ?? ''}`).join(', ')}`);
}

test('no serious or critical finding on the sign-in screen, any page or the dialogs', async () => {
  assert.deepEqual(await findings('sign-in'), []);
  await createFirstAdmin(page, 'مدير', 'secret1');
  await page.waitForSelector('#stat-cards');
  lab = await seedLab(page);
  const st = await page.evaluate(async () => {
    const { invoke } = await import('/js/api.js');
    return invoke('create_stocktake', { date: '2026-12-01', notes: null });
  });
  const pages = ['#/dashboard', '#/items', `#/items/${lab.items.glu.id}`, '#/receive', '#/consume', '#/movements',
    '#/alerts', '#/stocktakes', `#/stocktakes/${st.id}`, '#/suppliers', '#/categories', '#/reports', '#/settings'];
  for (const hash of pages) {
    await goto(page, hash);
    await page.waitForFunction(() => !document.querySelector('#page')?.textContent.includes('جارِ التحميل'));
    await page.waitForTimeout(500);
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
