// The suppliers and categories pages through the real server: search with its delay, add, edit,
// delete, the back end's refusals as error toasts, names holding double quotes, the employee's view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, screenshot, ADMIN, ADMIN_PASSWORD, call,
  seedCatalogue, watchCommands, expectToast, settle, startSendClock, readSendClock, reopen,
} from './steps.mjs';

let page;
let cmds;

const cards = () => page.locator('#suppliers-grid [data-supplier]');
const dialog = () => page.locator('#modal-root form');

async function errorToast(text) {
  assert.equal(await expectToast(page, text), 'error');
}

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  cmds = watchCommands(page);
  await settle(page);
});

test('empty lists show their empty messages', async () => {
  await reopen(page, '#/suppliers', '#suppliers-grid');
  await page.locator('#suppliers-grid', { hasText: 'لا يوجد موردون بعد' }).waitFor();
  await reopen(page, '#/categories', '#add-cat');
  assert.ok(await page.getByText('لا توجد تصنيفات بعد').isVisible());
  await seedCatalogue(page);
});

test('the supplier search waits 250 ms after the last keystroke and sends the text as typed', async () => {
  cmds.clear();
  await reopen(page, '#/suppliers', '#suppliers-grid [data-supplier]');
  assert.deepEqual(cmds.named('list_suppliers'), [{ search: null }]);
  assert.deepEqual(await cards().locator('.font-bold').allInnerTexts(),
    ['الشركة العربية للكواشف', 'شركة المختبرات الطبية المتحدة', 'مؤسسة النخبة للتجهيزات الطبية']);
  // A supplier without phone and notes shows its name alone, with the actions.
  assert.equal(await cards().first().innerText(), 'الشركة العربية للكواشف\nتعديل\nحذف');
  assert.equal(await cards().nth(1).innerText(), 'شركة المختبرات الطبية المتحدة\n0112345678\nتوريد أسبوعي كل أحد\nتعديل\nحذف');
  await screenshot(page, 'admin-suppliers');

  await startSendClock(page, 'list_suppliers');
  await page.locator('#search-input').pressSequentially('النخبة', { delay: 60 });
  await page.waitForFunction(() => document.querySelectorAll('#suppliers-grid [data-supplier]').length === 1);
  await page.waitForTimeout(300);
  const clock = await readSendClock(page);
  assert.deepEqual(clock.sends.map((x) => x.args), [{ search: 'النخبة' }], 'one search for the whole word');
  const delay = clock.sends[0].t - clock.lastInput;
  assert.ok(delay >= 245 && delay < 500, `searched ${delay} ms after the last keystroke`);

  await page.locator('#search-input').fill('لا أحد');
  await page.locator('#suppliers-grid', { hasText: 'لا يوجد موردون بعد' }).waitFor();
  await page.locator('#search-input').fill('');
  await page.waitForFunction(() => document.querySelectorAll('#suppliers-grid [data-supplier]').length === 3);
  assert.deepEqual(cmds.named('list_suppliers').at(-1), { search: null });
});

test('adding a supplier trims the texts, sends blanks as null and refreshes with the search', async () => {
  await reopen(page, '#/suppliers', '#suppliers-grid [data-supplier]');
  await page.locator('#search-input').fill('الخليج');
  await page.waitForFunction(() => document.querySelector('#suppliers-grid').innerText.includes('لا يوجد موردون بعد'));
  await page.click('#add-sup');
  assert.equal(await dialog().locator('h2').innerText(), 'مورد جديد');
  await dialog().locator('[name="name"]').fill('  مختبرات الخليج للتوريد  ');
  await dialog().locator('[name="phone"]').fill(' 0551234567 ');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة المورد');
  assert.deepEqual(cmds.named('create_supplier'),
    [{ input: { name: 'مختبرات الخليج للتوريد', phone: '0551234567', notes: null } }]);
  assert.equal(await dialog().count(), 0);
  await page.waitForFunction(() => document.querySelectorAll('#suppliers-grid [data-supplier]').length === 1);
  assert.deepEqual(cmds.named('list_suppliers').at(-1), { search: 'الخليج' });
});

test('a blank supplier name reaches the back end and its refusal is an error toast', async () => {
  await page.click('#add-sup');
  await dialog().locator('[name="name"]').fill('   ');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await errorToast('الرجاء إدخال اسم المورد');
  assert.deepEqual(cmds.named('create_supplier'), [{ input: { name: '', phone: null, notes: null } }]);
  assert.equal(await dialog().count(), 1);
  await dialog().locator('#cancel-btn').click();
});

