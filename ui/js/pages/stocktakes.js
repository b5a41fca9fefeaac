// The list of physical counts: past and open stocktakes, starting a new one, deleting a draft.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, toArabicDate, todayIso, statusPill, textOrNull, formDialog, confirmDelete, confirmThen, dataTable, tableRows,
  emptyRow, mountPage, optionsMarkup,
} from '../ui.js';

function view() {
  return html`
    <div class="flex items-center justify-between mb-2">
      <h1 class="text-2xl font-bold">الجرد</h1>
      <button id="new-st" data-action="new" data-main-action class="btn-brand px-4 py-2 rounded-lg font-medium text-sm">+ بدء جرد جديد</button>
    </div>
    <p class="text-sm text-slate-600 mb-6">عند بدء جرد جديد يتم أخذ لقطة من أرصدة كل الأصناف الفعّالة في النظام، ثم تقوم بإدخال الكميات الفعلية بعد العدّ لمقارنتها ومعرفة الفروقات.</p>
    ${dataTable({ headers: ['التاريخ', 'الحالة', 'ملاحظات', 'بواسطة', ''], bodyId: 'stocktakes-tbody' })}`;
}

// A draft counted this many days ago or more is flagged: its system quantities
// are a snapshot of that day, and stock has moved since.
export const OLD_DRAFT_DAYS = 7;

export function draftAgeDays(date, today = todayIso()) {
  return Math.round((Date.parse(`${today}T00:00:00Z`) - Date.parse(`${date}T00:00:00Z`)) / 86400000);
}

function oldDraftFlag(s) {
  const days = s.status === 'applied' ? 0 : draftAgeDays(s.date);
  if (days < OLD_DRAFT_DAYS) return '';
  return html`<span class="old-draft inline-block mr-2 px-2 py-0.5 rounded-full text-xs font-semibold bg-rose-100 text-rose-700" title="أرصدة النظام في هذا الجرد لقطة من يوم بدئه، وقد تغيّر المخزون بعده">مسودة قديمة: منذ ${days} يومًا</span>`;
}

function stocktakeRow(s, admin) {
  return html`
      <tr class="hover:bg-slate-50">
        <td class="px-4 py-3 whitespace-nowrap">${toArabicDate(s.date)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${statusPill(s.status)}${oldDraftFlag(s)}</td>
        <td class="px-4 py-3">${s.notes || '-'}</td>
        <td class="px-4 py-3">${s.created_by || '-'}</td>
        <td class="px-4 py-3 text-left whitespace-nowrap">
          <a href="#/stocktakes/${s.id}" class="text-brand hover:underline font-medium text-sm">فتح</a>
          ${admin && s.status !== 'applied' ? html`<button class="delete-btn text-rose-700 hover:text-rose-800 text-sm mr-3" data-action="delete" data-id="${s.id}">حذف</button>` : ''}
        </td>
      </tr>`;
}

function rows({ list }) {
  const admin = isAdmin();
  return tableRows(list, (s) => stocktakeRow(s, admin), emptyRow(5, 'لا توجد عمليات جرد بعد'));
}

// What a count covers: the whole store, or one part of it (a cycle count).
const PARTS = [
  ['category', 'أصناف تصنيف واحد'],
  ['not_counted', 'أصناف لم تُعدّ منذ عدد من الأيام'],
  ['expiring', 'أصناف بها تشغيلات تنتهي صلاحيتها خلال عدد من الأيام'],
];

export function countPart(v) {
  const days = Number(v.days);
  if (v.part === 'category' && v.category) return { categoryId: Number(v.category) };
  if (v.part === 'not_counted' && v.days !== '') return { notCountedDays: days };
  if (v.part === 'expiring' && v.days !== '') return { expiringDays: days };
  return {};
}

function openNewStocktakeForm() {
  let created = null;
  formDialog({
    id: 'new-stocktake-form',
    title: 'بدء جرد جديد',
    submitLabel: 'بدء الجرد',
    fields: [
      { name: 'date', label: 'تاريخ الجرد *', type: 'date', required: true, value: todayIso() },
      { name: 'part', label: 'نطاق الجرد', type: 'select', blank: 'المخزن كله', options: PARTS },
      { name: 'category', label: 'التصنيف', type: 'select', blank: '-', options: [] },
      { name: 'days', label: 'عدد الأيام', type: 'number', min: 0, step: 1, value: '30' },
      { name: 'notes', label: 'ملاحظات', type: 'textarea' },
    ],
    async save(v) {
      created = await api.createStocktake(v.date, textOrNull(v.notes), countPart(v));
    },
    after: () => { location.hash = `#/stocktakes/${created.id}`; },
  });
  // The dialog opens at once; the categories come into their list when read.
  api.listCategories().then((categories) => {
    const select = document.querySelector('#new-stocktake-form [name="category"]');
    if (select) select.insertAdjacentHTML('beforeend', String(optionsMarkup(categories.map((c) => [c.id, c.name]), null).join('')));
  }).catch(() => {});
}

const actions = {
  new: () => openNewStocktakeForm(),
  delete: (control, page) => confirmDelete(page, {
    message: 'هل تريد حذف عملية الجرد هذه؟', title: 'حذف جرد',
    run: () => api.deleteStocktake(Number(control.dataset.id)),
    done: 'تم حذف الجرد',
  }),
};

export async function renderStocktakes(el) {
  await mountPage(el, {
    className: 'p-8',
    state: { list: [] },
    load: async () => ({ list: await api.listStocktakes() }),
    view,
    parts: { '#stocktakes-tbody': rows },
    actions,
  });
}
