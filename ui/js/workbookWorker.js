// Reads a chosen workbook or CSV file off the page's thread and keeps its
// sheets, so that a file of a hundred thousand rows never holds up the page:
// the page gets each sheet's name, headings and row count, then asks for the
// rows as the back end reads them a batch at a time.
//   { id, read: { name, buffer } }                    -> { id, sheets: [{ name, headings, rows }] }
//   { id, rows: { sheet, keys, columns, from, to } }  -> { id, rows }
// A failure answers { id, error } with the error's message.
import { readWorkbook } from './workbook.js';
import { csvSheet, sheetRows } from './spreadsheet.js';

let sheets = [];

async function answer(request) {
  if (request.read) {
    const { name, buffer } = request.read;
    const bytes = new Uint8Array(buffer);
    sheets = /\.csv$/i.test(name) ? [csvSheet(name, bytes)] : await readWorkbook(bytes, { inflateHere: true });
    return { sheets: sheets.map((s) => ({ name: s.name, headings: s.data[0] || [], rows: Math.max(0, s.data.length - 1) })) };
  }
  const { sheet, keys, columns, from, to } = request.rows;
  const s = sheets[sheet];
  return { rows: sheetRows(s.data, keys, columns, s.rowNumbers, from, to) };
}

self.onmessage = async ({ data }) => {
  try {
    self.postMessage({ id: data.id, ...(await answer(data)) });
  } catch (err) {
    self.postMessage({ id: data.id, error: err?.message || String(err) });
  }
};
