// The keyboard alone: the skip link reaches each page's main action in two
// presses, and after an entry is saved the focus is back on the form's first field.
// The receiving page's main action is its scan field, which has the focus as
// soon as the page opens: a scanner types into the focused field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, seedLab, goto } from './steps.mjs';

let page;
let lab;
const app = useApp({ admin: ['مدير', 'secret12'], seed: seedLab }, () => { ({ page, data: lab } = app); });

const focused = () => page.evaluate(() => {
  const el = document.activeElement;
  return el.id || el.getAttribute('name') || el.tagName.toLowerCase();
});

const MAIN_ACTIONS = [
  ['الأصناف', '#add-item', 'add-item'],
  ['إدخال وارد', '#receive-form', 'scan'],
  ['صرف من المخزون', '#consume-form', 'item_id'],
  ['الجرد', '#new-st', 'new-st'],
  ['الموردون', '#add-sup', 'add-sup'],
  ['التصنيفات', '#add-cat', 'add-cat'],
];

test('on a fresh page, Tab then Enter: the skip link leads to the main action', async () => {
  for (const [, ready, target] of MAIN_ACTIONS.slice(0, 2)) {
    const hash = target === 'add-item' ? '#/items' : '#/receive';
    await goto(page, hash);
    await page.waitForSelector(ready);
    await page.reload();
    await page.waitForSelector(ready);
    if (target === 'scan') {
      // The page opens on its main action; the skip link, reached from the top, still leads there.
      await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
      await page.locator('#skip-link').focus();
    } else {
      await page.keyboard.press('Tab');
    }
    assert.equal(await focused(), 'skip-link', hash);
    assert.equal(await page.locator('#skip-link').innerText(), 'الانتقال إلى محتوى الصفحة');
    await page.keyboard.press('Enter');
    assert.equal(await focused(), target, hash);
  }
});

test('a page opened from the navigation with the keyboard: one Tab to its main action', async () => {
  await goto(page, '#/dashboard');
  await page.waitForSelector('#stat-cards');
  for (const [label, ready, target] of MAIN_ACTIONS) {
    await page.locator('#nav-list a', { hasText: label }).focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector(ready);
    if (target === 'scan') {
      await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan');
      assert.equal(await focused(), target, label);
      continue;
    }
    await page.waitForFunction(() => document.activeElement === document.getElementById('page'));
    await page.keyboard.press('Tab');
    assert.equal(await focused(), target, label);
  }
});

test('after a receipt is saved the focus is back on the scan field for the next one', async () => {
  await goto(page, '#/receive');
  const form = page.locator('#receive-form');
  await form.waitFor();
  await form.locator('[name="item_id"]').selectOption(String(lab.items.glu.id));
  await form.locator('[name="quantity"]').fill('2');
  await form.locator('[name="lot_number"]').fill('K-1');
  await form.locator('button[type="submit"]').click();
  await page.locator('#confirm-cancel').click();
  await page.waitForFunction(() => document.querySelector('#receive-form [name="quantity"]').value === '');
  // The item list is read again for the next entry before the scan field takes the focus.
  await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'scan', null, { timeout: 5000 })
    .catch(async () => assert.fail(`the focus is on ${await focused()}, not on the scan field`));
  assert.equal(await focused(), 'scan');
});

test('codes and lot numbers read as typed in the right-to-left tables', async () => {
  const item = await page.evaluate(async () => {
    const { invoke } = await import('/js/api.js');
    return invoke('create_item', { input: { code: '12-B (3)', name: 'كاشف التجربة', category_id: null, unit: 'علبة', min_stock: 0, notes: null } });
  });
  await goto(page, '#/dashboard');
  await page.waitForSelector('#stat-cards');
  await goto(page, '#/items');
  const cell = page.locator('#items-tbody tr', { hasText: 'كاشف التجربة' }).locator('td').first();
  await cell.waitFor();
  // The characters' places: "1" left of "B", and "B" left of "(".
  const xs = await cell.evaluate((td) => {
    const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
    let node;
    while ((node = walker.nextNode())) if (node.data.includes('12-B')) break;
    const at = (i) => {
      const r = document.createRange();
      r.setStart(node, i);
      r.setEnd(node, i + 1);
      return r.getBoundingClientRect().x;
    };
    const start = node.data.indexOf('12-B');
    return [at(start), at(start + 3), at(start + 5)];
  });
  assert.ok(xs[0] < xs[1] && xs[1] < xs[2], `positions ${xs} (item ${item.id})`);
});
