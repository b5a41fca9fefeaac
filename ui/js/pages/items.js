// The catalogue: searchable, filterable table of items and the item form.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, qty, toArabicDate, stockBadge, expiredPart, toast, byId, textOrNull, optionsMarkup, formDialog, dataTable,
  windowRows, emptyRow, mountPage, saveRecord, searchInput, VIRTUAL_WINDOW, exportXlsx, todayIso,
} from '../ui.js';
import { importWorkbookSheets } from '../spreadsheet.js';

export const UNIT_PRESETS = ['عبوة', 'فيال', 'أنبوب', 'صندوق', 'كرتونة', 'كيس', 'قطعة', 'لتر', 'مل', 'كجم', 'جم'];

const SEARCH_DELAY_MS = 250;

const categoryPairs = (categories) => categories.map((c) => [c.id, c.name]);

// Beside the expired part: stock awaiting acceptance or rejected, which cannot be issued either.
function heldPart(item) {
  if (!(Number(item.held_qty) > 0.0001)) return '';
  return html`<div class="held-part text-xs font-medium text-amber-700 mt-0.5">منها ${qty(item.held_qty)} ${item.unit} بانتظار القبول أو مرفوضة</div>`;
}

function shell({ categories }) {
  return html`
      <div class="flex items-center justify-between mb-6">
        <h1 class="text-2xl font-bold text-slate-800">الأصناف</h1>
        <div id="items-toolbar-right" class="flex gap-3"><button type="button" id="add-item" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium">+ صنف جديد</button><button type="button" id="export-items-xlsx" data-action="exportXlsx" class="px-4 py-2 rounded-lg font-medium ring-1 ring-slate-300">تصدير XLSX</button>${isAdmin() ? html`<a id="import-link" href="#/import" class="px-4 py-2 rounded-lg font-medium ring-1 ring-slate-300">استيراد من جدول</a>` : ''}</div>
      </div>
      <div class="flex flex-wrap items-center gap-3 mb-4">
        <input id="search-input" type="search" placeholder="ابحث بالاسم أو الكود..." class="w-full max-w-xs h-10 rounded-lg border border-slate-300 px-3 py-2 bg-white">
        <select id="category-filter" aria-label="التصنيف" class="h-10 rounded-lg border border-slate-300 px-3 bg-white">
          <option value="">كل التصنيفات</option>
          ${optionsMarkup(categoryPairs(categories), null)}
        </select>
        <select id="counted-filter" aria-label="آخر عدّ" class="h-10 rounded-lg border border-slate-300 px-3 bg-white">
          <option value="">كل الأصناف</option>
          ${optionsMarkup(NOT_COUNTED_DAYS.map((d) => [d, `لم تُعدّ منذ ${d} يومًا`]), null)}
        </select>
        <label class="flex items-center gap-2 text-sm text-slate-700 select-none">
          <input id="low-filter" type="checkbox" class="w-4 h-4">
          <span>ناقص أو نافد فقط</span>
        </label>
      </div>
      ${dataTable({
    headers: ['الكود', 'الصنف', 'التصنيف', 'الرصيد', 'الحد الأدنى', 'أقرب صلاحية', 'الحالة', ''],
    bodyId: 'items-tbody',
    virtual: { height: 'fill', label: 'الأصناف' },
  })}`;
}

function itemRow(item, admin) {
  const inactive = item.is_active ? '' : html` <span class="inactive-tag mr-1 px-1.5 py-0.5 rounded bg-slate-100 text-slate-600 text-xs">موقوف</span>`;
  const edit = admin
    ? html`<button type="button" class="edit-btn mr-3 text-slate-600 hover:text-slate-900" data-action="edit" data-id="${item.id}">تعديل</button>`
    : '';
  return html`
    <tr class="hover:bg-slate-50" data-item-id="${item.id}">
      <td class="px-4 py-3 font-mono text-xs text-slate-600">${item.code}</td>
      <td class="px-4 py-3"><a href="#/items/${item.id}" class="text-brand font-medium hover:underline">${item.name}</a>${inactive}</td>
      <td class="px-4 py-3 text-slate-600">${item.category_name || '-'}</td>
      <td class="px-4 py-3 font-semibold text-slate-800">${qty(item.total_qty)} ${item.unit}${expiredPart(item.expired_qty, item.unit)}${heldPart(item)}</td>
      <td class="px-4 py-3 text-slate-600">${qty(item.min_stock)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600">${item.nearest_expiry ? toArabicDate(item.nearest_expiry) : '-'}</td>
      <td class="px-4 py-3">${stockBadge(item.stock_status)}</td>
      <td class="px-4 py-3 text-left whitespace-nowrap">
        <a href="#/items/${item.id}" class="text-brand hover:underline">تفاصيل</a>${edit}
      </td>
    </tr>`;
}

