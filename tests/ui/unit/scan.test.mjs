// Scanner input and lot labels: the pure parts, without a page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  scannedText, isLabelText, scanKey, GROUP_SEPARATOR, fromArabicLayout, typedThroughArabicLayout,
  keysText, isScanRun, hasCodeShape, keyOf,
} from '../../../ui/js/scan.js';
import { labelsDocument, labelPageRules, labelStock, MAX_LABELS } from '../../../ui/js/labels.js';

describe('scanned text', () => {
  const cases = [
    ['QLV:12\r\n', 'QLV:12', true],
    ['  ]C0QLV:7 ', ']C0QLV:7', true],
    ['qlv:40', 'qlv:40', true],
    ['QLV:', 'QLV:', false],
    ['QLV:123456-42-0815', 'QLV:123456-42-0815', true],
    [']C0qlv:123456-7-0001\r', ']C0qlv:123456-7-0001', true],
    ['QLV:123456-42', 'QLV:123456-42', false],
    ['QLV:1a', 'QLV:1a', false],
    [`]C101095060001343521710${GROUP_SEPARATOR}10AB`, `]C101095060001343521710${GROUP_SEPARATOR}10AB`, false],
    ['(01)09506000134352(10)A B', '(01)09506000134352(10)A B', false],
  ];
  for (const [input, text, label] of cases) {
    test(`${JSON.stringify(input)} is sent as ${JSON.stringify(text)}${label ? ', a lot label' : ''}`, () => {
      assert.equal(scannedText(input), text);
      assert.equal(isLabelText(input), label);
    });
  }
});

// What a scanner types through the Arabic layout (X11 "ara" or Windows "Arabic
// (101)") and what the same keys type on the US layout.
describe('a scanner behind the Arabic keyboard layout', () => {
  const GS = GROUP_SEPARATOR;
  const cases = [
    ['a lot label', '\u064E/{:12', 'QLV:12'],
    ['a lot label in small letters, Arabic-Indic digits', 'ضمر:١٢٣', 'qlv:123'],
    ['a lot label after its symbology identifier', 'د}0\u064E/{:7', ']C0QLV:7'],
    ['GS1 with parentheses and a capital lot (X11 ligature)', ')01(09506000134352)17(271130)10(\u0650\uFEF5-12', '(01)09506000134352(17)271130(10)AB-12'],
    ['GS1 with parentheses and a capital lot (Windows two letters)', ')01(09506000134352)10(\u0650لآ-12', '(01)09506000134352(10)AB-12'],
    ['GS1 with a small lot: the lam-alef key, one ligature or two letters', `01095060001343521710${GS}10شﻻ7`, `01095060001343521710${GS}10ab7`],
    ['the lam-alef key as two letters', '10شلاة', '10abm'],
    ['every shifted lam-alef key', '\uFEF9لإ\uFEF7لأ\uFEF5لآ', 'TTGGBB'],
    ['shifted letters of the home and bottom rows', '\u0650\u064D][\u0651أـ،/~\u0652}{آ\'', 'ASDF~HJKLZXCVNM'],
    ['shifted letters of the top row, both quotation marks', '\u064E\u064B\u064F\u064C\u2018`÷×؛', 'QWERUUIOP'],
    ['the punctuation the layout moves', 'ذجدكطوزظ<>,.؟…٪', "`[];',./{}<>?|%"],
    // h before g: g then h types the lam-alef key's two letters on Windows' layout, which read as b.
    ['every small letter', 'ضصثقفغعهخحشسيبالتنمكئءؤرﻻىة', 'qwertyuiopasdfhgjkl;zxcvbnm'],
    ['Eastern Arabic-Indic digits', '۰۱۲۳۴۵۶۷۸۹', '0123456789'],
  ];
  for (const [what, typed, keys] of cases) {
    test(`${what}: ${JSON.stringify(typed)} reads ${JSON.stringify(keys)}`, () => {
      assert.equal(typedThroughArabicLayout(typed), true);
      assert.equal(fromArabicLayout(typed), keys);
    });
  }
  test('text typed on a Latin layout is left as it is, parentheses and all', () => {
    for (const text of ['QLV:12', '(01)09506000134352(10)A)B', `]C101095060001343521710${GS}10AB`, ')x(', '', '[]{}<>']) {
      assert.equal(typedThroughArabicLayout(text), false, text);
      assert.equal(fromArabicLayout(text), text);
    }
  });
  test('the label read back through the layout is a lot label', () => {
    assert.equal(isLabelText(fromArabicLayout('\u064E/{:40\r\n')), true);
  });
});

// A text field as far as scanKey reaches it.
function field(value, caret = value.length) {
  return {
    value,
    selectionStart: caret,
    selectionEnd: caret,
    setRangeText(text, start, end) {
      this.value = this.value.slice(0, start) + text + this.value.slice(end);
      this.selectionStart = start + text.length;
      this.selectionEnd = this.selectionStart;
    },
  };
}
function key(target, k, extra = {}) {
  const event = { target, key: k, ctrlKey: false, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; }, ...extra };
  return { event, result: scanKey(event) };
}

