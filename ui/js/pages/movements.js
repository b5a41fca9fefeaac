// The stock log: every receipt, issue and correction, filtered by item, type and date range.
import { api } from '../api.js';
import { LISTINGS } from '../listings.js';
import { exportListing } from '../exports.js';
import { itemPicker } from '../itemPicker.js';
import { isAdmin } from '../state.js';
import {
  html, toArabicDate, todayIso, byId, textOrNull, optionsMarkup, formDialog, confirmDelete, dataTable, windowRows,
  emptyRow, mountPage, movementTypeLabel, movementQty, dateInput, dateValue, toast,
  VIRTUAL_WINDOW,
} from '../ui.js';

const TYPES = [['in', 'وارد'], ['out', 'منصرف'], ['adjust', 'تسوية']];

// Reference, or the reason when there is none.
function refOrReason(m) {
  return m.reference || m.reason || '';
}

const DATE_LOOK = 'w-36 h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white';

const FILTER_LOOK = 'h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white';

// The item filter: the list holds the first items its search box matches (read as
// the user types), the item chosen kept among them; a GTIN typed or scanned there chooses its item.
function itemFilter() {
  return html`
    <span class="flex gap-2">
      <select id="item-filter" name="item_id" aria-label="الصنف" class="w-64 ${FILTER_LOOK}"><option value="">كل الأصناف</option></select>
      <input type="search" id="item-filter-search" name="item_search" autocomplete="off" aria-label="بحث عن صنف" placeholder="ابحث بالاسم أو الكود أو GTIN..." class="w-52 ${FILTER_LOOK}">
    </span>`;
}

// Where an issue went, or why stock was taken out, as the log's filters offer them.
function destinationOptions(list, blank, value) {
  return html`<option value="">${blank}</option>${optionsMarkup((list || []).map((x) => [x.id, x.name]), value)}`;
}
const sectionOptions = ({ lists, filters }) => destinationOptions(lists.sections, 'كل الأقسام', filters.sectionId);
const analyserOptions = ({ lists, filters }) => destinationOptions(lists.analysers, 'كل الأجهزة', filters.analyserId);
const reasonOptions = ({ lists, filters }) => destinationOptions(lists.reasons, 'كل أسباب الإخراج', filters.reasonId);

