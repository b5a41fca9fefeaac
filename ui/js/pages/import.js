// The import of a laboratory's catalogue and opening stock from a workbook
// (XLSX, read in the page by read-excel-file) or a CSV file (UTF-8 with or
// without BOM, or Windows-1256; comma or semicolon). Columns are matched by
// their Arabic or English headings and by the mapping the user chose last
// time; the back end checks every row and lists every problem before anything
// is written.
import { api, saveBlob } from '../api.js';
import { isAdmin } from '../state.js';
import { html, toast, errorMessage, mountPage } from '../ui.js';
import {
  ITEM_COLUMNS, LOT_COLUMNS, ITEMS_SHEET, LOTS_SHEET, matchHeadings, sheetRows, csvSheet, norm,
  xlsxBlob, importWorkbookSheets,
} from '../spreadsheet.js';
import { readWorkbook } from '../workbook.js';

const MAPPING_KEY = 'qalvex.importMapping';

function savedMapping() {
  try { return JSON.parse(localStorage.getItem(MAPPING_KEY) || '{}'); } catch { return {}; }
}

// A chosen file, read: its sheets as [{ name, headings, rows }] (rows: how many
// under the headings) and rows(index, keys, columns, from, to), a promise of
// that sheet's rows from..to as the back end reads them. The file is read in a
// worker, which keeps it; where a worker cannot start, in the page.
function readInPage(file) {
  return file.arrayBuffer().then(async (buffer) => {
    const bytes = new Uint8Array(buffer);
    const read = /\.csv$/i.test(file.name) ? [csvSheet(file.name, bytes)] : await readWorkbook(bytes);
    return {
      sheets: read.map((s, index) => ({ index, name: s.name, headings: s.data[0] || [], rows: Math.max(0, s.data.length - 1) })),
      rows: async (index, keys, columns, from, to) => {
        const s = read[index];
        return sheetRows(s.data, keys, columns, s.rowNumbers, from, to);
      },
      close() {},
    };
  });
}

function readInWorker(file) {
  let worker;
  try {
    worker = new Worker(new URL('../workbookWorker.js', import.meta.url), { type: 'module' });
  } catch (err) {
    return Promise.reject(Object.assign(err, { workerFailed: true }));
  }
  const waiting = new Map();
  let next = 0;
  let failed = null;
  const ask = (request, transfer = []) => new Promise((resolve, reject) => {
    if (failed) { reject(failed); return; }
    next += 1;
    waiting.set(next, { resolve, reject });
    worker.postMessage({ id: next, ...request }, transfer);
  });
  worker.onmessage = ({ data }) => {
    const w = waiting.get(data.id);
    if (!w) return;
    waiting.delete(data.id);
    if (data.error !== undefined) w.reject(new Error(data.error));
    else w.resolve(data);
  };
  const fail = (err) => {
    failed = err;
    for (const w of waiting.values()) w.reject(failed);
    waiting.clear();
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail(Object.assign(new Error(event.message || 'worker'), { workerFailed: true }));
  };
  // Leaving the page lets the file go.
  const close = () => {
    window.removeEventListener('hashchange', leave);
    worker.terminate();
    fail(Object.assign(new Error('closed'), { closed: true }));
  };
  function leave() {
    if (!window.location.hash.startsWith('#/import')) close();
  }
  window.addEventListener('hashchange', leave);
  return file.arrayBuffer().then(async (buffer) => {
    if (failed) throw failed;
    const { sheets } = await ask({ read: { name: file.name, buffer } }, [buffer]);
    return {
      sheets: sheets.map((s, index) => ({ index, ...s })),
      rows: async (index, keys, columns, from, to) => (await ask({ rows: { sheet: index, keys, columns, from, to } })).rows,
      close,
    };
  }).catch((err) => {
    close();
    throw err;
  });
}

async function readFile(file) {
  if (typeof Worker === 'function') {
    try {
      return await readInWorker(file);
    } catch (err) {
      if (!err.workerFailed) throw err;
    }
  }
  return readInPage(file);
}