describe('the scan field', () => {
  test('the separator, as its own character or as Ctrl+] on any layout, is kept in the field at the caret', () => {
    const input = field('0109506000134352' + '10AB');
    // Under the Arabic layout Ctrl+] names its key by the layout's letter; its place is the same.
    for (const extra of [{ k: GROUP_SEPARATOR }, { k: ']', ctrlKey: true }, { k: 'د', ctrlKey: true, code: 'BracketRight' }]) {
      const before = input.value;
      const { event, result } = key(input, extra.k, { ctrlKey: Boolean(extra.ctrlKey), code: extra.code });
      assert.equal(result, null);
      assert.ok(event.defaultPrevented);
      assert.equal(input.value, before + GROUP_SEPARATOR);
    }
  });
  test('Enter hands the text over, empties the field and submits nothing; an empty field gives nothing', () => {
    const input = field(`]d2010950600013435210L1${GROUP_SEPARATOR}17270101`);
    const { event, result } = key(input, 'Enter');
    assert.equal(result, `]d2010950600013435210L1${GROUP_SEPARATOR}17270101`);
    assert.ok(event.defaultPrevented);
    assert.equal(input.value, '');
    assert.equal(key(field('  '), 'Enter').result, null);
  });
  test('other keys are left to the field', () => {
    const { event, result } = key(field('01'), '9');
    assert.equal(result, null);
    assert.equal(event.defaultPrevented, false);
  });
});

// Keys as a keydown listener sees them: what each typed, its place, its time in ms.
function keys(text, { gap = 4, places = null, start = 1000 } = {}) {
  return [...text].map((typed, i) => {
    const place = places ? places[i] : { code: codeOf(typed), shift: false };
    return keyOf({ code: place.code, shiftKey: Boolean(place.shift), timeStamp: start + i * gap }, typed);
  });
}
function codeOf(ch) {
  if (/[a-z]/i.test(ch)) return `Key${ch.toUpperCase()}`;
  if (/[0-9]/.test(ch)) return `Digit${ch}`;
  return { '-': 'Minus', ':': 'Semicolon', '.': 'Period', '/': 'Slash', '(': 'Digit9', ')': 'Digit0' }[ch] ?? null;
}

describe('a scanner told from a person', () => {
  // Each run: its text, the gap between its keys in ms, and whether it is a scanner's.
  const cases = [
    ['keypad "1500" at 30 ms', '1500', 30, false],
    ['"1500" even at 4 ms: too short to be a code', '1500', 4, false],
    ['a count "12.5" typed fast', '12.5', 20, false],
    ['an EAN-13 at 4 ms', '5901234123457', 4, true],
    ['an EAN-13 at 40 ms (a slow wireless scanner): its check digit holds', '5901234123457', 40, true],
    ['13 digits at 40 ms whose check digit fails: typed', '5901234123458', 40, false],
    ['a GS1-128 code with its symbology identifier at 50 ms', ']C10109506000134352', 50, true],
    ['bare digits of an expiry and a lot at 40 ms', '17271231101006', 40, true],
    ['a lot label at 60 ms', 'QLV:123456-7-0001', 60, true],
    ['a word typed fast', 'glucose', 40, false],
    ['any six keys under 25 ms apart', 'L24031', 5, true],
  ];
  for (const [what, text, gap, scan] of cases) {
    test(`${what}: ${scan ? 'a scan' : 'typing'}`, () => {
      assert.equal(isScanRun(keys(text, { gap })), scan);
    });
  }
  test('the shapes of codes', () => {
    for (const t of [`10AB${GROUP_SEPARATOR}17`, '(01)09506000134352', 'https://id.gs1.org/01/09506000134352', ']d2010950',
      '96385074', '00012345678905']) assert.equal(hasCodeShape(t), true, t);
    for (const t of ['1500', '12345678', 'https://example.com', 'ABC-123', '']) assert.equal(hasCodeShape(t), false, t);
  });
});

describe('scanned text rebuilt from the keys\' places', () => {
  test('the Arabic layout: Shift+L types "/" and Shift+M "\'", the places say L240315 and LM-77', () => {
    const lot = keys('/240315', { places: [{ code: 'KeyL', shift: true }, ...'240315'.split('').map((d) => ({ code: `Digit${d}` }))] });
    assert.equal(keysText(lot), 'L240315');
    const lm = keys("/'-77", { places: [{ code: 'KeyL', shift: true }, { code: 'KeyM', shift: true }, { code: 'Minus' }, { code: 'Digit7' }, { code: 'Digit7' }] });
    assert.equal(keysText(lm), 'LM-77');
  });
  test('AZERTY: the digit row types "&é\"" unshifted, the places say 123; QWERTZ swaps Y and Z', () => {
    const azerty = keys('&é"', { places: [{ code: 'Digit1' }, { code: 'Digit2' }, { code: 'Digit3' }] });
    assert.equal(keysText(azerty), '123');
    const qwertz = keys('zL', { places: [{ code: 'KeyY' }, { code: 'KeyL', shift: true }] });
    assert.equal(keysText(qwertz), 'yL');
  });
  test('keys without a known place keep their characters, read back from the Arabic layout', () => {
    const noPlace = [...'\u064E/{:12'].map((typed, i) => ({ typed, us: null, at: i }));
    assert.equal(keysText(noPlace), 'QLV:12');
    assert.equal(keysText(keys('QLV:12')), 'QLV:12');
    const separated = keys(`10AB${GROUP_SEPARATOR}21X`);
    assert.equal(keysText(separated), `10AB${GROUP_SEPARATOR}21X`);
  });
});

