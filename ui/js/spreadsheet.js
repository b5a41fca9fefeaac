// The import's spreadsheet rows, without the page: the columns and their
// headings, heading matching, a sheet's rows as the back end reads them, and
// CSV files as Excel saves them (UTF-8 with or without BOM, or the Arabic
// Windows code page; comma or semicolon).
// The columns of each sheet: key, heading as written in the template, other headings accepted.
export const ITEM_COLUMNS = [
  ['code', 'كود الصنف', ['الكود', 'code', 'item code', 'sku']],
  ['name', 'اسم الصنف', ['الاسم', 'name', 'item name', 'description']],
  ['category', 'الفئة', ['التصنيف', 'category']],
  ['unit', 'الوحدة', ['unit', 'uom']],
  ['minimum', 'الحد الأدنى', ['الحد الأدنى للمخزون', 'minimum', 'min stock', 'min_stock']],
  ['gtin', 'GTIN', ['الباركود', 'barcode', 'gtin']],
  ['stability_days', 'مدة الصلاحية بعد الفتح (أيام)', ['الصلاحية بعد الفتح', 'stability after opening', 'stability_days']],
  ['requires_acceptance', 'يتطلب قبول التشغيلة', ['requires acceptance', 'requires_acceptance']],
  ['notes', 'ملاحظات', ['notes']],
];
export const LOT_COLUMNS = [
  ['item_code', 'كود الصنف', ['الكود', 'code', 'item code', 'item_code']],
  ['lot', 'رقم التشغيلة', ['التشغيلة', 'lot', 'lot number', 'batch']],
  ['expiry', 'تاريخ الانتهاء', ['الانتهاء', 'expiry', 'expiry date', 'exp']],
  ['quantity', 'الكمية', ['quantity', 'qty']],
  ['unit_cost', 'تكلفة الوحدة', ['unit cost', 'unit_cost', 'cost']],
  ['supplier', 'المورد', ['supplier']],
  ['received_date', 'تاريخ الاستلام', ['received', 'received date', 'received_date']],
  ['opened_date', 'تاريخ الفتح', ['opened', 'opened date', 'opened_date']],
  ['acceptance', 'حالة القبول', ['acceptance', 'acceptance state', 'status']],
];
export const ITEMS_SHEET = 'الأصناف';
export const LOTS_SHEET = 'الأرصدة';

export const norm = (t) => String(t ?? '').trim().toLowerCase().replace(/\s+/g, ' ');

// heading -> key for one sheet's heading row.
export function matchHeadings(headings, columns, saved = {}) {
  return headings.map((h) => {
    const n = norm(h);
    if (n && saved[n] && columns.some(([k]) => k === saved[n])) return saved[n];
    const hit = columns.find(([, title, others]) => norm(title) === n || others.some((o) => norm(o) === n));
    return hit ? hit[0] : '';
  });
}

function isoDay(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())}`;
}

// Rows of cells as the back end reads them: arrays of the sheet's row number
// (rowNumbers[i], else i + 1) and the cells in `columns`' order; data[from]
// up to data[to] (the rows under the headings by default).
export function sheetRows(data, keys, columns, rowNumbers, from = 1, to = data.length) {
  const at = columns.map(([k]) => keys.indexOf(k));
  const out = [];
  for (let i = Math.max(1, from); i < Math.min(to, data.length); i++) {
    const cells = data[i] || [];
    out.push([rowNumbers?.[i] ?? i + 1, ...at.map((c) => {
      const v = c < 0 ? null : cells[c];
      return v instanceof Date ? isoDay(v) : (v ?? null);
    })]);
  }
  return out;
}

// A CSV file's text: UTF-8 (a BOM is dropped), else Windows-1256. A file of
// UTF-8 text with a few bytes of another code page stays UTF-8, those bytes
// read as U+FFFD for the import to name by row and column, rather than every
// letter of the file read in the wrong code page.
export function decodeCsv(bytes) {
  const text = new TextDecoder('utf-8', { ignoreBOM: false }).decode(bytes);
  let replaced = 0;
  let letters = 0;
  for (const ch of text) {
    if (ch === '\uFFFD') replaced++;
    else if (ch > '\u007F') letters++;
  }
  return replaced === 0 || letters > replaced ? text : new TextDecoder('windows-1256').decode(bytes);
}

// The last row a workbook sheet holds; a longer file is read as its headings and
// that row, which the import names (a CSV that long was cut when a workbook saved it).
export const SHEET_LAST_ROW = 1048576;

// A CSV file as the import's one sheet: { name, data, rowNumbers }.
export function csvSheet(name, bytes) {
  const data = parseCsv(decodeCsv(bytes));
  if (data.length < SHEET_LAST_ROW) return { name, data };
  return { name, data: [data[0], data[SHEET_LAST_ROW - 1]], rowNumbers: [1, SHEET_LAST_ROW] };
}

// RFC 4180 fields with the separator the heading line uses (semicolon or comma).
export function parseCsv(text) {
  const first = text.split(/\r?\n/, 1)[0] || '';
  const sep = (first.match(/;/g) || []).length > (first.match(/,/g) || []).length ? ';' : ',';
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (ch === '"') quoted = false; else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === sep) { row.push(field); field = ''; }
    else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      row.push(field); rows.push(row); row = []; field = '';
    } else field += ch;
  }
  if (field !== '' || row.length) { row.push(field); rows.push(row); }
  return rows.map((r) => r.map((c) => (c === '' ? null : c)));
}

// A workbook of `sheets` ([{ name, rows }], rows of cells, the first the
// headings, set bold), right to left with the headings kept in view.
export async function xlsxBlob(sheets) {
  await import('../vendor/write-excel-file.min.js');
  const options = { dateFormat: 'yyyy-mm-dd', rightToLeft: true, stickyRowsCount: 1 };
  return globalThis.writeXlsxFile(sheets.map(({ name, rows }) => ({
    data: rows.map((cells, i) => (i === 0 ? cells.map((value) => ({ value, fontWeight: 'bold' })) : cells)),
    sheet: name,
    ...options,
  }))).toBlob();
}

// The catalogue and stock as the import reads them back: two sheets of the import's columns.
export function importWorkbookSheets(items, lots) {
  const cells = (cols, list) => list.map((r) => cols.map(([k]) => (r[k] === undefined ? null : r[k])));
  return [
    { name: ITEMS_SHEET, rows: [ITEM_COLUMNS.map(([, title]) => title), ...cells(ITEM_COLUMNS, items)] },
    { name: LOTS_SHEET, rows: [LOT_COLUMNS.map(([, title]) => title), ...cells(LOT_COLUMNS, lots)] },
  ];
}
