// Alerts: short or empty items, batches close to expiry and expired batches, each with its export.
import { api } from '../api.js';
import { html, raw, qty, toArabicDate, todayIso, toast, exportCsv, errorMessage, expiredPart } from '../ui.js';

const LOADING = '<div class="p-8 text-slate-500">جارِ التحميل...</div>';


const statusWord = (a) => (a.status === 'out' ? 'نافد' : 'ناقص');

export async function renderAlerts(el) {
  el.innerHTML = LOADING;
  const n = await api.getNotifications();
  const low = n.low_stock || [];
  const expiring = n.expiring || [];
  const expired = n.expired || [];

  const root = document.createElement('div');
  root.className = 'p-8 space-y-8';
  root.innerHTML = String(html`
    <h1 class="text-2xl font-bold">التنبيهات</h1>
    ${section('low', 'أصناف ناقصة أو نافدة', low.length,
    ['الكود', 'الصنف', 'الرصيد الحالي', 'الحد الأدنى', 'الحالة'],
    low.map(lowRow), 'لا توجد أصناف ناقصة')}
    ${section('expiring', 'قريبة من انتهاء الصلاحية', expiring.length,
    ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية'],
    expiring.map((b) => batchRow(b, 'text-amber-600')), 'لا توجد تشغيلات قريبة من الانتهاء')}
    ${section('expired', 'منتهية الصلاحية', expired.length,
    ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية'],
    expired.map((b) => batchRow(b, 'text-rose-600')), 'لا توجد تشغيلات منتهية')}`);

  root.addEventListener('click', (e) => {
    const btn = e.target.closest('[data-action="export"]');
    if (!btn) return;
    const kind = btn.dataset.kind;
    const run = kind === 'low' ? exportLow(low)
      : exportBatches(kind === 'expiring' ? 'قريبة_من_الانتهاء_' : 'منتهية_الصلاحية_', kind === 'expiring' ? expiring : expired);
    run.catch((err) => toast(errorMessage(err), 'error'));
  });

  el.innerHTML = '';
  el.append(root);
}

function section(kind, title, count, headers, rows, emptyText) {
  const body = rows.length === 0
    ? html`<tr><td colspan="${headers.length}" class="px-4 py-8 text-center text-slate-400">${emptyText}</td></tr>`
    : raw(rows.join(''));
  return html`
    <section data-section="${kind}">
      <div class="flex items-center justify-between mb-3">
        <h2 class="font-bold text-lg">${title} (${count})</h2>
        <button class="export-btn text-sm text-brand hover:underline font-medium" data-action="export" data-kind="${kind}">تصدير CSV</button>
      </div>
      <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">
        <table class="w-full text-sm">
          <thead class="bg-slate-50 text-slate-500">
            <tr>${raw(headers.map((h) => String(html`<th class="text-right px-4 py-3 font-semibold text-xs">${h}</th>`)).join(''))}</tr>
          </thead>
          <tbody class="divide-y divide-slate-100">${body}</tbody>
        </table>
      </div>
    </section>`;
}

function lowRow(a) {
  const out = a.status === 'out';
  return String(html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${a.code}</td>
      <td class="px-4 py-3"><a href="#/items/${a.item_id}" class="text-brand hover:underline font-medium">${a.name}</a></td>
      <td class="px-4 py-3 font-semibold ${out ? 'text-rose-600' : 'text-amber-600'}">${qty(a.total_qty)} ${a.unit}${expiredPart(a.expired_qty, a.unit)}</td>
      <td class="px-4 py-3">${qty(a.min_stock)} ${a.unit}</td>
      <td class="px-4 py-3"><span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold ${out ? 'bg-rose-100 text-rose-700' : 'bg-amber-100 text-amber-700'}">${statusWord(a)}</span></td>
    </tr>`);
}

function batchRow(b, dateColor) {
  return String(html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${b.item_code}</td>
      <td class="px-4 py-3"><a href="#/items/${b.item_id}" class="text-brand hover:underline font-medium">${b.item_name}</a></td>
      <td class="px-4 py-3 font-mono text-xs">${b.lot_number || '-'}</td>
      <td class="px-4 py-3 font-semibold ${dateColor}">${toArabicDate(b.expiry_date)}</td>
      <td class="px-4 py-3">${qty(b.quantity)} ${b.item_unit}</td>
    </tr>`);
}

function exportLow(list) {
  return exportCsv(
    `أصناف_ناقصة_${todayIso()}.csv`,
    ['الكود', 'الصنف', 'الرصيد', 'الحد الأدنى', 'الحالة'],
    list.map((a) => [a.code, a.name, a.total_qty, a.min_stock, statusWord(a)]),
  );
}

function exportBatches(prefix, list) {
  return exportCsv(
    `${prefix}${todayIso()}.csv`,
    ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية'],
    list.map((b) => [b.item_code, b.item_name, b.lot_number || '', b.expiry_date, b.quantity]),
  );
}
