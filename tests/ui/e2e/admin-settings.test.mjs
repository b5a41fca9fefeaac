// The settings page through the real server: the refusal for employees, currency presets and custom
// currency, the profile with colour and logo (and the printed letterhead), backup, employees, and
// no page refused by the content security policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, EMPLOYEE, EMPLOYEE_PASSWORD, registerEmployee, signIn, screenshot, ADMIN, ADMIN_PASSWORD, call,
  goto, watchCommands, expectToast, capturePrint, printToPng, settle, reopen, countBlobs,
} from './steps.mjs';

import { sql, dbPath } from '../../support/sqlite.mjs';

const APP_NAME = 'Qalvex لإدارة المعامل';
let page;
let cmds;

const dialog = () => page.locator('#modal-root form');

const openSettings = () => reopen(page, '#/settings', '#org-form');

async function errorToast(text) {
  assert.equal(await expectToast(page, text), 'error');
}

// A small logo drawn by the browser: a blue rounded square with a white cross.
async function logoPng() {
  const b64 = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 96;
    c.height = 96;
    const g = c.getContext('2d');
    g.fillStyle = '#1d4ed8';
    g.beginPath();
    g.roundRect(0, 0, 96, 96, 18);
    g.fill();
    g.fillStyle = '#ffffff';
    g.fillRect(40, 16, 16, 64);
    g.fillRect(16, 40, 64, 16);
    return c.toDataURL('image/png').split(',')[1];
  });
  return Buffer.from(b64, 'base64');
}

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  cmds = watchCommands(page);
  await settle(page);
});

test('an employee typing #/settings sees the refusal and no command is sent', async () => {
  await registerEmployee(page, EMPLOYEE, EMPLOYEE_PASSWORD);
  const other = await app.openAs(EMPLOYEE, EMPLOYEE_PASSWORD);
  try {
    assert.equal(await other.locator('#nav-list a[href="#/settings"]').count(), 0);
    await settle(other);
    const sent = watchCommands(other);
    await other.evaluate(() => { location.hash = '#/settings'; });
    await other.locator('#page', { hasText: 'هذه الصفحة متاحة للمدير فقط' }).waitFor();
    await other.waitForTimeout(300);
    assert.equal(await other.locator('#page').innerText(), 'هذه الصفحة متاحة للمدير فقط');
    assert.deepEqual(sent.all().filter((c) => c.name !== 'get_notifications' && c.name !== 'get_notification_summary'), []);
  } finally {
    await other.context().close();
  }
});

test('the currency list: a preset selected, another symbol as custom, an empty custom refused', async () => {
  await call(page, 'update_settings', { currency: 'ر.ق', expiryWarningDays: 45, expiryDangerDays: 10, actorRole: 'admin' });
  cmds.clear();
  await openSettings();
  assert.deepEqual(cmds.named('get_settings'), [{}]);
  assert.deepEqual(cmds.named('list_employees'), [{}]);
  assert.deepEqual(cmds.named('get_organization'), [{}]);
  assert.equal(await page.locator('#currency-select').inputValue(), 'ر.ق');
  assert.equal(await page.locator('#custom-currency-input').isVisible(), false);
  assert.deepEqual(await page.locator('#currency-select option').allTextContents(),
    ['ر.س', 'د.إ', 'ج.م', 'د.ك', 'د.ب', 'ر.ق', 'ر.ع', 'د.أ', 'ل.ل', '$', '€', 'عملة أخرى...']);
  assert.equal(await page.locator('[name="expiry_warning_days"]').inputValue(), '45');
  assert.equal(await page.locator('[name="expiry_danger_days"]').inputValue(), '10');

  await call(page, 'update_settings', { currency: 'CHF', expiryWarningDays: 45, expiryDangerDays: 10, actorRole: 'admin' });
  await openSettings();
  assert.equal(await page.locator('#currency-select').inputValue(), '__custom__');
  assert.equal(await page.locator('#custom-currency-input').isVisible(), true);
  assert.equal(await page.locator('#custom-currency-input').inputValue(), 'CHF');

  // Choosing an entry shows or hides the custom field at once.
  await page.selectOption('#currency-select', 'د.إ');
  assert.equal(await page.locator('#custom-currency-input').isVisible(), false);
  await page.selectOption('#currency-select', '__custom__');
  assert.equal(await page.locator('#custom-currency-input').isVisible(), true);
  await page.locator('#custom-currency-input').fill('   ');
  cmds.clear();
  await page.locator('#currency-form button[type="submit"]').click();
  await errorToast('الرجاء إدخال رمز العملة');
  assert.equal(cmds.named('update_settings').length, 0);
});

