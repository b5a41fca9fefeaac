// Long tables through the real server: every long table keeps only the rows in
// view (and a margin) in the page while its scrollbar stands for the whole
// count. The movements log is read a window at a time: the reader scrolls to
// its last movement and edits it, jumps to the middle, filters and scrolls,
// moves with the keyboard and deletes a far row; its export holds every row.
// The alerts read each list a window at a time as well, and export it whole.
// The catalogue, the stock-value report and a draft count sheet draw their
// rows the same way; the count sheet keeps what was typed in rows that were
// scrolled away and drawn again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, ADMIN, ADMIN_PASSWORD, call, pageToday, addDays, goto, captureSave, settle, expectToast, watchCommands, csv,
  scan,
} from './steps.mjs';

const ISSUES = 2099;
const ITEMS = 450;
// Rows a table may hold in the page at once: the view at 1320 × 820 and its margins, with room to spare.
const MAX_DRAWN = 120;

let page;
let item;
let today;
let cmds;

// Sends many commands from inside the page, one after another, without a driver
// round trip each.
async function callMany(name, argsList) {
  const failures = await page.evaluate(async ([command, list]) => {
    const failed = [];
    for (const args of list) {
      const res = await fetch(`/api/invoke/${command}`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args),
      });
      const body = await res.json();
      if (!body.ok) failed.push(body.error);
    }
    return failed;
  }, [name, argsList]);
  assert.deepEqual(failures, []);
}

// --- what the reader sees of a table ----------------------------------------------------------------

// The ids (from `attr`) of the rows the reader sees in the table's box, under its header, top to bottom.
function seen(tbody, attr) {
  return page.evaluate(([sel, a]) => {
    const body = document.querySelector(sel);
    const v = body.closest('.vt-viewport');
    const top = v.querySelector('thead th').getBoundingClientRect().bottom;
    const bottom = v.getBoundingClientRect().bottom;
    return [...body.querySelectorAll(`tr[${a}]`)]
      .filter((tr) => { const r = tr.getBoundingClientRect(); return r.bottom > top + 1 && r.top < bottom - 1; })
      .map((tr) => tr.getAttribute(a));
  }, [tbody, attr]);
}

const rowsHeld = (tbody) => page.locator(`${tbody} > tr`).count();

// Drags the table's scrollbar to `fraction` of its length and waits until the rows there are drawn.
async function dragTo(tbody, fraction) {
  await page.evaluate(([sel, f]) => {
    const v = document.querySelector(sel).closest('.vt-viewport');
    v.scrollTop = Math.round(f * (v.scrollHeight - v.clientHeight));
  }, [tbody, fraction]);
  await drawnThere(tbody);
}

// Waits until the rows in view are drawn from data (no row still waiting for its window).
async function drawnThere(tbody) {
  // The scroll is handled (the rows drawn for it) before the frame's animation callbacks run.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.locator(`${tbody}[data-complete]`).waitFor({ state: 'attached', timeout: 15000 });
}

async function press(tbody, key, times = 1) {
  await page.locator(tbody).locator('xpath=ancestor::div[contains(@class,"vt-viewport")]').focus();
  for (let i = 0; i < times; i++) await page.keyboard.press(key);
  await drawnThere(tbody);
}

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  item = await call(page, 'create_item', {
    input: { code: 'SAL-01', name: 'محلول ملحي', category_id: null, unit: 'عبوة', min_stock: 0, notes: null },
  });
  // The receipt comes first, sixty days ago: nothing is issued before its lot arrives. It is the oldest
  // movement, at the end of the log, just after the oldest issue, which an administrator edits.
  await call(page, 'receive_stock', {
    input: {
      item_id: item.id, lot_number: 'SL-1', expiry_date: addDays(today, 400), quantity: 5000, unit_cost: 2,
      supplier_id: null, received_date: addDays(today, -60), notes: null,
    },
  });
  // Issues spread over sixty days, so the log's order mixes dates and ids.
  await callMany('consume_stock', Array.from({ length: ISSUES }, (_, i) => ({
    input: {
      item_id: item.id, batch_id: null, quantity: 1, date: addDays(today, -((i * 37) % 60)),
      reference: `طلب ${i + 1}`, notes: null,
    },
  })));
  await callMany('create_item', Array.from({ length: ITEMS - 1 }, (_, i) => ({
    input: {
      code: `K-${String(i + 1).padStart(4, '0')}`, name: `صنف ${i + 1}`, category_id: null, unit: 'قطعة',
      min_stock: 1, notes: null,
    },
  })));
  cmds = watchCommands(page);
  await settle(page);
});

