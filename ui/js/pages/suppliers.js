// Suppliers: a searchable grid of cards; anyone adds, administrators edit and delete.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, textOrNull, formDialog, mountPage, onRecord, confirmDelete, saveRecord, searchInput } from '../ui.js';

function shell() {
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">الموردون</h1>
      <button id="add-sup" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ مورد جديد</button>
    </div>
    <input id="search-input" type="search" placeholder="ابحث عن مورد..." class="w-full max-w-md border border-slate-300 rounded-lg px-3 py-2 mb-6 bg-white">
    <div id="suppliers-grid" class="grid grid-cols-1 sm:grid-cols-2 lg:grid-cols-3 gap-4"></div>`;
}

function supplierCard(s, admin) {
  return html`
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 flex flex-col gap-1" data-supplier="${s.id}">
      <div class="font-bold text-slate-800">${s.name}</div>
      ${s.phone ? html`<div class="text-sm text-slate-600" dir="ltr" style="text-align:right">${s.phone}</div>` : ''}
      ${s.notes ? html`<div class="text-xs text-slate-500">${s.notes}</div>` : ''}
      ${admin ? html`<div class="flex gap-4 pt-3 border-t border-slate-100 text-sm" style="margin-top:auto">
        <button class="edit-btn text-slate-600 hover:text-slate-900" data-action="edit" data-id="${s.id}">تعديل</button>
        <button class="delete-btn text-rose-700 hover:text-rose-800" data-action="delete" data-id="${s.id}">حذف</button>
      </div>` : ''}
    </div>`;
}

function grid({ suppliers }) {
  if (suppliers.length === 0) {
    return html`<div class="col-span-full bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-8 text-center text-slate-500">لا يوجد موردون بعد</div>`;
  }
  const admin = isAdmin();
  return suppliers.map((s) => supplierCard(s, admin));
}

function openSupplierForm(sup, page) {
  formDialog({
    title: sup ? 'تعديل المورد' : 'مورد جديد',
    fields: [
      { name: 'name', label: 'اسم المورد *', required: true, value: sup ? sup.name : '' },
      { name: 'phone', label: 'رقم الهاتف', type: 'tel', ltr: true, value: (sup && sup.phone) || '' },
      { name: 'notes', label: 'ملاحظات', type: 'textarea', value: (sup && sup.notes) || '' },
    ],
    save: (v) => saveRecord(sup, { name: v.name.trim(), phone: textOrNull(v.phone), notes: textOrNull(v.notes) }, {
      create: api.createSupplier, update: api.updateSupplier, created: 'تمت إضافة المورد', updated: 'تم تحديث المورد',
    }),
    after: page.refresh,
  });
}

const suppliers = (state) => state.suppliers;
const actions = {
  add: (_, page) => openSupplierForm(null, page),
  edit: onRecord(suppliers, openSupplierForm),
  delete: onRecord(suppliers, (sup, page) => confirmDelete(page, {
    message: 'هل تريد حذف هذا المورد؟', title: 'حذف مورد', run: () => api.deleteSupplier(sup.id), done: 'تم حذف المورد',
  })),
};

export async function renderSuppliers(el) {
  await mountPage(el, {
    className: 'p-8',
    state: { search: '', suppliers: [] },
    load: async ({ search }) => ({ suppliers: await api.listSuppliers(search === '' ? null : search) }),
    shell,
    parts: { '#suppliers-grid': grid },
    actions,
    on: { input: searchInput('search-input') },
  });
}
