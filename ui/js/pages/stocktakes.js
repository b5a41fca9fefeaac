// The list of physical counts: past and open stocktakes, starting a new one, deleting a draft.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { html, raw, toArabicDate, todayIso, toast, openModal, closeModal, confirmDialog, errorMessage } from '../ui.js';

const LOADING = '<div class="p-8 text-slate-500">جارِ التحميل...</div>';


export function statusPill(status) {
  return status === 'applied'
    ? html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-emerald-100 text-emerald-700">مُطبّق</span>`
    : html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-amber-100 text-amber-700">مسودة</span>`;
}

export async function renderStocktakes(el) {
  el.innerHTML = LOADING;
  const root = document.createElement('div');
  root.className = 'p-8';
  let list = [];

  async function draw() {
    list = await api.listStocktakes();
    root.innerHTML = String(pageMarkup(list, isAdmin()));
    if (root.parentNode !== el) {
      el.innerHTML = '';
      el.append(root);
    }
  }

  root.addEventListener('click', async (e) => {
    const btn = e.target.closest('[data-action]');
    if (!btn || !root.contains(btn)) return;
    if (btn.dataset.action === 'new') openNewStocktakeForm();
    else if (btn.dataset.action === 'delete') {
      const ok = await confirmDialog('هل تريد حذف عملية الجرد هذه؟', { title: 'حذف جرد', confirmLabel: 'حذف', danger: true });
      if (!ok) return;
      try {
        await api.deleteStocktake(Number(btn.dataset.id));
        toast('تم حذف الجرد');
        await draw();
      } catch (err) {
        toast(errorMessage(err), 'error');
      }
    }
  });

  await draw();
}

function pageMarkup(list, admin) {
  const rows = list.length === 0
    ? html`<tr><td colspan="5" class="px-4 py-8 text-center text-slate-400">لا توجد عمليات جرد بعد</td></tr>`
    : raw(list.map((s) => String(html`
      <tr class="hover:bg-slate-50">
        <td class="px-4 py-3 whitespace-nowrap">${toArabicDate(s.date)}</td>
        <td class="px-4 py-3">${statusPill(s.status)}</td>
        <td class="px-4 py-3">${s.notes || '-'}</td>
        <td class="px-4 py-3">${s.created_by || '-'}</td>
        <td class="px-4 py-3 text-left whitespace-nowrap">
          <a href="#/stocktakes/${s.id}" class="text-brand hover:underline font-medium text-sm">فتح</a>
          ${admin && s.status !== 'applied' ? html`<button class="delete-btn text-rose-600 hover:text-rose-800 text-sm mr-3" data-action="delete" data-id="${s.id}">حذف</button>` : ''}
        </td>
      </tr>`)).join(''));
  return html`
    <div class="flex items-center justify-between mb-2">
      <h1 class="text-2xl font-bold">الجرد</h1>
      <button id="new-st" data-action="new" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ بدء جرد جديد</button>
    </div>
    <p class="text-sm text-slate-500 mb-6">عند بدء جرد جديد يتم أخذ لقطة من أرصدة كل الأصناف الفعّالة في النظام، ثم تقوم بإدخال الكميات الفعلية بعد العدّ لمقارنتها ومعرفة الفروقات.</p>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">
      <table class="w-full text-sm">
        <thead class="bg-slate-50 text-slate-500">
          <tr>
            <th class="text-right px-4 py-3 font-semibold text-xs">التاريخ</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">الحالة</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">ملاحظات</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">بواسطة</th>
            <th class="px-4 py-3"></th>
          </tr>
        </thead>
        <tbody class="divide-y divide-slate-100">${rows}</tbody>
      </table>
    </div>`;
}

function openNewStocktakeForm() {
  const content = html`
    <form class="p-6 space-y-4">
      <h2 class="text-lg font-bold">بدء جرد جديد</h2>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">تاريخ الجرد *</span>
        <input name="date" type="date" required value="${todayIso()}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">ملاحظات</span>
        <textarea name="notes" rows="2" class="w-full border border-slate-300 rounded-lg px-3 py-2"></textarea>
      </label>
      <div class="flex justify-end gap-2 pt-2">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg font-medium">بدء الجرد</button>
      </div>
    </form>`;
  openModal(String(content), {
    onMount(box) {
      const form = box.querySelector('form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const fd = new FormData(form);
        try {
          const st = await api.createStocktake(String(fd.get('date')), String(fd.get('notes') || '').trim() || null);
          closeModal();
          location.hash = `#/stocktakes/${st.id}`;
        } catch (err) {
          toast(errorMessage(err), 'error');
        }
      });
    },
  });
}