const MV = '#movements-tbody';
const noFilters = {
  itemId: null, dateFrom: null, dateTo: null, movementType: null, sectionId: null, analyserId: null, reasonId: null,
};
const logIds = async (filters = {}) => (await call(page, 'list_movements', { ...noFilters, ...filters })).map((m) => String(m.id));
// Where the rows in view start in `ids`, checking that they are a run of it in order.
async function placeInView(ids) {
  const shown = await seen(MV, 'data-row');
  assert.ok(shown.length >= 5, `rows in view: ${shown.length}`);
  const at = ids.indexOf(shown[0]);
  assert.deepEqual(shown, ids.slice(at, at + shown.length));
  return { at, shown };
}

// --- the movements log, read a window at a time ------------------------------------------------------

test('movements: the first window shows at once; the reader goes to the last movement and edits it', async () => {
  const ids = await logIds();
  assert.equal(ids.length, ISSUES + 1);
  cmds.clear();
  await goto(page, '#/movements');
  await page.locator(`${MV} tr[data-row]`).first().waitFor();
  await drawnThere(MV);
  assert.equal((await placeInView(ids)).at, 0);
  // Only windows are read: the page never pulls the whole log.
  assert.deepEqual(cmds.named('list_movements'), []);
  assert.deepEqual(cmds.named('list_movements_window')[0], { ...noFilters, offset: 0, limit: 100 });
  assert.ok(await rowsHeld(MV) <= MAX_DRAWN);

  await dragTo(MV, 1);
  const { shown } = await placeInView(ids);
  assert.equal(shown.at(-1), ids.at(-1));
  assert.ok(await rowsHeld(MV) <= MAX_DRAWN);
  // The last row is the receipt; the oldest issue is just before it.
  const receipt = ids.at(-1);
  const oldest = ids.at(-2);
  const row = page.locator(`${MV} tr[data-row="${oldest}"]`);
  await row.locator('.edit-mv-btn').click();
  await page.locator('#edit-mv-form').waitFor();
  assert.equal(await page.locator('#edit-mv-form [name="quantity"]').inputValue(), '1');
  await page.locator('#edit-mv-form [name="quantity"]').fill('4');
  await page.locator('#edit-mv-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ تعديل الحركة');
  // Read again where the reader is: the edited row is still in view, with its new quantity.
  await page.waitForFunction(([sel, id]) => document.querySelector(`${sel} tr[data-row="${id}"]`)?.cells[3].innerText.startsWith('4 '), [MV, oldest]);
  await drawnThere(MV);
  assert.deepEqual((await seen(MV, 'data-row')).slice(-2), [oldest, receipt]);
  const saved = (await call(page, 'list_movements', noFilters)).at(-2);
  assert.equal(saved.quantity, -4);
});

test('movements: a jump to any place draws the rows there; a filter starts its own answer at the top', async () => {
  const ids = await logIds();
  for (const fraction of [0.5, 0.1, 0.9]) {
    await dragTo(MV, fraction);
    const { at } = await placeInView(ids);
    assert.ok(Math.abs(at - fraction * ids.length) < 40, `at ${fraction}: row ${at} of ${ids.length}`);
    assert.ok(await rowsHeld(MV) <= MAX_DRAWN);
  }

  const [from, to] = [addDays(today, -30), addDays(today, -10)];
  const filtered = await logIds({ dateFrom: from, dateTo: to });
  assert.ok(filtered.length > 300 && filtered.length < ids.length);
  await page.fill('#date-from', from);
  await page.fill('#date-to', to);
  await page.waitForFunction(([sel, first]) => document.querySelector(`${sel} tr[data-row]`)?.dataset.row === first, [MV, filtered[0]]);
  await drawnThere(MV);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).closest('.vt-viewport').scrollTop, MV), 0);
  assert.deepEqual(cmds.named('list_movements_window').at(-1), { ...noFilters, dateFrom: from, dateTo: to, offset: 0, limit: 100 });
  await dragTo(MV, 1);
  assert.equal((await placeInView(filtered)).shown.at(-1), filtered.at(-1));
  await dragTo(MV, 0.5);
  await placeInView(filtered);
  await page.fill('#date-from', '');
  await page.fill('#date-to', '');
  await page.waitForFunction(([sel, first]) => document.querySelector(`${sel} tr[data-row]`)?.dataset.row === first, [MV, ids[0]]);
});

