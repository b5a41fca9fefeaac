// Alerts: short or empty items, batches close to expiry and expired batches, each with its export.
import { api } from '../api.js';
import {
  html, qty, toArabicDate, todayIso, exportCsv, expiredPart, dataTable, tableRows, emptyRow, mountPage,
} from '../ui.js';

const statusWord = (a) => (a.status === 'out' ? 'نافد' : 'ناقص');

const LOW_HEADERS = ['الكود', 'الصنف', 'الرصيد الحالي', 'الحد الأدنى', 'الحالة'];
const BATCH_HEADERS = ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية'];

function section(kind, title, count, headers) {
  return html`
    <section data-section="${kind}">
      <div class="flex items-center justify-between mb-3">
        <h2 class="font-bold text-lg">${title} (${count})</h2>
        <button class="export-btn text-sm text-brand hover:underline font-medium" data-action="export" data-kind="${kind}">تصدير CSV</button>
      </div>
      ${dataTable({ headers, bodyId: `${kind}-tbody` })}
    </section>`;
}

function view({ low, expiring, expired }) {
  return html`
    <h1 class="text-2xl font-bold">التنبيهات</h1>
    ${section('low', 'أصناف ناقصة أو نافدة', low.length, LOW_HEADERS)}
    ${section('expiring', 'قريبة من انتهاء الصلاحية', expiring.length, BATCH_HEADERS)}
    ${section('expired', 'منتهية الصلاحية', expired.length, BATCH_HEADERS)}`;
}

const PARTS = {
  '#low-tbody': ({ low }) => tableRows(low, lowRow, emptyRow(5, 'لا توجد أصناف ناقصة')),
  '#expiring-tbody': ({ expiring }) => tableRows(expiring, (b) => batchRow(b, 'text-amber-700'), emptyRow(5, 'لا توجد تشغيلات قريبة من الانتهاء')),
  '#expired-tbody': ({ expired }) => tableRows(expired, (b) => batchRow(b, 'text-rose-700'), emptyRow(5, 'لا توجد تشغيلات منتهية')),
};

const EXPORTS = {
  low: ({ low }) => exportLow(low),
  expiring: ({ expiring }) => exportBatches('قريبة_من_الانتهاء_', expiring),
  expired: ({ expired }) => exportBatches('منتهية_الصلاحية_', expired),
};

export async function renderAlerts(el) {
  await mountPage(el, {
    className: 'p-8 space-y-8',
    async load() {
      const n = await api.getNotifications();
      return { low: n.low_stock || [], expiring: n.expiring || [], expired: n.expired || [] };
    },
    view,
    parts: PARTS,
    actions: { export: (control, page) => EXPORTS[control.dataset.kind](page.state) },
  });
}

function lowRow(a) {
  const out = a.status === 'out';
  return html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${a.code}</td>
      <td class="px-4 py-3"><a href="#/items/${a.item_id}" class="text-brand hover:underline font-medium">${a.name}</a></td>
      <td class="px-4 py-3 font-semibold ${out ? 'text-rose-700' : 'text-amber-700'}">${qty(a.total_qty)} ${a.unit}${expiredPart(a.expired_qty, a.unit)}</td>
      <td class="px-4 py-3">${qty(a.min_stock)} ${a.unit}</td>
      <td class="px-4 py-3"><span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold ${out ? 'bg-rose-100 text-rose-700' : 'bg-amber-100 text-amber-700'}">${statusWord(a)}</span></td>
    </tr>`;
}

function batchRow(b, dateColor) {
  return html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${b.item_code}</td>
      <td class="px-4 py-3"><a href="#/items/${b.item_id}" class="text-brand hover:underline font-medium">${b.item_name}</a></td>
      <td class="px-4 py-3 font-mono text-xs">${b.lot_number || '-'}</td>
      <td class="px-4 py-3 font-semibold ${dateColor}">${toArabicDate(b.expiry_date)}</td>
      <td class="px-4 py-3">${qty(b.quantity)} ${b.item_unit}</td>
    </tr>`;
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
