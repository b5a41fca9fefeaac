// The shell in Chromium against the real server: first-run and sign-in gates,
// staying signed in, sign-out, the router table, navigation and the expired
// session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, createFirstAdmin, signIn, api, screenshot } from './steps.mjs';

const app = useApp({ page: false });

async function withApp(fn) {
  const page = await app.open();
  try {
    await fn(page);
  } finally {
    await page.context().close();
  }
}

const stored = (page) => page.evaluate(() => localStorage.getItem('vorkel.currentEmployee'));
const activeEntries = (page) => page.locator('#nav-list a.nav-item-active').allTextContents();
const pageText = (page) => page.locator('#page').innerText();

test('first run: a confirmation field, mismatch refused before sending, first account is an administrator', async () => {
  await withApp(async (page) => {
    await page.waitForSelector('#auth-form [name="confirm"]');
    assert.equal(await page.locator('#auth-form button[type="submit"]').innerText(), 'إنشاء الحساب والدخول');
    assert.ok((await page.locator('body').innerText()).includes('أنشئ أول حساب لبدء استخدام النظام'));
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
    assert.equal(await page.title(), 'Qalvex لإدارة المعامل');
    assert.equal(await page.locator('#auth-error').isVisible(), false);
    // Becoming a lab server's workstation is the desktop window's choice alone: none in the browser.
    assert.equal(await page.locator('#lab-server, #lab-server-form').count(), 0);
    assert.ok(!(await page.locator('body').innerText()).includes('الاتصال بخادم المختبر'));
    await screenshot(page, 'shell-first-run');

    const form = page.locator('#auth-form');
    await form.locator('[name="username"]').fill('  مدير  ');
    await form.locator('[name="password"]').fill('secret12');
    await form.locator('[name="confirm"]').fill('secret2');
    await form.locator('button[type="submit"]').click();
    await page.locator('#auth-error').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#auth-error').innerText(), 'كلمتا المرور غير متطابقتين');
    assert.deepEqual(await api(page, 'list_employees'), { ok: true, result: [] });
    assert.equal(await form.locator('[name="password"]').inputValue(), 'secret12');

    await form.locator('[name="confirm"]').fill('secret12');
    await form.locator('button[type="submit"]').click();
    await page.waitForSelector('#nav-list');
    const employee = JSON.parse(await stored(page));
    assert.equal(employee.name, 'مدير'); // trimmed
    assert.equal(employee.role, 'admin');
    assert.deepEqual(Object.keys(employee), ['id', 'name', 'role', 'created_at']);
    assert.ok((await page.locator('aside').innerText()).includes('مدير'));
    await page.waitForFunction(() => {
      const text = document.getElementById('page').innerText;
      return text.trim() !== '' && !text.includes('جارِ التحميل...');
    });
    await screenshot(page, 'shell-frame');
  });
});

test('sign-in gate: no confirmation field, the back end message on refusal, form kept', async () => {
  await withApp(async (page) => {
    const form = page.locator('#auth-form');
    assert.equal(await form.locator('[name="confirm"]').count(), 0);
    assert.ok((await page.locator('body').innerText()).includes('سجّل الدخول للمتابعة'));
    assert.equal(await form.locator('button[type="submit"]').innerText(), 'دخول');
    await screenshot(page, 'shell-sign-in');
    await form.locator('[name="username"]').fill('مدير');
    await form.locator('[name="password"]').fill('wrong-password');
    await form.locator('button[type="submit"]').click();
    await page.locator('#auth-error').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#auth-error').innerText(), 'اسم المستخدم أو كلمة المرور غير صحيحة');
    assert.equal(await form.locator('[name="username"]').inputValue(), 'مدير');
    assert.equal(await stored(page), null);
    await screenshot(page, 'shell-sign-in-error');

    await form.locator('[name="password"]').fill('secret12');
    await form.locator('button[type="submit"]').click();
    await page.waitForSelector('#nav-list');
    assert.equal(await page.locator('#auth-error').count(), 0);
  });
});