test('movements: Page Down, Page Up, End and Home move through the log from the keyboard', async () => {
  const ids = await logIds();
  await drawnThere(MV);
  await press(MV, 'Home');
  const top = await placeInView(ids);
  assert.equal(top.at, 0);
  await press(MV, 'PageDown', 3);
  const down = await placeInView(ids);
  // Each page moves by what was in view, less a row kept for context.
  assert.ok(down.at >= 3 * (top.shown.length - 3) && down.at <= 3 * top.shown.length, `after three pages: row ${down.at}`);
  await press(MV, 'PageUp');
  assert.ok((await placeInView(ids)).at < down.at);
  await press(MV, 'End');
  assert.equal((await placeInView(ids)).shown.at(-1), ids.at(-1));
  await press(MV, 'Home');
  assert.equal((await placeInView(ids)).at, 0);
});

test('movements: a far row deletes its own movement, and the export holds the whole log', async () => {
  const ids = await logIds();
  await dragTo(MV, 0.7);
  const { shown } = await placeInView(ids);
  const victim = shown[Math.floor(shown.length / 2)];
  const reference = await page.locator(`${MV} tr[data-row="${victim}"] td`).nth(5).innerText();
  await page.locator(`${MV} tr[data-row="${victim}"] .delete-mv-btn`).click();
  await page.locator('#confirm-overlay', { hasText: 'منصرف' }).waitFor();
  await page.locator('#confirm-ok').click();
  await expectToast(page, 'تم حذف الحركة');
  const after = await logIds();
  assert.equal(after.length, ids.length - 1);
  assert.equal(after.includes(victim), false);
  await page.waitForFunction(([sel, id]) => !document.querySelector(`${sel} tr[data-row="${id}"]`), [MV, victim]);
  await drawnThere(MV);
  const near = await placeInView(after);
  assert.ok(Math.abs(near.at - 0.7 * after.length) < 40, `still near the place: row ${near.at}`);

  const saved = await captureSave(page, () => page.locator('#export-btn').click());
  const lines = saved.text.split('\r\n');
  assert.equal(lines.length, after.length + 1);
  assert.equal(lines.some((l) => l.includes(`,${reference},`)), false);
  assert.match(lines.at(-2), /,منصرف,4,عبوة,SL-1,/);
  assert.match(lines.at(-1), /,وارد,5000,عبوة,SL-1,/);
});

// --- tables whose rows the page holds ------------------------------------------------------------

test('items: a long catalogue keeps only its rows in view in the page, and its last row edits its own item', async () => {
  const listed = await call(page, 'list_items', { search: null, categoryId: null, lowStockOnly: null });
  assert.equal(listed.length, ITEMS);
  await goto(page, '#/items');
  await page.locator('#items-tbody tr[data-item-id]').first().waitFor();
  const atTop = await seen('#items-tbody', 'data-item-id');
  assert.ok(atTop.length >= 5);
  assert.deepEqual(atTop, listed.slice(0, atTop.length).map((it) => String(it.id)));
  assert.ok(await rowsHeld('#items-tbody') <= MAX_DRAWN);

  await dragTo('#items-tbody', 1);
  const atEnd = await seen('#items-tbody', 'data-item-id');
  assert.equal(atEnd.at(-1), String(listed.at(-1).id));
  assert.deepEqual(atEnd, listed.slice(-atEnd.length).map((it) => String(it.id)));
  assert.ok(await rowsHeld('#items-tbody') <= MAX_DRAWN);

  const last = listed.at(-1);
  await page.locator(`#items-tbody tr[data-item-id="${last.id}"] .edit-btn`).click();
  await page.locator('#item-form').waitFor();
  assert.equal(await page.locator('#item-form [name="code"]').inputValue(), last.code);
  await page.locator('#item-form #cancel-btn').click();

  // A search goes back to the top of its own answer.
  await page.locator('#search-input').fill('صنف 44');
  await page.waitForFunction(() => document.querySelectorAll('#items-tbody tr[data-item-id]').length === 11);
  assert.equal(await page.evaluate(() => document.querySelector('#items-tbody').closest('.vt-viewport').scrollTop), 0);
});