// The catalogue is read a window at a time as the reader scrolls.
// The choices of "not counted for N days".
const NOT_COUNTED_DAYS = [30, 90, 180, 365];
// The first day a count must have happened on for an item to count as counted within `days`.
export function countedSince(today, days) {
  if (!days) return null;
  const d = new Date(`${today}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() - days);
  return d.toISOString().slice(0, 10);
}

function rows({ first, search, categoryId, low, notCounted }) {
  const admin = isAdmin();
  return windowRows({
    read: (offset, limit, at) => api.listItemsWindow({
      search, categoryId, lowStockOnly: low, notCountedSince: countedSince(todayIso(), notCounted),
    }, offset, limit, at),
    first,
    row: (item) => itemRow(item, admin),
    empty: emptyRow(8, 'لا توجد أصناف مطابقة'),
    query: { search, categoryId, low, notCounted },
  });
}

// The create/edit dialog; `after` runs after a successful save and close.
export function openItemForm(item, categories, after) {
  const editing = Boolean(item);
  const v = item || { code: '', name: '', category_id: null, unit: 'عبوة', min_stock: 0, notes: '' };
  formDialog({
    id: 'item-form',
    title: editing ? 'تعديل الصنف' : 'صنف جديد',
    layout: 'grid',
    fields: [
      { name: 'code', label: 'كود الصنف *', required: true, value: v.code },
      { name: 'name', label: 'اسم الصنف *', required: true, value: v.name },
      { name: 'category_id', label: 'التصنيف', type: 'select', blank: 'بدون تصنيف', options: categoryPairs(categories), value: v.category_id },
      { name: 'unit', label: 'وحدة القياس *', required: true, value: v.unit, list: { id: 'unit-presets', values: UNIT_PRESETS } },
      {
        name: 'min_stock', label: 'الحد الأدنى للمخزون *', type: 'number', required: true, min: 0, step: 0.01, value: v.min_stock ?? 0,
        wide: true, hint: 'عند وصول الرصيد الإجمالي لهذا الصنف إلى هذا الحد أو أقل يظهر تنبيه نقص',
      },
      {
        name: 'requires_acceptance', label: 'يتطلب قبول التشغيلة قبل الاستخدام', type: 'select',
        options: [['0', 'لا'], ['1', 'نعم']], value: v.requires_acceptance ? '1' : '0',
        hint: 'كل تشغيلة جديدة تبقى بانتظار القبول ولا تُصرف حتى يُسجَّل قرار قبولها',
      },
      {
        name: 'stability_days', label: 'مدة الثبات بعد الفتح (أيام)', type: 'number', min: 1, step: 1,
        value: v.stability_days ?? '', hint: 'اتركه فارغًا إن لم تكن للصنف مدة صلاحية بعد فتح العبوة',
      },
      {
        name: 'pack_size', label: 'حجم عبوة الطلب', type: 'number', min: 0.01, step: 0.01,
        value: v.pack_size ?? '', hint: 'اختياري: ما تحويه عبوة الطلب الواحدة بوحدة الصنف؛ تُقرَّب الكمية المقترحة للطلب إليها',
      },
      {
        name: 'gtin', label: 'رقم GTIN (باركود العبوة)', value: v.gtin || '', ltr: true, autocomplete: 'off', wide: true,
        hint: 'اختياري: 8 أو 12 أو 13 أو 14 رقمًا كما تحت باركود المورد',
      },
      { name: 'notes', label: 'ملاحظات', type: 'textarea', value: v.notes || '', wide: true },
    ],
    async save(f) {
      const input = {
        code: f.code.trim(),
        name: f.name.trim(),
        category_id: f.category_id ? Number(f.category_id) : null,
        unit: f.unit.trim(),
        min_stock: Number(f.min_stock),
        notes: textOrNull(f.notes),
      };
      // The lot rules travel only when they say something new: left out, a new
      // item takes none and an edited one keeps its own.
      const requiresAcceptance = f.requires_acceptance === '1';
      const stabilityDays = f.stability_days === '' ? null : Number(f.stability_days);
      if (requiresAcceptance !== Boolean(v.requires_acceptance)) input.requires_acceptance = requiresAcceptance;
      if (stabilityDays !== (v.stability_days ?? null)) input.stability_days = stabilityDays;
      const packSize = f.pack_size === '' ? null : Number(f.pack_size);
      if (packSize !== (v.pack_size ?? null)) input.pack_size = packSize;
      // The GTIN goes only when typed or changed: left out, the saved one stays.
      const gtin = f.gtin.trim();
      if (gtin !== (v.gtin || '')) input.gtin = gtin;
      await saveRecord(item, input, {
        create: api.createItem, update: api.updateItem, created: 'تمت إضافة الصنف', updated: 'تم تحديث الصنف',
      });
    },
    after,
  });
}

// The catalogue and the stock on hand in the import's two sheets, so the file imports back unchanged.
async function exportItemsXlsx() {
  const { items, lots } = await api.exportSpreadsheet();
  return exportXlsx(`الأصناف_والأرصدة_${todayIso()}.xlsx`, importWorkbookSheets(items, lots));
}

const actions = {
  exportXlsx: () => exportItemsXlsx(),
  add: (_, page) => openItemForm(null, page.state.categories, page.refresh),
  edit(control, page) {
    const item = byId(page.table('#items-tbody')?.rows(), control);
    if (item) openItemForm(item, page.state.categories, page.refresh);
  },
};

export async function renderItems(el) {
  await mountPage(el, {
    className: 'p-8',
    state: { search: '', categoryId: null, low: false, notCounted: null, categories: null, first: null },
    async load(state, page) {
      page.root.querySelector('#items-tbody')?.removeAttribute('data-complete');
      const [categories, first] = await Promise.all([
        state.categories ?? api.listCategories(),
        api.listItemsWindow({
          search: state.search, categoryId: state.categoryId, lowStockOnly: state.low,
          notCountedSince: countedSince(todayIso(), state.notCounted),
        }, 0, VIRTUAL_WINDOW),
      ]);
      return { categories, first };
    },
    shell,
    parts: { '#items-tbody': rows },
    actions,
    on: {
      input: searchInput('search-input', { delay: SEARCH_DELAY_MS }),
      change(event, page) {
        const t = event.target;
        if (t.id === 'category-filter') page.state.categoryId = t.value ? Number(t.value) : null;
        else if (t.id === 'low-filter') page.state.low = t.checked;
        else if (t.id === 'counted-filter') page.state.notCounted = t.value ? Number(t.value) : null;
        else return;
        page.refresh();
      },
    },
  });
}
