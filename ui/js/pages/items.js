// The catalogue: searchable, filterable table of items and the item form.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, qty, toArabicDate, stockBadge, expiredPart, toast, openModal, closeModal, fillRows,
} from '../ui.js';

export const UNIT_PRESETS = ['عبوة', 'فيال', 'أنبوب', 'صندوق', 'كرتونة', 'كيس', 'قطعة', 'لتر', 'مل', 'كجم', 'جم'];

const SEARCH_DELAY_MS = 250;

function itemRow(item, admin) {
  const inactive = item.is_active ? '' : html` <span class="inactive-tag mr-1 px-1.5 py-0.5 rounded bg-slate-100 text-slate-500 text-xs">موقوف</span>`;
  const edit = admin
    ? html`<button type="button" class="edit-btn mr-3 text-slate-600 hover:text-slate-900" data-action="edit" data-id="${item.id}">تعديل</button>`
    : '';
  return html`
    <tr class="hover:bg-slate-50" data-item-id="${item.id}">
      <td class="px-4 py-3 font-mono text-xs text-slate-600">${item.code}</td>
      <td class="px-4 py-3"><a href="#/items/${item.id}" class="text-brand font-medium hover:underline">${item.name}</a>${inactive}</td>
      <td class="px-4 py-3 text-slate-600">${item.category_name || '-'}</td>
      <td class="px-4 py-3 font-semibold text-slate-800">${qty(item.total_qty)} ${item.unit}${expiredPart(item.expired_qty, item.unit)}</td>
      <td class="px-4 py-3 text-slate-600">${qty(item.min_stock)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600">${item.nearest_expiry ? toArabicDate(item.nearest_expiry) : '-'}</td>
      <td class="px-4 py-3">${stockBadge(item.stock_status)}</td>
      <td class="px-4 py-3 text-left whitespace-nowrap">
        <a href="#/items/${item.id}" class="text-brand hover:underline">تفاصيل</a>${edit}
      </td>
    </tr>`;
}

function categoryOptions(categories, selectedId) {
  return categories.map((c) => html`<option value="${c.id}" ${c.id === selectedId ? 'selected' : ''}>${c.name}</option>`);
}

// Opens the create/edit dialog; `onSaved` runs after a successful save and close.
export function openItemForm(item, categories, onSaved) {
  const editing = Boolean(item);
  const v = item || { code: '', name: '', category_id: null, unit: 'عبوة', min_stock: 0, notes: '' };
  openModal(String(html`
    <form id="item-form" class="p-6">
      <h2 class="text-lg font-bold text-slate-800 mb-4">${editing ? 'تعديل الصنف' : 'صنف جديد'}</h2>
      <div class="grid grid-cols-1 sm:grid-cols-2 gap-4">
        <label class="block text-sm">
          <span class="block mb-1 text-slate-600">كود الصنف *</span>
          <input name="code" type="text" required value="${v.code}" class="w-full h-10 rounded-lg border border-slate-300 px-3 py-2">
        </label>
        <label class="block text-sm">
          <span class="block mb-1 text-slate-600">اسم الصنف *</span>
          <input name="name" type="text" required value="${v.name}" class="w-full h-10 rounded-lg border border-slate-300 px-3 py-2">
        </label>
        <label class="block text-sm">
          <span class="block mb-1 text-slate-600">التصنيف</span>
          <select name="category_id" class="w-full h-10 rounded-lg border border-slate-300 px-3 bg-white">
            <option value="">بدون تصنيف</option>
            ${categoryOptions(categories, v.category_id)}
          </select>
        </label>
        <label class="block text-sm">
          <span class="block mb-1 text-slate-600">وحدة القياس *</span>
          <input name="unit" type="text" required list="unit-presets" value="${v.unit}" class="w-full h-10 rounded-lg border border-slate-300 px-3 py-2">
          <datalist id="unit-presets">${UNIT_PRESETS.map((u) => html`<option value="${u}"></option>`)}</datalist>
        </label>
        <label class="block text-sm sm:col-span-2">
          <span class="block mb-1 text-slate-600">الحد الأدنى للمخزون *</span>
          <input name="min_stock" type="number" required min="0" step="0.01" value="${v.min_stock ?? 0}" class="w-full h-10 rounded-lg border border-slate-300 px-3 py-2">
          <span class="block mt-1 text-xs text-slate-400">عند وصول الرصيد الإجمالي لهذا الصنف إلى هذا الحد أو أقل يظهر تنبيه نقص</span>
        </label>
        <label class="block text-sm sm:col-span-2">
          <span class="block mb-1 text-slate-600">ملاحظات</span>
          <textarea name="notes" rows="2" class="w-full rounded-lg border border-slate-300 px-3 py-2">${v.notes || ''}</textarea>
        </label>
      </div>
      <div class="flex justify-end gap-2 mt-6">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
        <button type="submit" class="btn-brand px-5 py-2 rounded-lg font-medium">حفظ</button>
      </div>
    </form>`), {
    onMount(box) {
      const form = box.querySelector('#item-form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        const f = form.elements;
        const notes = f.notes.value.trim();
        const input = {
          code: f.code.value.trim(),
          name: f.name.value.trim(),
          category_id: f.category_id.value ? Number(f.category_id.value) : null,
          unit: f.unit.value.trim(),
          min_stock: Number(f.min_stock.value),
          notes: notes || null,
        };
        try {
          if (editing) {
            await api.updateItem(item.id, input);
            toast('تم تحديث الصنف');
          } else {
            await api.createItem(input);
            toast('تمت إضافة الصنف');
          }
        } catch (err) {
          toast(err, 'error');
          return;
        }
        closeModal();
        if (onSaved) await onSaved();
      });
    },
  });
}