test('saving a custom currency trims it, sends the day counts as numbers and applies it', async () => {
  await openSettings();
  await page.selectOption('#currency-select', '__custom__');
  await page.locator('#custom-currency-input').fill('  د.ع  ');
  await page.locator('[name="expiry_warning_days"]').fill('90');
  await page.locator('[name="expiry_danger_days"]').fill('');
  cmds.clear();
  await page.locator('#currency-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ الإعدادات');
  assert.deepEqual(cmds.named('update_settings'),
    [{ currency: 'د.ع', expiryWarningDays: 90, expiryDangerDays: 0, actorRole: 'admin' }]);
  // Drawn again from the back end.
  await page.waitForFunction(() => document.querySelector('[name="expiry_danger_days"]')?.value === '0');
  assert.equal(await page.locator('#custom-currency-input').inputValue(), 'د.ع');
  await goto(page, '#/reports');
  await page.locator('#total-value').waitFor();
  assert.equal(await page.locator('#total-value').innerText(), '0.00 د.ع');

  await openSettings();
  await page.selectOption('#currency-select', 'ر.س');
  await page.locator('[name="expiry_danger_days"]').fill('14');
  cmds.clear();
  await page.locator('#currency-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ الإعدادات');
  assert.deepEqual(cmds.named('update_settings'),
    [{ currency: 'ر.س', expiryWarningDays: 90, expiryDangerDays: 14, actorRole: 'admin' }]);
});

test('saving the profile sends every field, recolours at once and rewrites the sidebar lines', async () => {
  await openSettings();
  const values = {
    org_name: '  مختبر الشفاء للتحاليل الطبية  ',
    org_name_en: 'Al-Shifa Medical Laboratory',
    address: 'شارع الأمير سلطان، حي الروضة',
    city: 'جدة',
    phone: '+966 12 666 7788',
    email: 'info@alshifa-lab.sa',
    commercial_register: '4030123456',
    license_number: 'MOH-2231',
    manager_name: 'أ. فهد العتيبي',
  };
  for (const [name, value] of Object.entries(values)) await page.locator(`#org-form [name="${name}"]`).fill(value);
  await page.locator('#brand_color').fill('#7c3aed');
  await page.locator('#logo-input').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: await logoPng() });
  await page.locator('#logo-preview img').waitFor();
  const navColour = () => page.locator('#nav-list .nav-item-active').evaluate((a) => getComputedStyle(a).backgroundColor);
  const navBefore = await navColour();
  cmds.clear();
  await page.locator('#org-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ بيانات المعمل');
  const sent = cmds.named('update_organization');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].actorRole, 'admin');
  const { logo, ...rest } = sent[0].data;
  assert.match(logo, /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
  assert.deepEqual(rest, { ...values, org_name: 'مختبر الشفاء للتحاليل الطبية', brand_color: '#7c3aed' });
  assert.deepEqual(Object.keys(sent[0].data), ['logo', ...Object.keys(values), 'brand_color']);

  // Recoloured without reloading: the property, a brand button, the active navigation entry.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--brand').trim()), '#7c3aed');
  // (after the buttons' short colour transition)
  await page.waitForFunction(() => getComputedStyle(document.getElementById('add-emp')).backgroundColor === 'rgb(124, 58, 237)',
    null, { timeout: 2000 });
  assert.notEqual(await navColour(), navBefore);
  assert.equal(await page.locator('#brand-name').innerText(), 'مختبر الشفاء للتحاليل الطبية');
  assert.equal(await page.locator('#brand-sub').innerText(), APP_NAME);
  await screenshot(page, 'admin-settings-profile');

  // The printed letterhead carries the logo.
  await goto(page, '#/reports');
  await page.locator('#print-btn').waitFor();
  await capturePrint(page, () => page.click('#print-btn'));
  assert.equal(await page.locator('#print-area img').count(), 1);
  assert.equal(await page.locator('#print-area img').getAttribute('src'), logo);
  // The phone number reads as typed: "+966" at the left end, "7788" at the right.
  const phone = page.locator('#print-area .org-phone');
  assert.equal(await phone.innerText(), '+966 12 666 7788');
  // Measured as printed: the print area is laid out under print media only.
  await page.emulateMedia({ media: 'print' });
  const [plusX, lastX] = await phone.evaluate((el) => {
    const x = (i) => {
      const r = document.createRange();
      r.setStart(el.firstChild, i);
      r.setEnd(el.firstChild, i + 1);
      return r.getBoundingClientRect().x;
    };
    return [x(0), x(el.firstChild.length - 1)];
  });
  await page.emulateMedia({ media: null });
  assert.ok(plusX < lastX, `"+" at ${plusX}, last digit at ${lastX}`);
  await printToPng(page, 'admin-letterhead-logo');
  // The settings field shows it left to right as well.
  await openSettings();
  assert.equal(await page.locator('#org-form [name="phone"]').evaluate((el) => getComputedStyle(el).direction), 'ltr');
});

