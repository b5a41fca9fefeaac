// The notification bell: badge count, "99+", hidden at zero, six entries per
// section, colours, lot line, refresh once a minute, opening and closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, createFirstAdmin, signIn, api, screenshot, waitForBoot, isoDays, arabicDate, expectToast,
} from './steps.mjs';

const app = useApp({}, async () => {
  await createFirstAdmin(app.page);
  await app.page.context().close();
});

function lowEntries(n) {
  return Array.from({ length: n }, (_, i) => ({
    item_id: 100 + i, code: `C${i}`, name: i === 0 ? '<b>كاشف</b>' : `صنف ${i}`, unit: 'علبة',
    total_qty: i === 0 ? 0 : 1234.5, min_stock: 5, status: i === 0 ? 'out' : 'low',
  }));
}
function batchEntries(n, offset, firstLot) {
  return Array.from({ length: n }, (_, i) => ({
    batch_id: 500 + i, item_id: 200 + i, item_name: `مادة ${i}`, item_code: `M${i}`,
    lot_number: i === 0 ? firstLot : `L-${i}`, expiry_date: isoDays(offset), quantity: 3, unit: 'مل',
  }));
}
const notifications = (low, expiring, expired) => ({
  low_stock: lowEntries(low), expiring: batchEntries(expiring, 10, null), expired: batchEntries(expired, -3, ''),
});

// The bell's summary of `lists`: each list's length and rows (all of them:
// the bell shows only its first six).
const summaryOf = (lists) => Object.fromEntries(Object.entries(lists)
  .map(([kind, rows]) => [kind, { total: rows.length, offset: 0, rows }]));

// A signed-in page whose clock is under the test's control and whose
// notifications come from `state.answer`: a new answer has a new version, and
// a refresh that names the version shown is answered with it alone.
async function mockedBell(state) {
  state.loads = 0;
  state.unchanged = 0;
  let shown = null;
  let version = 0;
  const page = await app.open({
    clock: true,
    routes: {
      '**/api/invoke/get_notification_summary': (route) => {
        state.loads += 1;
        if (state.answer !== shown) {
          shown = state.answer;
          version += 1;
        }
        const { since, limit } = JSON.parse(route.request().postData() || '{}');
        assert.equal(limit, 6);
        let result = { version: String(version), changed: true, ...summaryOf(state.answer) };
        if (since === String(version)) {
          state.unchanged += 1;
          result = { version: String(version), changed: false };
        }
        const body = state.fail ? { ok: false, error: 'تعذر التحميل' } : { ok: true, result };
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify(body) });
      },
    },
  });
  await signIn(page, 'مدير', 'secret12');
  await page.waitForFunction(() => document.querySelector('#bell-panel h4') !== null);
  return page;
}

const badge = (page) => page.locator('#bell-badge');
const titles = (page) => page.locator('#bell-panel h4').allInnerTexts();

test('counts, "99+", hidden at zero, refreshed only at the next minute', async () => {
  const state = { answer: notifications(0, 0, 0) };
  const page = await mockedBell(state);
  try {
    assert.equal(state.loads, 1);
    assert.equal(await badge(page).isVisible(), false);
    assert.deepEqual(await titles(page), [
      'أصناف ناقصة/نافدة (0)', 'قريبة من انتهاء الصلاحية (0)', 'منتهية الصلاحية (0)',
    ]);
    assert.equal(await page.locator('#bell-panel', { hasText: 'لا يوجد' }).count(), 1);
    assert.equal((await page.locator('#bell-panel').innerText()).split('لا يوجد').length - 1, 3);

    state.answer = notifications(50, 30, 20);
    await page.clock.runFor(59000);
    assert.equal(state.loads, 1);
    assert.equal(await badge(page).isVisible(), false);
    await page.clock.runFor(1500);
    await page.waitForFunction(() => document.getElementById('bell-badge').textContent === '99+');
    assert.equal(await badge(page).isVisible(), true);
    assert.equal(state.loads, 2);

    state.answer = notifications(49, 30, 20);
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.getElementById('bell-badge').textContent === '99');

    state.answer = notifications(1, 0, 0);
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.getElementById('bell-badge').textContent === '1');

    // Nothing changed: the refresh names the version shown and is answered
    // with it alone (the bell keeps what it shows: checked after the next load).
    const answered = page.waitForResponse('**/api/invoke/get_notification_summary');
    await page.clock.runFor(60000);
    await answered;
    assert.equal(state.loads, 5);
    assert.equal(state.unchanged, 1);

    // A failed load keeps what was shown.
    state.fail = true;
    const logged = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('تعذر التحميل'));
    await page.clock.runFor(60000);
    await logged;
    assert.equal(state.loads, 6);
    assert.equal(await badge(page).innerText(), '1');
    assert.equal(await badge(page).isVisible(), true);
    assert.equal((await titles(page))[0], 'أصناف ناقصة/نافدة (1)');
    state.fail = false;

    state.answer = notifications(0, 0, 0);
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.getElementById('bell-badge').classList.contains('hidden'));
  } finally {
    await page.context().close();
  }
});