describe('lot labels', () => {
  const label = {
    code: 'QLV:31',
    svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 4"><path d="M0 0h1v4h-1z"/></svg>',
    label_size: '70x35',
    item: { name: 'كاشف <b>الجلوكوز</b>', code: 'R-01' },
    batch: { id: 31, lot_number: 'L"7', expiry_date: '2027-05-31', received_date: '2026-03-01', opened_at: null, in_use_expiry: null },
  };
  test('one label a page, each with its facts, escaped; the count is kept between 1 and the maximum', () => {
    for (const [count, pages] of [[3, 3], ['2', 2], [0, 1], [-4, 1], [MAX_LABELS + 50, MAX_LABELS], ['x', 1]]) {
      const doc = String(labelsDocument(label, { org_name: 'مختبر النور' }, count));
      assert.equal(doc.split('class="lot-label"').length - 1, pages, `count ${count}`);
      assert.equal(doc.split('break-after:page').length - 1, pages - 1, `count ${count}`);
    }
    const doc = String(labelsDocument(label, { org_name: 'مختبر النور' }, 1));
    assert.ok(doc.includes('كاشف &lt;b&gt;الجلوكوز&lt;/b&gt;'));
    assert.ok(doc.includes('L&quot;7'));
    assert.ok(doc.includes('31/05/2027') && doc.includes('01/03/2026') && doc.includes('مختبر النور') && doc.includes('QLV:31'));
    assert.ok(doc.includes('width:70mm;height:35mm'));
    assert.ok(!doc.includes('فُتحت'));
    assert.ok(doc.includes(`src="data:image/svg+xml;charset=utf-8,${encodeURIComponent(label.svg).replace(/'/g, '&#39;')}"`));
  });
  test('an opened lot shows its opening date, its in-use expiry as the one that rules, and the printed date', () => {
    const opened = { ...label, batch: { ...label.batch, opened_at: '2026-04-02', in_use_expiry: '2026-04-30' } };
    const doc = String(labelsDocument(opened, null, 1));
    assert.ok(doc.includes('فُتحت: 02/04/2026'));
    // The label's expiry is the in-use date, which comes first; the printed one follows for the record.
    assert.ok(doc.includes('المطبوعة: 31/05/2027'));
    // The label's expiry is the in-use date, which comes first, said so, and marked once passed.
    assert.match(doc, /class="lot-label-expiry">الصلاحية: 30\/04\/2026 \(بعد الفتح\) - منتهية</);
    const unopened = String(labelsDocument({ ...label, batch: { ...label.batch, expiry_date: '2999-12-31' } }, null, 1));
    assert.match(unopened, /class="lot-label-expiry">الصلاحية: 31\/12\/2999</);
  });
  test('with a DataMatrix: the symbol beside the facts at the stock\'s size, the in-use date first and bold', () => {
    const matrix = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12"><path d="M0 0h1v1h-1z"/></svg>';
    const withMatrix = {
      ...label, label_size: '50x25', datamatrix_svg: matrix,
      batch: { ...label.batch, opened_at: '2026-04-02', in_use_expiry: '2026-04-30' },
    };
    const doc = String(labelsDocument(withMatrix, null, 1));
    assert.match(doc, /class="lot-label-matrix"[^>]*width:11\.5mm;height:11\.5mm/);
    const inUse = doc.indexOf('lot-label-in-use');
    assert.ok(inUse > 0 && inUse < doc.indexOf('التشغيلة:'), 'the in-use date comes first');
    assert.match(doc, /class="lot-label-in-use" style="font-weight:700/);
    assert.ok(!String(labelsDocument(label, null, 1)).includes('lot-label-matrix'));
    // The name follows its own direction, so that a long Latin name is cut at its end.
    assert.match(doc, /class="lot-label-item" dir="auto"/);
  });
  test('the page is the label stock, an unknown size the default', () => {
    assert.match(labelPageRules('70x35'), /size: 70mm 35mm !important; margin: 0 !important/);
    assert.match(labelPageRules('nonsense'), /size: 50mm 25mm/);
    // A pixel under the sheet's height, so that WebKitGTK's whole-pixel pages leave no blank page.
    assert.match(labelPageRules('70x35'), /#print-area \.lot-label \{ height: calc\(35mm - 1px\) !important; \}/);
    assert.deepEqual([labelStock('50x25').width, labelStock('50x25').height], [50, 25]);
  });
});