test('staying signed in after a reload, and sign-out ending the session', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    await page.reload();
    await page.waitForSelector('#nav-list');
    assert.equal(await page.locator('#auth-form').count(), 0);
    assert.equal((await api(page, 'list_categories')).ok, true);

    await page.evaluate(() => { location.hash = '#/items'; });
    await page.locator('#switch-user').click();
    await page.waitForSelector('#auth-form');
    assert.equal(await page.locator('#auth-form [name="confirm"]').count(), 0);
    assert.equal(await stored(page), null);
    assert.equal(await page.evaluate(() => location.hash), '#/dashboard');
    // The back end's session is over too.
    assert.deepEqual(await api(page, 'list_categories'), { ok: false, error: 'انتهت الجلسة، الرجاء تسجيل الدخول من جديد' });
  });
});

test('an expired session sends the user back to the sign-in form', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    await page.waitForLoadState('networkidle'); // the dashboard's own calls are answered
    await api(page, 'logout');
    assert.notEqual(await stored(page), null);
    await page.evaluate(() => { location.hash = '#/categories'; });
    await page.waitForSelector('#auth-form', { timeout: 10000 });
    assert.equal(await stored(page), null);
    assert.equal(await page.locator('#auth-form [name="confirm"]').count(), 0);
  });
});

test('router table and active navigation entry', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    // The router draws the navigation anew on every move: the entries are read once the
    // links drawn before the move are gone, never while the old ones still show.
    const moved = async (move, hash) => {
      const before = await page.locator('#nav-list a').first().elementHandle();
      await move();
      await page.waitForFunction(([h, a]) => location.hash === h && !a.isConnected, [hash, before]);
      await before.dispose();
    };
    const go = (hash) => moved(() => page.evaluate((h) => { location.hash = h; }, hash), hash);

    // Empty hash: the dashboard, "الرئيسية" active.
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.deepEqual(await activeEntries(page), ['الرئيسية']);

    // "#/" shows the dashboard with no entry marked.
    const dashboardStats = page.waitForRequest((r) => r.url().endsWith('/api/invoke/get_dashboard_stats'));
    await go('#/');
    await dashboardStats;
    assert.deepEqual(await activeEntries(page), []);

    // "#/items/12": the detail page of item 12, "الأصناف" active.
    const getItem = page.waitForRequest((r) => r.url().endsWith('/api/invoke/get_item'));
    await go('#/items/12');
    assert.deepEqual((await getItem).postDataJSON(), { id: 12 });
    assert.deepEqual(await activeEntries(page), ['الأصناف']);

    // "#/items/" (empty parameter): the list.
    const listItems = page.waitForRequest((r) => r.url().endsWith('/api/invoke/list_items_window'));
    await go('#/items/');
    await listItems;
    assert.deepEqual(await activeEntries(page), ['الأصناف']);

    // "#/stocktakes/3": the count sheet of 3, "الجرد" active.
    const getStocktake = page.waitForRequest((r) => r.url().endsWith('/api/invoke/get_stocktake_summary'));
    await go('#/stocktakes/3');
    assert.deepEqual((await getStocktake).postDataJSON(), { id: 3 });
    assert.deepEqual(await activeEntries(page), ['الجرد']);

    // A query part, or an unknown base, is not found.
    for (const hash of ['#/receive?item=1', '#/nowhere', '#/dashboardx']) {
      await go(hash);
      await page.waitForFunction(() => document.getElementById('page').innerText.trim() === 'الصفحة غير موجودة');
    }
    await screenshot(page, 'shell-not-found');

    // Every entry's own route marks exactly that entry.
    const labels = await page.locator('#nav-list a').allTextContents();
    assert.deepEqual(labels, [
      'الرئيسية', 'الأصناف', 'إدخال وارد', 'صرف من المخزون', 'سجل الحركات', 'التنبيهات', 'طلبات الشراء', 'الجرد',
      'الموردون', 'التصنيفات', 'التقارير', 'سجل التدقيق', 'الإعدادات',
    ]);
    const hrefs = await page.locator('#nav-list a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    for (let i = 0; i < hrefs.length; i++) {
      await moved(() => page.locator('#nav-list a').nth(i).click(), hrefs[i]);
      assert.deepEqual(await activeEntries(page), [labels[i]]);
    }
  });
});

