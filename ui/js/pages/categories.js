// Categories: a plain list of names; anyone adds, administrators rename and delete.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, raw, toast, openModal, closeModal, confirmDialog, errorMessage } from '../ui.js';

const LOADING = '<div class="p-8 text-slate-500">جارِ التحميل...</div>';


export async function renderCategories(el) {
  el.innerHTML = LOADING;
  const root = document.createElement('div');
  root.className = 'p-8 max-w-2xl mx-auto';
  let categories = [];

  async function draw() {
    categories = await api.listCategories();
    root.innerHTML = String(pageMarkup(categories, isAdmin()));
    if (root.parentNode !== el) {
      el.innerHTML = '';
      el.append(root);
    }
  }

  root.addEventListener('click', async (e) => {
    const btn = e.target.closest('[data-action]');
    if (!btn || !root.contains(btn)) return;
    const action = btn.dataset.action;
    if (action === 'add') {
      openCategoryForm(null, draw);
      return;
    }
    const cat = categories.find((c) => String(c.id) === btn.dataset.id);
    if (!cat) return;
    if (action === 'edit') openCategoryForm(cat, draw);
    else if (action === 'delete') {
      const ok = await confirmDialog('هل تريد حذف هذا التصنيف؟', { title: 'حذف تصنيف', confirmLabel: 'حذف', danger: true });
      if (!ok) return;
      try {
        await api.deleteCategory(cat.id);
        toast('تم حذف التصنيف');
        await draw();
      } catch (err) {
        toast(errorMessage(err), 'error');
      }
    }
  });

  await draw();
}

function pageMarkup(list, admin) {
  const body = list.length === 0
    ? html`<div class="p-8 text-center text-slate-400">لا توجد تصنيفات بعد</div>`
    : raw(list.map((c) => String(html`
      <div class="flex items-center justify-between px-5 py-3 hover:bg-slate-50" data-category="${c.id}">
        <span class="font-medium text-slate-800">${c.name}</span>
        ${admin ? html`<span class="flex gap-4 text-sm">
          <button class="edit-btn text-slate-600 hover:text-slate-900" data-action="edit" data-id="${c.id}">تعديل</button>
          <button class="delete-btn text-rose-600 hover:text-rose-800" data-action="delete" data-id="${c.id}">حذف</button>
        </span>` : ''}
      </div>`)).join(''));
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">التصنيفات</h1>
      <button id="add-cat" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ تصنيف جديد</button>
    </div>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 divide-y divide-slate-100">${body}</div>`;
}

function openCategoryForm(cat, redraw) {
  const content = html`
    <form class="p-6 space-y-4">
      <h2 class="text-lg font-bold">${cat ? 'تعديل التصنيف' : 'تصنيف جديد'}</h2>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">اسم التصنيف *</span>
        <input name="name" type="text" required value="${cat ? cat.name : ''}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      <div class="flex justify-end gap-2 pt-2">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg font-medium">حفظ</button>
      </div>
    </form>`;
  openModal(String(content), {
    onMount(box) {
      const form = box.querySelector('form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const input = { name: String(new FormData(form).get('name') || '').trim() };
        try {
          if (cat) {
            await api.updateCategory(cat.id, input);
            toast('تم تحديث التصنيف');
          } else {
            await api.createCategory(input);
            toast('تمت إضافة التصنيف');
          }
          closeModal();
          await redraw();
        } catch (err) {
          toast(errorMessage(err), 'error');
        }
      });
    },
  });
}
