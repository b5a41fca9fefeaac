// The toolkit every page imports: the kit's modules (markup and formats, toasts
// and dialogs, forms, long and virtual tables, printed documents) re-exported,
// badges, CSV and XLSX export, and the page kit (data tables, confirm-then-call, the page cycle).
import { api, errorText, saveBlob } from './api.js';
import { xlsxBlob } from './spreadsheet.js';
import { html, attributes, toNumber, qty, toArabicDate, daysUntil } from './markup.js';
import { toast, confirmDialog } from './dialogs.js';
import { printStamp } from './printing.js';
import { fillRows, WindowRows, TableRows, virtualTableOf, drawVirtual } from './virtualTable.js';

export * from './markup.js';
export * from './dialogs.js';
export * from './forms.js';
export * from './virtualTable.js';
export * from './printing.js';
export { dateValue, setDateValue } from './dateField.js';
export { errorText as errorMessage };

// --- badges and labels ------------------------------------------------------------

const PILL = 'inline-flex items-center px-2 py-0.5 rounded-full text-xs font-semibold whitespace-nowrap';

const STOCK_BADGES = {
  ok: ['متوفر', 'bg-green-100 text-green-800'],
  low: ['ناقص', 'bg-amber-100 text-amber-800'],
  out: ['نفد', 'bg-red-100 text-red-800'],
};

// The part of an item's stock in lots that have expired: on the shelf and in
// the totals, but not usable. Nothing when there is none.
export function expiredPart(expiredQty, unit) {
  if (!(toNumber(expiredQty) > 0.0001)) return '';
  return html`<div class="expired-part text-xs font-medium text-red-700 mt-0.5">منها ${qty(expiredQty)} ${unit} منتهية الصلاحية</div>`;
}

// A stocktake's state: applied, or still a draft.
export function statusPill(status) {
  return status === 'applied'
    ? html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-emerald-100 text-emerald-700">مُطبّق</span>`
    : html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-amber-100 text-amber-700">مسودة</span>`;
}

export function stockBadge(status) {
  const [text, colours] = STOCK_BADGES[status] ?? [status ?? '', 'bg-slate-100 text-slate-600'];
  return html`<span class="${PILL} ${colours}">${text}</span>`;
}

// A lot's place in its life cycle, as a badge.
const LOT_STATUS_BADGES = {
  awaiting: ['بانتظار القبول', 'bg-amber-100 text-amber-800'],
  released: ['مقبولة', 'bg-emerald-100 text-emerald-800'],
  rejected: ['مرفوضة', 'bg-red-100 text-red-800'],
};
export const LOT_STATUS_WORDS = Object.fromEntries(Object.entries(LOT_STATUS_BADGES).map(([k, [word]]) => [k, word]));
export const OPENED_WORD = 'مفتوحة';

// The lot's badges: its status where it means something (an item whose lots are
// accepted before use, or a lot not released), and "opened" once opened.
export function lotBadges(b, requiresAcceptance) {
  const parts = [];
  if (requiresAcceptance || b.status !== 'released') {
    const [text, colours] = LOT_STATUS_BADGES[b.status] ?? [b.status ?? '', 'bg-slate-100 text-slate-600'];
    parts.push(html`<span class="lot-status ${PILL} ${colours}" data-status="${b.status}">${text}</span>`);
  }
  if (b.opened_at) parts.push(html`<span class="lot-opened ${PILL} bg-sky-100 text-sky-800">${OPENED_WORD}</span>`);
  return parts.length ? html`<span class="inline-flex flex-wrap gap-1">${parts}</span>` : '';
}

// Which date a lot's effective expiry is, in words.
export function expirySourceWord(source) {
  if (source === 'in_use') return 'حسب مدة الثبات بعد الفتح';
  if (source === 'printed') return 'حسب تاريخ الصلاحية المطبوع';
  return '';
}

// "DD/MM/YYYY - HH:MM" in the computer's own time zone, for a UTC moment "YYYY-MM-DDTHH:MM:SSZ".
export function localDateTime(utc) {
  const d = new Date(utc);
  if (Number.isNaN(d.getTime())) return String(utc ?? '');
  return printStamp(d);
}

// Which row of the expiry badge applies: none, expired, danger, warn or ok.
export function expiryLevel(expiryDate, warnDays = 60, dangerDays = 14) {
  if (!expiryDate) return 'none';
  const d = daysUntil(expiryDate);
  if (d < 0) return 'expired';
  if (d <= (dangerDays ?? 14)) return 'danger';
  if (d <= (warnDays ?? 60)) return 'warn';
  return 'ok';
}

export function expiryBadge(expiryDate, warnDays = 60, dangerDays = 14) {
  const level = expiryLevel(expiryDate, warnDays, dangerDays);
  if (level === 'none') return html`<span class="text-xs text-slate-500">بدون صلاحية</span>`;
  const date = toArabicDate(expiryDate);
  const d = daysUntil(expiryDate);
  switch (level) {
    case 'expired':
      return html`<span class="${PILL} bg-red-100 text-red-800">منتهية (${date})</span>`;
    case 'danger':
      return html`<span class="${PILL} bg-red-100 text-red-800">${date} - باقي ${d} يوم</span>`;
    case 'warn':
      return html`<span class="${PILL} bg-amber-100 text-amber-800">${date} - باقي ${d} يوم</span>`;
    default:
      return html`<span class="${PILL} bg-slate-100 text-slate-600">${date}</span>`;
  }
}

