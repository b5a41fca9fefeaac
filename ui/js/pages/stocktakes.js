// The list of physical counts: past and open stocktakes, starting a new one, deleting a draft.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { scanOrToast, watchScans } from '../scan.js';
import {
  html, toArabicDate, toast, todayIso, statusPill, textOrNull, formDialog, confirmDelete, confirmThen, dataTable, tableRows,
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
  ['expiring', 'التشغيلات التي تنتهي صلاحيتها خلال عدد من الأيام'],
  ['picked', 'أصناف تختارها بالبحث أو المسح'],
];

const NONE_PICKED = 'اختر صنفًا واحدًا على الأقل للجرد';

// The part of the store a new count covers, from the dialog's values and the items picked by hand.
export function countPart(v, picked = []) {
  const days = Number(v.days);
  if (v.part === 'picked') {
    if (!picked.length) throw new Error(NONE_PICKED);
    return { itemIds: picked.map((i) => i.id) };
  }
  if (v.part === 'category' && v.category) return { categoryId: Number(v.category) };
  if (v.part === 'not_counted' && v.days !== '') return { notCountedDays: days };
  if (v.part === 'expiring' && v.days !== '') return { expiringDays: days };
  return {};
}

const SEARCH_DELAY = 250;
const SEARCH_LIMIT = 12;

// The hand-picked items of a cycle count: search by name or code as you type
// (Enter takes the first match), or scan a pack or lot label; each item once.
const pickerMarkup = html`
  <div id="pick-box" class="hidden space-y-2 rounded-lg ring-1 ring-slate-200 p-3">
    <label class="block text-sm font-medium">البحث عن صنف
      <input name="pick-search" type="search" autocomplete="off" placeholder="اكتب اسم الصنف أو كوده" class="mt-1 w-full border border-slate-300 rounded-lg px-3 py-2">
    </label>
    <ul id="pick-results" class="max-h-40 overflow-y-auto divide-y divide-slate-100 text-sm" aria-label="نتائج البحث"></ul>
    <label class="block text-sm font-medium">مسح الباركود
      <input name="scan" type="text" dir="ltr" autocomplete="off" placeholder="امسح رمز العبوة أو ملصق التشغيلة" class="mt-1 w-full border border-slate-300 rounded-lg px-3 py-2">
    </label>
    <p class="text-sm text-slate-600">الأصناف المختارة: <span id="pick-count" class="font-semibold">0</span></p>
    <ul id="pick-chosen" class="max-h-40 overflow-y-auto divide-y divide-slate-100 text-sm" aria-label="الأصناف المختارة"></ul>
  </div>`;

function mountPicker(form, picked) {
  const box = form.querySelector('#pick-box');
  const search = form.elements.namedItem('pick-search');
  const results = box.querySelector('#pick-results');
  const chosen = box.querySelector('#pick-chosen');
  let found = [];
  let timer = null;
  let asked = 0;
  const showPart = () => box.classList.toggle('hidden', form.elements.namedItem('part').value !== 'picked');
  const drawChosen = () => {
    box.querySelector('#pick-count').textContent = String(picked.length);
    chosen.innerHTML = String(html`${picked.map((i) => html`
      <li class="flex items-center justify-between gap-2 py-1" data-picked="${i.id}">
        <span><span class="font-mono text-xs text-slate-500" dir="ltr">${i.code}</span> ${i.name}</span>
        <button type="button" data-unpick="${i.id}" class="text-rose-700 hover:underline text-xs">إزالة</button>
      </li>`)}`);
  };
  const drawFound = () => {
    results.innerHTML = String(html`${found.map((i) => html`
      <li><button type="button" data-pick="${i.id}" class="w-full text-right px-2 py-1 hover:bg-slate-50${picked.some((p) => p.id === i.id) ? ' text-slate-400' : ''}">
        <span class="font-mono text-xs text-slate-500" dir="ltr">${i.code}</span> ${i.name}</button></li>`)}`);
  };
  const pick = (item) => {
    if (!picked.some((p) => p.id === item.id)) picked.push({ id: item.id, code: item.code, name: item.name });
    drawChosen();
    drawFound();
  };
  const lookUp = async () => {
    const text = search.value.trim();
    const mine = ++asked;
    if (!text) {
      found = [];
      drawFound();
      return;
    }
    try {
      const answer = await api.listItemsWindow({ search: text }, 0, SEARCH_LIMIT);
      if (mine !== asked) return;
      found = answer.rows;
      drawFound();
    } catch (err) {
      toast(err, 'error');
    }
  };
  form.elements.namedItem('part').addEventListener('change', showPart);
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(lookUp, SEARCH_DELAY);
  });
  search.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    clearTimeout(timer);
    await lookUp();
    if (found.length) {
      pick(found[0]);
      search.select();
    }
  });
  box.addEventListener('click', (event) => {
    const add = event.target.closest('[data-pick]');
    const drop = event.target.closest('[data-unpick]');
    if (add) pick(found.find((i) => String(i.id) === add.dataset.pick));
    if (drop) {
      picked.splice(picked.findIndex((i) => String(i.id) === drop.dataset.unpick), 1);
      drawChosen();
      drawFound();
    }
  });
  watchScans(box, async (text) => {
    const scan = await scanOrToast(text, { knownItem: true });
    if (scan) pick(scan.item);
  });
  showPart();
}

function openNewStocktakeForm() {
  let created = null;
  const picked = [];
  formDialog({
    id: 'new-stocktake-form',
    title: 'بدء جرد جديد',
    submitLabel: 'بدء الجرد',
    fields: [
      { name: 'date', label: 'تاريخ الجرد *', type: 'date', required: true, value: todayIso() },
      { name: 'part', label: 'نطاق الجرد', type: 'select', blank: 'المخزن كله', options: PARTS },
      { name: 'category', label: 'التصنيف', type: 'select', blank: '-', options: [] },
      { name: 'days', label: 'عدد الأيام', type: 'number', min: 0, step: 1, value: '30' },
      { markup: pickerMarkup },
      { name: 'notes', label: 'ملاحظات', type: 'textarea' },
    ],
    async save(v) {
      created = await api.createStocktake(v.date, textOrNull(v.notes), countPart(v, picked));
    },
    after: () => { location.hash = `#/stocktakes/${created.id}`; },
  });
  mountPicker(document.querySelector('#new-stocktake-form'), picked);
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