// Which sheet holds items and which lots: by name, else by a lot column.
function classify(sheets) {
  let items = sheets.find((s) => s.name === ITEMS_SHEET);
  let lots = sheets.find((s) => s.name === LOTS_SHEET);
  for (const s of sheets) {
    if (s === items || s === lots) continue;
    const keys = matchHeadings(s.headings, LOT_COLUMNS);
    if (keys.includes('lot') && !lots) lots = s;
    else if (!items) items = s;
  }
  return { items, lots };
}

async function saveWorkbook(name, items, lots) {
  return saveBlob(name, await xlsxBlob(importWorkbookSheets(items, lots)));
}

const EXAMPLE_ITEM = {
  code: 'CHEM-001', name: 'كاشف الجلوكوز', category: 'كيمياء', unit: 'علبة', minimum: 2,
  gtin: null, stability_days: 30, requires_acceptance: 'لا', notes: null,
};
const EXAMPLE_LOT = {
  item_code: 'CHEM-001', lot: 'L2301', expiry: '2027-06-30', quantity: 5, unit_cost: 120,
  supplier: 'المورد', received_date: '2026-01-15', opened_date: null, acceptance: 'مقبولة',
};

function mappingView(state) {
  const table = (title, sheet, cols, keys, which) => (!sheet ? '' : html`
    <div class="mb-4">
      <h3 class="font-semibold mb-2">${title}: ${sheet.name} (${sheet.rows} صف)</h3>
      <div class="flex flex-wrap gap-3">${sheet.headings.map((h, i) => html`
        <label class="text-sm">${h ?? ''}
          <select class="map-select border rounded px-1" data-sheet="${which}" data-col="${i}">
            <option value="">— تجاهل —</option>
            ${cols.map(([k, t]) => html`<option value="${k}" ${keys[i] === k ? 'selected' : ''}>${t}</option>`)}
          </select></label>`)}</div>
    </div>`);
  return html`${table('الأصناف', state.items, ITEM_COLUMNS, state.itemKeys, 'items')}
    ${table('الأرصدة الافتتاحية', state.lots, LOT_COLUMNS, state.lotKeys, 'lots')}`;
}

function reportView(report) {
  if (!report) return '';
  const counts = html`<p class="mb-3" id="import-counts">أصناف جديدة: ${report.items.new} · موجودة من قبل: ${report.items.existing}
    · تشغيلات جديدة: ${report.lots.new} · موجودة من قبل: ${report.lots.existing}
    · تصنيفات جديدة: ${report.categories.new} · موردون جدد: ${report.suppliers.new}</p>`;
  if (report.written) return html`<div id="import-report" class="p-4 bg-emerald-50 rounded-lg">${counts}<p>تم الاستيراد</p></div>`;
  if (report.problems.length === 0) {
    return html`<div id="import-report" class="p-4 bg-sky-50 rounded-lg">${counts}
      <p class="mb-3">لا توجد مشكلات في الملف</p>
      <button data-action="commit" class="btn-brand px-4 py-2 rounded-lg">استيراد الآن</button></div>`;
  }
  return html`<div id="import-report">${counts}
    <p class="mb-2 font-semibold text-rose-700">${report.problemCount ?? report.problems.length} مشكلة في الملف، لم يُكتب شيء${
      (report.problemCount ?? 0) > report.problems.length ? ` (تُعرض أول ${report.problems.length})` : ''}</p>
    <table class="w-full text-sm bg-white ring-1 ring-slate-200 rounded"><thead><tr class="bg-slate-50">
      <th class="p-2 text-right">الورقة</th><th class="p-2 text-right">الصف</th><th class="p-2 text-right">العمود</th>
      <th class="p-2 text-right">المتوقع</th><th class="p-2 text-right">الموجود</th><th class="p-2 text-right">المشكلة</th></tr></thead>
    <tbody>${report.problems.map((p) => html`<tr class="border-t problem-row">
      <td class="p-2">${p.sheet}</td><td class="p-2">${p.row}</td><td class="p-2">${p.column}</td>
      <td class="p-2">${p.expected}</td><td class="p-2">${p.found || 'خانة فارغة'}</td><td class="p-2">${p.message}</td></tr>`)}</tbody></table></div>`;
}

