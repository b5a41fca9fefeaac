// Every page at the window's minimum size (1024 x 650) and at the usual one
// (1320 x 820): no table pushed sideways out of its frame (actions included),
// and the whole navigation in view. Screenshots of each page at both sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, signIn, screenshot, seedLab, goto, settle } from './steps.mjs';

const PAGES = ['dashboard', 'items', 'receive', 'consume', 'movements', 'alerts', 'stocktakes', 'suppliers',
  'categories', 'reports', 'audit', 'settings'];

let lab;
const app = useApp({ admin: ['د. سارة المنصوري', 'secret12'], seed: seedLab }, async () => {
  lab = app.data;
  await app.page.context().close();
});

// What sticks out on the page: scroll containers wider than their box, and the
// last navigation entry's place against the navigation's visible bottom.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const main = document.getElementById('page');
    if (main.scrollWidth > main.clientWidth + 1) faults.push(`page ${main.scrollWidth} > ${main.clientWidth}`);
    for (const el of main.querySelectorAll('*')) {
      const { overflowX } = getComputedStyle(el);
      if ((overflowX === 'auto' || overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1) {
        faults.push(`${el.tagName.toLowerCase()} ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    const nav = document.getElementById('nav-list');
    const last = nav.lastElementChild.getBoundingClientRect();
    if (last.bottom > nav.getBoundingClientRect().bottom + 1) faults.push(`navigation cut: "${nav.lastElementChild.textContent.trim()}"`);
    return faults;
  });
}

for (const [width, height] of [[1024, 650], [1320, 820]]) {
  test(`${width} x ${height}: every page fits, navigation whole`, async () => {
    const page = await app.open({ viewport: { width, height } });
    try {
      await signIn(page, 'د. سارة المنصوري', 'secret12');
      await page.waitForSelector('#stat-cards');
      for (const name of PAGES) {
        await goto(page, `#/${name}`);
        await page.waitForFunction(() => !document.querySelector('#page')?.textContent.includes('جارِ التحميل'));
        await settle(page);
        assert.deepEqual(await layoutFaults(page), [], `#/${name} at ${width} x ${height}`);
        await screenshot(page, `size-${width}-${name}`);
      }
      await goto(page, `#/items/${lab.items.glu.id}`);
      await page.waitForSelector('#batches-heading');
      assert.deepEqual(await layoutFaults(page), [], `item page at ${width} x ${height}`);
      await screenshot(page, `size-${width}-item`);
    } finally {
      await page.context().close();
    }
  });
}