export async function renderItems(el) {
  el.innerHTML = String(html`
    <div class="p-8">
      <div class="flex items-center justify-between mb-6">
        <h1 class="text-2xl font-bold text-slate-800">الأصناف</h1>
        <div id="items-toolbar-right"></div>
      </div>
      <div class="flex flex-wrap items-center gap-3 mb-4">
        <input id="search-input" type="search" placeholder="ابحث بالاسم أو الكود..." class="w-full max-w-xs h-10 rounded-lg border border-slate-300 px-3 py-2 bg-white">
        <select id="category-filter" aria-label="التصنيف" class="h-10 rounded-lg border border-slate-300 px-3 bg-white">
          <option value="">كل التصنيفات</option>
        </select>
        <label class="flex items-center gap-2 text-sm text-slate-700 select-none">
          <input id="low-filter" type="checkbox" class="w-4 h-4">
          <span>ناقص أو نافد فقط</span>
        </label>
      </div>
      <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">
        <table class="w-full text-sm">
          <thead class="bg-slate-50 text-slate-500 text-xs font-semibold">
            <tr>
              <th class="px-4 py-3 text-right">الكود</th>
              <th class="px-4 py-3 text-right">الصنف</th>
              <th class="px-4 py-3 text-right">التصنيف</th>
              <th class="px-4 py-3 text-right">الرصيد</th>
              <th class="px-4 py-3 text-right">الحد الأدنى</th>
              <th class="px-4 py-3 text-right">أقرب صلاحية</th>
              <th class="px-4 py-3 text-right">الحالة</th>
              <th class="px-4 py-3"></th>
            </tr>
          </thead>
          <tbody id="items-tbody" class="divide-y divide-slate-100">
            <tr><td colspan="8" class="px-4 py-8 text-center text-slate-400">جارِ التحميل...</td></tr>
          </tbody>
        </table>
      </div>
    </div>`);

  const root = el.firstElementChild;
  const searchInput = el.querySelector('#search-input');
  const categoryFilter = el.querySelector('#category-filter');
  const lowFilter = el.querySelector('#low-filter');
  const tbody = el.querySelector('#items-tbody');
  const toolbar = el.querySelector('#items-toolbar-right');
  let items = [];
  let categories = [];

  categories = await api.listCategories();
  categoryFilter.insertAdjacentHTML('beforeend', String(html`${categoryOptions(categories, null)}`));

  async function refresh() {
    delete tbody.dataset.complete;
    const search = searchInput.value;
    const categoryId = categoryFilter.value ? Number(categoryFilter.value) : null;
    const answer = await api.listItems(search || null, categoryId, lowFilter.checked || null);
    items = answer || [];
    const admin = isAdmin();
    toolbar.innerHTML = String(html`<button type="button" id="add-item" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium">+ صنف جديد</button>`);
    fillRows(
      tbody,
      items,
      (item) => itemRow(item, admin),
      html`<tr><td colspan="8" class="px-4 py-8 text-center text-slate-400">لا توجد أصناف مطابقة</td></tr>`,
    );
    tbody.dataset.complete = '';
  }

  // A failed refresh outside the first drawing is reported, not thrown into an event handler.
  const refreshReporting = () => refresh().catch((err) => toast(err, 'error'));

  let searchTimer = null;
  searchInput.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(refreshReporting, SEARCH_DELAY_MS);
  });
  categoryFilter.addEventListener('change', refreshReporting);
  lowFilter.addEventListener('change', refreshReporting);

  root.addEventListener('click', (event) => {
    const target = event.target.closest('[data-action]');
    if (!target) return;
    if (target.dataset.action === 'add') {
      openItemForm(null, categories, refreshReporting);
    } else if (target.dataset.action === 'edit') {
      const item = items.find((it) => it.id === Number(target.dataset.id));
      if (item) openItemForm(item, categories, refreshReporting);
    }
  });

  await refresh();
}
