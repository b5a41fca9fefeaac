// Suppliers: a searchable grid of cards; anyone adds, administrators edit and delete.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, raw, toast, openModal, closeModal, confirmDialog, errorMessage } from '../ui.js';

const SEARCH_DELAY = 250;


export async function renderSuppliers(el) {
  const root = document.createElement('div');
  root.className = 'p-8';
  root.innerHTML = `
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">الموردون</h1>
      <button id="add-sup" data-action="add" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ مورد جديد</button>
    </div>
    <input id="search-input" type="search" placeholder="ابحث عن مورد..." class="w-full max-w-md border border-slate-300 rounded-lg px-3 py-2 mb-6 bg-white">
    <div id="suppliers-grid" class="grid grid-cols-1 sm:grid-cols-2 lg:grid-cols-3 gap-4">
      <div class="col-span-full text-slate-500">جارِ التحميل...</div>
    </div>`;
  el.innerHTML = '';
  el.append(root);

  const search = root.querySelector('#search-input');
  const grid = root.querySelector('#suppliers-grid');
  let suppliers = [];
  let timer = null;

  async function refresh() {
    const text = search.value;
    suppliers = await api.listSuppliers(text === '' ? null : text);
    grid.innerHTML = String(gridMarkup(suppliers, isAdmin()));
  }
  const refreshShowingErrors = () => refresh().catch((err) => toast(errorMessage(err), 'error'));

  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(refreshShowingErrors, SEARCH_DELAY);
  });

  root.addEventListener('click', async (e) => {
    const btn = e.target.closest('[data-action]');
    if (!btn || !root.contains(btn)) return;
    const action = btn.dataset.action;
    if (action === 'add') {
      openSupplierForm(null, refreshShowingErrors);
      return;
    }
    const sup = suppliers.find((s) => String(s.id) === btn.dataset.id);
    if (!sup) return;
    if (action === 'edit') openSupplierForm(sup, refreshShowingErrors);
    else if (action === 'delete') {
      const ok = await confirmDialog('هل تريد حذف هذا المورد؟', { title: 'حذف مورد', confirmLabel: 'حذف', danger: true });
      if (!ok) return;
      try {
        await api.deleteSupplier(sup.id);
        toast('تم حذف المورد');
        await refresh();
      } catch (err) {
        toast(errorMessage(err), 'error');
      }
    }
  });

  await refresh();
}

function gridMarkup(list, admin) {
  if (list.length === 0) {
    return html`<div class="col-span-full bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-8 text-center text-slate-400">لا يوجد موردون بعد</div>`;
  }
  return raw(list.map((s) => String(html`
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 flex flex-col gap-1" data-supplier="${s.id}">
      <div class="font-bold text-slate-800">${s.name}</div>
      ${s.phone ? html`<div class="text-sm text-slate-600" dir="ltr" style="text-align:right">${s.phone}</div>` : ''}
      ${s.notes ? html`<div class="text-xs text-slate-500">${s.notes}</div>` : ''}
      ${admin ? html`<div class="flex gap-4 pt-3 border-t border-slate-100 text-sm" style="margin-top:auto">
        <button class="edit-btn text-slate-600 hover:text-slate-900" data-action="edit" data-id="${s.id}">تعديل</button>
        <button class="delete-btn text-rose-600 hover:text-rose-800" data-action="delete" data-id="${s.id}">حذف</button>
      </div>` : ''}
    </div>`)).join(''));
}

function openSupplierForm(sup, refresh) {
  const content = html`
    <form class="p-6 space-y-4">
      <h2 class="text-lg font-bold">${sup ? 'تعديل المورد' : 'مورد جديد'}</h2>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">اسم المورد *</span>
        <input name="name" type="text" required value="${sup ? sup.name : ''}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">رقم الهاتف</span>
        <input name="phone" type="tel" dir="ltr" style="text-align:right" value="${(sup && sup.phone) || ''}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">ملاحظات</span>
        <textarea name="notes" rows="2" class="w-full border border-slate-300 rounded-lg px-3 py-2">${(sup && sup.notes) || ''}</textarea>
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
        const fd = new FormData(form);
        const input = {
          name: String(fd.get('name') || '').trim(),
          phone: String(fd.get('phone') || '').trim() || null,
          notes: String(fd.get('notes') || '').trim() || null,
        };
        try {
          if (sup) {
            await api.updateSupplier(sup.id, input);
            toast('تم تحديث المورد');
          } else {
            await api.createSupplier(input);
            toast('تمت إضافة المورد');
          }
          closeModal();
          await refresh();
        } catch (err) {
          toast(errorMessage(err), 'error');
        }
      });
    },
  });
}
