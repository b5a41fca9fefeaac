// Categories: a plain list of names; anyone adds, administrators rename and delete.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, formDialog, mountPage, onRecord, confirmDelete, saveRecord } from '../ui.js';

function categoryRow(c, admin) {
  return html`
      <div class="flex items-center justify-between px-5 py-3 hover:bg-slate-50" data-category="${c.id}">
        <span class="font-medium text-slate-800">${c.name}</span>
        ${admin ? html`<span class="flex gap-4 text-sm">
          <button class="edit-btn text-slate-600 hover:text-slate-900" data-action="edit" data-id="${c.id}">تعديل</button>
          <button class="delete-btn text-rose-700 hover:text-rose-800" data-action="delete" data-id="${c.id}">حذف</button>
        </span>` : ''}
      </div>`;
}

function view({ categories }) {
  const admin = isAdmin();
  const body = categories.length === 0
    ? html`<div class="p-8 text-center text-slate-500">لا توجد تصنيفات بعد</div>`
    : categories.map((c) => categoryRow(c, admin));
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">التصنيفات</h1>
      <button id="add-cat" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ تصنيف جديد</button>
    </div>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 divide-y divide-slate-100">${body}</div>`;
}

function openCategoryForm(cat, page) {
  formDialog({
    title: cat ? 'تعديل التصنيف' : 'تصنيف جديد',
    fields: [{ name: 'name', label: 'اسم التصنيف *', required: true, value: cat ? cat.name : '' }],
    save: (v) => saveRecord(cat, { name: v.name.trim() }, {
      create: api.createCategory, update: api.updateCategory, created: 'تمت إضافة التصنيف', updated: 'تم تحديث التصنيف',
    }),
    after: page.refresh,
  });
}

const categories = (state) => state.categories;
const actions = {
  add: (_, page) => openCategoryForm(null, page),
  edit: onRecord(categories, openCategoryForm),
  delete: onRecord(categories, (cat, page) => confirmDelete(page, {
    message: 'هل تريد حذف هذا التصنيف؟', title: 'حذف تصنيف', run: () => api.deleteCategory(cat.id), done: 'تم حذف التصنيف',
  })),
};

export async function renderCategories(el) {
  await mountPage(el, {
    className: 'p-8 max-w-2xl mx-auto',
    state: { categories: [] },
    load: async () => ({ categories: await api.listCategories() }),
    view,
    actions,
  });
}
