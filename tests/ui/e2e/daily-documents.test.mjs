// The figures printed on the goods-received note and the issue slip, checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { documentNumber } from '../../../ui/js/pages/receive.js';
import { issuedTotal, itemNameFromEntry } from '../../../ui/js/pages/consume.js';

test('document numbers are padded to six digits and never cut', () => {
  const cases = [
    ['W-', 7, 'W-000007'],
    ['W-', 42, 'W-000042'],
    ['W-', 999999, 'W-999999'],
    ['W-', 1234567, 'W-1234567'],
    ['O-', 0, 'O-000000'],
    ['O-', 15, 'O-000015'],
  ];
  for (const [prefix, id, expected] of cases) assert.equal(documentNumber(prefix, id), expected, `${prefix}${id}`);
});

const out = (...quantities) => quantities.map((quantity) => ({ quantity }));

test('the issued total is the sum of the movements without binary residue', () => {
  const cases = [
    { name: '0.1 + 0.2', movements: out(-0.1, -0.2), entered: 0.3, total: 0.3 },
    { name: 'a remainder carrying residue', movements: out(-0.1, -(0.3 - 0.1)), entered: 0.3, total: 0.3 },
    { name: 'two whole lots', movements: out(-2, -1), entered: 3, total: 3 },
    { name: 'one lot', movements: out(-5), entered: 5, total: 5 },
    { name: 'lots counted to three places', movements: out(-0.333, -0.667), entered: 1, total: 1 },
    { name: 'the part below the tolerance is not issued', movements: out(-7), entered: 7.00005, total: 7 },
    { name: 'six tenths over three lots', movements: out(-0.1, -0.2, -0.3), entered: 0.6, total: 0.6 },
    { name: 'hundredths', movements: out(-1.25, -0.05), entered: 1.3, total: 1.3 },
    { name: 'no movement', movements: [], entered: 0.00005, total: 0 },
  ];
  for (const c of cases) {
    const total = issuedTotal(c.movements, c.entered);
    assert.equal(total, c.total, c.name);
    assert.equal(String(total), String(c.total), `${c.name} prints plainly`);
  }
  assert.notEqual(0.1 + 0.2, 0.3, 'the residue this guards against is real');
});

test('the slip names the item by the entry text up to the first " ("', () => {
  assert.equal(itemNameFromEntry('كاشف الجلوكوز (CH-GLU-01) - الرصيد: 7 عبوة'), 'كاشف الجلوكوز');
  assert.equal(itemNameFromEntry('كاشف (ASO) مضاد الستربتوليسين (IM-ASO-01) - الرصيد: 0.3 مل'), 'كاشف');
  assert.equal(itemNameFromEntry('كاشف(بدون مسافة) (X-1) - الرصيد: 1 عبوة'), 'كاشف(بدون مسافة)');
});
