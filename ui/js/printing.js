// Printed documents: the letterhead, tables and signature lines of one page,
// long tables dealt out to pages, and the print area's document.
import { printToPdf, hasNativeBridge } from './api.js';
import { APP_NAME, DEFAULT_BRAND, raw, html, safeColor, pad2, todayIso } from './markup.js';
import { demoPrintMark, demoFooterWords } from './demo.js';

// --- printable documents -----------------------------------------------------

// Single quotes: the list goes inside a double-quoted style attribute.
export const PRINT_FONT = `'Segoe UI', Tahoma, Arial, 'Noto Sans Arabic', sans-serif`;

function firstChar(text) {
  return Array.from(String(text))[0] ?? '';
}

function logoSource(logo) {
  return typeof logo === 'string' && /^data:image\//i.test(logo) ? logo : '';
}

export function printStamp(now = new Date()) {
  const date = `${pad2(now.getDate())}/${pad2(now.getMonth() + 1)}/${String(now.getFullYear()).padStart(4, '0')}`;
  return `${date} - ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
}

// The parts every printed page shares: the brand colour, the name, and the
// colour bar with the letterhead, as markup.
function letterhead(org, docTitle) {
  const o = org || {};
  const brand = safeColor(o.brand_color || DEFAULT_BRAND);
  const name = o.org_name || APP_NAME;
  // The phone number is kept left to right, so its groups print in the order they were typed.
  const contactParts = [o.address, o.city].filter((v) => v).map((v) => String(html`${v}`));
  if (o.phone) contactParts.push(String(html`هاتف: <bdi dir="ltr" class="org-phone">${o.phone}</bdi>`));
  const contact = contactParts.length ? raw(contactParts.join(' | ')) : '';
  const logo = logoSource(o.logo);
  const mark = logo
    ? html`<img src="${logo}" alt="" style="width:56px;height:56px;object-fit:contain;border-radius:10px;flex-shrink:0">`
    : html`<div style="width:56px;height:56px;border-radius:12px;background:${brand};color:#ffffff;font-weight:bold;font-size:22px;display:flex;align-items:center;justify-content:center;flex-shrink:0">${firstChar(name)}</div>`;
  const head = html`
  <div style="height:6px;background:linear-gradient(to right, ${brand}, color-mix(in srgb, ${brand} 55%, #0f172a))"></div>
  <div style="display:flex;justify-content:space-between;align-items:center;gap:16px;padding:16px 2px 14px;border-bottom:2px solid #e2e8f0">
    <div style="display:flex;align-items:center;gap:12px">
      ${mark}
      <div>
        <div style="font-size:19px;font-weight:800;color:#0f172a">${name}</div>
        ${contact ? html`<div style="font-size:11px;color:#64748b;margin-top:2px">${contact}</div>` : ''}
      </div>
    </div>
    <div style="text-align:left">
      <div style="font-size:16px;font-weight:bold;color:${brand}">${docTitle}</div>
      <div style="font-size:10.5px;color:#94a3b8;margin-top:2px">تاريخ الطباعة: ${printStamp()}</div>
    </div>
  </div>${demoPrintMark()}`;
  return { name, head };
}

const PRINT_DOC_STYLE = `font-family:${PRINT_FONT};font-size:13px;line-height:1.6;color:#1e293b`;

export function printDocument(org, docTitle, bodyHtml) {
  const { name, head } = letterhead(org, docTitle);
  return html`<div class="print-doc" dir="rtl" style="${raw(PRINT_DOC_STYLE)}">${head}
  <div style="padding:18px 2px 8px">${raw(bodyHtml)}</div>
  <div style="margin-top:34px;border-top:1px solid #e2e8f0;padding-top:10px;font-size:10px;color:#94a3b8;text-align:right">${name} - نظام إدارة مخزون المعامل${demoFooterWords()}</div>
</div>`;
}

// pairs: [label, value] arrays (or {label, value} objects), filled row by row.
// A code or lot number in a printed document, kept left to right as typed.
export function printCode(text) {
  return html`<bdi dir="ltr" class="print-code">${text}</bdi>`;
}

export function printInfoGrid(pairs) {
  const cells = (pairs || []).map((p) => {
    const [label, value] = Array.isArray(p) ? p : [p.label, p.value];
    return html`<div><div style="font-size:10.5px;color:#94a3b8;margin-bottom:2px">${label}</div><div style="font-size:13.5px;font-weight:600;color:#0f172a">${value}</div></div>`;
  });
  return html`<div style="display:grid;grid-template-columns:1fr 1fr;row-gap:10px;column-gap:24px;background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:16px 18px;margin-bottom:18px">${cells}</div>`;
}

const TD = 'padding:7px 10px;font-size:12px;color:#1e293b;border-bottom:1px solid #e2e8f0';

export function printTable(headers, rows, { footerRow = null } = {}) {
  const head = (headers || []).map(
    (h) => html`<th style="text-align:right;font-size:11px;font-weight:bold;color:#475569;padding:8px 10px;border-bottom:2px solid #cbd5e1">${h}</th>`,
  );
  const body = (rows || []).map((r) => html`<tr>${r.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`);
  const foot = footerRow
    ? html`<tr style="font-weight:bold;background:#f8fafc">${footerRow.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`
    : '';
  return html`<table style="width:100%;border-collapse:collapse;margin-bottom:10px"><thead><tr style="background:#f1f5f9">${head}</tr></thead><tbody>${body}${foot}</tbody></table>`;
}

export function printSignatureLine(leftLabel, rightLabel) {
  const place = (label) =>
    html`<div style="display:flex;align-items:flex-end"><span>${label}:</span><span style="display:inline-block;min-width:160px;border-bottom:1px solid #94a3b8;margin-right:6px">&nbsp;</span></div>`;
  return html`<div class="print-signature" style="display:flex;justify-content:space-between;margin-top:56px;font-size:12px;color:#334155">${place(rightLabel)}${place(leftLabel)}</div>`;
}

// --- documents of several pages ----------------------------------------------------
// A long document is split into pages in script before it is printed, because
// neither engine can be asked to repeat a letterhead or to count pages: the
// desktop's WebKitGTK has no @page margin boxes, and browser mode prints with
// zero page margins so the browser adds no header or footer of its own. Each
// page is its own block (letterhead, the table's header, its rows, "صفحة N من M")
// ending in a forced page break, which both engines honour.

// Which rows go on which page: [start, end) ranges, at least one. Heights in CSS px:
//   rows       each body row, in order
//   page       the height a page's block may take
//   chrome     the letterhead, the page footer and the spacing around the body on every page
//   head       the table's header row on every page
//   intro      what stands above the table on the first page only
//   tail       space under the table on a page that is not the last
//   lastTail   what follows the table on the last page (the signatures)
//   foot       the table's closing row, on the last page
// The closing row and the signatures always share the last page with at least one row, and with
// WIDOWS rows when the page holds them.
export function paginate({ rows, page, chrome = 0, head = 0, intro = 0, tail = 0, lastTail = 0, foot = 0 }) {
  const n = rows.length;
  const pages = [];
  let i = 0;
  for (;;) {
    const start = i;
    const room = page - chrome - head - (pages.length === 0 ? intro : 0);
    let used = 0;
    while (i < n && used + rows[i] + tail <= room) used += rows[i++];
    if (i === n) {
      // The end does not fit under these rows: the last row goes on with it to a page of their own.
      if (used + foot + lastTail <= room || n - start < 2) pages.push([start, n]);
      else pages.push([start, n - 1], [n - 1, n]);
      return keepWidows(pages, rows, page - chrome - head - foot - lastTail);
    }
    if (i === start) i += 1; // a row taller than a page goes alone
    pages.push([start, i]);
  }
}

// The last page carries at least WIDOWS rows with the signatures when they fit
// there: rows move to it from the end of the page before.
const WIDOWS = 3;
function keepWidows(pages, rows, lastRoom) {
  if (pages.length < 2) return pages;
  const prev = pages[pages.length - 2];
  const last = pages[pages.length - 1];
  let used = rows.slice(last[0], last[1]).reduce((sum, h) => sum + h, 0);
  while (last[1] - last[0] < WIDOWS && prev[1] - prev[0] > 1 && used + rows[last[0] - 1] <= lastRoom) {
    last[0] -= 1;
    prev[1] -= 1;
    used += rows[last[0]];
  }
  return pages;
}

// The printed page in CSS px, as the print rules and the front end lay it out:
// browser mode prints A4 without page margins and pads the print area by 12 mm
// + 4 px and 14 mm + 4 px; the desktop prints through GTK with 0.3 inch margins,
// no @page margins (api.js), and a print area padded by 4 px.
const MM = 96 / 25.4;
// WebKitGTK lays a page out at 1.25 CSS px per point of the printable area
// (A4 less 0.3 inch margins: 552 × 799 pt), as measured in its PDF.
const DESKTOP_PAGE = { width: 552 * 1.25 - 8, height: 799 * 1.25 - 8 };
function printedPage() {
  return hasNativeBridge()
    ? { width: DESKTOP_PAGE.width, height: DESKTOP_PAGE.height }
    : { width: 182 * MM - 8, height: 273 * MM - 8 };
}

const PAGE_SLACK = 12;
const PAGE_FOOTER_STYLE = 'margin-top:auto;padding-top:24px';

function pageBlock({ style, head, body, footer, last, height }) {
  const breakAfter = last ? '' : 'break-after:page;page-break-after:always;';
  return html`<div class="print-doc print-page" dir="rtl" style="${raw(style)};display:flex;flex-direction:column;min-height:${height}px;box-sizing:border-box;${raw(breakAfter)}">${head}
  <div class="print-page-body" style="padding:18px 2px 8px">${body}</div>
  <div style="${raw(PAGE_FOOTER_STYLE)}">${footer}</div>
</div>`;
}

function pageFooter(name, n, count) {
  return html`<div style="border-top:1px solid #e2e8f0;padding-top:10px;font-size:10px;color:#64748b;display:flex;justify-content:space-between"><span>${name} - نظام إدارة مخزون المعامل${demoFooterWords()}</span><span class="print-page-number">صفحة ${n} من ${count}</span></div>`;
}

// A body cell styled by PRINT_CELL_RULE's class rather than a style of its own:
// a document of many thousand rows holds one rule instead of one per cell.
const PRINT_CELL = 'print-cell';
const PRINT_CELL_RULE = `.${PRINT_CELL}{${TD}}`;

function pagedTable(headers, rows, { widths = null, footerRow = null, cellClass = false } = {}) {
  const cols = widths ? html`<colgroup>${widths.map((w) => html`<col style="width:${w}%">`)}</colgroup>` : '';
  const head = (headers || []).map(
    (h) => html`<th style="text-align:right;font-size:11px;font-weight:bold;color:#475569;padding:8px 10px;border-bottom:2px solid #cbd5e1">${h}</th>`,
  );
  const cell = cellClass ? (c) => html`<td class="${PRINT_CELL}">${c}</td>` : (c) => html`<td style="${TD}">${c}</td>`;
  // A row is its cells, or { group: true, cells } for the heading row of a group, drawn bold and shaded.
  const body = rows.map((r) => (Array.isArray(r)
    ? html`<tr>${r.map(cell)}</tr>`
    : html`<tr class="print-group" style="font-weight:bold;background:#f8fafc">${r.cells.map(cell)}</tr>`));
  const foot = footerRow
    ? html`<tr style="font-weight:bold;background:#f8fafc">${footerRow.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`
    : '';
  const layout = widths ? 'table-layout:fixed;' : '';
  return html`<table style="width:100%;${raw(layout)}border-collapse:collapse;margin-bottom:10px">${cols}<thead><tr style="background:#f1f5f9">${head}</tr></thead><tbody>${body}${foot}</tbody></table>`;
}

// A document whose body is one long table: `before` above it on the first page,
// `after` under it on the last (signatures), `footerRow` its closing row. The
// rows are measured at the printed page's width in a hidden copy, then dealt
// out to pages; every page repeats the letterhead and the table's header and
// is numbered "صفحة N من M".
export function printPages(org, docTitle, { before = '', headers, rows, footerRow = null, after = '' }) {
  const { name, head } = letterhead(org, docTitle);
  const { width, height } = printedPage();
  const pageHeight = Math.floor(height) - PAGE_SLACK;
  // One page's block: `first` carries `before`, `last` the closing row and `after`.
  const pageMarkup = (pageRows, { first, last, n, count, widths, minHeight }) => pageBlock({
    style: PRINT_DOC_STYLE,
    head,
    body: html`${first ? raw(before) : ''}${pagedTable(headers, pageRows, { widths, footerRow: last ? footerRow : null })}${last ? raw(after) : ''}`,
    footer: pageFooter(name, n, count),
    last,
    height: minHeight,
  });
  const probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = `position:absolute;top:0;left:-20000px;width:${width}px;visibility:hidden`;
  document.body.appendChild(probe);
  let widths = null;
  let measures;
  try {
    const whole = { first: true, last: true, n: 1, count: 1, minHeight: 0 };
    // The column widths of the whole table, then fixed, so that the columns of every page line up.
    probe.innerHTML = String(pageMarkup(rows, { ...whole, widths }));
    const ths = [...probe.querySelectorAll('th')].map((th) => th.getBoundingClientRect().width);
    const total = ths.reduce((sum, w) => sum + w, 0) || 1;
    widths = ths.map((w) => Math.round((w / total) * 10000) / 100);
    probe.innerHTML = String(pageMarkup(rows, { ...whole, widths }));
    const top = (el) => el.getBoundingClientRect().top;
    const bottom = (el) => el.getBoundingClientRect().bottom;
    const page = probe.querySelector('.print-page');
    const bodyEl = page.querySelector('.print-page-body');
    const table = bodyEl.querySelector('table');
    const trs = [...table.tBodies[0].rows];
    const closing = footerRow ? trs[trs.length - 1] : null;
    measures = {
      rows: trs.slice(0, rows.length).map((tr) => bottom(tr) - top(tr)),
      page: pageHeight,
      chrome: (top(bodyEl) - top(page)) + 18 + (bottom(page) - bottom(bodyEl)) + 8,
      head: bottom(table.tHead) - top(table),
      intro: top(table) - top(bodyEl) - 18,
      tail: 10,
      lastTail: bottom(bodyEl) - 8 - bottom(table),
      foot: closing ? bottom(closing) - top(closing) : 0,
    };
  } finally {
    probe.remove();
  }
  const ranges = paginate(measures);
  const count = ranges.length;
  return raw(ranges.map(([start, end], p) => String(pageMarkup(rows.slice(start, end), {
    first: p === 0, last: p === count - 1, n: p + 1, count, widths, minHeight: pageHeight,
  }))).join(''));
}

function imageReady(img) {
  const decode = () => (typeof img.decode === 'function' ? img.decode().catch(() => {}) : Promise.resolve());
  if (img.complete) return decode();
  return new Promise((resolve) => {
    img.addEventListener('load', () => decode().then(resolve), { once: true });
    img.addEventListener('error', () => resolve(), { once: true });
  });
}

// Print rules of the document in the print area (`pageRules`: CSS text, such as a
// label stock's page size); a document without its own takes the A4 rules.
function setPageRules(pageRules) {
  let style = document.getElementById('document-page-rules');
  if (!style) {
    style = document.createElement('style');
    style.id = 'document-page-rules';
    document.head.appendChild(style);
  }
  style.textContent = pageRules;
}

// Prints the markup as the document of the print area; `paper` ({ width, height }
// in millimetres) asks the desktop for sheets of that size instead of A4.
// The print area, under the print rules `pageRules`.
function printArea(pageRules) {
  let area = document.getElementById('print-area');
  if (!area) {
    area = document.createElement('div');
    area.id = 'print-area';
    document.body.appendChild(area);
  }
  setPageRules(pageRules);
  return area;
}

export async function printHtml(innerHtml, fileName = 'مستند', { pageRules = '', paper = null } = {}) {
  const area = printArea(pageRules);
  area.innerHTML = String(innerHtml);
  await Promise.all(Array.from(area.querySelectorAll('img')).map(imageReady));
  return printToPdf(`${fileName}_${todayIso()}`, paper);
}

// --- long documents read a window at a time -------------------------------------------
// A table too long to hold whole (the audit trail) is printed as it is read: each
// window of rows is measured at the printed page's width, dealt out to pages and
// added to the print area as markup, and only the rows not yet on a page are kept.
// The widths of the columns are taken from the first window. Each page's count of
// pages is filled in once the last is known.

// `windows()`: an async iterator of arrays of rows (arrays of cells); `onProgress(rows)`
// after each; `signal` stops it (answers false, the print area emptied); `onBuilt()`
// once every page is in the print area, before it is printed.
export async function printStreamedPages(org, docTitle, { before = '', headers, windows, after = '' }, fileName,
  { onProgress = null, signal = null, onBuilt = null } = {}) {
  const { name, head } = letterhead(org, docTitle);
  const { width, height } = printedPage();
  const pageHeight = Math.floor(height) - PAGE_SLACK;
  const area = printArea('');
  area.innerHTML = `<style>${PRINT_CELL_RULE}</style>`;
  const footer = (n) => html`<div style="border-top:1px solid #e2e8f0;padding-top:10px;font-size:10px;color:#64748b;display:flex;justify-content:space-between"><span>${name} - نظام إدارة مخزون المعامل</span><span class="print-page-number" data-page="${n}">صفحة ${n} من </span></div>`;
  const pageMarkup = (pageRows, { first, last, n, widths, minHeight }) => pageBlock({
    style: PRINT_DOC_STYLE,
    head,
    body: html`${first ? raw(before) : ''}${pagedTable(headers, pageRows, { widths, cellClass: true })}${last ? raw(after) : ''}`,
    footer: footer(n),
    last,
    height: minHeight,
  });
  const probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = `position:absolute;top:0;left:-20000px;width:${width}px;visibility:hidden`;
  document.body.appendChild(probe);
  const probeRule = document.createElement('style');
  probeRule.textContent = PRINT_CELL_RULE;
  document.head.appendChild(probeRule);
  let widths = null;
  let frame = null;
  // The rows not yet on a page, with their heights, and the number of pages added.
  let held = [];
  let heights = [];
  let pages = 0;
  let rowsRead = 0;
  const top = (el) => el.getBoundingClientRect().top;
  const bottom = (el) => el.getBoundingClientRect().bottom;
  const stopped = () => Boolean(signal && signal.aborted);
  const addPages = (ranges, { last }) => {
    const markup = ranges.map(([start, end], k) => String(pageMarkup(held.slice(start, end), {
      first: pages + k === 0, last: last && k === ranges.length - 1, n: pages + k + 1, widths, minHeight: pageHeight,
    }))).join('');
    area.insertAdjacentHTML('beforeend', markup);
    pages += ranges.length;
  };
  try {
    for await (const rows of windows()) {
      if (stopped()) break;
      if (!rows.length) continue;
      if (!widths) {
        probe.innerHTML = String(pageMarkup(rows, { first: true, last: true, n: 1, widths: null, minHeight: 0 }));
        const ths = [...probe.querySelectorAll('th')].map((th) => th.getBoundingClientRect().width);
        const total = ths.reduce((sum, w) => sum + w, 0) || 1;
        widths = ths.map((w) => Math.round((w / total) * 10000) / 100);
      }
      probe.innerHTML = String(pageMarkup(rows, { first: pages === 0 && !held.length, last: true, n: 1, widths, minHeight: 0 }));
      const page = probe.querySelector('.print-page');
      const bodyEl = page.querySelector('.print-page-body');
      const table = bodyEl.querySelector('table');
      if (!frame) {
        frame = {
          chrome: (top(bodyEl) - top(page)) + 18 + (bottom(page) - bottom(bodyEl)) + 8,
          head: bottom(table.tHead) - top(table),
          intro: top(table) - top(bodyEl) - 18,
          lastTail: bottom(bodyEl) - 8 - bottom(table),
        };
      }
      heights = heights.concat([...table.tBodies[0].rows].map((tr) => bottom(tr) - top(tr)));
      held = held.concat(rows);
      rowsRead += rows.length;
      // Every page but the last two is final: the end can move rows only between those.
      const ranges = paginate({ rows: heights, page: pageHeight, ...frame, intro: pages === 0 ? frame.intro : 0, tail: 10 });
      if (ranges.length > 2) {
        const done = ranges.slice(0, -2);
        addPages(done, { last: false });
        const cut = done[done.length - 1][1];
        held = held.slice(cut);
        heights = heights.slice(cut);
      }
      if (onProgress) onProgress(rowsRead, pages);
      // The page stays responsive between windows.
      await new Promise((resolve) => { setTimeout(resolve, 0); });
    }
    if (stopped()) {
      area.innerHTML = '';
      return false;
    }
    if (held.length || pages === 0) {
      const ranges = held.length
        ? paginate({ rows: heights, page: pageHeight, ...frame, intro: pages === 0 ? frame.intro : 0, tail: 10 })
        : [[0, 0]];
      addPages(ranges, { last: true });
    }
  } finally {
    probe.remove();
    probeRule.remove();
  }
  for (const span of area.querySelectorAll('.print-page-number')) span.textContent = `صفحة ${span.dataset.page} من ${pages}`;
  if (onBuilt) onBuilt();
  return printToPdf(`${fileName}_${todayIso()}`, null);
}