test('panel: six entries per section, colours, lot line, links, opening and closing', async () => {
  const state = { answer: notifications(10, 7, 8) };
  const page = await mockedBell(state);
  try {
    const panel = page.locator('#bell-panel');
    assert.equal(await panel.isVisible(), false);
    await page.locator('#bell-btn').click();
    assert.equal(await panel.isVisible(), true);
    assert.deepEqual(await titles(page), [
      'أصناف ناقصة/نافدة (10)', 'قريبة من انتهاء الصلاحية (7)', 'منتهية الصلاحية (8)',
    ]);
    const sections = panel.locator('section');
    for (let s = 0; s < 3; s++) assert.equal(await sections.nth(s).locator('a').count(), 6);

    const low = sections.nth(0).locator('a');
    assert.equal(await low.first().getAttribute('href'), '#/items/100');
    assert.equal(await low.first().locator('span').first().innerText(), '<b>كاشف</b>');
    assert.equal(await panel.locator('b').count(), 0);
    const qtyOut = low.first().locator('span').last();
    assert.equal(await qtyOut.innerText(), '0 علبة');
    assert.ok((await qtyOut.getAttribute('class')).includes('text-red-600'));
    const qtyLow = low.nth(1).locator('span').last();
    assert.equal(await qtyLow.innerText(), '1,234.5 علبة');
    assert.ok((await qtyLow.getAttribute('class')).includes('text-amber-700'));
    // Only the first six, in the order given.
    assert.deepEqual(
      await low.evaluateAll((as) => as.map((a) => a.getAttribute('href'))),
      ['#/items/100', '#/items/101', '#/items/102', '#/items/103', '#/items/104', '#/items/105'],
    );

    const expiring = sections.nth(1).locator('a');
    assert.equal(await expiring.first().getAttribute('href'), '#/items/200');
    const expText = await expiring.first().innerText();
    assert.ok(expText.includes('مادة 0'));
    assert.ok(expText.includes(arabicDate(isoDays(10))));
    assert.ok(expText.includes('تشغيلة: -'), expText);
    assert.ok((await expiring.nth(1).innerText()).includes('تشغيلة: L-1'));
    assert.equal(await expiring.first().locator('.text-amber-700').innerText(), arabicDate(isoDays(10)));

    const expired = sections.nth(2).locator('a');
    assert.ok((await expired.first().innerText()).includes('تشغيلة: -'));
    assert.equal(await expired.first().locator('.text-red-600').innerText(), arabicDate(isoDays(-3)));
    await screenshot(page, 'bell-panel');

    // Choosing an entry navigates and leaves the panel open.
    await expiring.nth(2).click();
    await page.waitForFunction(() => location.hash === '#/items/202');
    assert.equal(await panel.isVisible(), true);

    // The open panel is rewritten at the next load.
    state.answer = notifications(2, 0, 0);
    await page.clock.runFor(60000);
    await page.waitForFunction(() => document.querySelector('#bell-panel h4').textContent.includes('(2)'));
    assert.equal(await panel.isVisible(), true);

    // A click elsewhere closes it; the button toggles it.
    await page.locator('#page').click({ position: { x: 300, y: 400 } });
    assert.equal(await panel.isVisible(), false);
    await page.locator('#bell-btn').click();
    assert.equal(await panel.isVisible(), true);
    await page.locator('#bell-btn').click();
    assert.equal(await panel.isVisible(), false);
  } finally {
    await page.context().close();
  }
});