test('alerts and the stock-value report: every row is reached by scrolling its own box, the page holding only a few', async () => {
  const notes = await call(page, 'get_notifications', {});
  assert.equal(notes.low_stock.length, ITEMS - 1);
  cmds.clear();
  await goto(page, '#/alerts');
  const low = '#low-tbody';
  await page.locator(`${low} tr`).first().waitFor();
  await page.locator('[data-section="low"] h2', { hasText: `(${ITEMS - 1})` }).waitFor();
  assert.ok(await rowsHeld(low) <= MAX_DRAWN);
  // Only the first window of each list came with the page; the end of the long one is read when reached.
  const lowWindows = () => cmds.named('list_alerts_window').filter((a) => a.kind === 'low_stock').map((a) => a.offset);
  assert.deepEqual(lowWindows(), [0]);
  await press(low, 'End');
  assert.ok(lowWindows().includes(400), `windows read: ${lowWindows()}`);
  const lastLow = notes.low_stock.at(-1);
  const endRow = page.locator(`${low} tr`, { hasText: lastLow.code });
  assert.equal(await endRow.isVisible(), true);
  assert.match(await endRow.innerText(), /نافد/);
  // Its export still holds the whole list, as the notifications give it.
  const exported = await captureSave(page, () => page.locator('[data-section="low"] .export-btn').click());
  assert.equal(exported.text, csv(['الكود,الصنف,الرصيد,الحد الأدنى,الحالة', ...notes.low_stock.map((a) =>
    `${a.code},${a.name},${a.total_qty},${a.min_stock},${a.status === 'out' ? 'نافد' : 'ناقص'}`)]));
  // The sections under it are in reach: the page itself still scrolls to them.
  await page.locator('[data-section="opened"] h2').scrollIntoViewIfNeeded();
  assert.equal(await page.locator('[data-section="opened"] h2').isVisible(), true);

  const report = await call(page, 'report_stock_value', {});
  await goto(page, '#/reports');
  const rep = '#report-tbody';
  await page.locator(`${rep} tr`).first().waitFor();
  assert.ok(await rowsHeld(rep) <= MAX_DRAWN);
  for (const [fraction, index] of [[1, report.items.length - 1], [0.5, null], [0, 0]]) {
    await dragTo(rep, fraction);
    const codes = await page.evaluate((sel) => {
      const v = document.querySelector(sel).closest('.vt-viewport');
      const top = v.querySelector('thead th').getBoundingClientRect().bottom;
      const bottom = v.getBoundingClientRect().bottom;
      return [...document.querySelectorAll(`${sel} tr`)]
        .filter((tr) => { const r = tr.getBoundingClientRect(); return r.bottom > top + 1 && r.top < bottom - 1; })
        .map((tr) => tr.cells[0].innerText);
    }, rep);
    const all = report.items.map((r) => r.code);
    const at = all.indexOf(codes[0]);
    // What is in view is a run of the report's own rows, in order, at the place the scrollbar names.
    assert.deepEqual(codes, all.slice(at, at + codes.length));
    if (index !== null) assert.ok(codes.includes(all[index]), `${all[index]} in view at ${fraction}`);
    else assert.ok(Math.abs(at - all.length / 2) < 20, `the middle row in view, not ${at}`);
  }
});