function view(state) {
  return html`
    <h1 class="text-2xl font-bold mb-2">الاستيراد من جدول</h1>
    <p class="text-slate-600 mb-6">استورد الأصناف والأرصدة الافتتاحية من ملف XLSX أو CSV. يُفحص الملف كله أولًا ولا يُكتب شيء حتى تخلو كل الصفوف من المشكلات، واستيراد الملف نفسه مرة ثانية لا يغير شيئًا.</p>
    <div class="flex flex-wrap gap-3 mb-6">
      <button data-action="template" class="px-4 py-2 rounded-lg ring-1 ring-slate-300">تنزيل قالب XLSX</button>
      <button data-action="export" class="px-4 py-2 rounded-lg ring-1 ring-slate-300">تصدير الأصناف والأرصدة XLSX</button>
      <label class="px-4 py-2 rounded-lg btn-brand cursor-pointer">اختيار ملف
        <input id="import-file" type="file" accept=".xlsx,.csv" class="hidden"></label>
    </div>
    ${state.fileName ? html`<p class="mb-4">الملف: <b id="import-file-name">${state.fileName}</b></p>` : ''}
    ${mappingView(state)}
    ${state.fileName ? html`<button data-action="dry" class="btn-brand px-4 py-2 rounded-lg mb-6">فحص الملف</button>` : ''}
    ${busyView(state)}
    ${reportView(state.report)}`;
}

function remember(state) {
  const saved = savedMapping();
  for (const [sheet, keys] of [[state.items, state.itemKeys], [state.lots, state.lotKeys]]) {
    if (!sheet) continue;
    sheet.headings.forEach((h, i) => { if (norm(h)) saved[norm(h)] = keys[i]; });
  }
  localStorage.setItem(MAPPING_KEY, JSON.stringify(saved));
}

// Rows go to the server in batches of this many, each well inside a request's bounds.
const BATCH_ROWS = 1000;

function newImportId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The rows staged for the last dry run are dropped (a new file, a changed mapping, a cancel).
function forgetStaged(page) {
  const id = page.state.importId;
  page.state.importId = null;
  if (id) api.discardImport(id).catch(() => {});
}

// Sends the file's rows in batches, showing how far it got, then checks them all.
async function dryRun(page) {
  const s = page.state;
  remember(s);
  forgetStaged(page);
  const sheets = [[s.items, s.itemKeys, ITEM_COLUMNS, 'items'], [s.lots, s.lotKeys, LOT_COLUMNS, 'lots']]
    .filter(([sheet]) => sheet);
  const total = sheets.reduce((n, [sheet]) => n + sheet.rows, 0);
  const id = newImportId();
  s.cancelled = false;
  let sent = 0;
  set(page, { report: null, busy: 'sending', sent, total });
  try {
    // Rows 1.. of a sheet's data lie under its headings. The next batch is
    // read while the last one is on its way.
    const batches = sheets.flatMap(([sheet, keys, columns, which]) => Array.from(
      { length: Math.ceil(sheet.rows / BATCH_ROWS) },
      (_, b) => ({ which, read: () => s.file.rows(sheet.index, keys, columns, 1 + b * BATCH_ROWS, 1 + (b + 1) * BATCH_ROWS) }),
    ));
    let next = batches.length ? batches[0].read() : null;
    for (let b = 0; b < batches.length; b++) {
      const rows = next;
      next = b + 1 < batches.length ? batches[b + 1].read() : null;
      next?.catch(() => {});
      if (s.cancelled) {
        api.discardImport(id).catch(() => {});
        if (s.busy === 'sending') set(page, { busy: '' });
        toast('أُلغي فحص الملف');
        return;
      }
      const batch = await rows;
      const { which } = batches[b];
      await api.stageImportRows(id, which === 'items' ? batch : [], which === 'lots' ? batch : []);
      sent += batch.length;
      set(page, { sent });
    }
    set(page, { busy: 'checking' });
    const report = await api.importSpreadsheet(s.fileName, [], [], true, id);
    if (report.problems.length === 0) s.importId = id;
    else api.discardImport(id).catch(() => {});
    set(page, { busy: '', report });
  } catch (err) {
    api.discardImport(id).catch(() => {});
    if (err.closed) return;
    set(page, { busy: '' });
    toast(errorMessage(err), 'error');
  }
}

