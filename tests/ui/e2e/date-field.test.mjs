// Dates are typed and read day/month/year on every page and in every dialog,
// whatever the browser's language; the commands still receive year-month-day.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, ADMIN, ADMIN_PASSWORD, call, goto, createItem, receive, isoDays, arabicDate, watchCommands, expectToast,
  screenshot, settle,
} from './steps.mjs';

let page;
let item;
let batch;
const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  item = await createItem(page, { code: 'DT-01', name: 'كاشف التواريخ' });
  batch = await receive(page, item, { quantity: 5, lot: 'D-1', expiry: isoDays(100), date: isoDays(-2) });
  await settle(page);
});

const field = (name) => page.locator(`#receive-form [name="${name}"]`);

// Empties the field and types `text` key by key, as a person does.
async function typeInto(locator, text) {
  await locator.click();
  await locator.press('Control+A');
  await locator.press('Backspace');
  await locator.pressSequentially(text);
}

test('typing: "/" comes by itself, a short day or month is padded, other digit sets and a pasted year-month-day are read', async () => {
  await goto(page, '#/receive');
  await page.locator('#receive-form').waitFor();
  assert.equal(await field('received_date').inputValue(), arabicDate(isoDays(0)));
  assert.equal(await field('expiry_date').inputValue(), '');
  assert.equal(await field('expiry_date').getAttribute('placeholder'), 'يوم/شهر/سنة');
  const cases = [
    ['15082027', '15/08/2027'],
    ['1/9/2027', '01/09/2027'],
    ['٠٥٠١٢٠٢٧', '05/01/2027'],
    ['150820271', '15/08/2027'],
  ];
  for (const [typed, shown] of cases) {
    await typeInto(field('expiry_date'), typed);
    assert.equal(await field('expiry_date').inputValue(), shown, typed);
  }
  // Filled or pasted whole in year-month-day, the date is shown day/month/year.
  await field('expiry_date').fill('2027-01-05');
  assert.equal(await field('expiry_date').inputValue(), '05/01/2027');
  // Backspace takes characters away, "/" included, without putting it back.
  await field('expiry_date').press('End');
  for (let i = 0; i < 5; i += 1) await field('expiry_date').press('Backspace');
  assert.equal(await field('expiry_date').inputValue(), '05/01');
});

test('an impossible date is named in Arabic, blocks the form, and goes once it is put right; the arrows move a day', async () => {
  await goto(page, '#/receive');
  await page.locator('#receive-form').waitFor();
  await page.locator('#receive-form [name="item_id"]').selectOption(String(item.id));
  await field('quantity').fill('2');
  await typeInto(field('expiry_date'), '31022026');
  assert.equal(await field('expiry_date').inputValue(), '31/02/2026');
  await field('expiry_date').press('Tab');
  const message = 'التاريخ 31/02/2026 غير موجود: الشهر 02 من سنة 2026 فيه 28 يومًا';
  const note = page.locator('#receive-form .date-field-error');
  assert.equal(await note.innerText(), message);
  assert.equal(await field('expiry_date').getAttribute('aria-invalid'), 'true');
  await screenshot(page, 'date-field-impossible-date');

  const cmds = watchCommands(page);
  await page.locator('#receive-form button[type="submit"]').click();
  assert.equal(await field('expiry_date').evaluate((el) => el.validationMessage), message);
  await page.waitForTimeout(300);
  assert.deepEqual(cmds.named('receive_stock'), [], 'nothing is sent');

  const wrong = [
    ['12/13/2026', 'الشهر 13 غير صحيح: الأشهر من 01 إلى 12'],
    ['07/03/26', 'الرجاء إدخال تاريخ صحيح بالصيغة يوم/شهر/سنة، مثل 07/03/2026'],
  ];
  for (const [typed, text] of wrong) {
    await typeInto(field('expiry_date'), typed);
    await field('expiry_date').press('Tab');
    assert.equal(await note.innerText(), text, typed);
  }

  await typeInto(field('expiry_date'), '28022027');
  assert.equal(await note.count(), 0, 'the message goes with the right date');
  assert.equal(await field('expiry_date').getAttribute('aria-invalid'), null);
  await field('expiry_date').press('ArrowUp');
  assert.equal(await field('expiry_date').inputValue(), '01/03/2027');
  await field('expiry_date').press('ArrowDown');
  await field('expiry_date').press('ArrowDown');
  assert.equal(await field('expiry_date').inputValue(), '27/02/2027');

  await typeInto(field('received_date'), '3/1/2026');
  await page.locator('#receive-form button[type="submit"]').click();
  await expectToast(page, 'تم تسجيل الوارد بنجاح');
  await page.locator('#confirm-cancel').click();
  const [sent] = cmds.named('receive_stock');
  assert.equal(sent.input.expiry_date, '2027-02-27');
  assert.equal(sent.input.received_date, '2026-01-03');
  // The form is ready for the next receipt, dated today.
  assert.equal(await field('received_date').inputValue(), arabicDate(isoDays(0)));
});

