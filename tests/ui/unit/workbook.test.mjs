// Bad workbooks as the import page reads them: cells a merged range covers,
// formulas whose result is an error or was never saved, a sheet whose last
// row is the 1,048,576th, and CSV files in the wrong code page. Each comes out
// as the row and cell the server names, read from a real file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { zipSync, strToU8 } from '../../../ui/js/fflate.js';
import { readWorkbook, SHEET_LAST_ROW } from '../../../ui/js/workbook.js';
import {
  decodeCsv, parseCsv, csvSheet, matchHeadings, sheetRows, ITEM_COLUMNS, LOT_COLUMNS,
} from '../../../ui/js/spreadsheet.js';

const NS = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

// An XLSX file of sheets [{ name, body }], body the sheet part's XML after <worksheet>.
function workbook(sheets) {
  const files = {
    '[Content_Types].xml': `<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>${sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join('')}</Types>`,
    '_rels/.rels': `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    'xl/workbook.xml': `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${NS}" xmlns:r="${REL}"><sheets>${sheets.map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels': `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}</Relationships>`,
  };
  sheets.forEach((s, i) => {
    files[`xl/worksheets/sheet${i + 1}.xml`] = `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${NS}">${s.body}</worksheet>`;
  });
  return zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
}

const text = (ref, t) => `<c r="${ref}" t="inlineStr"><is><t>${t}</t></is></c>`;
const num = (ref, v) => `<c r="${ref}"><v>${v}</v></c>`;
const row = (r, ...cells) => `<row r="${r}">${cells.join('')}</row>`;
const itemHeadings = row(1, text('A1', 'كود الصنف'), text('B1', 'اسم الصنف'), text('C1', 'الفئة'));
const lotHeadings = row(1, text('A1', 'كود الصنف'), text('B1', 'رقم التشغيلة'), text('C1', 'الكمية'), text('D1', 'تكلفة الوحدة'));

// The rows the page sends for a sheet, its headings matched.
function rowsOf(sheet, columns) {
  return sheetRows(sheet.data, matchHeadings(sheet.data[0], columns), columns, sheet.rowNumbers);
}

const cases = [
  {
    what: 'a category merged down three rows: the rows it covers carry the range',
    sheets: [{
      name: 'الأصناف',
      body: `<sheetData>${itemHeadings}${row(2, text('A2', 'A1'), text('B2', 'صنف 1'), text('C2', 'كيمياء'))}${row(3, text('A3', 'A2'), text('B3', 'صنف 2'))}${row(4, text('A4', 'A3'), text('B4', 'صنف 3'))}</sheetData><mergeCells count="1"><mergeCell ref="C2:C4"/></mergeCells>`,
    }],
    items: [
      [2, 'A1', 'صنف 1', 'كيمياء', null, null, null, null, null, null],
      [3, 'A2', 'صنف 2', { merged: 'C2:C4' }, null, null, null, null, null, null],
      [4, 'A3', 'صنف 3', { merged: 'C2:C4' }, null, null, null, null, null, null],
    ],
  },
  {
    what: 'a formula whose result is an error, one saved without its result, one with its result',
    sheets: [{
      name: 'الأرصدة',
      body: `<sheetData>${lotHeadings}${row(2, text('A2', 'A1'), text('B2', 'L1'), '<c r="C2" t="e"><f>B9/C9</f><v>#DIV/0!</v></c>', num('D2', 3))}${row(3, text('A3', 'A1'), text('B3', 'L2'), num('C3', 4), '<c r="D3"><f>C3*1.15</f></c>')}${row(4, text('A4', 'A1'), text('B4', 'L3'), '<c r="C4"><f>2+3</f><v>5</v></c>', num('D4', 1))}</sheetData>`,
    }],
    lots: [
      [2, 'A1', 'L1', null, { formula: 'B9/C9', error: '#DIV/0!' }, 3, null, null, null, null],
      [3, 'A1', 'L2', null, 4, { formula: 'C3*1.15' }, null, null, null, null],
      [4, 'A1', 'L3', null, 5, 1, null, null, null, null],
    ],
  },
  {
    what: 'a sheet whose last row is the 1,048,576th is read as its headings and that row',
    sheets: [{
      name: 'الأصناف',
      body: `<dimension ref="A1:C${SHEET_LAST_ROW}"/><sheetData>${itemHeadings}${row(2, text('A2', 'A1'), text('B2', 'صنف 1'))}<row r="500000" s="1" customFormat="1"/>${row(SHEET_LAST_ROW, text(`A${SHEET_LAST_ROW}`, 'A9'), text(`C${SHEET_LAST_ROW}`, 'كيمياء'))}</sheetData><mergeCells count="1"><mergeCell ref="C2:C${SHEET_LAST_ROW}"/></mergeCells>`,
    }],
    items: [[SHEET_LAST_ROW, 'A9', null, 'كيمياء', null, null, null, null, null, null]],
  },
];

