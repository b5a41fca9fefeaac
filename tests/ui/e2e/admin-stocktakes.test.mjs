// Physical counts through the real server: starting a count, typing on the sheet (difference, colour,
// counter, delayed and immediate saves), coming back to it, export and printed report, the
// employee's view, applying, and deleting a draft.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, screenshot, ADMIN, ADMIN_PASSWORD, call,
  seedCatalogue, receive, pageToday, addDays, captureSave, capturePrint, printToPng, csv, watchCommands,
  expectToast, settle, reopen, arabicDate,
} from './steps.mjs';

const COUNT_DATE = '2026-01-31';
let page;
let cmds;
let data;
let today;
let stocktakeId;

const line = (code) => page.locator('#page tbody tr', { hasText: code });
const countField = (code) => line(code).locator('.counted-input');
const diffCell = (code) => line(code).locator('.diff-cell');
const counter = () => page.locator('#diff-counter');

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  data = await seedCatalogue(page);
  const { items } = data;
  await receive(page, items.cbc, { quantity: 12, cost: 185.5, lot: 'CB2403A', expiry: addDays(today, 90), date: addDays(today, -20) });
  await receive(page, items.glu, { quantity: 7.5, cost: 95, lot: 'GL-7781', expiry: addDays(today, 200), date: addDays(today, -15) });
  await receive(page, items.edta, { quantity: 40, cost: 22.75, lot: 'ED-55', expiry: addDays(today, 30), date: addDays(today, -60) });
  await receive(page, items.gloves, { quantity: 3, cost: 60, date: addDays(today, -5) });
  cmds = watchCommands(page);
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
  await settle(page);
});