// Writes the rows the dry run checked, all in one transaction on the server.
async function commit(page) {
  const s = page.state;
  if (!s.importId) return;
  set(page, { busy: 'writing' });
  try {
    const report = await api.importSpreadsheet(s.fileName, [], [], false, s.importId);
    if (report.written) {
      s.importId = null;
      toast('تم الاستيراد');
    }
    set(page, { busy: '', report });
  } catch (err) {
    set(page, { busy: '' });
    toast(errorMessage(err), 'error');
  }
}

function busyView(state) {
  if (state.busy === 'sending') {
    return html`<div id="import-busy" class="mb-4 flex items-center gap-3">
      <progress id="import-progress" max="${state.total}" value="${state.sent}" class="w-64"></progress>
      <span id="import-sent">أُرسل ${state.sent} من ${state.total} صف</span>
      <button data-action="cancel" class="px-3 py-1 rounded-lg ring-1 ring-slate-300 text-sm">إلغاء</button></div>`;
  }
  const words = { reading: 'جارِ قراءة الملف...', checking: 'جارِ فحص الملف...', writing: 'جارِ الاستيراد...' };
  return state.busy ? html`<p id="import-busy" class="mb-4">${words[state.busy]}</p>` : '';
}

function set(page, changes) {
  Object.assign(page.state, changes);
  page.draw();
}

// The file before is let go at once: until the new one is read, the page shows
// neither its columns nor its report.
async function chooseFile(control, page) {
  const file = control.files && control.files[0];
  if (!file) return;
  forgetStaged(page);
  page.state.file?.close();
  const reading = {};
  page.state.reading = reading;
  page.state.cancelled = true;
  set(page, { fileName: '', file: null, items: null, lots: null, report: null, busy: 'reading' });
  try {
    const read = await readFile(file);
    if (page.state.reading !== reading) {
      read.close();
      return;
    }
    const { items, lots } = classify(read.sheets);
    const saved = savedMapping();
    set(page, {
      fileName: file.name, file: read, items, lots, report: null, busy: '',
      itemKeys: items ? matchHeadings(items.headings, ITEM_COLUMNS, saved) : [],
      lotKeys: lots ? matchHeadings(lots.headings, LOT_COLUMNS, saved) : [],
    });
  } catch (err) {
    if (page.state.reading !== reading) return;
    set(page, { busy: '' });
    toast(`تعذرت قراءة الملف: ${errorMessage(err)}`, 'error');
  }
}

const actions = {
  dry: (_, page) => dryRun(page),
  commit: (_, page) => commit(page),
  cancel(_, page) { page.state.cancelled = true; },
  template: () => saveWorkbook('قالب_الاستيراد.xlsx', [EXAMPLE_ITEM], [EXAMPLE_LOT]),
  async export() {
    const { items, lots } = await api.exportSpreadsheet();
    return saveWorkbook('الأصناف_والأرصدة.xlsx', items, lots);
  },
};

function changed(event, page) {
  const t = event.target;
  if (t.id === 'import-file') return chooseFile(t, page);
  if (!t.classList.contains('map-select')) return null;
  const keys = t.dataset.sheet === 'items' ? page.state.itemKeys : page.state.lotKeys;
  keys[Number(t.dataset.col)] = t.value;
  remember(page.state);
  forgetStaged(page);
  set(page, { report: null });
  return null;
}

export async function renderImport(el) {
  if (!isAdmin()) {
    el.innerHTML = '<div class="p-8 text-center text-slate-600">هذه الصفحة متاحة للمدير فقط</div>';
    return;
  }
  await mountPage(el, {
    className: 'p-8 max-w-5xl mx-auto',
    state: {
      fileName: '', file: null, items: null, lots: null, itemKeys: [], lotKeys: [], report: null, busy: '', sent: 0, total: 0,
      importId: null, cancelled: false, reading: null,
    },
    view,
    actions,
    on: { change: changed },
  });
}
