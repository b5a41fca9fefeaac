// The stock log: every receipt, issue and correction, filtered by item, type and date range.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, raw, toArabicDate, todayIso, toast, openModal, closeModal, confirmDialog,
  movementTypeLabel, movementQty, movementQtyValue, exportCsv, errorMessage, fillRows, ROWS_AT_ONCE,
} from '../ui.js';

const LOADING = '<div class="p-8 text-slate-500">جارِ التحميل...</div>';
const TYPES = [['in', 'وارد'], ['out', 'منصرف'], ['adjust', 'تسوية']];


// Reference, or the reason when there is none.
function refOrReason(m) {
  return m.reference || m.reason || '';
}

export async function renderMovements(el) {
  el.innerHTML = LOADING;
  const items = await api.listItems(null, null, null);
  const root = document.createElement('div');
  root.className = 'p-8';
  const filters = { itemId: '', dateFrom: '', dateTo: '', type: '' };
  // The rows on hand (the first slice, then the whole matching log) and the
  // promise of the whole log of the latest drawing, which the export waits for.
  let movements = [];
  let whole = Promise.resolve([]);
  let drawing = 0;

  // The first rows come from a short answer so they show at once however long
  // the log is; the whole matching log follows and replaces them when it arrives.
  async function draw() {
    const current = ++drawing;
    const args = [
      filters.itemId ? Number(filters.itemId) : null,
      filters.dateFrom || null,
      filters.dateTo || null,
      filters.type || null,
    ];
    const first = (await api.listMovements(...args, ROWS_AT_ONCE)) || [];
    if (current !== drawing) return;
    const admin = isAdmin();
    movements = first;
    root.innerHTML = String(pageMarkup(items, filters, admin));
    if (root.parentNode !== el) {
      el.innerHTML = '';
      el.append(root);
    }
    const tbody = root.querySelector('#movements-tbody');
    const drawRows = (rows) => fillRows(tbody, rows, (m) => rowMarkup(m, admin), emptyRow(admin));
    drawRows(first);
    // A full first answer may have more behind it: say so until the rest is in.
    const more = root.querySelector('#movements-more');
    more.hidden = first.length < ROWS_AT_ONCE;
    whole = api.listMovements(...args).then((all) => {
      const rows = all || [];
      if (current === drawing) {
        const same = first.length < ROWS_AT_ONCE && JSON.stringify(rows) === JSON.stringify(first);
        movements = rows;
        if (!same) drawRows(rows);
        more.hidden = true;
        tbody.dataset.complete = '';
      }
      return rows;
    });
    whole.catch((err) => {
      if (current !== drawing) return;
      more.hidden = true;
      toast(errorMessage(err), 'error');
    });
  }

  root.addEventListener('change', (e) => {
    const t = e.target;
    if (t.id === 'item-filter') filters.itemId = t.value;
    else if (t.id === 'type-filter') filters.type = t.value;
    else if (t.id === 'date-from') filters.dateFrom = t.value;
    else if (t.id === 'date-to') filters.dateTo = t.value;
    else return;
    draw().catch((err) => toast(errorMessage(err), 'error'));
  });

  root.addEventListener('click', async (e) => {
    const btn = e.target.closest('[data-action]');
    if (!btn || !root.contains(btn)) return;
    const action = btn.dataset.action;
    if (action === 'export') {
      whole.then(exportMovements).catch((err) => toast(errorMessage(err), 'error'));
      return;
    }
    const mv = movements.find((m) => String(m.id) === btn.dataset.id);
    if (!mv) return;
    if (action === 'edit') openEditMovementForm(mv, draw);
    else if (action === 'delete') await deleteMovement(mv, draw);
  });

  await draw();
}

function emptyRow(admin) {
  return html`<tr><td colspan="${admin ? 8 : 7}" class="px-4 py-8 text-center text-slate-400">لا توجد حركات مطابقة</td></tr>`;
}