test('starting a count from the list opens its sheet with no toast', async () => {
  await reopen(page, '#/stocktakes', '#new-st');
  assert.equal(await page.locator('#page tbody').innerText(), 'لا توجد عمليات جرد بعد');
  assert.ok(await page.getByText('عند بدء جرد جديد يتم أخذ لقطة من أرصدة كل الأصناف الفعّالة في النظام، ثم تقوم بإدخال الكميات الفعلية بعد العدّ لمقارنتها ومعرفة الفروقات.').isVisible());
  await page.click('#new-st');
  const form = page.locator('#modal-root form');
  assert.equal(await form.locator('h2').innerText(), 'بدء جرد جديد');
  assert.equal(await form.locator('[name="date"]').inputValue(), arabicDate(today));
  await form.locator('[name="date"]').fill(COUNT_DATE);
  await form.locator('[name="notes"]').fill('  جرد نهاية الشهر - المخزن الرئيسي  ');
  await screenshot(page, 'admin-new-stocktake-dialog');
  cmds.clear();
  await form.locator('button[type="submit"]').click();
  await page.waitForFunction(() => /^#\/stocktakes\/\d+$/.test(location.hash));
  stocktakeId = Number((await page.evaluate(() => location.hash)).split('/')[2]);
  assert.deepEqual(cmds.named('create_stocktake'), [{ date: COUNT_DATE, notes: 'جرد نهاية الشهر - المخزن الرئيسي', createdBy: ADMIN }]);
  await page.locator('#diff-counter').waitFor();
  assert.equal(await page.locator('#modal-root form').count(), 0);
  assert.equal(await page.locator('#toast-root > *').count(), 0);
  assert.equal(await page.locator('#page h1').innerText(), 'جرد بتاريخ 31/01/2026');
  assert.ok(await page.locator('#page').getByText('مسودة', { exact: true }).isVisible());
  assert.equal(await counter().innerText(), '0');
  assert.equal(await page.locator('#page tbody tr').count(), 5);
  assert.deepEqual(await page.locator('#page tbody tr td:first-child').allInnerTexts(),
    ['TUB-EDTA', 'GLV-M', 'GLU-02', 'HBA1C', 'CBC-01']);
  assert.equal(await line('GLU-02').locator('td').nth(2).innerText(), '7.5 عبوة');
  assert.equal(await diffCell('GLU-02').innerText(), '-');
});

test('typing shows the difference and its colour at once and keeps the counter live, without a redraw', async () => {
  const field = await countField('GLU-02').elementHandle();
  await countField('GLU-02').click();
  await page.keyboard.type('10');
  assert.equal(await diffCell('GLU-02').innerText(), '2.5');
  assert.match(await diffCell('GLU-02').getAttribute('class'), /text-emerald-700/);
  assert.equal(await counter().innerText(), '1');
  // Clearing the field: "-" and the counter goes down again.
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  assert.equal(await diffCell('GLU-02').innerText(), '-');
  assert.equal(await counter().innerText(), '0');
  await page.keyboard.type('10');
  // Same element, still focused: the sheet was not drawn again.
  assert.equal(await field.evaluate((el) => el.isConnected && document.activeElement === el), true);

  // A count equal to the system quantity: 0 in grey, not counted as differing.
  await countField('CBC-01').fill('12');
  assert.equal(await diffCell('CBC-01').innerText(), '0');
  assert.match(await diffCell('CBC-01').getAttribute('class'), /text-slate-500/);
  assert.equal(await counter().innerText(), '1');
  await countField('TUB-EDTA').fill('38');
  assert.equal(await diffCell('TUB-EDTA').innerText(), '-2');
  assert.match(await diffCell('TUB-EDTA').getAttribute('class'), /text-rose-700/);
  assert.equal(await counter().innerText(), '2');
  await screenshot(page, 'admin-stocktake-sheet');
});

// Times, taken inside the page, of the last keystroke, the last field left and every line save sent:
// the delays are measured where they happen, not through the test driver's own latency.
async function startSaveClock() {
  await page.evaluate(() => {
    const clock = { saves: [], lastInput: 0, lastLeave: 0 };
    window.__saveClock = clock;
    if (!window.__fetchWrapped) {
      window.__fetchWrapped = true;
      const original = window.fetch;
      window.fetch = function (url, options) {
        if (String(url).endsWith('/update_stocktake_line')) {
          window.__saveClock.saves.push({ t: performance.now(), input: JSON.parse(options.body).input });
        }
        return original.apply(this, arguments);
      };
      document.addEventListener('input', () => { window.__saveClock.lastInput = performance.now(); }, true);
      document.addEventListener('focusout', () => { window.__saveClock.lastLeave = performance.now(); }, true);
    }
  });
}
const saveClock = (lineId) => page.evaluate((id) => {
  const c = window.__saveClock;
  return { ...c, saves: c.saves.filter((x) => x.input.line_id === id) };
}, lineId);
// The line's saves once at least `count` have gone out and the page has since sent nothing more.
async function savesOf(lineId, count = 1) {
  await page.waitForFunction(([id, n]) => window.__saveClock.saves.filter((x) => x.input.line_id === id).length >= n,
    [lineId, count]);
  await settle(page);
  return saveClock(lineId);
}

test('Enter moves down the sheet and the arrow keys never change a count', async () => {
  await countField('HBA1C').click();
  await page.keyboard.type('4');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.equal(await countField('HBA1C').inputValue(), '4');
  const codes = await page.locator('#page tbody tr[data-line]').evaluateAll(
    (rows) => rows.map((r) => r.querySelector('td').textContent.trim()),
  );
  const at = codes.indexOf('HBA1C');
  await page.keyboard.press('Enter');
  if (at + 1 < codes.length) {
    const next = await page.evaluate(() => document.activeElement.closest('tr[data-line]').querySelector('td').textContent.trim());
    assert.equal(next, codes[at + 1]);
    await page.keyboard.press('Shift+Enter');
  } else {
    await countField('HBA1C').click();
  }
  assert.equal(await page.evaluate(() => document.activeElement.closest('tr[data-line]').querySelector('td').textContent.trim()), 'HBA1C');
  // Put the line back as the next tests expect it: not counted.
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Tab');
  await settle(page);
});

test('a count is saved once 400 ms after typing stops, at once on leaving, notes after 500 ms', async () => {
  const lineId = (await call(page, 'get_stocktake', { id: stocktakeId })).lines.find((l) => l.item_code === 'GLV-M').id;
  await settle(page);
  await startSaveClock();
  await countField('GLV-M').click();
  await page.keyboard.type('2.75', { delay: 120 });
  let clock = await savesOf(lineId);
  assert.equal(clock.saves.length, 1, 'one save for the whole typing');
  assert.deepEqual(clock.saves[0].input, { line_id: lineId, counted_qty: 2.75, notes: null });
  const countDelay = clock.saves[0].t - clock.lastInput;
  assert.ok(countDelay >= 395 && countDelay < 700, `count saved ${countDelay} ms after the last keystroke`);

  // Leaving the field sends at once, well before the delay.
  await startSaveClock();
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('5');
  await page.keyboard.press('Tab');
  clock = await savesOf(lineId);
  assert.ok(clock.saves.length >= 1);
  assert.deepEqual(clock.saves[0].input, { line_id: lineId, counted_qty: 2.5, notes: null });
  const leaveDelay = clock.saves[0].t - clock.lastLeave;
  assert.ok(leaveDelay >= 0 && leaveDelay < 100, `count saved ${leaveDelay} ms after leaving the field`);

  // Tab moved into the notes field of the same row; a note is saved 500 ms after typing, with both fields.
  await startSaveClock();
  await page.keyboard.type('  كرتونة مفتوحة  ', { delay: 30 });
  clock = await savesOf(lineId);
  assert.equal(clock.saves.length, 1);
  assert.deepEqual(clock.saves[0].input, { line_id: lineId, counted_qty: 2.5, notes: 'كرتونة مفتوحة' });
  const notesDelay = clock.saves[0].t - clock.lastInput;
  assert.ok(notesDelay >= 495 && notesDelay < 800, `note saved ${notesDelay} ms after the last keystroke`);
});

test('leaving the sheet and coming back shows what was typed, saved', async () => {
  await settle(page);
  await reopen(page, '#/stocktakes', '#page tbody tr a');
  const row = page.locator('#page tbody tr').first();
  assert.deepEqual((await row.locator('td').allInnerTexts()).slice(0, 4),
    ['31/01/2026', 'مسودة', 'جرد نهاية الشهر - المخزن الرئيسي', ADMIN]);
  assert.equal(await row.locator('.delete-btn').count(), 1);
  await row.getByText('فتح').click();
  await page.locator('#diff-counter').waitFor();
  assert.equal(await countField('GLU-02').inputValue(), '10');
  assert.equal(await countField('CBC-01').inputValue(), '12');
  assert.equal(await countField('TUB-EDTA').inputValue(), '38');
  assert.equal(await countField('GLV-M').inputValue(), '2.5');
  assert.equal(await countField('HBA1C').inputValue(), '');
  assert.equal(await line('GLV-M').locator('.notes-input').inputValue(), 'كرتونة مفتوحة');
  assert.equal(await counter().innerText(), '3');
});

test('the export is named by the count date and holds the sheet as shown', async () => {
  // Typed and not yet saved counts are exported too.
  await countField('HBA1C').fill('1');
  const file = await captureSave(page, () => page.click('#export-btn'));
  assert.equal(file.name, `جرد_${COUNT_DATE}.csv`);
  assert.equal(file.text, csv([
    'الكود,الصنف,الرصيد بالنظام,الرصيد الفعلي,الفرق,ملاحظات',
    'TUB-EDTA,أنابيب EDTA بنفسجية,40,38,-2,',
    'GLV-M,قفازات طبية مقاس M,3,2.5,-0.5,كرتونة مفتوحة',
    'GLU-02,كاشف الجلوكوز,7.5,10,2.5,',
    'HBA1C,كاشف السكر التراكمي HbA1c,0,1,1,',
    'CBC-01,كاشف صورة الدم الكاملة CBC,12,12,0,',
  ]));
  await countField('HBA1C').fill('');
  await page.keyboard.press('Tab');
});

test('the printed count report: title with the date, quantities, signatures', async () => {
  await call(page, 'update_organization', {
    data: {
      logo: null, org_name: 'مختبر الشفاء للتحاليل الطبية', org_name_en: 'Al-Shifa Medical Lab', address: 'شارع الملك فهد',
      city: 'الرياض', phone: '0114567890', email: '', commercial_register: '', license_number: '', manager_name: '',
      brand_color: '#0d9488',
    },
    actorRole: 'admin',
  });
  cmds.clear();
  const printed = await capturePrint(page, () => page.click('#print-btn'));
  assert.equal(cmds.named('get_organization').length, 1);
  assert.equal(printed.title, `محضر_جرد_${today}`);
  const area = page.locator('#print-area');
  assert.ok((await area.innerText()).includes('محضر جرد بتاريخ 31/01/2026'));
  assert.deepEqual(await area.locator('th').allInnerTexts(), ['الكود', 'الصنف', 'رصيد النظام', 'الرصيد الفعلي', 'الفرق']);
  const printedRows = await area.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText)));
  assert.deepEqual(printedRows, [
    ['TUB-EDTA', 'أنابيب EDTA بنفسجية', '40', '38', '-2'],
    ['GLV-M', 'قفازات طبية مقاس M', '3', '2.5', '-0.5'],
    ['GLU-02', 'كاشف الجلوكوز', '7.5', '10', '2.5'],
    ['HBA1C', 'كاشف السكر التراكمي HbA1c', '0', '-', '-'],
    ['CBC-01', 'كاشف صورة الدم الكاملة CBC', '12', '12', '0'],
  ]);
  const text = await area.innerText();
  assert.ok(text.indexOf('توقيع لجنة الجرد:') < text.indexOf('توقيع المسؤول:'), 'committee signs at the start');
  assert.ok(!text.includes('كرتونة مفتوحة'), 'notes are not printed');
  const pngs = await printToPng(page, 'admin-count-report');
  assert.ok(pngs.length >= 1);
});

