// The date field's reading and shaping of what is typed, and the dealing of a
// long document's rows out to printed pages.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readDate, typedDate, isoToField, shiftIso, westernDigits } from '../../../ui/js/dateField.js';
import { paginate } from '../../../ui/js/ui.js';

describe('reading a typed date', () => {
  const cases = [
    ['07/03/2026', { iso: '2026-03-07' }],
    ['7/3/2026', { iso: '2026-03-07' }],
    [' 29/02/2028 ', { iso: '2028-02-29' }],
    ['31.12.2026', { iso: '2026-12-31' }],
    ['07032026', { iso: '2026-03-07' }],
    ['2026-03-07', { iso: '2026-03-07' }],
    ['2026-3-7', { iso: '2026-03-07' }],
    ['٠٧/٠٣/٢٠٢٦', { iso: '2026-03-07' }],
    ['', { iso: '' }],
    ['   ', { iso: '' }],
    ['31/02/2026', { error: 'التاريخ 31/02/2026 غير موجود: الشهر 02 من سنة 2026 فيه 28 يومًا' }],
    ['29/02/2026', { error: 'التاريخ 29/02/2026 غير موجود: الشهر 02 من سنة 2026 فيه 28 يومًا' }],
    ['31/04/2026', { error: 'التاريخ 31/04/2026 غير موجود: الشهر 04 من سنة 2026 فيه 30 يومًا' }],
    ['12/13/2026', { error: 'الشهر 13 غير صحيح: الأشهر من 01 إلى 12' }],
    ['03/00/2026', { error: 'الشهر 00 غير صحيح: الأشهر من 01 إلى 12' }],
    ['00/03/2026', { error: 'اليوم 00 غير صحيح: الأيام تبدأ من 01' }],
    ['01/01/0999', { error: 'السنة 0999 غير صحيحة: تُكتب بأربعة أرقام، مثل 2026' }],
    ['07/03/26', { error: 'الرجاء إدخال تاريخ صحيح بالصيغة يوم/شهر/سنة، مثل 07/03/2026' }],
    ['07/03/', { error: 'الرجاء إدخال تاريخ صحيح بالصيغة يوم/شهر/سنة، مثل 07/03/2026' }],
    ['03/07/2026x', { error: 'الرجاء إدخال تاريخ صحيح بالصيغة يوم/شهر/سنة، مثل 07/03/2026' }],
  ];
  for (const [text, expected] of cases) {
    test(JSON.stringify(text), () => assert.deepEqual(readDate(text), expected));
  }
});

describe('shaping the text while it is typed', () => {
  const cases = [
    ['0', '0'], ['07', '07/'], ['070', '07/0'], ['0703', '07/03/'], ['07032', '07/03/2'], ['07032026', '07/03/2026'],
    ['070320261', '07/03/2026'], ['7/', '07/'], ['7/3/', '07/03/'], ['7/3/2026', '07/03/2026'], ['07/03/2026', '07/03/2026'],
    ['2026-03-07', '07/03/2026'], ['2026-3-7', '07/03/2026'], ['ab07', '07/'], ['٠٧٠٣', '07/03/'], ['/', ''], ['07//', '07/'],
  ];
  for (const [typed, shown] of cases) {
    test(`${JSON.stringify(typed)} shows ${JSON.stringify(shown)}`, () => assert.equal(typedDate(typed), shown));
  }
});

test('a year-month-day value is shown day/month/year, an empty one as nothing', () => {
  assert.equal(isoToField('2026-03-07'), '07/03/2026');
  for (const v of ['', null, undefined, '2026-3-7']) assert.equal(isoToField(v), '');
});

test('moving a date by days crosses months, years and leap days', () => {
  for (const [iso, days, expected] of [
    ['2026-03-31', 1, '2026-04-01'], ['2026-01-01', -1, '2025-12-31'], ['2028-02-28', 1, '2028-02-29'], ['2026-02-28', 1, '2026-03-01'],
  ]) assert.equal(shiftIso(iso, days), expected);
});

test('Arabic-Indic and Persian digits are read as Western digits', () => {
  assert.equal(westernDigits('٠١٢٣٤٥٦٧٨٩ ۰۱۲۳۴۵۶۷۸۹'), '0123456789 0123456789');
});

describe('dealing rows out to printed pages', () => {
  const rows = (n, h = 30) => Array(n).fill(h);
  const cases = [
    ['no rows: one page', { rows: [], page: 1000, chrome: 200, head: 40 }, [[0, 0]]],
    ['all on one page', { rows: rows(5), page: 1000, chrome: 200, head: 40, lastTail: 100 }, [[0, 5]]],
    // room 760: 25 rows and the 10 px under the table fill a page exactly.
    ['full pages of 25', { rows: rows(70), page: 1000, chrome: 200, head: 40, tail: 10, lastTail: 120 }, [[0, 25], [25, 50], [50, 70]]],
    ['the first page gives room to what stands above the table',
      { rows: rows(50), page: 1000, chrome: 200, head: 40, intro: 150, tail: 10, lastTail: 10 }, [[0, 20], [20, 45], [45, 50]]],
    // 25 rows fit with the tail (760) but not with the signatures (870): the last rows go on with them.
    ['the signatures take the last three rows to a page of their own',
      { rows: rows(25), page: 1000, chrome: 200, head: 40, tail: 10, lastTail: 120 }, [[0, 22], [22, 25]]],
    ['the closing row counts on the last page',
      { rows: rows(24), page: 1000, chrome: 200, head: 40, tail: 10, lastTail: 10, foot: 40 }, [[0, 21], [21, 24]]],
    ['fewer than three rows go with signatures that leave room for no more',
      { rows: rows(25), page: 1000, chrome: 200, head: 40, tail: 10, lastTail: 720 }, [[0, 24], [24, 25]]],
    ['a last page with rows of its own takes more to make three',
      { rows: rows(52), page: 1000, chrome: 200, head: 40, tail: 10, lastTail: 120 }, [[0, 25], [25, 49], [49, 52]]],
    ['a single row stays with its signatures', { rows: [700], page: 1000, chrome: 200, head: 40, lastTail: 100 }, [[0, 1]]],
    ['a row taller than a page goes alone', { rows: [30, 2000, 30], page: 1000, chrome: 200, head: 40, tail: 10 }, [[0, 1], [1, 2], [2, 3]]],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(paginate(input), expected));
  }

  test('every page but the last holds what fits, and every row is dealt once', () => {
    const heights = Array.from({ length: 300 }, (_, i) => 20 + ((i * 7) % 45));
    const input = { rows: heights, page: 1000, chrome: 210, head: 38, intro: 90, tail: 10, lastTail: 130, foot: 30 };
    const pages = paginate(input);
    assert.equal(pages[0][0], 0);
    assert.equal(pages.at(-1)[1], heights.length);
    pages.forEach(([start, end], p) => {
      if (p > 0) assert.equal(start, pages[p - 1][1]);
      assert.ok(end > start);
      const sum = heights.slice(start, end).reduce((a, b) => a + b, 0);
      const last = p === pages.length - 1;
      const room = input.page - input.chrome - input.head - (p === 0 ? input.intro : 0);
      assert.ok(sum + (last ? input.foot + input.lastTail : input.tail) <= room, `page ${p + 1} overflows`);
      if (!last && p < pages.length - 2) assert.ok(sum + heights[end] + input.tail > room, `page ${p + 1} could hold one more`);
    });
  });
});