test('every date input of every page and dialog is the day/month/year field', async () => {
  const movement = (await call(page, 'list_movements', { itemId: item.id })).find((m) => m.type === 'in');
  await call(page, 'consume_stock', {
    input: { item_id: item.id, batch_id: null, quantity: 1, date: isoDays(0), reference: null, notes: null }, createdBy: ADMIN,
  });
  const out = (await call(page, 'list_movements', { itemId: item.id })).find((m) => m.type === 'out');
  const opened = async (hash, ready, open = null) => {
    await goto(page, hash);
    await page.locator(ready).first().waitFor();
    if (open) {
      await page.locator(open).first().click();
      await page.locator('.modal-box').waitFor();
    }
    const found = await page.evaluate(() => ({
      native: document.querySelectorAll('input[type="date"]').length,
      fields: [...document.querySelectorAll('input[data-date-field]')].map((el) => el.value),
    }));
    if (open) await page.keyboard.press('Escape');
    return found;
  };
  const places = [
    ['#/receive', '#receive-form', null, ['', arabicDate(isoDays(0))]],
    ['#/consume', '#consume-form', null, [arabicDate(isoDays(0))]],
    ['#/movements', '#date-from', null, ['', '']],
    ['#/movements', `[data-action="edit"][data-id="${out.id}"]`, `[data-action="edit"][data-id="${out.id}"]`, ['', '', arabicDate(isoDays(0))]],
    ['#/stocktakes', '#new-st', '#new-st', [arabicDate(isoDays(0))]],
    [`#/items/${item.id}`, '[data-action="edit-batch"]', `[data-action="edit-batch"][data-id="${batch.id}"]`,
      [arabicDate(isoDays(100)), arabicDate(isoDays(-2))]],
  ];
  for (const [hash, ready, open, values] of places) {
    const found = await opened(hash, ready, open);
    assert.deepEqual(found, { native: 0, fields: values }, `${hash} ${open ?? ''}`);
  }
  assert.ok(movement, 'the receipt is listed');
});

test('the movement log filters from a typed day/month/year', async () => {
  await goto(page, '#/movements');
  await page.locator('#date-from').waitFor();
  const cmds = watchCommands(page);
  await page.locator('#date-from').click();
  await page.keyboard.type(arabicDate(isoDays(-1)).replace(/\//g, ''));
  await page.waitForFunction(() => document.querySelector('#date-from')?.value.length === 10);
  await settle(page);
  const asked = cmds.named('list_movements_window').map((a) => a.dateFrom);
  assert.ok(asked.length >= 1, 'the list is read again');
  assert.ok(asked.every((d) => d === isoDays(-1)), `only the whole date is sent: ${JSON.stringify(asked)}`);
  assert.equal(await page.locator('#date-from').inputValue(), arabicDate(isoDays(-1)));
  await screenshot(page, 'date-field-movements-filter');
});