function pageMarkup(items, filters, admin) {
  const itemOptions = items.map((it) => html`<option value="${it.id}" ${raw(String(it.id) === filters.itemId ? 'selected' : '')}>${it.name}</option>`);
  const typeOptions = TYPES.map(([v, label]) => html`<option value="${v}" ${raw(v === filters.type ? 'selected' : '')}>${label}</option>`);
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">سجل الحركات</h1>
      <button id="export-btn" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
    </div>
    <div class="flex flex-wrap items-center gap-3 mb-4">
      <select id="item-filter" aria-label="الصنف" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">
        <option value="">كل الأصناف</option>${raw(itemOptions.join(''))}
      </select>
      <select id="type-filter" aria-label="نوع الحركة" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">
        <option value="">كل الأنواع</option>${raw(typeOptions.join(''))}
      </select>
      <input id="date-from" type="date" aria-label="من تاريخ" value="${filters.dateFrom}" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">
      <span class="text-sm text-slate-400">إلى</span>
      <input id="date-to" type="date" aria-label="إلى تاريخ" value="${filters.dateTo}" class="h-10 border border-slate-300 rounded-lg px-3 text-sm bg-white">
    </div>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">
      <table class="w-full text-sm">
        <thead class="bg-slate-50 text-slate-500">
          <tr>
            <th class="text-right px-4 py-3 font-semibold text-xs">التاريخ</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">الصنف</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">النوع</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">الكمية</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">التشغيلة</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">المرجع/السبب</th>
            <th class="text-right px-4 py-3 font-semibold text-xs">بواسطة</th>
            ${admin ? raw('<th class="px-4 py-3"></th>') : ''}
          </tr>
        </thead>
        <tbody id="movements-tbody" class="divide-y divide-slate-100"></tbody>
      </table>
    </div>
    <p id="movements-more" class="mt-3 text-sm text-slate-400" hidden>جارِ تحميل بقية الحركات...</p>`;
}

function rowMarkup(m, admin) {
  const [label, color] = movementTypeLabel(m.type);
  let actions = '';
  if (admin) {
    const edit = m.type === 'in'
      ? html`<a href="#/items/${m.item_id}" class="text-brand hover:underline text-xs ml-3">تعديل من الصنف</a>`
      : html`<button class="edit-mv-btn text-slate-600 hover:text-slate-900 text-xs ml-3" data-action="edit" data-id="${m.id}">تعديل</button>`;
    actions = html`<td class="px-4 py-3 text-left whitespace-nowrap">${edit}<button class="delete-mv-btn text-rose-600 hover:text-rose-800 text-xs" data-action="delete" data-id="${m.id}">حذف</button></td>`;
  }
  return String(html`
    <tr class="hover:bg-slate-50" data-row="${m.id}">
      <td class="px-4 py-3 whitespace-nowrap">${toArabicDate(m.date)}</td>
      <td class="px-4 py-3">
        <a href="#/items/${m.item_id}" class="text-brand hover:underline font-medium">${m.item_name}</a>
        <div class="text-xs text-slate-400 font-mono">${m.item_code}</div>
      </td>
      <td class="px-4 py-3 font-medium ${color}">${label}</td>
      <td class="px-4 py-3 font-semibold whitespace-nowrap">${movementQty(m)} ${m.item_unit}</td>
      <td class="px-4 py-3 text-xs font-mono">${m.lot_number || '-'}</td>
      <td class="px-4 py-3">${refOrReason(m) || '-'}${m.notes ? html`<div class="movement-notes text-xs text-slate-500 mt-0.5 whitespace-pre-line">${m.notes}</div>` : ''}</td>
      <td class="px-4 py-3">${m.created_by || '-'}</td>
      ${actions}
    </tr>`);
}

function exportMovements(movements) {
  const headers = ['التاريخ', 'الصنف', 'الكود', 'النوع', 'الكمية', 'الوحدة', 'التشغيلة', 'المرجع', 'بواسطة'];
  const rows = movements.map((m) => [
    m.date,
    m.item_name,
    m.item_code,
    movementTypeLabel(m.type)[0],
    movementQtyValue(m),
    m.item_unit,
    m.lot_number || '',
    refOrReason(m),
    m.created_by || '',
  ]);
  return exportCsv(`سجل_الحركات_${todayIso()}.csv`, headers, rows);
}

async function deleteMovement(m, redraw) {
  const [label] = movementTypeLabel(m.type);
  const ok = await confirmDialog(
    `هل تريد حذف حركة "${label}" الخاصة بصنف "${m.item_name}"؟ سيتم التراجع عن أثرها على رصيد المخزون تلقائيًا.`,
    { title: 'حذف حركة', confirmLabel: 'حذف', danger: true },
  );
  if (!ok) return;
  try {
    await api.deleteMovement(m.id);
    toast('تم حذف الحركة');
    await redraw();
  } catch (err) {
    toast(errorMessage(err), 'error');
  }
}

export function openEditMovementForm(m, redraw) {
  const isIssue = m.type === 'out';
  const initial = isIssue ? Math.abs(m.quantity) : m.quantity;
  const lot = m.lot_number ? html` - تشغيلة ${m.lot_number}` : '';
  const content = html`
    <form id="edit-mv-form" class="p-6 space-y-4">
      <div>
        <h2 class="text-lg font-bold">تعديل حركة ${isIssue ? 'صرف' : 'تسوية'}</h2>
        <p class="text-xs text-slate-500 mt-1">الصنف: <b>${m.item_name}</b>${lot}</p>
      </div>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">${isIssue ? 'الكمية المصروفة *' : 'الكمية المعدَّلة (+/-) *'}</span>
        <input name="quantity" type="number" step="0.01" ${raw(isIssue ? 'min="0.01"' : '')} required value="${initial}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">التاريخ *</span>
        <input name="date" type="date" required value="${m.date}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>
      ${isIssue ? html`<label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">الجهة الطالبة / المرجع</span>
        <input name="reference" type="text" value="${m.reference || ''}" class="w-full border border-slate-300 rounded-lg px-3 py-2">
      </label>` : ''}
      <label class="block">
        <span class="block text-sm font-medium text-slate-700 mb-1">ملاحظات</span>
        <textarea name="notes" rows="2" class="w-full border border-slate-300 rounded-lg px-3 py-2">${m.notes || ''}</textarea>
      </label>
      <div class="flex justify-end gap-2 pt-2">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg font-medium">حفظ التعديل</button>
      </div>
    </form>`;
  openModal(String(content), {
    onMount(box) {
      const form = box.querySelector('form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const fd = new FormData(form);
        const reference = isIssue
          ? (String(fd.get('reference') || '').trim() || null)
          : (m.reference || null);
        const input = {
          quantity: Number(fd.get('quantity')),
          date: String(fd.get('date')),
          reference,
          notes: String(fd.get('notes') || '').trim() || null,
        };
        try {
          await api.updateMovement(m.id, input);
          toast('تم حفظ تعديل الحركة');
          closeModal();
          await redraw();
        } catch (err) {
          toast(errorMessage(err), 'error');
        }
      });
    },
  });
}
