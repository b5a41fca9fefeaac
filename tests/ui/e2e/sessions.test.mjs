// Sessions on shared computers through the real server: signing out on every
// device, an administrator ending an employee's sessions, the session limits
// on the settings page, and the sign-in screen saying why a session ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, ADMIN, ADMIN_PASSWORD, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, goto, reopen, settle, expectToast,
  screenshot, call,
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