function shell({ filters, lists }) {
  const admin = isAdmin();
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">سجل الحركات</h1>
      <button id="export-btn" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
    </div>
    <div class="item-picker mb-4">
      <div class="flex flex-wrap items-center gap-3">
        ${itemFilter()}
        <select id="type-filter" aria-label="نوع الحركة" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">
          <option value="">كل الأنواع</option>${optionsMarkup(TYPES, filters.movementType)}
        </select>
        <span class="flex flex-col">${dateInput({ id: 'date-from', 'aria-label': 'من تاريخ', value: filters.dateFrom, class: DATE_LOOK })}</span>
        <span class="text-sm text-slate-600">إلى</span>
        <span class="flex flex-col">${dateInput({ id: 'date-to', 'aria-label': 'إلى تاريخ', value: filters.dateTo, class: DATE_LOOK })}</span>
        <select id="section-filter" aria-label="القسم" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">${sectionOptions({ lists, filters })}</select>
        <select id="analyser-filter" aria-label="الجهاز" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">${analyserOptions({ lists, filters })}</select>
        <select id="reason-filter" aria-label="سبب الإخراج" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">${reasonOptions({ lists, filters })}</select>
      </div>
      <p class="item-matches mt-1 h-4 text-xs text-slate-500" aria-live="polite"></p>
    </div>
    ${dataTable({
    headers: ['التاريخ', 'الصنف', 'النوع', 'الكمية', 'التشغيلة', 'المرجع/السبب', 'بواسطة', ...(admin ? [''] : [])],
    bodyId: 'movements-tbody',
    virtual: { height: 'fill', label: 'سجل الحركات' },
  })}`;
}

// The log is read a window at a time as the reader scrolls, however long it is.
function rows({ filters, first }) {
  const admin = isAdmin();
  const asked = { ...filters };
  return windowRows({
    read: (offset, limit, at) => api.listMovementsWindow(asked, offset, limit, at),
    first,
    row: (m) => rowMarkup(m, admin),
    empty: emptyRow(admin ? 8 : 7, 'لا توجد حركات مطابقة'),
    query: asked,
  });
}

// An issue's section and analyser, or the reason stock was taken out.
export function destinationText(m) {
  const parts = [];
  if (m.section_name) parts.push(`القسم: ${m.section_name}`);
  if (m.analyser_name) parts.push(`الجهاز: ${m.analyser_name}`);
  if (m.reason_name) parts.push(`سبب الإخراج: ${m.reason_name}`);
  return parts.join(' · ');
}

function destinationLine(m) {
  const text = destinationText(m);
  return text ? html`<div class="movement-destination text-xs text-slate-500 mt-0.5">${text}</div>` : '';
}

function rowMarkup(m, admin) {
  const [label, color] = movementTypeLabel(m.type);
  let actions = '';
  if (admin) {
    const edit = m.type === 'in'
      ? html`<a href="#/items/${m.item_id}" class="text-brand hover:underline text-xs ml-3">تعديل من الصنف</a>`
      : html`<button class="edit-mv-btn text-slate-600 hover:text-slate-900 text-xs ml-3" data-action="edit" data-id="${m.id}">تعديل</button>`;
    actions = html`<td class="px-4 py-3 text-left whitespace-nowrap">${edit}<button class="delete-mv-btn text-rose-700 hover:text-rose-800 text-xs" data-action="delete" data-id="${m.id}">حذف</button></td>`;
  }
  return html`
    <tr class="hover:bg-slate-50" data-row="${m.id}">
      <td class="px-4 py-3 whitespace-nowrap">${toArabicDate(m.date)}</td>
      <td class="px-4 py-3">
        <a href="#/items/${m.item_id}" class="text-brand hover:underline font-medium">${m.item_name}</a>
        <div class="text-xs text-slate-500 font-mono">${m.item_code}</div>
      </td>
      <td class="px-4 py-3 font-medium ${color}">${label}</td>
      <td class="px-4 py-3 font-semibold whitespace-nowrap">${movementQty(m)} ${m.item_unit}</td>
      <td class="px-4 py-3 text-xs font-mono">${m.lot_number || '-'}</td>
      <td class="px-4 py-3">${refOrReason(m) || '-'}${destinationLine(m)}${m.notes ? html`<div class="movement-notes text-xs text-slate-500 mt-0.5 whitespace-pre-line">${m.notes}</div>` : ''}</td>
      <td class="px-4 py-3">${m.created_by || '-'}</td>
      ${actions}
    </tr>`;
}

// The log within the filters as a CSV file, written by the back end a piece at a
// time (the page never holds it), with its progress and a way to stop.
function exportMovements(filters) {
  return exportListing({
    title: 'تصدير سجل الحركات',
    noun: 'حركة',
    kind: 'movements',
    name: `سجل_الحركات_${todayIso()}.csv`,
    listing: LISTINGS.movements,
    route: '/api/export/movements.csv',
    run: api.exportMovementsCsv,
    filters,
  });
}

// Where an issue went, or why a lowering correction took stock out, as the edit dialog offers it:
// active entries and the one the movement names.
function tagFields(m, lists, isIssue) {
  const keep = (list, id) => (list || []).filter((x) => x.is_active || x.id === id);
  if (isIssue) {
    return [
      {
        name: 'section_id', label: 'القسم المستلم', type: 'select', blank: 'بدون تحديد',
        options: keep(lists.sections, m.section_id).map((x) => [x.id, x.name]), value: m.section_id ?? '',
      },
      {
        name: 'analyser_id', label: 'الجهاز', type: 'select', blank: 'بدون جهاز محدد',
        options: keep(lists.analysers, m.analyser_id).map((a) => [a.id, a.section_name ? `${a.name} (${a.section_name})` : a.name]),
        value: m.analyser_id ?? '',
      },
    ];
  }
  if (Number(m.quantity) >= 0) return [];
  return [{
    name: 'reason_id', label: 'سبب الإخراج', type: 'select', blank: 'فرق جرد بدون سبب محدد',
    options: keep(lists.reasons, m.reason_id).map((x) => [x.id, x.name]), value: m.reason_id ?? '',
  }];
}

// The tags the dialog changed, as update_movement takes them (left out: kept as stored).
export function changedTags(m, values) {
  const out = {};
  for (const [field, stored] of [['section_id', m.section_id], ['analyser_id', m.analyser_id], ['reason_id', m.reason_id]]) {
    if (!(field in values)) continue;
    const chosen = values[field] === '' ? null : Number(values[field]);
    if (chosen !== (stored ?? null)) out[field] = chosen;
  }
  return out;
}

function openEditMovementForm(m, after, lists = {}) {
  const isIssue = m.type === 'out';
  const lot = m.lot_number ? html` - تشغيلة ${m.lot_number}` : '';
  formDialog({
    id: 'edit-mv-form',
    title: `تعديل حركة ${isIssue ? 'صرف' : 'تسوية'}`,
    note: html`الصنف: <b>${m.item_name}</b>${lot}`,
    submitLabel: 'حفظ التعديل',
    fields: [
      {
        name: 'quantity', label: isIssue ? 'الكمية المصروفة *' : 'الكمية المعدَّلة (+/-) *', type: 'number', step: '0.01',
        min: isIssue ? '0.01' : null, required: true, value: isIssue ? Math.abs(m.quantity) : m.quantity,
      },
      { name: 'date', label: 'التاريخ *', type: 'date', required: true, value: m.date },
      isIssue ? { name: 'reference', label: 'الجهة الطالبة / المرجع', value: m.reference || '' } : null,
      ...tagFields(m, lists, isIssue),
      { name: 'notes', label: 'ملاحظات', type: 'textarea', value: m.notes || '' },
    ],
    async save(v) {
      await api.updateMovement(m.id, {
        quantity: Number(v.quantity),
        date: v.date,
        reference: isIssue ? textOrNull(v.reference) : (m.reference || null),
        notes: textOrNull(v.notes),
        ...changedTags(m, v),
      });
      toast('تم حفظ تعديل الحركة');
    },
    after,
  });
}

// Resolves after the next frame has been painted.
const afterPaint = () => new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });

// Each control's filter, named as the listing's argument.
const FILTERS = {
  'item-filter': 'itemId', 'type-filter': 'movementType', 'date-from': 'dateFrom', 'date-to': 'dateTo',
  'section-filter': 'sectionId', 'analyser-filter': 'analyserId', 'reason-filter': 'reasonId',
};

// The movement a row's control stands for, among the rows the table holds.
const movementOf = (control, page) => byId(page.table('#movements-tbody')?.rows(), control);

const actions = {
  export: (_, page) => exportMovements(page.state.filters),
  edit(control, page) {
    const m = movementOf(control, page);
    if (m) openEditMovementForm(m, page.refresh, page.state.lists);
  },
  delete(control, page) {
    const m = movementOf(control, page);
    if (!m) return null;
    const [label] = movementTypeLabel(m.type);
    return confirmDelete(page, {
      message: `هل تريد حذف حركة "${label}" الخاصة بصنف "${m.item_name}"؟ سيتم التراجع عن أثرها على رصيد المخزون تلقائيًا.`,
      title: 'حذف حركة',
      run: () => api.deleteMovement(m.id),
      done: 'تم حذف الحركة',
    });
  },
};

// A filter control changed: the list is read again when its value did; a date
// field that holds no whole date yet leaves the filter as it was.
function filterBy(event, page) {
  const t = event.target;
  const key = FILTERS[t.id];
  if (!key) return;
  let value = t.value;
  if (t.id === 'date-from' || t.id === 'date-to') {
    value = dateValue(t);
    if (value === '' && t.value.trim() !== '') return;
  } else if (event.type === 'input') {
    return;
  }
  if (page.state.filters[key] === value) return;
  page.state.filters = { ...page.state.filters, [key]: value };
  page.refresh();
}

// The item filter chose another item (by its search or a scan): the log follows it.
function itemChosen(id, page) {
  const value = id === null ? '' : String(id);
  if (page.state.filters.itemId === value) return;
  page.state.filters = { ...page.state.filters, itemId: value };
  page.refresh();
}

// The item filter, once the shell is on screen: its first choices come after the log's first rows.
function startItemFilter(page) {
  if (page.state.picker) return;
  page.state.picker = itemPicker(page.root, {
    entry: (it) => it.name,
    blank: 'كل الأصناف',
    choices: { preset: null, rows: [], total: 0 },
    onChoose: (id) => itemChosen(id, page),
  });
  afterPaint().then(() => page.state.picker.refresh());
}

export async function renderMovements(el) {
  await mountPage(el, {
    className: 'p-8',
    state: {
      picker: null,
      listsAsked: false,
      lists: {},
      filters: { itemId: '', dateFrom: '', dateTo: '', movementType: '', sectionId: '', analyserId: '', reasonId: '' },
      first: null,
    },
    // The first rows wait for nothing else: the filters' choices come after them.
    async load(state, page) {
      const first = api.listMovementsWindow(state.filters, 0, VIRTUAL_WINDOW);
      if (!state.listsAsked) {
        state.listsAsked = true;
        // The short lists of where stock went.
        Promise.all([api.listSections(true), api.listAnalysers(null, true), api.listStockOutReasons(true), first.catch(() => null)])
          .then(([sections, analysers, reasons]) => {
            state.lists = { sections, analysers, reasons };
            for (const part of ['#section-filter', '#analyser-filter', '#reason-filter']) page.drawPart(part);
          })
          .catch((err) => toast(err, 'error'));
      }
      return { first: await first };
    },
    shell,
    parts: { '#movements-tbody': rows },
    // The filters' choices stay as drawn while the log's rows change with them.
    standingParts: {
      '#section-filter': sectionOptions,
      '#analyser-filter': analyserOptions,
      '#reason-filter': reasonOptions,
    },
    drawn: startItemFilter,
    actions,
    on: {
      change: filterBy,
      // A date filter applies as soon as its field holds a whole date, or is emptied.
      input: filterBy,
    },
  });
}
