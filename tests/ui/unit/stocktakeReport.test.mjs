// The figures of an applied count's report by lot, and the part of the store a
// new count covers as the dialog's values give it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
const { reportLot, reportItem } = await import('../../../ui/js/pages/stocktakeDetail.js');
const { countPart } = await import('../../../ui/js/pages/stocktakes.js');

const lot = (system, counted, booked, cost) => ({ system_qty: system, counted_qty: counted, booked, unit_cost: cost });

const lotCases = [
  ['counted by name, booked as counted', lot(5, 4, -1, 10), { diff: -1, value: -10 }],
  ['a quick count\'s share', lot(10, null, -2.5, 1.2), { diff: -2.5, value: -3 }],
  ['counted, nothing booked on it', lot(8, 8, 0, 12), { diff: 0, value: 0 }],
  ['a draft: the count against the sheet', lot(3, 5, null, 2), { diff: 2, value: 4 }],
  ['a found lot not yet made has no cost', lot(0, 2, null, null), { diff: 2, value: null }],
  ['neither counted nor booked', lot(4, null, null, 7), { diff: null, value: null }],
  ['three decimals of a cost in cents', lot(1, 1.333, 0.333, 3), { diff: 0.333, value: 1 }],
];
for (const [name, input, expected] of lotCases) {
  test(`a lot's report figures: ${name}`, () => assert.deepEqual(reportLot(input), expected));
}

test('an item\'s row sums its lots\' differences and values', () => {
  const line = { diff: -1, lots: [lot(5, 4, -1, 10), lot(8, 8, 0, 12), lot(0, 2, 2, 7.5)] };
  const item = reportItem(line);
  assert.equal(item.diff, 1);
  assert.equal(item.value, 5);
  assert.equal(item.lots.length, 3);
});

test('a count applied before lots were counted keeps its line\'s difference and no value', () => {
  assert.deepEqual(reportItem({ diff: -2, lots: [] }), { diff: -2, value: null, lots: [] });
});

const partCases = [
  ['the whole store', { part: '', days: '30' }, [], {}],
  ['a category', { part: 'category', category: '4', days: '30' }, [], { categoryId: 4 }],
  ['not counted for some days', { part: 'not_counted', days: '45' }, [], { notCountedDays: 45 }],
  ['lots expiring within some days', { part: 'expiring', days: '0' }, [], { expiringDays: 0 }],
  ['picked items in the order picked', { part: 'picked', days: '30' }, [{ id: 9 }, { id: 2 }], { itemIds: [9, 2] }],
];
for (const [name, values, picked, expected] of partCases) {
  test(`a new count covers ${name}`, () => assert.deepEqual(countPart(values, picked), expected));
}

test('a hand-picked count with nothing picked is refused', () => {
  assert.throws(() => countPart({ part: 'picked', days: '30' }, []), { message: 'اختر صنفًا واحدًا على الأقل للجرد' });
});
