// The import's spreadsheet rows: CSV files as Excel saves them in each code
// page and with either separator, headings matched in Arabic, in English and
// by a remembered mapping, and rows sent as arrays in the columns' order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decodeCsv, parseCsv, matchHeadings, sheetRows, ITEM_COLUMNS, LOT_COLUMNS,
} from '../../../ui/js/spreadsheet.js';

const utf8 = (text) => new TextEncoder().encode(text);
const hex = (h) => Uint8Array.from(h.match(/../g), (b) => parseInt(b, 16));

test('CSV text in every form Excel saves it reads as the same rows', () => {
  const rows = [['كود الصنف', 'الكمية', 'المورد'], ['A1', '12,5', 'مورد; الشرق']];
  const cases = {
    'UTF-8 with BOM, semicolons': utf8('\uFEFFكود الصنف;الكمية;المورد\r\nA1;12,5;"مورد; الشرق"\r\n'),
    'UTF-8 without BOM, semicolons': utf8('كود الصنف;الكمية;المورد\nA1;12,5;"مورد; الشرق"'),
    'UTF-8, commas and quotes': utf8('كود الصنف,الكمية,المورد\r\nA1,"12,5","مورد; الشرق"\r\n'),
    // The same text saved by an Arabic Windows in its code page.
    'Windows-1256, semicolons': hex('dfe6cf20c7e1d5e4dd3bc7e1dfe3edc93bc7e1e3e6d1cf0d0a41313b31322c353b22e3e6d1cf3b20c7e1d4d1de220d0a'),
  };
  for (const [what, bytes] of Object.entries(cases)) {
    assert.deepEqual(parseCsv(decodeCsv(bytes)), rows, what);
  }
});

test('a quoted field keeps its line breaks and doubled quotes; empty fields are null', () => {
  assert.deepEqual(parseCsv('a,b,c\r\n"سطر\nثان","قال ""نعم""",\r\n'),
    [['a', 'b', 'c'], ['سطر\nثان', 'قال "نعم"', null]]);
});

test('headings match in Arabic, in English, and by the mapping the user chose', () => {
  assert.deepEqual(matchHeadings(['كود الصنف', ' Item Name ', 'الفئة', 'Min Stock', 'عمود آخر'], ITEM_COLUMNS),
    ['code', 'name', 'category', 'minimum', '']);
  assert.deepEqual(matchHeadings(['رمز', 'Lot', 'EXP'], LOT_COLUMNS, { 'رمز': 'item_code', exp: 'expiry' }),
    ['item_code', 'lot', 'expiry']);
  // A remembered key that is not a column of this sheet is not used.
  assert.deepEqual(matchHeadings(['رمز'], LOT_COLUMNS, { 'رمز': 'name' }), ['']);
});

test('rows go as arrays: the sheet row number, then the cells in the columns order', () => {
  const data = [
    ['Qty', 'Expiry', 'ignored', 'Item code'],
    [5, new Date(Date.UTC(2027, 0, 31)), 'x', 'A1'],
    [],
  ];
  const keys = ['quantity', 'expiry', '', 'item_code'];
  assert.deepEqual(sheetRows(data, keys, LOT_COLUMNS), [
    [2, 'A1', null, '2027-01-31', 5, null, null, null, null, null],
    [3, null, null, null, null, null, null, null, null, null],
  ]);
});
