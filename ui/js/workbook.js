// A workbook's sheets for the import: values as read-excel-file reads them,
// and what the file holds beyond its values that would otherwise read as
// blank without a word: cells covered by a merged range, formulas whose
// result is an error or was never saved, and a sheet that reaches the last
// row a workbook can hold (read as its headings and that last row only, so a
// sheet of a million blank rows costs nothing). fflate opens the file's parts.
import { unzipSync, zipSync, strFromU8, strToU8 } from './fflate.js';
import { SHEET_LAST_ROW } from './spreadsheet.js';

export { SHEET_LAST_ROW };

async function readExcel() {
  const mod = await import('../vendor/read-excel-file.min.js');
  return globalThis.readXlsxFile || mod.default;
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const unescapeXml = (t) => t.replace(/&(amp|lt|gt|quot|apos);/g, (_, e) => ENTITIES[e]);

function attributes(tag) {
  const out = {};
  for (const [, name, value] of tag.matchAll(/([\w:]+)\s*=\s*"([^"]*)"/g)) out[name] = unescapeXml(value);
  return out;
}

// "AB12" -> [12, 28]
export function cellAddress(ref) {
  const m = /^([A-Z]+)(\d+)$/.exec(ref || '');
  if (!m) return null;
  let col = 0;
  for (const ch of m[1]) col = col * 26 + ch.charCodeAt(0) - 64;
  return [Number(m[2]), col];
}

// Sheet name -> its part's path, in the workbook's order.
function sheetParts(files) {
  const workbook = strFromU8(files['xl/workbook.xml'] || new Uint8Array());
  const rels = strFromU8(files['xl/_rels/workbook.xml.rels'] || new Uint8Array());
  const targets = {};
  for (const [tag] of rels.matchAll(/<Relationship\b[^>]*>/g)) {
    const a = attributes(tag);
    targets[a.Id] = a.Target?.startsWith('/') ? a.Target.slice(1) : `xl/${a.Target}`;
  }
  return [...workbook.matchAll(/<sheet\b[^>]*>/g)].map(([tag]) => {
    const a = attributes(tag);
    return { name: a.name, path: targets[a['r:id']] };
  });
}

// A sheet part's merged ranges, formula cells without a usable result, and last row holding a value.
export function scanSheet(xml) {
  const merged = [...xml.matchAll(/<mergeCell\b[^>]*>/g)].map(([tag]) => attributes(tag).ref).filter(Boolean);
  const formulas = [];
  for (let at = xml.indexOf('<f'); at >= 0; at = xml.indexOf('<f', at + 2)) {
    if (!/[\s>/]/.test(xml[at + 2])) continue;
    const start = xml.lastIndexOf('<c ', at);
    const end = xml.indexOf('</c>', at);
    if (start < 0 || end < 0) continue;
    const cell = xml.slice(start, end);
    const a = attributes(cell.slice(0, cell.indexOf('>')));
    const formula = unescapeXml(/<f\b[^>]*>([^<]*)<\/f>/.exec(cell)?.[1] || '');
    const value = /<v>([^<]*)<\/v>/.exec(cell);
    if (a.t === 'e') formulas.push({ ref: a.r, formula, error: unescapeXml(value?.[1] || '#N/A') });
    else if (!value) formulas.push({ ref: a.r, formula });
  }
  let lastRow = 0;
  let lastRowXml = '';
  const rowTag = /<row\b([^>]*?)(\/?)>/g;
  for (let m = rowTag.exec(xml); m; m = rowTag.exec(xml)) {
    if (m[2]) continue;
    const close = xml.indexOf('</row>', rowTag.lastIndex);
    const body = xml.slice(rowTag.lastIndex, close < 0 ? xml.length : close);
    if (/<v>[^<]|<is>/.test(body)) {
      lastRow = Number(attributes(m[1]).r) || lastRow + 1;
      lastRowXml = `<row${m[1]}>${body}</row>`;
    }
  }
  return { merged, formulas, lastRow, lastRowXml };
}

// A sheet cut to its headings and its last row, that row renumbered 2.
function headingsAndLastRow(xml, lastRowXml, lastRow) {
  const open = xml.indexOf('<sheetData');
  const bodyStart = xml.indexOf('>', open) + 1;
  const bodyEnd = xml.indexOf('</sheetData>');
  const first = /<row\b[^>]*?\br="1"[^>]*>[\s\S]*?<\/row>/.exec(xml.slice(bodyStart, bodyEnd))?.[0] || '';
  const moved = lastRowXml.replace(new RegExp(`\\b(r="[A-Z]*)${lastRow}"`, 'g'), '$12"');
  return `${xml.slice(0, bodyStart)}${first}${moved}${xml.slice(bodyEnd)}`
    .replace(/<mergeCells\b[\s\S]*?<\/mergeCells>/, '').replace(/<dimension\b[^>]*>/, '');
}

function put(data, row, col, value) {
  while (data.length < row) data.push([]);
  const cells = data[row - 1];
  while (cells.length < col) cells.push(null);
  cells[col - 1] = value;
}

// The sheets as [{ name, data, rowNumbers }]: data rows of cells (the first
// the headings), rowNumbers the sheet's row of each when not simply its index + 1.
// With `inflateHere` the parts are inflated on the calling thread and handed
// on stored, so read-excel-file starts no workers of its own (the import page
// reads the file in a worker already, and workers nested in it are not needed).
export async function readWorkbook(bytes, { inflateHere = false } = {}) {
  const files = unzipSync(bytes, {
    filter: (f) => f.name === 'xl/workbook.xml' || f.name === 'xl/_rels/workbook.xml.rels' || /^xl\/worksheets\/[^/]+\.xml$/.test(f.name),
  });
  const parts = sheetParts(files);
  const scans = {};
  const cut = {};
  for (const { name, path } of parts) {
    if (!files[path]) continue;
    const xml = strFromU8(files[path]);
    const scan = scanSheet(xml);
    scans[name] = scan;
    if (scan.lastRow >= SHEET_LAST_ROW) cut[path] = strToU8(headingsAndLastRow(xml, scan.lastRowXml, scan.lastRow));
  }
  let input = bytes;
  if (Object.keys(cut).length || inflateHere) {
    const all = unzipSync(bytes);
    input = zipSync({ ...all, ...cut }, { level: inflateHere ? 0 : 6 });
  }
  const sheets = await (await readExcel())(input);
  return sheets.map(({ sheet: name, data }) => {
    const scan = scans[name];
    if (!scan) return { name, data };
    if (scan.lastRow >= SHEET_LAST_ROW) return { name, data, rowNumbers: [1, scan.lastRow] };
    // A loop, not Math.max(...rows): a sheet's rows outnumber the arguments a call may take.
    const width = data.reduce((w, r) => Math.max(w, r.length), 0);
    for (const ref of scan.merged) {
      const [from, to] = ref.split(':').map(cellAddress);
      if (!from || !to) continue;
      for (let r = from[0]; r <= Math.min(to[0], data.length); r++) {
        for (let c = from[1]; c <= Math.min(to[1], width); c++) {
          if (r !== from[0] || c !== from[1]) put(data, r, c, { merged: ref });
        }
      }
    }
    for (const { ref, formula, error } of scan.formulas) {
      const at = cellAddress(ref);
      if (at) put(data, at[0], at[1], error ? { formula, error } : { formula });
    }
    return { name, data };
  });
}