for (const c of cases) {
  test(`workbook: ${c.what}`, async () => {
    const sheets = await readWorkbook(workbook(c.sheets));
    const byName = Object.fromEntries(sheets.map((s) => [s.name, s]));
    if (c.items) assert.deepEqual(rowsOf(byName['الأصناف'], ITEM_COLUMNS), c.items);
    if (c.lots) assert.deepEqual(rowsOf(byName['الأرصدة'], LOT_COLUMNS), c.lots);
  });
}

test('a workbook with two sheets keeps both, the full one cut and the other whole', async () => {
  const sheets = await readWorkbook(workbook([
    { name: 'الأصناف', body: `<sheetData>${itemHeadings}${row(SHEET_LAST_ROW, text(`B${SHEET_LAST_ROW}`, 'صنف'))}</sheetData>` },
    { name: 'الأرصدة', body: `<sheetData>${lotHeadings}${row(2, text('A2', 'A1'), text('B2', 'L1'), num('C2', 2))}</sheetData>` },
  ]));
  assert.deepEqual(sheets.map((s) => s.name), ['الأصناف', 'الأرصدة']);
  assert.deepEqual(rowsOf(sheets[0], ITEM_COLUMNS), [[SHEET_LAST_ROW, null, 'صنف', null, null, null, null, null, null, null]]);
  assert.deepEqual(rowsOf(sheets[1], LOT_COLUMNS), [[2, 'A1', 'L1', null, 2, null, null, null, null, null]]);
});

// More rows than a call takes arguments, read as the page's worker reads them
// (parts inflated first and handed on stored: a deflated part this large would
// be inflated in workers of read-excel-file's own, which Node does not have);
// the rows then asked for a window at a time, as the dry run sends them.
test('a sheet of 200,000 rows is read whole, and its rows given a window at a time', async () => {
  const count = 200000;
  const rows = [lotHeadings];
  for (let r = 2; r <= count + 1; r++) rows.push(`<row r="${r}"><c r="A${r}"><v>${r}</v></c></row>`);
  const file = workbook([{ name: 'الأرصدة', body: `<sheetData>${rows.join('')}</sheetData><mergeCells count="1"><mergeCell ref="B2:B3"/></mergeCells>` }]);
  const [sheet] = await readWorkbook(file, { inflateHere: true });
  assert.equal(sheet.data.length, count + 1);
  assert.deepEqual(sheet.data[2].slice(0, 2), [3, { merged: 'B2:B3' }]);
  const keys = matchHeadings(sheet.data[0], LOT_COLUMNS);
  const window = sheetRows(sheet.data, keys, LOT_COLUMNS, sheet.rowNumbers, 150001, 150004);
  assert.deepEqual(window.map((r) => [r[0], r[1]]), [[150002, 150002], [150003, 150003], [150004, 150004]]);
  assert.equal(sheetRows(sheet.data, keys, LOT_COLUMNS, sheet.rowNumbers, count - 1, count + 50).length, 2);
});

const hex = (h) => Uint8Array.from(h.match(/../g), (b) => parseInt(b, 16));
const utf8 = (t) => new TextEncoder().encode(t);
const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));

test('CSV in the wrong code page: each cell reads as the letters it held, or as U+FFFD where a byte was lost', () => {
  const cases = {
    // Windows-1256 bytes, not valid UTF-8: read in the Arabic code page.
    'Windows-1256': [hex('dfe6cf20c7e1d5e4dd3bc7e1e3e6d1cf0d0a41313be3e6d1cf20c7e1d4d1de0d0a'),
      [['كود الصنف', 'المورد'], ['A1', 'مورد الشرق']]],
    // UTF-8 with one cell pasted from a Windows-1256 file: the rest stays UTF-8.
    'UTF-8 with a Windows-1256 cell': [concat(utf8('كود الصنف;المورد\r\nA1;مورد الشرق\r\nA2;'), hex('e3e6d1cf'), utf8('\r\n')),
      [['كود الصنف', 'المورد'], ['A1', 'مورد الشرق'], ['A2', '\uFFFD\uFFFD\uFFFD\uFFFD']]],
    // Arabic saved by a Western Excel: question marks, which the server names.
    'Windows-1252 question marks': [utf8('code;name\r\nA1;???? ??????\r\n'),
      [['code', 'name'], ['A1', '???? ??????']]],
  };
  for (const [what, [bytes, rows]] of Object.entries(cases)) {
    assert.deepEqual(parseCsv(decodeCsv(bytes)), rows, what);
  }
});

test('a CSV of 1,048,576 rows and more is read as its headings and its 1,048,576th row', () => {
  const lines = ['code,name'];
  for (let r = 2; r <= SHEET_LAST_ROW + 3; r++) lines.push(r === SHEET_LAST_ROW ? 'Z9,الأخير' : '');
  const sheet = csvSheet('طويل.csv', new TextEncoder().encode(lines.join('\n')));
  assert.deepEqual(rowsOf(sheet, ITEM_COLUMNS), [[SHEET_LAST_ROW, 'Z9', 'الأخير', null, null, null, null, null, null, null]]);
  // A shorter file is read whole.
  assert.deepEqual(csvSheet('قصير.csv', utf8('code\nA1\n')).data, [['code'], ['A1']]);
});