test('count sheet: typing, saving and the counter stay right while its rows are scrolled away and drawn again', async () => {
  const st = await call(page, 'create_stocktake', { date: today, notes: null, createdBy: ADMIN });
  const sheet = await call(page, 'get_stocktake', { id: st.id });
  assert.equal(sheet.lines.length, ITEMS);
  const [first, second] = sheet.lines;
  const last = sheet.lines.at(-1);
  await goto(page, `#/stocktakes/${st.id}`);
  const body = '#sheet-tbody';
  const count = (line) => page.locator(`${body} tr[data-line="${line.id}"] .counted-input`);
  const notes = (line) => page.locator(`${body} tr[data-line="${line.id}"] .notes-input`);
  const diff = (line) => page.locator(`${body} tr[data-line="${line.id}"] .diff-cell`);
  await count(first).waitFor();
  assert.ok(await rowsHeld(body) <= MAX_DRAWN);

  await count(first).fill(String(first.system_qty + 3));
  assert.equal(await diff(first).innerText(), '3');
  assert.equal(await page.locator('#diff-counter').innerText(), '1');
  // Typed, then scrolled far away at once: the line's save still goes out with what was typed.
  await count(second).fill('7');
  await notes(second).fill('رف علوي');
  await press(body, 'End');
  assert.equal(await count(first).count(), 0);
  await count(last).fill('5');
  await notes(last).fill('خلف الباب');
  assert.equal(await page.locator('#diff-counter').innerText(), '3');

  await press(body, 'Home');
  assert.equal(await count(first).inputValue(), String(first.system_qty + 3));
  assert.equal(await count(second).inputValue(), '7');
  assert.equal(await notes(second).inputValue(), 'رف علوي');
  assert.equal(await diff(second).innerText(), '7');
  assert.equal(await page.locator('#diff-counter').innerText(), '3');

  // Enter walks on past the rows drawn: the next line is drawn, in view, and takes the focus.
  const drawnLines = await page.$$eval(`${body} tr[data-line]`, (trs) => trs.map((tr) => Number(tr.dataset.line)));
  const edge = sheet.lines.findIndex((l) => l.id === drawnLines.at(-1));
  const next = sheet.lines[edge + 1];
  assert.equal(await count(next).count(), 0);
  await count(sheet.lines[edge]).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((id) => document.activeElement?.closest('tr')?.dataset.line === String(id), next.id);
  assert.ok((await seen(body, 'data-line')).includes(String(next.id)));

  // The saves go out after their delays: the sheet is read back once it holds all of them.
  const stored = async () => new Map((await call(page, 'get_stocktake', { id: st.id })).lines.map((l) => [l.id, l]));
  const allSaved = (m) => m.get(first.id).counted_qty === first.system_qty + 3 && m.get(second.id).notes === 'رف علوي'
    && m.get(last.id).notes === 'خلف الباب';
  let saved = await stored();
  for (const end = Date.now() + 15000; !allSaved(saved) && Date.now() < end; saved = await stored()) await settle(page, 100);
  assert.equal(saved.get(first.id).counted_qty, first.system_qty + 3);
  assert.equal(saved.get(second.id).counted_qty, 7);
  assert.equal(saved.get(second.id).notes, 'رف علوي');
  assert.equal(saved.get(last.id).counted_qty, 5);
  assert.equal(saved.get(last.id).notes, 'خلف الباب');
  await call(page, 'delete_stocktake', { id: st.id, actorRole: 'admin' });
});

