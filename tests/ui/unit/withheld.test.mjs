// The issue page says what of an item's balance can be issued and why the rest
// cannot; deleting a supplier or category in use says what loses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.localStorage = { getItem: () => null, setItem() {}, removeItem() {} };
const { itemEntry, withheldNote, issuable } = await import('../../../ui/js/pages/consume.js');
const { deleteSupplierMessage } = await import('../../../ui/js/pages/suppliers.js');
const { deleteCategoryMessage } = await import('../../../ui/js/pages/categories.js');

const item = (total, expired, held) => ({ name: 'كاشف', code: 'K-1', unit: 'علبة', total_qty: total, expired_qty: expired, held_qty: held });

test('the item list and the note under the lots say what can be issued', () => {
  const cases = [
    { name: 'all usable', it: item(8, 0, 0), can: 8, entry: 'كاشف (K-1) - الرصيد: 8 علبة', note: '' },
    { name: 'part expired', it: item(8, 6, 0), can: 2, entry: 'كاشف (K-1) - يمكن صرف: 2 من 8 علبة',
      note: 'يمكن صرف 2 علبة من رصيد 8 علبة؛ لا يُصرف 6 علبة منتهية الصلاحية.' },
    { name: 'all held', it: item(10, 0, 10), can: 0, entry: 'كاشف (K-1) - يمكن صرف: 0 من 10 علبة',
      note: 'يمكن صرف 0 علبة من رصيد 10 علبة؛ لا يُصرف 10 علبة بانتظار القبول أو مرفوضة.' },
    { name: 'both', it: item(8, 3, 3), can: 2, entry: 'كاشف (K-1) - يمكن صرف: 2 من 8 علبة',
      note: 'يمكن صرف 2 علبة من رصيد 8 علبة؛ لا يُصرف 3 علبة منتهية الصلاحية و3 علبة بانتظار القبول أو مرفوضة.' },
    { name: 'an older record without held_qty', it: { ...item(5, 0, 0), held_qty: undefined }, can: 5,
      entry: 'كاشف (K-1) - الرصيد: 5 علبة', note: '' },
  ];
  for (const c of cases) {
    assert.equal(issuable(c.it), c.can, c.name);
    assert.equal(itemEntry(c.it), c.entry, c.name);
    assert.equal(withheldNote(c.it), c.note, c.name);
  }
});

test('deleting a supplier or a category in use says what loses it', () => {
  assert.equal(deleteSupplierMessage({ batches: 0, items: 0 }), 'هل تريد حذف هذا المورد؟');
  assert.equal(deleteSupplierMessage({ batches: 11, items: 4 }),
    'هل تريد حذف هذا المورد؟ 11 تشغيلة من 4 صنف ستفقد موردها، ويبقى رصيدها كما هو.');
  assert.equal(deleteCategoryMessage({ items: 0 }), 'هل تريد حذف هذا التصنيف؟');
  assert.equal(deleteCategoryMessage({ items: 3 }), 'هل تريد حذف هذا التصنيف؟ 3 صنف سيبقى بلا تصنيف، ولا يُحذف أي صنف.');
});