test('editing a supplier shows a name with double quotes whole, deleting asks first', async () => {
  const quoted = await call(page, 'create_supplier', { input: { name: 'مؤسسة "الرواد" الطبية', phone: null, notes: 'دفع آجل 30 يوم' } });
  await reopen(page, '#/suppliers', '#suppliers-grid [data-supplier]');
  const card = page.locator(`#suppliers-grid [data-supplier="${quoted.id}"]`);
  await card.locator('.edit-btn').click();
  assert.equal(await dialog().locator('h2').innerText(), 'تعديل المورد');
  assert.equal(await dialog().locator('[name="name"]').inputValue(), 'مؤسسة "الرواد" الطبية');
  assert.equal(await dialog().locator('[name="notes"]').inputValue(), 'دفع آجل 30 يوم');
  await dialog().locator('[name="phone"]').fill('0509876543');
  await screenshot(page, 'admin-supplier-form');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تم تحديث المورد');
  assert.deepEqual(cmds.named('update_supplier'), [{
    id: quoted.id, input: { name: 'مؤسسة "الرواد" الطبية', phone: '0509876543', notes: 'دفع آجل 30 يوم' }, actorRole: 'admin',
  }]);
  await card.getByText('0509876543').waitFor();

  await card.locator('.delete-btn').click();
  assert.equal(await page.locator('#confirm-overlay h3').innerText(), 'حذف مورد');
  assert.equal(await page.locator('#confirm-overlay p').innerText(), 'هل تريد حذف هذا المورد؟');
  await page.click('#confirm-ok');
  await expectToast(page, 'تم حذف المورد');
  await card.waitFor({ state: 'detached' });
  assert.deepEqual(cmds.named('delete_supplier'), [{ id: quoted.id, actorRole: 'admin' }]);
});

test('categories: add, duplicate and blank refused, rename a quoted name, delete', async () => {
  await reopen(page, '#/categories', '[data-category]');
  assert.deepEqual(await page.locator('[data-category] span.font-medium').allInnerTexts(), ['كواشف الدم', 'كيمياء حيوية', 'مستهلكات']);
  await page.click('#add-cat');
  assert.equal(await dialog().locator('h2').innerText(), 'تصنيف جديد');
  await dialog().locator('[name="name"]').fill('  هرمونات  ');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة التصنيف');
  assert.deepEqual(cmds.named('create_category'), [{ input: { name: 'هرمونات' } }]);
  await page.getByText('هرمونات', { exact: true }).waitFor();

  await page.click('#add-cat');
  await dialog().locator('[name="name"]').fill('هرمونات');
  await dialog().locator('button[type="submit"]').click();
  await errorToast('هذا التصنيف موجود بالفعل');
  assert.equal(await dialog().count(), 1);
  await dialog().locator('[name="name"]').fill(' \u00a0 ');
  await dialog().locator('button[type="submit"]').click();
  await errorToast('الرجاء إدخال اسم التصنيف');
  await page.keyboard.press('Escape');
  assert.equal(await dialog().count(), 0);

  const quoted = await call(page, 'create_category', { input: { name: 'كواشف "سريعة" للطوارئ' } });
  await reopen(page, '#/categories', `[data-category="${quoted.id}"]`);
  const row = page.locator(`[data-category="${quoted.id}"]`);
  await row.locator('.edit-btn').click();
  assert.equal(await dialog().locator('h2').innerText(), 'تعديل التصنيف');
  assert.equal(await dialog().locator('[name="name"]').inputValue(), 'كواشف "سريعة" للطوارئ');
  await dialog().locator('[name="name"]').fill('كواشف "سريعة"');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تم تحديث التصنيف');
  assert.deepEqual(cmds.named('update_category'), [{ id: quoted.id, input: { name: 'كواشف "سريعة"' }, actorRole: 'admin' }]);
  await row.getByText('كواشف "سريعة"', { exact: true }).waitFor();
  await screenshot(page, 'admin-categories');

  await row.locator('.delete-btn').click();
  assert.equal(await page.locator('#confirm-overlay h3').innerText(), 'حذف تصنيف');
  assert.equal(await page.locator('#confirm-overlay p').innerText(), 'هل تريد حذف هذا التصنيف؟');
  await page.click('#confirm-ok');
  await expectToast(page, 'تم حذف التصنيف');
  await row.waitFor({ state: 'detached' });
});

test('an employee sees both pages with their add buttons and no edit or delete', async () => {
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
  const other = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    await other.evaluate(() => { location.hash = '#/suppliers'; });
    await other.locator('#suppliers-grid [data-supplier]').first().waitFor();
    assert.equal(await other.locator('#add-sup').count(), 1);
    assert.equal(await other.locator('.edit-btn, .delete-btn').count(), 0);
    await other.evaluate(() => { location.hash = '#/categories'; });
    await other.locator('[data-category]').first().waitFor();
    assert.equal(await other.locator('#add-cat').count(), 1);
    assert.equal(await other.locator('.edit-btn, .delete-btn').count(), 0);
  } finally {
    await other.context().close();
  }
});