// [label, text-colour class] of a movement type.
export function movementTypeLabel(type) {
  switch (type) {
    case 'in':
      return ['وارد', 'text-green-700'];
    case 'out':
      return ['منصرف', 'text-red-600'];
    case 'adjust':
      return ['تسوية', 'text-amber-700'];
    default:
      return [type, 'text-slate-600'];
  }
}

// --- CSV -------------------------------------------------------------------------------

// A text a spreadsheet would take for a formula when the file is opened: it
// gets an apostrophe in front, as spreadsheet programs expect, and stays text.
// Numbers, and texts that are plain numbers ("-12"), are left as they are.
function formulaLike(text) {
  // A sign alone ("-" for a receipt without a lot number) opens as text.
  return /^[=@\t\r]/.test(text) || (/^[+-]./s.test(text) && !/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text));
}

export function csvEscape(value) {
  if (value === null || value === undefined) return '';
  const text = (typeof value === 'string' && formulaLike(value) ? "'" : '') + String(value);
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// The whole file: byte-order mark, header line, one line per row, CR LF between.
export function csvText(headers, rows) {
  const lines = [headers, ...rows].map((cells) => cells.map(csvEscape).join(','));
  return `\uFEFF${lines.join('\r\n')}`;
}

export async function exportCsv(defaultName, headers, rows) {
  const saved = await api.saveTextFile(defaultName, csvText(headers, rows));
  if (saved) toast('تم تصدير الملف بنجاح');
  return saved;
}

// Saves `sheets` ([{ name, rows }], the first row the headings) as an XLSX workbook.
export async function exportXlsx(defaultName, sheets) {
  const saved = await saveBlob(defaultName, await xlsxBlob(sheets));
  if (saved) toast('تم تصدير الملف بنجاح');
  return saved;
}

// --- page kit -------------------------------------------------------------------------
// A page is template functions that only make markup, an actions table for the
// clicks on its `data-action` controls, and its data kept in its own state; the
// kit owns form dialogs, data tables, confirmations and the load → draw → act →
// redraw cycle.

export const LOADING = html`<div class="p-8 text-slate-600">جارِ التحميل...</div>`;

// The entry of `list` whose id the control carries in data-id.
export function byId(list, control) {
  const id = control?.dataset?.id;
  return (list || []).find((x) => String(x.id) === id);
}

// Asks first (a danger confirmation starts on cancel); on yes runs the command,
// shows `done` and runs `after()`. A refusal is an error toast. True when it ran.
export async function confirmThen({ message, title, confirmLabel, danger = false, run, done = null, after = null }) {
  if (!(await confirmDialog(message, { title, confirmLabel, danger }))) return false;
  try {
    await run();
  } catch (err) {
    toast(err, 'error');
    return false;
  }
  if (done) toast(done);
  if (after) await after();
  return true;
}

// An action on one of the page's records: `fn(record, page, event)` for the entry of
// `records(state)` whose id the control carries; nothing when there is none.
export function onRecord(records, fn) {
  return (control, page, event) => {
    const record = byId(records(page.state), control);
    return record ? fn(record, page, event) : null;
  };
}

// A removal asked first in danger colours ("حذف"); after it the page is read again.
export function confirmDelete(page, { message, title, run, done }) {
  return confirmThen({ message, title, confirmLabel: 'حذف', danger: true, run, done, after: page.refresh });
}

// A record of a page's form saved: `update(id, input)` when it exists, else
// `create(input)`, then the toast that says which.
export async function saveRecord(record, input, { create, update, created, updated }) {
  if (record) {
    await update(record.id, input);
    toast(updated);
  } else {
    await create(input);
    toast(created);
  }
}

// The handler of a search field `id` (for mountPage's `on.input`): its text goes into
// `state[key]` and the page is read again once typing pauses for `delay` ms.
export function searchInput(id, { key = 'search', delay = 250 } = {}) {
  let timer = null;
  return (event, page) => {
    if (event.target.id !== id) return;
    page.state[key] = event.target.value;
    clearTimeout(timer);
    timer = setTimeout(page.refresh, delay);
  };
}

// ---- data tables ---------------------------------------------------------------

// The row standing for an empty table.
export function emptyRow(columns, text) {
  return html`<tr><td colspan="${columns}" class="px-4 py-8 text-center text-slate-500">${text}</td></tr>`;
}


// A table under its column headers ('' for a column without one), in a card
// unless `card` is false; the body is `body`, or filled by the page's parts.
// With `virtual` ({ height: 'fill' or a CSS length, reserve, label }) the card is
// a scroll box that draws only the rows in view (tableRows or windowRows parts):
// 'fill' reaches down to the bottom of the window, less `reserve` px for what
// stands under the table.
export function dataTable({ headers, bodyId = null, body = '', card = true, nowrap = false, virtual = null }) {
  const th = `text-right px-4 py-3 font-semibold text-xs${nowrap ? ' whitespace-nowrap' : ''}`;
  if (virtual) {
    const fill = virtual.height === 'fill';
    return html`
      <div class="vt bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-hidden">
        <div class="vt-viewport"${attributes({
    tabindex: '0', role: virtual.label ? 'region' : null, 'aria-label': virtual.label || null,
    'data-height': fill ? 'fill' : null, 'data-reserve': virtual.reserve || null,
    style: fill ? null : `max-height:${virtual.height}`,
  })}>
          <table class="w-full text-sm">
            <thead class="text-slate-500">
              <tr>${headers.map((h) => (h === '' ? html`<th class="px-4 py-3"></th>` : html`<th class="${th}">${h}</th>`))}</tr>
            </thead>
            <tbody${attributes({ id: bodyId })} class="divide-y divide-slate-100">${body}</tbody>
          </table>
        </div>
      </div>`;
  }
  const table = html`
      <table class="w-full text-sm">
        <thead class="bg-slate-50 text-slate-500">
          <tr>${headers.map((h) => (h === '' ? html`<th class="px-4 py-3"></th>` : html`<th class="${th}">${h}</th>`))}</tr>
        </thead>
        <tbody${attributes({ id: bodyId })} class="divide-y divide-slate-100">${body}</tbody>
      </table>`;
  return card ? html`<div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">${table}</div>` : table;
}

// ---- the page cycle ------------------------------------------------------------

function drawPart(el, content) {
  if (!el) return;
  if ((content instanceof TableRows || content instanceof WindowRows) && el.closest('.vt-viewport')) drawVirtual(el, content);
  else if (content instanceof TableRows) fillRows(el, content.rows, content.row, content.empty);
  else el.innerHTML = String(html`${content}`);
}

// Mounts a page on `host` and owns its cycle: `load(state, page)` answers what
// changed in the state (only the latest load is drawn), then the root is drawn:
// `shell` once, `view` on every draw, each of `parts` (selector → markup or
// tableRows) into its element, and `drawn(page)` last; each of `standingParts`
// is drawn with the shell and then only when the page asks (`page.drawPart`),
// so that a long list of choices keeps its elements while the rows beside it
// are drawn again. One listener on the root
// runs `actions[name]` for a click on a [data-action] control, with (control,
// page, event); `on` holds other delegated events by type, with (event, page).
// A failing action or redraw is an error toast; the first load's failure is
// thrown to the router.
export async function mountPage(host, options) {
  const {
    className = '', state = {}, load = null, shell = null, view = null, parts = {}, standingParts = {}, drawn = null,
    actions = {}, on = {},
  } = options;
  const root = document.createElement('div');
  if (className) root.className = className;
  let loads = 0;
  let shellDrawn = false;
  const report = (err) => toast(err, 'error');
  const run = (fn, ...args) => {
    try {
      const result = fn(...args);
      if (result && typeof result.catch === 'function') result.catch(report);
    } catch (err) {
      report(err);
    }
  };

  const page = {
    root,
    state,
    draw() {
      let standing = false;
      if (shell && !shellDrawn) {
        root.innerHTML = String(html`${shell(state)}`);
        shellDrawn = true;
        standing = true;
      }
      if (view) {
        root.innerHTML = String(html`${view(state)}`);
        standing = true;
      }
      // In the page before its parts, so that a virtual table can measure its box.
      if (root.parentNode !== host) host.replaceChildren(root);
      if (standing) {
        for (const [selector, part] of Object.entries(standingParts)) drawPart(root.querySelector(selector), part(state));
      }
      for (const [selector, part] of Object.entries(parts)) drawPart(root.querySelector(selector), part(state));
      if (drawn) drawn(page);
    },
    drawPart(selector) {
      drawPart(root.querySelector(selector), (parts[selector] ?? standingParts[selector])(state));
    },
    // The virtual table of the part `selector` (its rows, reveal, …), or null.
    table(selector) {
      return virtualTableOf(root.querySelector(selector));
    },
    // Loads and draws; false when a later load overtook this one.
    async update() {
      const current = ++loads;
      const changes = load ? await load(state, page) : null;
      if (current !== loads) return false;
      if (changes) Object.assign(state, changes);
      page.draw();
      return true;
    },
    // The redraw after a change: a failure to read back is reported, not lost.
    refresh() {
      return page.update().catch(report);
    },
  };

  root.addEventListener('click', (event) => {
    const control = event.target.closest('[data-action]');
    if (!control || !root.contains(control)) return;
    const action = actions[control.dataset.action];
    if (action) run(action, control, page, event);
  });
  for (const [type, handler] of Object.entries(on)) {
    root.addEventListener(type, (event) => run(handler, event, page), type === 'wheel' ? { passive: true } : undefined);
  }

  host.innerHTML = String(LOADING);
  await page.update();
  return page;
}
