// The expiry every document and label shows: the effective date, which date
// rules, and whether it has passed.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
const { lotExpiry, lotExpiryText, expiredQuantity } = await import('../../../ui/js/lotExpiry.js');

const TODAY = '2027-01-05';
const cases = [
  { name: 'unopened, printed date ahead', lot: { expiry_date: '2027-09-30', effective_expiry: '2027-09-30', effective_expiry_source: 'printed' },
    date: '2027-09-30', source: 'printed', expired: false, text: '30/09/2027' },
  { name: 'opened, in-use date first', lot: { expiry_date: '2027-09-30', in_use_expiry: '2027-02-03', effective_expiry: '2027-02-03', effective_expiry_source: 'in_use' },
    date: '2027-02-03', source: 'in_use', expired: false, text: '03/02/2027 - حسب مدة الثبات بعد الفتح' },
  { name: 'opened, in-use date passed', lot: { expiry_date: '2027-02-01', in_use_expiry: '2026-12-29', effective_expiry: '2026-12-29', effective_expiry_source: 'in_use' },
    date: '2026-12-29', source: 'in_use', expired: true, text: '29/12/2026 - حسب مدة الثبات بعد الفتح - منتهية الصلاحية' },
  { name: 'printed date passed', lot: { expiry_date: '2027-01-04', effective_expiry: '2027-01-04', effective_expiry_source: 'printed' },
    date: '2027-01-04', source: 'printed', expired: true, text: '04/01/2027 - منتهية الصلاحية' },
  { name: 'expires today: still usable', lot: { expiry_date: TODAY, effective_expiry: TODAY, effective_expiry_source: 'printed' },
    date: TODAY, source: 'printed', expired: false, text: '05/01/2027' },
  { name: 'a record without the effective date', lot: { expiry_date: '2026-01-01' },
    date: '2026-01-01', source: 'printed', expired: true, text: '01/01/2026 - منتهية الصلاحية' },
  { name: 'an opened record without the effective date', lot: { expiry_date: '2027-05-31', opened_at: '2026-04-02', in_use_expiry: '2026-04-30' },
    date: '2026-04-30', source: 'in_use', expired: true, text: '30/04/2026 - حسب مدة الثبات بعد الفتح - منتهية الصلاحية' },
  { name: 'no expiry at all', lot: { expiry_date: null, effective_expiry: null },
    date: null, source: null, expired: false, text: 'بدون صلاحية' },
];

test('each lot shows its effective expiry, which date rules and whether it passed', () => {
  for (const c of cases) {
    assert.deepEqual(lotExpiry(c.lot, TODAY), { date: c.date, source: c.source, expired: c.expired }, c.name);
    assert.equal(lotExpiryText(c.lot, TODAY), c.text, c.name);
  }
  assert.equal(lotExpiryText({ expiry_date: null }, TODAY, '-'), '-');
});

test('the expired quantity counts lots whose effective date has passed', () => {
  const lots = cases.map((c, i) => ({ ...c.lot, quantity: i + 1 }));
  assert.equal(expiredQuantity(lots, TODAY), 3 + 4 + 6 + 7);
});
