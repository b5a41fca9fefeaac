// Sessions on shared computers through the real server: signing out on every
// device, an administrator ending an employee's sessions, the session limits
// on the settings page, and the sign-in screen saying why a session ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pbkdf2Sync } from 'node:crypto';
import { sql, dbPath } from '../../support/sqlite.mjs';
import {
  useApp, ADMIN, ADMIN_PASSWORD, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, goto, reopen, settle, expectToast,
  screenshot, call, signIn,
} from './steps.mjs';

const SESSION_EXPIRED = 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد';
let page;

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  await settle(page);
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
});

// The page is back at the sign-in form, saying the session ended.
async function expectSignInWithReason(other) {
  await other.locator('#auth-form').waitFor();
  await other.locator('#auth-error', { hasText: SESSION_EXPIRED }).waitFor();
  assert.equal(await other.locator('#auth-error').isVisible(), true);
}

test('signing out on all devices ends this page and the other device, which returns to the sign-in form saying so', async () => {
  const desk = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  const bench = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    await desk.click('#end-all-sessions');
    assert.equal(await desk.locator('#confirm-overlay h3').innerText(), 'الخروج من كل الأجهزة');
    assert.equal(await desk.locator('#confirm-overlay p').innerText(),
      'سيتم تسجيل خروجك من كل الأجهزة التي دخلت منها، بما فيها هذا الجهاز. هل تريد المتابعة؟');
    await desk.click('#confirm-ok');
    await desk.locator('#auth-form').waitFor();
    // The other device learns it at its next command.
    await goto(bench, '#/items');
    await expectSignInWithReason(bench);
    await screenshot(bench, 'session-ended');
    // Signing in again works, and the reason is shown only once.
    await bench.locator('#auth-form [name="username"]').fill(EMPLOYEE);
    await bench.locator('#auth-form [name="password"]').fill(EMPLOYEE_PASSWORD);
    await bench.locator('#auth-form button[type="submit"]').click();
    await bench.waitForSelector('#nav-list');
    await bench.reload();
    await bench.waitForSelector('#nav-list');
    // The administrator was never signed out.
    await goto(page, '#/items');
    await page.waitForSelector('#nav-list');
  } finally {
    await desk.context().close();
    await bench.context().close();
  }
});

test('an administrator ends an employee\'s sessions from the settings page; cancelling ends nothing', async () => {
  const bench = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    await reopen(page, '#/settings', '#sessions-form');
    const row = page.locator('[data-employee]', { hasText: EMPLOYEE });
    await row.locator('.end-emp-sessions').click();
    assert.equal(await page.locator('#confirm-overlay h3').innerText(), 'إنهاء الجلسات');
    await page.click('#confirm-cancel');
    await goto(bench, '#/movements');
    await bench.waitForSelector('#nav-list');
    assert.equal(await bench.locator('#auth-form').count(), 0);

    await row.locator('.end-emp-sessions').click();
    assert.equal(await page.locator('#confirm-overlay p').innerText(),
      `سيتم إنهاء كل جلسات «${EMPLOYEE}» على كل الأجهزة، وعليه تسجيل الدخول من جديد. هل تريد المتابعة؟`);
    await page.click('#confirm-ok');
    assert.equal(await expectToast(page, 'تم إنهاء الجلسات'), 'success');
    await goto(bench, '#/items');
    await expectSignInWithReason(bench);
  } finally {
    await bench.context().close();
  }
});

test('the session limits are shown, checked and saved on the settings page', async () => {
  await reopen(page, '#/settings', '#sessions-form');
  const form = page.locator('#sessions-form');
  assert.equal(await form.locator('[name="idle_minutes"]').inputValue(), '30');
  assert.equal(await form.locator('[name="max_hours"]').inputValue(), '12');
  await form.locator('[name="idle_minutes"]').fill('45');
  await form.locator('[name="max_hours"]').fill('9');
  await form.locator('button[type="submit"]').click();
  assert.equal(await expectToast(page, 'تم حفظ الإعدادات'), 'success');
  assert.deepEqual(await call(page, 'get_session_settings'), { idle_minutes: 45, max_hours: 9 });
  await reopen(page, '#/settings', '#sessions-form');
  assert.equal(await page.locator('#sessions-form [name="idle_minutes"]').inputValue(), '45');
  await screenshot(page, 'settings-sessions');
});

test('a password shorter than new ones signs in and is asked to change; the employee changes their own', async () => {
  // An account whose password was set under the older, shorter minimum.
  const salt = '0123456789abcdef0123456789abcdef';
  const old = `pbkdf2-sha256$1000$${pbkdf2Sync('1234', salt, 1000, 32, 'sha256').toString('hex')}`;
  await call(page, 'register_employee', { input: { username: 'قديم', password: 'placeholder-1' }, role: null, actorRole: 'admin' });
  sql(dbPath(app.server.dataDir), `UPDATE employees SET password_hash = '${old}', salt = '${salt}' WHERE name = 'قديم'`);
  const desk = await app.open();
  try {
    await signIn(desk, 'قديم', '1234');
    const form = desk.locator('#own-password-form');
    await form.waitFor();
    assert.equal(await form.locator('p.text-amber-700').innerText(), 'كلمة المرور الحالية أقصر من 8 أحرف؛ الرجاء اختيار كلمة مرور جديدة');
    await screenshot(desk, 'password-change-asked');
    await form.locator('[name="current"]').fill('1234');
    await form.locator('[name="next"]').fill('short');
    await form.locator('[name="confirm"]').fill('short');
    // The field's own minimum stops it first; past it, the server's message.
    await form.locator('[name="next"]').evaluate((el) => el.removeAttribute('minlength'));
    await form.locator('button[type="submit"]').click();
    await desk.locator('#own-password-error', { hasText: 'كلمة المرور يجب أن تكون 8 أحرف على الأقل' }).waitFor();
    await form.locator('[name="next"]').fill('جديدة-1234');
    await form.locator('[name="confirm"]').fill('جديدة-1234');
    await form.locator('button[type="submit"]').click();
    await expectToast(desk, 'تم تغيير كلمة المرور');
    // The top bar's button opens the same form; a wrong current password is refused.
    await desk.click('#change-password');
    await form.locator('[name="current"]').fill('1234');
    await form.locator('[name="next"]').fill('أخرى-56789');
    await form.locator('[name="confirm"]').fill('أخرى-56789');
    await form.locator('button[type="submit"]').click();
    await desk.locator('#own-password-error', { hasText: 'كلمة المرور الحالية غير صحيحة' }).waitFor();
    await screenshot(desk, 'password-change-refused');
  } finally {
    await desk.context().close();
  }
  const again = await app.open();
  try {
    await signIn(again, 'قديم', 'جديدة-1234');
    assert.equal(await again.locator('#own-password-form').count(), 0, 'no request to change a long password');
  } finally {
    await again.context().close();
  }
});