test('count sheet: read a window at a time; a lot label scanned for a line not yet read goes to its lot', async () => {
  const st = await call(page, 'create_stocktake', { date: today, notes: null, createdBy: ADMIN });
  const sheet = await call(page, 'get_stocktake', { id: st.id });
  const at = sheet.lines.findIndex((l) => l.item_id === item.id);
  const line = sheet.lines[at];
  assert.ok(at >= 300, `the lot's line is far down the sheet (${at})`);
  const body = '#sheet-tbody';
  cmds.clear();
  await goto(page, `#/stocktakes/${st.id}`);
  await page.locator(`${body} tr[data-line="${sheet.lines[0].id}"] .counted-input`).waitFor();
  assert.equal(cmds.named('get_stocktake').length, 0);
  const windows = cmds.named('list_stocktake_lines_window');
  assert.ok(windows.length >= 1);
  for (const w of windows) {
    assert.equal(w.stocktakeId, st.id);
    assert.ok(w.limit <= 100, `a window of ${w.limit} lines`);
  }
  assert.equal(await page.locator(`${body} tr[data-line="${line.id}"]`).count(), 0);

  const label = (await call(page, 'lot_label', { batchId: line.lots[0].batch_id })).code;
  await page.locator('input[name="scan"]').focus();
  await scan(page, label);
  await page.waitForFunction((batch) => document.activeElement?.dataset.batch === String(batch), line.lots[0].batch_id);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'عدد التشغيلة SL-1 - محلول ملحي');
  assert.ok((await seen(body, 'data-line')).includes(String(line.id)));
  assert.ok(await rowsHeld(body) <= MAX_DRAWN);
  await call(page, 'delete_stocktake', { id: st.id, actorRole: 'admin' });
});

test('movements: the export through the save picker shows its progress and stops on cancel, leaving no file', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const pattern = '**/api/export/movements.csv*';
  await page.route(pattern, async (route) => {
    await held;
    await route.continue().catch(() => {});
  });
  let downloads = 0;
  const counted = () => { downloads += 1; };
  page.on('download', counted);
  try {
    await goto(page, '#/movements');
    await page.locator(`${MV} tr[data-row]`).first().waitFor();
    // A picker that records what is written to the file it hands out, and whether the file was kept.
    await page.evaluate(() => {
      window.__file = { written: 0, closed: false, aborted: false, opened: false };
      window.showSaveFilePicker = async () => ({
        createWritable: async () => {
          window.__file.opened = true;
          return {
            write: async (chunk) => { window.__file.written += chunk.byteLength; },
            close: async () => { window.__file.closed = true; },
            abort: async () => { window.__file.aborted = true; },
          };
        },
      });
    });
    await page.locator('#export-btn').click();
    const dialog = page.locator('#progress-dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.progress-text').innerText(), 'جارِ تجهيز الملف...');
    await dialog.locator('#progress-cancel').click();
    assert.equal(await expectToast(page, 'تم إلغاء التصدير'), 'info');
    assert.equal(await dialog.count(), 0);
    release();
    await page.waitForTimeout(500);
    assert.equal(downloads, 0);
    const file = await page.evaluate(() => window.__file);
    assert.equal(file.closed, false, 'the chosen file is not kept');
    assert.equal(file.written, 0);
  } finally {
    release();
    page.off('download', counted);
    await page.unroute(pattern);
  }
});

test('movements: issues recorded elsewhere while the reader scrolls up from the middle: no movement is skipped or shown twice', async () => {
  await goto(page, '#/movements');
  await page.locator(`${MV} tr[data-row]`).first().waitFor();
  await dragTo(MV, 0.5);
  const before = await logIds();
  const start = (await placeInView(before)).at;
  // Another workstation records issues: newer than every movement, they go to the top of the log.
  for (let i = 0; i < 5; i++) {
    await call(page, 'consume_stock', {
      input: { item_id: item.id, batch_id: null, quantity: 1, date: today, reference: `طلب آخر ${i + 1}`, notes: null },
    });
  }
  const ids = await logIds();
  assert.equal(ids.length, before.length + 5);
  // Up past the start of the window above (windows are 100 rows), half a view at a time.
  const shown = new Set();
  let top = ids.indexOf(before[start]);
  for (let step = 0; step < 80 && top > start - 150 && top > 0; step++) {
    await page.evaluate((sel) => {
      const v = document.querySelector(sel).closest('.vt-viewport');
      v.scrollTop -= Math.round(v.clientHeight / 2);
    }, MV);
    await drawnThere(MV);
    const place = await placeInView(ids);
    place.shown.forEach((id) => shown.add(id));
    top = place.at;
  }
  assert.ok(top <= start - 100, `scrolled up to row ${top} from ${start}`);
  // Every movement between the top reached and the start was shown, none twice.
  const passed = ids.slice(top, ids.indexOf(before[start]) + 1);
  assert.deepEqual(passed.filter((id) => !shown.has(id)), []);
});