test('no page breaks the content security policy: boot, sign-in, every page, the logo and the letterhead', async () => {
  const context = await app.browser.newContext({ viewport: { width: 1320, height: 820 }, locale: 'ar' });
  try {
    const other = await context.newPage();
    const reports = [];
    other.on('console', (m) => { if (/Content.Security.Policy/i.test(m.text())) reports.push(`console: ${m.text()}`); });
    await other.exposeFunction('qalvexCspViolation', (text) => reports.push(text));
    await other.addInitScript(() => document.addEventListener('securitypolicyviolation',
      (e) => window.qalvexCspViolation(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`)));
    const response = await other.goto(app.server.url);
    assert.match(response.headers()['content-security-policy'], /^default-src 'self'; script-src 'self';/);
    await signIn(other, ADMIN, ADMIN_PASSWORD);
    await settle(other);
    for (const hash of ['#/dashboard', '#/items', '#/receive', '#/consume', '#/movements', '#/alerts', '#/stocktakes',
      '#/suppliers', '#/categories', '#/reports', '#/settings']) {
      await goto(other, hash);
      await settle(other);
    }
    // The logo saved by the test before is shown as a data: URL, here and on the letterhead.
    await other.locator('#logo-preview img').waitFor();
    await goto(other, '#/reports');
    await other.locator('#print-btn').waitFor();
    await capturePrint(other, () => other.click('#print-btn'));
    assert.equal(await other.locator('#print-area img').count(), 1);
    assert.deepEqual(reports, []);

    // The watch itself: an inline script is refused and reported.
    await other.evaluate(() => document.head.append(Object.assign(document.createElement('script'), { textContent: 'window.ran = 1' })));
    // Reported both ways: the console's message and the page's event.
    await expectSoon(() => reports.some((r) => r.startsWith('console: ')) && reports.some((r) => !r.startsWith('console: ')));
    assert.ok(reports.some((r) => /^script-src(-elem)? inline /.test(r)), reports.join('\n'));
    assert.equal(await other.evaluate(() => window.ran), undefined);
  } finally {
    await context.close();
  }
});

async function expectSoon(check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('not seen in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('removing the logo sends null and the letterhead falls back to the initial letter', async () => {
  await openSettings();
  assert.equal(await page.locator('#logo-preview img').count(), 1);
  await page.click('#logo-remove');
  assert.equal(await page.locator('#logo-preview').innerText(), 'لا يوجد شعار');
  cmds.clear();
  await page.locator('#org-form button[type="submit"]').click();
  await expectToast(page, 'تم حفظ بيانات المعمل');
  assert.equal(cmds.named('update_organization')[0].data.logo, null);
  assert.equal((await call(page, 'get_organization')).logo, null);

  await goto(page, '#/reports');
  await page.locator('#print-btn').waitFor();
  await capturePrint(page, () => page.click('#print-btn'));
  assert.equal(await page.locator('#print-area img').count(), 0);
  const square = page.locator('#print-area .print-doc div[style*="width:56px"]');
  assert.equal(await square.textContent(), 'م');
  await printToPng(page, 'admin-letterhead-initial');

  // An empty organisation name puts the application name back in both places.
  await openSettings();
  await page.locator('#org-form [name="org_name"]').fill('');
  cmds.clear();
  await page.locator('#org-form button[type="submit"]').click();
  await page.waitForFunction(() => document.getElementById('brand-sub').textContent === 'نظام إدارة مخزون المعامل');
  assert.equal(cmds.named('update_organization')[0].data.org_name, '');
  assert.equal(await page.locator('#brand-name').innerText(), APP_NAME);
  assert.equal(await page.locator('#brand-sub').innerText(), 'نظام إدارة مخزون المعامل');
  await page.locator('#org-form [name="org_name"]').fill('مختبر الشفاء للتحاليل الطبية');
  await page.locator('#org-form button[type="submit"]').click();
  await page.waitForFunction(() => document.getElementById('brand-sub').textContent === 'Qalvex لإدارة المعامل');
});

test('the backup button hands the server\'s copy to the browser\'s own download: the whole data, no Blob in the page', async () => {
  const desk = await app.openAs(ADMIN, ADMIN_PASSWORD);
  try {
    await countBlobs(desk);
    await desk.reload();
    await reopen(desk, '#/settings', '#org-form');
    const [download] = await Promise.all([desk.waitForEvent('download'), desk.click('#backup-btn')]);
    assert.equal(await expectToast(desk, 'تم حفظ النسخة الاحتياطية بنجاح'), 'success');
    assert.equal(download.url(), `${app.server.url.replace(/\/$/, '')}/api/backup`);
    assert.match(download.suggestedFilename(), /\.db$|\.sqlite3?$/);
    const file = await download.path();
    const { readFileSync } = await import('node:fs');
    assert.equal(readFileSync(file).subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
    assert.deepEqual(await desk.evaluate(() => window.__blobs), []);
    // A sound database holding what the server's does, table by table.
    assert.deepEqual(sql(file, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
    const live = dbPath(app.server.dataDir);
    const tables = sql(live, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").map((t) => t.name);
    assert.ok(tables.includes('items') && tables.includes('settings'), tables.join());
    assert.deepEqual(sql(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").map((t) => t.name), tables);
    for (const table of ['settings', 'employees', 'items', 'movements']) {
      if (!tables.includes(table)) continue;
      assert.deepEqual(sql(file, `SELECT * FROM "${table}" ORDER BY rowid`), sql(live, `SELECT * FROM "${table}" ORDER BY rowid`), table);
    }
    const counts = (db) => tables.map((t) => [t, sql(db, `SELECT count(*) AS n FROM "${t}"`)[0].n]);
    assert.deepEqual(counts(file), counts(live));
  } finally {
    await desk.context().close();
  }
});

test('employees: added, refused when the name is taken, edited with an empty password, deleted', async () => {
  await openSettings();
  await page.click('#add-emp');
  assert.equal(await dialog().locator('h2').innerText(), 'مستخدم جديد');
  assert.equal(await dialog().locator('[name="role"]').inputValue(), 'employee');
  await dialog().locator('[name="name"]').fill('  خالد الزهراني  ');
  await dialog().locator('[name="password"]').fill('lab-2026');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تمت إضافة المستخدم');
  assert.deepEqual(cmds.named('register_employee'),
    [{ input: { username: 'خالد الزهراني', password: 'lab-2026' }, role: 'employee', actorRole: 'admin' }]);
  const row = page.locator('[data-employee]', { hasText: 'خالد الزهراني' });
  await row.waitFor();
  assert.equal(await row.locator('span.rounded-full').last().innerText(), 'موظف');

  await page.click('#add-emp');
  await dialog().locator('[name="name"]').fill('خالد الزهراني');
  await dialog().locator('[name="password"]').fill('other-pass');
  await dialog().locator('button[type="submit"]').click();
  await errorToast('اسم المستخدم مستخدم بالفعل');
  assert.equal(await dialog().count(), 1);
  await dialog().locator('#cancel-btn').click();

  const id = Number(await row.getAttribute('data-employee'));
  await row.locator('.edit-emp').click();
  assert.equal(await dialog().locator('h2').innerText(), 'تعديل المستخدم');
  assert.equal(await dialog().locator('[name="name"]').inputValue(), 'خالد الزهراني');
  assert.equal(await dialog().locator('[name="password"]').inputValue(), '');
  assert.ok(await dialog().getByText('كلمة مرور جديدة (اتركها فارغة لعدم التغيير)').isVisible());
  await dialog().locator('[name="role"]').selectOption('admin');
  await screenshot(page, 'admin-employee-form');
  cmds.clear();
  await dialog().locator('button[type="submit"]').click();
  await expectToast(page, 'تم تحديث بيانات المستخدم');
  assert.deepEqual(cmds.named('update_employee'),
    [{ id, name: 'خالد الزهراني', newPassword: null, role: 'admin', actorRole: 'admin' }]);
  await page.locator('[data-employee]', { hasText: 'خالد الزهراني' }).getByText('مدير', { exact: true }).waitFor();
  // The password was left as it was.
  const check = await app.open();
  try {
    await signIn(check, 'خالد الزهراني', 'lab-2026');
  } finally {
    await check.context().close();
  }
  await page.locator('#backup-btn').scrollIntoViewIfNeeded();
  await page.locator('[data-employee]').last().scrollIntoViewIfNeeded();
  await screenshot(page, 'admin-settings-employees');

  await page.locator('[data-employee]', { hasText: 'خالد الزهراني' }).locator('.del-emp').click();
  assert.equal(await page.locator('#confirm-overlay h3').innerText(), 'حذف مستخدم');
  assert.equal(await page.locator('#confirm-overlay p').innerText(), 'هل تريد حذف هذا المستخدم؟');
  await page.click('#confirm-ok');
  await expectToast(page, 'تم حذف المستخدم');
  await page.locator('[data-employee]', { hasText: 'خالد الزهراني' }).waitFor({ state: 'detached' });
  assert.deepEqual(cmds.named('delete_employee'), [{ id, actorRole: 'admin' }]);
});

test('the data check says all is in order, then names a lot changed outside the application', async () => {
  const item = await call(page, 'create_item', {
    input: { code: 'CHK-1', name: 'كاشف الفحص', category_id: null, unit: 'عبوة', min_stock: 0, notes: null },
  });
  const lot = await call(page, 'receive_stock', {
    input: { item_id: item.id, lot_number: 'L-77', expiry_date: null, quantity: 10, unit_cost: 1, supplier_id: null,
      received_date: '2026-03-01', notes: null },
  });
  await openSettings();
  const button = page.locator('#ledger-check-btn');
  assert.equal(await button.innerText(), 'فحص سلامة البيانات');
  cmds.clear();
  await button.click();
  const fine = page.locator('#ledger-check-ok');
  await fine.waitFor();
  assert.match(await fine.innerText(), /^البيانات سليمة: فُحصت \d+ تشغيلة، وكمية كل منها تطابق سجل حركاتها\.$/);
  assert.deepEqual(cmds.named('check_ledger'), [{ actorRole: 'admin' }]);
  assert.equal(await button.isEnabled(), true);

  // The lot's quantity edited in the file by another program.
  sql(dbPath(app.server.dataDir), `UPDATE batches SET quantity = 7 WHERE id = ${lot.id}`);
  await button.click();
  const problems = page.locator('#ledger-check-problems');
  await problems.waitFor();
  assert.equal(await problems.locator('p').innerText(), 'وُجدت 1 مشكلة في البيانات:');
  assert.deepEqual(await problems.locator('li').allInnerTexts(),
    [`الصنف «كاشف الفحص» (CHK-1)، التشغيلة «L-77» (رقم ${lot.id}): الكمية المسجلة 7 بينما مجموع حركاتها 10`]);
  await problems.scrollIntoViewIfNeeded();
  await screenshot(page, 'admin-settings-ledger-check');
  sql(dbPath(app.server.dataDir), `UPDATE batches SET quantity = 10 WHERE id = ${lot.id}`);
});

test('backups: the dashboard line, a copy taken now, and a restore that shows what the copy holds', async () => {
  await goto(page, '#/');
  await page.locator('#dashboard-backup', { hasText: 'آخر نسخة احتياطية سليمة:' }).waitFor();

  await openSettings();
  await page.locator('#backup-status', { hasText: 'آخر نسخة احتياطية سليمة:' }).waitFor();
  await page.click('#backup-now-btn');
  await expectToast(page, 'تم أخذ النسخة الاحتياطية وفحصها');
  const { last_ok_file: copy } = await call(page, 'get_backup_status', {});
  await page.locator(`[data-copy="${copy}"]`).waitFor();
  await page.locator('#backup-copies').scrollIntoViewIfNeeded();
  await screenshot(page, 'settings-backups');

  // Changed after the copy: gone again once the copy is restored.
  await call(page, 'create_item', { input: { code: 'AFTER-COPY', name: 'صنف بعد النسخة', unit: 'علبة', min_stock: 0 } });
  const itemsAtCopy = (await call(page, 'inspect_backup', { name: copy, actorRole: 'admin' })).items;
  await page.click(`[data-copy="${copy}"] .restore-copy`);
  const confirm = page.locator('#confirm-overlay');
  await confirm.waitFor();
  const text = await confirm.innerText();
  assert.match(text, /استرجاع نسخة احتياطية/);
  assert.ok(text.includes(`الأصناف: ${itemsAtCopy}`), text);
  assert.match(text, /التشغيلات: \d+/);
  assert.match(text, /الحركات: \d+/);
  assert.match(text, /آخر حركة: /);
  await screenshot(page, 'settings-restore-confirm');
  await page.click('#confirm-ok');
  await page.locator('#toast-root > *', { hasText: /^تم استرجاع النسخة الاحتياطية؛ حُفظ الملف السابق باسم qalvex-.*-before-restore\.db$/ }).waitFor();
  // Every session ended: the sign-in screen, then the restored file.
  await page.waitForSelector('#auth-form', { timeout: 30000 });
  await signIn(page, ADMIN, ADMIN_PASSWORD);
  await page.waitForSelector('#nav-list');
  const items = await call(page, 'list_items', { search: 'AFTER-COPY' });
  assert.deepEqual(items, []);
  const copies = (await call(page, 'list_backups', { actorRole: 'admin' })).copies;
  assert.ok(copies.some((c) => c.kind === 'before-restore'));

  // A failed copy is warned about on the dashboard.
  sql(dbPath(app.server.dataDir), "INSERT OR REPLACE INTO settings (key, value) VALUES ('backup_last_failed_at', '2999-01-01T00:00:00Z'), ('backup_last_error', 'القرص ممتلئ')");
  await reopen(page, '#/', '#stat-cards');
  await page.locator('#dashboard-backup', { hasText: 'فشلت آخر نسخة احتياطية: القرص ممتلئ' }).waitFor();
  await screenshot(page, 'dashboard-backup-warning');
});
