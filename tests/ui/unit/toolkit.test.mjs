// Pure toolkit functions: formats, dates, badges, CSV text, escaping and the
// printable document's markup.
process.env.TZ = 'America/New_York'; // a zone with daylight-saving shifts

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  APP_NAME, html, raw, escapeHtml, qty, money, fmt, setCurrency, currency, toArabicDate, todayIso, daysUntil,
  csvEscape, csvText, stockBadge, expiryBadge, expiryLevel, movementTypeLabel, printDocument, printInfoGrid,
  printTable, printSignatureLine, safeColor, scrollAnchor,
} from '../../../ui/js/ui.js';

const pad2 = (n) => String(n).padStart(2, '0');
function isoInDays(offset) {
  const now = new Date();
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

describe('numbers', () => {
  const qtyCases = [
    [1000000, '1,000,000'], [null, '0'], [undefined, '0'], ['', '0'], [0, '0'], [2.999, '3'], [1234.5, '1,234.5'],
    [2, '2'], [0.125, '0.13'], [-3, '-3'], [-0.125, '-0.13'], ['12.5', '12.5'], ['abc', 'NaN'], [NaN, 'NaN'],
    [1234567.891, '1,234,567.89'],
  ];
  for (const [input, expected] of qtyCases) {
    test(`qty(${JSON.stringify(input)}) is ${expected}`, () => assert.equal(qty(input), expected));
  }

  const moneyCases = [
    [1234.5, '1,234.50'], [null, '0.00'], [0, '0.00'], [0.005, '0.01'], [2.999, '3.00'], [-1234.567, '-1,234.57'],
    ['x', 'NaN'],
  ];
  for (const [input, expected] of moneyCases) {
    test(`money(${JSON.stringify(input)}) is ${expected}`, () => assert.equal(money(input), expected));
  }

  test('fmt adds a space and the current currency', () => {
    setCurrency(undefined);
    assert.equal(currency(), 'ر.س');
    assert.equal(fmt(0), '0.00 ر.س');
    setCurrency('$');
    assert.equal(fmt(1234.5), '1,234.50 $');
    setCurrency('');
    assert.equal(fmt(1234.5), '1,234.50 ر.س');
  });
});

describe('dates', () => {
  const dateCases = [['', '-'], [null, '-'], [undefined, '-'], ['2025-03-07', '07/03/2025'], ['1999-12-31', '31/12/1999']];
  for (const [input, expected] of dateCases) {
    test(`toArabicDate(${JSON.stringify(input)}) is ${expected}`, () => assert.equal(toArabicDate(input), expected));
  }

  test('todayIso is the local calendar date, zero-padded', () => {
    assert.match(todayIso(), /^\d{4}-\d{2}-\d{2}$/);
    assert.equal(todayIso(), isoInDays(0));
  });

  test('daysUntil: today, yesterday, tomorrow, empty', () => {
    assert.equal(daysUntil(isoInDays(0)), 0);
    assert.equal(daysUntil(isoInDays(-1)), -1);
    assert.equal(daysUntil(isoInDays(1)), 1);
    assert.equal(daysUntil(''), null);
    assert.equal(daysUntil(null), null);
  });

  test('daysUntil counts calendar days across daylight-saving changes', () => {
    const now = new Date();
    const todayUtc = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
    for (let offset = -400; offset <= 400; offset += 1) {
      const iso = isoInDays(offset);
      const [y, m, d] = iso.split('-').map(Number);
      const expected = (Date.UTC(y, m - 1, d) - todayUtc) / 86400000;
      assert.equal(daysUntil(iso), expected, iso);
    }
  });
});

describe('badges and labels', () => {
  const stockCases = [
    ['ok', 'متوفر', 'bg-green-100'],
    ['low', 'ناقص', 'bg-amber-100'],
    ['out', 'نفد', 'bg-red-100'],
    ['weird', 'weird', 'bg-slate-100'],
  ];
  for (const [status, text, colour] of stockCases) {
    test(`stockBadge(${status})`, () => {
      const markup = String(stockBadge(status));
      assert.ok(markup.includes(`>${text}<`), markup);
      assert.ok(markup.includes(colour), markup);
      assert.ok(markup.includes('rounded-full'), markup);
    });
  }

  test('stockBadge shows an unknown status as text', () => {
    assert.ok(String(stockBadge('<b>')).includes('&lt;b&gt;'));
  });

  const expiryCases = [
    // offset, warn, danger, level, colour, text
    [null, undefined, undefined, 'none', 'text-slate-500', 'بدون صلاحية'],
    [-1, undefined, undefined, 'expired', 'bg-red-100', 'منتهية ('],
    [0, undefined, undefined, 'danger', 'bg-red-100', ' - باقي 0 يوم'],
    [10, undefined, undefined, 'danger', 'bg-red-100', ' - باقي 10 يوم'],
    [14, undefined, undefined, 'danger', 'bg-red-100', ' - باقي 14 يوم'],
    [15, undefined, undefined, 'warn', 'bg-amber-100', ' - باقي 15 يوم'],
    [60, undefined, undefined, 'warn', 'bg-amber-100', ' - باقي 60 يوم'],
    [61, undefined, undefined, 'ok', 'bg-slate-100', ''],
    [20, 30, 20, 'danger', 'bg-red-100', ' - باقي 20 يوم'],
    [31, 30, 20, 'ok', 'bg-slate-100', ''],
    [25, 30, 20, 'warn', 'bg-amber-100', ' - باقي 25 يوم'],
  ];
  for (const [offset, warn, danger, level, colour, text] of expiryCases) {
    test(`expiryBadge ${offset} days ahead (warn ${warn}, danger ${danger}) is ${level}`, () => {
      const iso = offset === null ? '' : isoInDays(offset);
      assert.equal(expiryLevel(iso, warn, danger), level);
      const markup = String(expiryBadge(iso, warn, danger));
      assert.ok(markup.includes(colour), markup);
      assert.ok(markup.includes(text), markup);
      if (offset !== null) assert.ok(markup.includes(toArabicDate(iso)), markup);
      if (level === 'expired') assert.ok(markup.includes(`منتهية (${toArabicDate(iso)})`), markup);
      if (level === 'ok') assert.ok(!markup.includes('باقي'), markup);
    });
  }

  const movementCases = [
    ['in', 'وارد', 'text-green-700'],
    ['out', 'منصرف', 'text-red-600'],
    ['adjust', 'تسوية', 'text-amber-700'],
    ['other', 'other', 'text-slate-600'],
  ];
  for (const [type, label, colour] of movementCases) {
    test(`movementTypeLabel(${type})`, () => assert.deepEqual(movementTypeLabel(type), [label, colour]));
  }
});

describe('CSV', () => {
  const cellCases = [
    [null, ''], [undefined, ''], [12.5, '12.5'], [0.1, '0.1'], [0, '0'], [1e21, '1e+21'], ['plain', 'plain'],
    ['a,b', '"a,b"'], ['say "hi"', '"say ""hi"""'], ['two\nlines', '"two\nlines"'], ['cr\ronly', 'cr\ronly'],
    ['عربي', 'عربي'], [false, 'false'],
    // Formulas stay text: an apostrophe in front; numbers and plain-number texts as they are.
    ['=HYPERLINK("http://x")', '"\'=HYPERLINK(""http://x"")"'], ['+1+1', "'+1+1"], ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"], ['\tx', "'\tx"], ['\r=1', "'\r=1"], ['-12', '-12'], ['+3.5', '+3.5'], [-4, '-4'],
    ['a=b', 'a=b'], ['=1,2', '"\'=1,2"'], ['-', '-'], ['+', '+'],
  ];
  for (const [input, expected] of cellCases) {
    test(`csvEscape(${JSON.stringify(input)})`, () => assert.equal(csvEscape(input), expected));
  }

  test('the file text: byte-order mark, CR LF between lines, none at the end', () => {
    const text = csvText(['الكود', 'الاسم'], [['A1', 'محلول, 1'], [2, null]]);
    assert.equal(text, '\uFEFFالكود,الاسم\r\nA1,"محلول, 1"\r\n2,');
    const bytes = Buffer.from(text, 'utf8');
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  });

  test('headers alone give one line', () => {
    assert.equal(csvText(['a', 'b'], []), '\uFEFFa,b');
  });
});

describe('escaping', () => {
  test('interpolated values are escaped, trusted markup is not', () => {
    const evil = `<img src=x onerror="alert('x')">&`;
    assert.equal(String(html`<p>${evil}</p>`), '<p>&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;</p>');
    assert.equal(escapeHtml(`"'<>&`), '&quot;&#39;&lt;&gt;&amp;');
    assert.equal(String(html`<p>${raw('<b>x</b>')}</p>`), '<p><b>x</b></p>');
  });

  test('nested templates, arrays and empty values', () => {
    const rows = ['<a>', 'b'].map((v) => html`<li>${v}</li>`);
    assert.equal(String(html`<ul>${rows}</ul>`), '<ul><li>&lt;a&gt;</li><li>b</li></ul>');
    assert.equal(String(html`${null}${undefined}${false}${0}`), '0');
  });

  test('only plain colour values reach style attributes', () => {
    assert.equal(safeColor('#1d4ed8'), '#1d4ed8');
    assert.equal(safeColor('red; background:url(x)'), '#0d9488');
    assert.equal(safeColor(''), '#0d9488');
  });
});

describe('printable document', () => {
  test('without a profile: the application name in letterhead and footer, its first letter in the square', () => {
    const doc = String(printDocument({}, 'سند صرف من المخزون', '<p id="body">x</p>'));
    assert.equal(doc.split(APP_NAME).length - 1, 2);
    assert.ok(doc.includes(`${APP_NAME} - نظام إدارة مخزون المعامل`));
    assert.ok(doc.includes('background:#0d9488;color:#ffffff;font-weight:bold;font-size:22px'));
    assert.match(doc, /font-size:22px[^>]*>Q<\/div>/);
    assert.ok(doc.includes('<p id="body">x</p>'));
    assert.ok(doc.includes('>سند صرف من المخزون<'));
    assert.match(doc, /تاريخ الطباعة: \d{2}\/\d{2}\/\d{4} - \d{2}:\d{2}/);
    assert.ok(doc.includes('linear-gradient(to right, #0d9488, color-mix(in srgb, #0d9488 55%, #0f172a))'));
  });

  test('profile fields are text: name, contact line, logo, colour', () => {
    const org = {
      org_name: '<b>مختبر</b>', address: 'شارع 1', city: '', phone: '0500', brand_color: '#112233',
      logo: 'data:image/png;base64,AAAA',
    };
    const doc = String(printDocument(org, 'عنوان', ''));
    assert.ok(doc.includes('&lt;b&gt;مختبر&lt;/b&gt;'));
    assert.ok(!doc.includes('<b>مختبر'));
    assert.ok(doc.includes('>شارع 1 | هاتف: <bdi dir="ltr" class="org-phone">0500</bdi><'));
    assert.ok(doc.includes('<img src="data:image/png;base64,AAAA"'));
    assert.ok(doc.includes('color:#112233'));
  });

  test('contact line without a phone, and a logo that is not an image is ignored', () => {
    const doc = String(printDocument({ org_name: 'م', address: 'أ', city: 'ب', logo: 'javascript:alert(1)' }, 't', ''));
    assert.ok(doc.includes('>أ | ب<'));
    assert.ok(!doc.includes('هاتف'));
    assert.ok(!doc.includes('<img'));
  });

  test('info grid, table with footer row, signature line', () => {
    const grid = String(printInfoGrid([['رقم السند', '<1>'], { label: 'التاريخ', value: '07/03/2025' }]));
    assert.ok(grid.includes('grid-template-columns:1fr 1fr'));
    assert.ok(grid.includes('&lt;1&gt;'));
    assert.ok(grid.indexOf('رقم السند') < grid.indexOf('التاريخ'));
    const table = String(printTable(['أ', 'ب'], [['1', '<x>']], { footerRow: ['الإجمالي', '9'] }));
    assert.equal((table.match(/<th /g) || []).length, 2);
    assert.equal((table.match(/<tr/g) || []).length, 3);
    assert.ok(table.includes('&lt;x&gt;'));
    assert.ok(table.includes('<tr style="font-weight:bold;background:#f8fafc"><td'));
    const sig = String(printSignatureLine('توقيع المستلم', 'توقيع أمين المخزن'));
    assert.ok(sig.indexOf('توقيع أمين المخزن:') < sig.indexOf('توقيع المستلم:'));
    assert.ok(sig.includes('min-width:160px'));
  });
});

describe('virtual table scroll position', () => {
  // 1,000 rows of 50 px under a 500 px view: the scrollbar is the rows' own length.
  const plain = { range: 50000 - 500, maxAnchor: 990, scaled: false, view: 500, est: 50 };
  // 1,000,000 rows of 50 px on a 12,000,000 px scrollbar.
  const scaled = { range: 12000000 - 500, maxAnchor: 999990, scaled: true, view: 500, est: 50 };
  const cases = [
    ['the top is the first row', plain, { top: 0, lastTop: 300, anchor: 6 }, 0],
    ['the end is the last page', plain, { top: 49500, lastTop: 100, anchor: 2 }, 990],
    ['unscaled, a row per 50 px', plain, { top: 1025, lastTop: 1000, anchor: 20 }, 20.5],
    ['unscaled, a jump lands in proportion', plain, { top: 24750, lastTop: 0, anchor: 0 }, 495],
    ['scaled, a wheel step moves the rows pixel for pixel', scaled, { top: 6000100, lastTop: 6000000, anchor: 500000 }, 500002],
    ['scaled, a page step too', scaled, { top: 5999550, lastTop: 6000000, anchor: 500000 }, 499991],
    ['scaled, a drag lands in proportion', scaled, { top: 5999750, lastTop: 100, anchor: 2 }, 499995],
    ['scaled, the end is the last page however it was reached', scaled, { top: 11999500, lastTop: 11999400, anchor: 4 }, 999990],
    ['scaled, steps never pass the last page', scaled, { top: 11999000, lastTop: 11998900, anchor: 999989.5 }, 999990],
  ];
  for (const [name, geometry, position, expected] of cases) {
    test(name, () => assert.equal(scrollAnchor({ ...geometry, ...position }), expected));
  }
});