test('a page that fails shows "حدث خطأ:" and the message', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    await page.route('**/api/invoke/list_stocktakes', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'خطأ <b>تجريبي</b>' }) }));
    await page.evaluate(() => { location.hash = '#/stocktakes'; });
    await page.waitForFunction(() => document.getElementById('page').innerText.includes('حدث خطأ:'));
    assert.equal((await pageText(page)).trim(), 'حدث خطأ: خطأ <b>تجريبي</b>');
    assert.equal(await page.locator('#page b').count(), 0);
  });
});

test('an employee sees no settings entry; typing the route reaches the page that refuses', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    const made = await api(page, 'register_employee', {
      input: { username: 'سارة', password: 'pass1234' }, role: 'employee', actorRole: 'admin',
    });
    assert.equal(made.ok, true, made.error);
    await page.locator('#switch-user').click();
    await page.waitForSelector('#auth-form');
    await signIn(page, 'سارة', 'pass1234');
    const labels = await page.locator('#nav-list a').allTextContents();
    assert.equal(labels.length, 11);
    assert.ok(!labels.includes('الإعدادات'));
    const aside = await page.locator('aside').innerText();
    assert.ok(aside.includes('موظف'));
    assert.ok(aside.includes('سارة'));
    await page.evaluate(() => { location.hash = '#/settings'; });
    await page.waitForFunction(() => document.getElementById('page').innerText.includes('هذه الصفحة متاحة للمدير فقط'));
    assert.deepEqual(await activeEntries(page), []);
  });
});

test('names from the database are shown as text in the frame', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    const made = await api(page, 'register_employee', {
      input: { username: '<img src=x onerror="window.__hit=1">', password: 'pass1234' }, role: 'admin', actorRole: 'admin',
    });
    assert.equal(made.ok, true, made.error);
    const saved = await api(page, 'update_organization', {
      data: { org_name: '<i>مختبر</i>', brand_color: '#7c3aed' }, actorRole: 'admin',
    });
    assert.equal(saved.ok, true, saved.error);
    await page.locator('#switch-user').click();
    await page.waitForSelector('#auth-form');
    await signIn(page, '<img src=x onerror="window.__hit=1">', 'pass1234');
    assert.equal(await page.locator('#user-name').innerText(), '<img src=x onerror="window.__hit=1">');
    assert.equal(await page.locator('#brand-name').innerText(), '<i>مختبر</i>');
    assert.equal(await page.locator('#brand-sub').innerText(), 'Qalvex لإدارة المعامل');
    assert.equal(await page.locator('aside img, aside i').count(), 0);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
    const brand = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--brand').trim());
    assert.equal(brand, '#7c3aed');
    const activeBg = await page.locator('#nav-list a.nav-item-active').evaluate((a) => getComputedStyle(a).backgroundColor);
    assert.notEqual(activeBg, 'rgba(0, 0, 0, 0)');
    await api(page, 'update_organization', { data: {}, actorRole: 'admin' });
  });
});

test('moving on while a page is still loading never lets it draw over the next page', async () => {
  await withApp(async (page) => {
    await signIn(page, 'مدير', 'secret12');
    await page.waitForSelector('#nav-list');
    // Hold the dashboard's figures back until the user has gone elsewhere.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/api/invoke/get_dashboard_stats', async (route) => {
      await held;
      await route.continue();
    });
    await page.evaluate(() => (location.hash = '#/categories'));
    const asked = page.waitForRequest('**/api/invoke/get_dashboard_stats');
    await page.evaluate(() => (location.hash = '#/dashboard'));
    await asked;
    await page.evaluate(() => (location.hash = '#/suppliers'));
    await page.locator('#page', { hasText: 'الموردون' }).first().waitFor();
    await page.waitForFunction(() => !document.getElementById('page').innerText.includes('جارِ التحميل'));
    const suppliersText = await pageText(page);
    const answered = page.waitForResponse('**/api/invoke/get_dashboard_stats');
    release();
    await answered;
    await page.waitForTimeout(300);
    assert.equal(await pageText(page), suppliersText);
    assert.equal(page.url().endsWith('#/suppliers'), true);
  });
});
