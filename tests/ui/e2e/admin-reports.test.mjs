// The stock-value report through the real server: the page total, the CSV's plain numbers and the
// printed report's two-decimal values and total row, with and without stock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useApp, screenshot, ADMIN, ADMIN_PASSWORD, call, seedCatalogue, receive, pageToday, addDays, captureSave,
  capturePrint, printToPng, csv, watchCommands, settle, reopen,
} from './steps.mjs';

let page;
let today;

const HEADERS = 'الكود,الصنف,التصنيف,الرصيد,الوحدة,القيمة';

const openReport = () => reopen(page, '#/reports', '#total-value');

const printedRows = () => page.locator('#print-area tbody tr')
  .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));

const app = useApp({ admin: [ADMIN, ADMIN_PASSWORD] }, async () => {
  page = app.page;
  today = await pageToday(page);
  await settle(page);
});

test('without stock: 0.00 and the empty row; the print holds only headings and the total row', async () => {
  const cmds = watchCommands(page);
  await openReport();
  assert.deepEqual(cmds.named('report_stock_value'), [{}]);
  assert.equal(await page.locator('#total-value').innerText(), '0.00 ر.س');
  assert.equal(await page.locator('#page tbody').innerText(), 'لا توجد أصناف');
  const file = await captureSave(page, () => page.click('#export-btn'));
  assert.equal(file.name, `تقرير_قيمة_المخزون_${today}.csv`);
  assert.equal(file.text, csv([HEADERS]));
  const printed = await capturePrint(page, () => page.click('#print-btn'));
  assert.equal(printed.title, `تقرير_قيمة_المخزون_${today}`);
  assert.deepEqual(await page.locator('#print-area th').allTextContents(), ['الكود', 'الصنف', 'الرصيد', 'القيمة']);
  assert.deepEqual(await printedRows(), [['الإجمالي', '', '', '0.00']]);
});

test('1234.5 is 1,234.50 on the page, 1234.5 in the CSV and 1234.50 in print, with the total row', async () => {
  const { items, sups } = await seedCatalogue(page);
  const plain = await call(page, 'create_item', {
    input: { code: 'SAL-09', name: 'محلول ملحي 0.9%', category_id: null, unit: 'زجاجة', min_stock: 0, notes: null },
  });
  await receive(page, items.cbc, { quantity: 3, cost: 411.5, lot: 'CB2403A', expiry: addDays(today, 90), date: addDays(today, -20), supplier: sups.united });
  await receive(page, items.glu, { quantity: 8, cost: 95, lot: 'GL-7781', expiry: addDays(today, 200), date: addDays(today, -15) });
  await receive(page, plain, { quantity: 2.5, cost: 12, date: addDays(today, -3) });
  await call(page, 'update_settings', { currency: 'ج.م', expiryWarningDays: 60, expiryDangerDays: 14, actorRole: 'admin' });
  // The currency is read at start: load the interface again.
  await page.reload();
  await page.locator('#nav-list').waitFor();
  await settle(page);
  await openReport();
  const report = await call(page, 'report_stock_value');
  assert.equal(report.total_value, 1234.5 + 760 + 30);
  assert.equal(await page.locator('#total-value').innerText(), '2,024.50 ج.م');
  const cbcRow = page.locator('#page tbody tr', { hasText: 'CBC-01' });
  assert.deepEqual(await cbcRow.locator('td').allInnerTexts(),
    ['CBC-01', 'كاشف صورة الدم الكاملة CBC', 'كواشف الدم', '3 عبوة', '1,234.50 ج.م']);
  assert.equal(await cbcRow.locator('a').getAttribute('href'), `#/items/${items.cbc.id}`);
  const plainRow = page.locator('#page tbody tr', { hasText: 'SAL-09' });
  assert.equal(await plainRow.locator('td').nth(2).innerText(), '-');
  await screenshot(page, 'admin-reports');

  const file = await captureSave(page, () => page.click('#export-btn'));
  const expectedLines = report.items.map((r) => ({
    'CBC-01': 'CBC-01,كاشف صورة الدم الكاملة CBC,كواشف الدم,3,عبوة,1234.5',
    'GLU-02': 'GLU-02,كاشف الجلوكوز,كيمياء حيوية,8,عبوة,760',
    'SAL-09': 'SAL-09,محلول ملحي 0.9%,,2.5,زجاجة,30',
  }[r.code] ?? `${r.code},${r.name},${r.category ?? ''},${r.total_qty},${r.unit},${r.total_value}`));
  assert.equal(file.text, csv([HEADERS, ...expectedLines]));
  assert.ok(file.text.includes(',1234.5\r\n') || file.text.endsWith(',1234.5'));

  await call(page, 'update_organization', {
    data: {
      logo: null, org_name: 'مختبر الشفاء للتحاليل الطبية', org_name_en: 'Al-Shifa Medical Lab', address: 'شارع التحلية',
      city: 'جدة', phone: '0126667788', email: 'info@alshifa-lab.sa', commercial_register: '4030123456',
      license_number: 'MOH-2231', manager_name: 'أ. فهد العتيبي', brand_color: '#1d4ed8',
    },
    actorRole: 'admin',
  });
  await capturePrint(page, () => page.click('#print-btn'));
  const rows = await printedRows();
  assert.deepEqual(rows.at(-1), ['الإجمالي', '', '', '2024.50']);
  const byCode = Object.fromEntries(rows.slice(0, -1).map((r) => [r[0], r]));
  assert.deepEqual(byCode['CBC-01'], ['CBC-01', 'كاشف صورة الدم الكاملة CBC', '3 عبوة', '1234.50']);
  assert.deepEqual(byCode['GLU-02'], ['GLU-02', 'كاشف الجلوكوز', '8 عبوة', '760.00']);
  assert.deepEqual(byCode['SAL-09'], ['SAL-09', 'محلول ملحي 0.9%', '2.5 زجاجة', '30.00']);
  const letterhead = await page.locator('#print-area').textContent();
  assert.ok(letterhead.includes('تقرير قيمة المخزون الحالي'));
  assert.ok(letterhead.includes('شارع التحلية | جدة | هاتف: 0126667788'));
  assert.ok(!letterhead.includes('كواشف الدم'), 'the category is not printed');
  assert.ok((await printToPng(page, 'admin-stock-value-report')).length >= 1);
});