test('an employee can count but neither apply nor delete', async () => {
  const other = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    await other.evaluate(() => { location.hash = '#/stocktakes'; });
    await other.locator('#page tbody tr a').first().waitFor();
    assert.equal(await other.locator('.delete-btn').count(), 0);
    await other.evaluate((id) => { location.hash = `#/stocktakes/${id}`; }, stocktakeId);
    await other.locator('#diff-counter').waitFor();
    assert.equal(await other.locator('#apply-btn').count(), 0);
    assert.equal(await other.locator('.counted-input').count(), 5);
    assert.equal(await other.locator('#export-btn').count(), 1);
  } finally {
    await other.context().close();
  }
});

test('applying after confirmation adjusts the stock and leaves the sheet read-only', async () => {
  await reopen(page, `#/stocktakes/${stocktakeId}`, '#apply-btn');
  // Declining sends nothing.
  cmds.clear();
  await page.click('#apply-btn');
  const overlay = page.locator('#confirm-overlay');
  assert.equal(await overlay.locator('h3').innerText(), 'تطبيق تسويات الجرد');
  assert.equal(await overlay.locator('p').innerText(),
    'سيتم تسوية أرصدة كل الأصناف التي بها فروقات لتطابق الكميات المعدودة فعليًا. هل تريد المتابعة؟');
  assert.equal(await page.locator('#confirm-ok').innerText(), 'تطبيق التسويات');
  assert.match(await page.locator('#confirm-ok').getAttribute('class'), /btn-brand/);
  await page.click('#confirm-cancel');
  assert.equal(cmds.named('apply_stocktake').length, 0);

  await page.click('#apply-btn');
  await page.click('#confirm-ok');
  await expectToast(page, 'تم تطبيق تسويات الجرد بنجاح');
  assert.deepEqual(cmds.named('apply_stocktake'), [{ id: stocktakeId, actorRole: 'admin' }]);
  await page.locator('#page').getByText('مُطبّق', { exact: true }).waitFor();
  assert.equal(await page.locator('.counted-input, .notes-input, #apply-btn').count(), 0);
  assert.equal(await line('GLU-02').locator('td').nth(3).innerText(), '10 عبوة');
  assert.equal(await line('HBA1C').locator('td').nth(3).innerText(), '-');
  assert.equal(await line('GLV-M').locator('td').nth(5).innerText(), 'كرتونة مفتوحة');
  assert.equal(await line('CBC-01').locator('td').nth(5).innerText(), '-');
  assert.equal(await counter().innerText(), '3');
  await screenshot(page, 'admin-stocktake-applied');
  const glu = await call(page, 'get_item', { id: data.items.glu.id });
  assert.equal(glu.total_qty, 10);
  const edta = await call(page, 'get_item', { id: data.items.edta.id });
  assert.equal(edta.total_qty, 38);

  await reopen(page, '#/stocktakes', '#page tbody tr a');
  assert.ok(await page.locator('#page tbody tr').first().getByText('مُطبّق').isVisible());
  assert.equal(await page.locator('.delete-btn').count(), 0);
});

test('a draft is deleted after a danger confirmation', async () => {
  await call(page, 'create_stocktake', { date: today, notes: null, createdBy: ADMIN });
  await reopen(page, '#/stocktakes', '.delete-btn');
  await screenshot(page, 'admin-stocktakes');
  assert.equal(await page.locator('#page tbody tr').count(), 2);
  await page.click('.delete-btn');
  const overlay = page.locator('#confirm-overlay');
  assert.equal(await overlay.locator('h3').innerText(), 'حذف جرد');
  assert.equal(await overlay.locator('p').innerText(), 'هل تريد حذف عملية الجرد هذه؟');
  assert.match(await page.locator('#confirm-ok').getAttribute('class'), /bg-rose-600/);
  await page.click('#confirm-ok');
  await expectToast(page, 'تم حذف الجرد');
  await page.waitForFunction(() => document.querySelectorAll('#page tbody tr').length === 1);
  assert.equal((await call(page, 'list_stocktakes')).length, 1);
});