test('real notifications: a low item and an expiring batch without lot number', async () => {
  const page = await app.openAs('مدير', 'secret12');
  try {
    const item = await api(page, 'create_item', {
      input: { code: 'GLU-1', name: 'كاشف جلوكوز', category_id: null, unit: 'علبة', min_stock: 10, notes: null },
    });
    assert.equal(item.ok, true, item.error);
    const received = await api(page, 'receive_stock', {
      input: {
        item_id: item.result.id, lot_number: null, expiry_date: isoDays(5), quantity: 4, unit_cost: 1,
        supplier_id: null, received_date: isoDays(0), notes: null,
      },
      createdBy: 'مدير',
    });
    assert.equal(received.ok, true, received.error);
    await page.reload();
    await waitForBoot(page);
    await page.waitForFunction(() => document.getElementById('bell-badge').textContent === '2');
    await page.locator('#bell-btn').click();
    const panel = page.locator('#bell-panel');
    const low = panel.locator('section').nth(0).locator('a');
    assert.equal(await low.count(), 1);
    assert.equal(await low.getAttribute('href'), `#/items/${item.result.id}`);
    assert.equal(await low.locator('span').last().innerText(), '4 علبة');
    assert.ok((await low.locator('span').last().getAttribute('class')).includes('text-amber-700'));
    const expiring = panel.locator('section').nth(1).locator('a');
    assert.equal(await expiring.count(), 1);
    assert.ok((await expiring.innerText()).includes('تشغيلة: -'));
    assert.ok((await expiring.innerText()).includes(arabicDate(isoDays(5))));
    await screenshot(page, 'bell-real');
  } finally {
    await page.context().close();
  }
});

test('a change made through the interface refreshes the bell at once, not at the next minute', async () => {
  const page = await app.openAs('مدير', 'secret12');
  try {
    await page.waitForFunction(() => document.querySelector('#bell-panel h4') !== null);
    const count = async () => {
      const n = (await api(page, 'get_notifications')).result;
      return n.low_stock.length + n.expiring.length + n.expired.length;
    };
    const before = await count();
    // A new item with a minimum and no stock: one more entry in the bell.
    await page.evaluate(async () => {
      const { invoke } = await import('/js/api.js');
      await invoke('create_item', {
        input: { code: 'BELL-NOW', name: 'كاشف جديد', category_id: null, unit: 'علبة', min_stock: 3, notes: null },
      });
    });
    assert.equal(await count(), before + 1);
    await page.waitForFunction((n) => document.getElementById('bell-badge').textContent === String(n), before + 1,
      { timeout: 5000 });
  } finally {
    await page.context().close();
  }
});

// The desktop window's export: the page asks for its progress every 250 ms until
// the file is written. Those calls change nothing, and the bell stays as it is.
test('a desktop export polls its progress without the bell reading the notifications again', async () => {
  const page = await app.open({ clock: true });
  try {
    // The window's bridge: every command through the server, the export held
    // open by the test and its progress answered here.
    await page.context().addInitScript(() => {
      const desk = { commands: [], exporting: false, release: null };
      window.__desk = desk;
      window.invoke = async (name, args) => {
        desk.commands.push({ name, during: desk.exporting });
        if (name === 'export_movements_csv') {
          desk.exporting = true;
          await new Promise((resolve) => { desk.release = resolve; });
          desk.exporting = false;
          return { saved: true, rows: 40 };
        }
        if (name === 'export_progress') return desk.exporting ? { rows: 10, total: 40 } : null;
        const res = await fetch(`/api/invoke/${name}`, { method: 'POST', body: JSON.stringify(args) });
        const body = await res.json();
        if (body.ok) return body.result;
        throw body.error;
      };
    });
    await page.reload();
    await waitForBoot(page);
    await signIn(page, 'مدير', 'secret12');
    await page.waitForFunction(() => document.querySelector('#bell-panel h4') !== null);
    const named = (name, during = undefined) => page.evaluate(([n, d]) => window.__desk.commands
      .filter((c) => c.name === n && (d === null || c.during === d)).length, [name, during ?? null]);
    await page.evaluate(() => { location.hash = '#/movements'; });
    await page.locator('#export-btn').click();
    await page.waitForFunction(() => window.__desk.exporting);
    for (let i = 0; i < 12; i += 1) await page.clock.runFor(250);
    await page.waitForFunction(() => window.__desk.commands.filter((c) => c.name === 'export_progress').length >= 12);
    // The progress the user sees, from the polls.
    await page.getByText('تمت كتابة 10 من 40 حركة').waitFor();
    assert.equal(await named('get_notification_summary', true), 0);

    await page.evaluate(() => window.__desk.release());
    await expectToast(page, 'تم تصدير الملف بنجاح');
    // A change made through the interface still refreshes the bell at once.
    const reads = await named('get_notification_summary');
    await page.evaluate(async () => {
      const { api: client } = await import('/js/api.js');
      await client.createCategory({ name: 'تصنيف بعد التصدير' });
    });
    await page.clock.runFor(200);
    await page.waitForFunction((n) => window.__desk.commands.filter((c) => c.name === 'get_notification_summary').length > n,
      reads);
    assert.equal(await named('get_notification_summary', true), 0);
  } finally {
    await page.context().close();
  }
});
