// Alerts: short or empty items, batches close to expiry and expired batches (by
// effective expiry), lots awaiting acceptance and opened lots, each with its export.
// Each list is read a window at a time as its box scrolls; an export reads it whole.
import { api } from '../api.js';
import {
  html, qty, fmt, toArabicDate, todayIso, exportCsv, expiredPart, dataTable, windowRows, emptyRow, mountPage, expirySourceWord,
  VIRTUAL_WINDOW,
} from '../ui.js';

const statusWord = (a) => (a.status === 'out' ? 'نافد' : 'ناقص');

const LOW_HEADERS = ['الكود', 'الصنف', 'الرصيد الحالي', 'الحد الأدنى', 'الحالة'];
const BATCH_HEADERS = ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية'];
const AWAITING_HEADERS = ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الاستلام', 'تاريخ الصلاحية', 'الكمية'];
const ORDER_SOON_HEADERS = ['الكود', 'الصنف', 'اطلب قبل', 'ينفد في', 'الرصيد الصالح', 'قيد الطلب', 'الكمية المقترحة'];
const UNUSED_HEADERS = ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الانتهاء', 'الكمية المعرضة', 'القيمة المعرضة'];
const OPENED_HEADERS = ['الكود', 'الصنف', 'التشغيلة', 'تاريخ الفتح', 'صالحة بعد الفتح حتى', 'الصلاحية الفعلية', 'الكمية'];

// Each list scrolls in its own box, so a long one leaves the sections under it in reach.
const SECTION_HEIGHT = '28rem';

function section(kind, title, count, headers) {
  return html`
    <section data-section="${kind}">
      <div class="flex items-center justify-between mb-3">
        <h2 class="font-bold text-lg">${title} (${count})</h2>
        <button class="export-btn text-sm text-brand hover:underline font-medium" data-action="export" data-kind="${kind}">تصدير CSV</button>
      </div>
      ${dataTable({ headers, bodyId: `${kind}-tbody`, virtual: { height: SECTION_HEIGHT, label: title } })}
    </section>`;
}

// Each section's list: its member name in the notifications, which the window command takes as its kind.
const LISTS = {
  low: 'low_stock', expiring: 'expiring', expired: 'expired', awaiting: 'awaiting_acceptance', opened: 'opened',
  order_soon: 'order_soon', expiring_unused: 'expiring_unused',
};

// The counts come with each list's first window.
function view({ low, expiring, expired, awaiting, opened, order_soon: soon, expiring_unused: unused }) {
  return html`
    <h1 class="text-2xl font-bold">التنبيهات</h1>
    ${section('low', 'أصناف ناقصة أو نافدة', low.total, LOW_HEADERS)}
    ${section('expiring', 'قريبة من انتهاء الصلاحية', expiring.total, BATCH_HEADERS)}
    ${section('expired', 'منتهية الصلاحية', expired.total, BATCH_HEADERS)}
    ${section('awaiting', 'تشغيلات بانتظار القبول', awaiting.total, AWAITING_HEADERS)}
    ${section('opened', 'عبوات مفتوحة حسب الصلاحية بعد الفتح', opened.total, OPENED_HEADERS)}
    ${section('order_soon', 'يجب الطلب خلال 7 أيام', soon.total, ORDER_SOON_HEADERS)}
    ${section('expiring_unused', 'قد تنتهي صلاحيته قبل استخدامه', unused.total, UNUSED_HEADERS)}`;
}

// A section's rows, from its first window on.
const listRows = (section, row, empty) => (state) => windowRows({
  read: (offset, limit) => api.listAlertsWindow(LISTS[section], offset, limit),
  first: state[section],
  row,
  empty,
  query: section,
});

const PARTS = {
  '#low-tbody': listRows('low', lowRow, emptyRow(5, 'لا توجد أصناف ناقصة')),
  '#expiring-tbody': listRows('expiring', (b) => batchRow(b, nearExpiryColour(b)), emptyRow(5, 'لا توجد تشغيلات قريبة من الانتهاء')),
  '#expired-tbody': listRows('expired', (b) => batchRow(b, 'text-rose-700'), emptyRow(5, 'لا توجد تشغيلات منتهية')),
  '#awaiting-tbody': listRows('awaiting', awaitingRow, emptyRow(6, 'لا توجد تشغيلات بانتظار القبول')),
  '#opened-tbody': listRows('opened', openedRow, emptyRow(7, 'لا توجد عبوات مفتوحة لها مدة ثبات')),
  '#order_soon-tbody': listRows('order_soon', orderSoonRow, emptyRow(7, 'لا يوجد ما يجب طلبه خلال 7 أيام')),
  '#expiring_unused-tbody': listRows('expiring_unused', unusedRow, emptyRow(6, 'لا توجد تشغيلات ستنتهي قبل استخدامها')),
};

const EXPORTS = {
  low: ({ low }) => exportLow(low),
  expiring: ({ expiring }) => exportBatches('قريبة_من_الانتهاء_', expiring),
  expired: ({ expired }) => exportBatches('منتهية_الصلاحية_', expired),
  awaiting: ({ awaiting }) => exportCsv(
    `بانتظار_القبول_${todayIso()}.csv`,
    AWAITING_HEADERS,
    awaiting.map((b) => [b.item_code, b.item_name, b.lot_number || '', b.received_date, b.expiry_date || '', b.quantity]),
  ),
  opened: ({ opened }) => exportCsv(
    `عبوات_مفتوحة_${todayIso()}.csv`,
    [...OPENED_HEADERS.slice(0, 6), 'مصدر الصلاحية الفعلية', 'الكمية'],
    opened.map((b) => [b.item_code, b.item_name, b.lot_number || '', b.opened_at, b.in_use_expiry, b.effective_expiry,
      expirySourceWord(b.effective_expiry_source), b.quantity]),
  ),
};

EXPORTS.order_soon = ({ order_soon: rows }) => exportCsv(
  `يجب_الطلب_${todayIso()}.csv`,
  ORDER_SOON_HEADERS,
  rows.map((i) => [i.code, i.name, i.order_by_date, i.run_out_date || '', i.usable_qty, i.on_order_qty, i.suggested_qty]),
);
EXPORTS.expiring_unused = ({ expiring_unused: rows }) => exportCsv(
  `قد_تنتهي_قبل_الاستخدام_${todayIso()}.csv`,
  UNUSED_HEADERS,
  rows.map((b) => [b.code, b.name, b.lot_number || '', b.expiry, b.quantity, b.value]),
);

// The whole list of one section, read when it is exported.
async function exportSection(section) {
  const n = await api.getNotifications();
  return EXPORTS[section]({
    low: n.low_stock || [], expiring: n.expiring || [], expired: n.expired || [],
    awaiting: n.awaiting_acceptance || [], opened: n.opened || [],
    order_soon: n.order_soon || [], expiring_unused: n.expiring_unused || [],
  });
}

function orderSoonRow(i) {
  return html`
    <tr class="order-soon-row hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${i.code}</td>
      <td class="px-4 py-3"><a href="#/items/${i.item_id}" class="text-brand hover:underline font-medium">${i.name}</a></td>
      <td class="px-4 py-3 font-semibold text-amber-700">${toArabicDate(i.order_by_date)}</td>
      <td class="px-4 py-3">${i.run_out_date ? toArabicDate(i.run_out_date) : '-'}</td>
      <td class="px-4 py-3">${qty(i.usable_qty)} ${i.unit}</td>
      <td class="px-4 py-3">${i.on_order_qty > 0 ? `${qty(i.on_order_qty)} ${i.unit}` : '-'}</td>
      <td class="px-4 py-3 font-semibold">${qty(i.suggested_qty)} ${i.unit}</td>
    </tr>`;
}

function unusedRow(b) {
  return html`
    <tr class="expiring-unused-row hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${b.code}</td>
      <td class="px-4 py-3"><a href="#/items/${b.item_id}" class="text-brand hover:underline font-medium">${b.name}</a></td>
      <td class="px-4 py-3"><bdi class="font-mono">${b.lot_number || '-'}</bdi></td>
      <td class="px-4 py-3 text-rose-700">${toArabicDate(b.expiry)}</td>
      <td class="px-4 py-3 font-semibold">${qty(b.quantity)} ${b.unit}</td>
      <td class="px-4 py-3">${fmt(b.value)}</td>
    </tr>`;
}

export async function renderAlerts(el) {
  await mountPage(el, {
    className: 'p-8 space-y-8',
    // The first windows, asked for together.
    async load() {
      const sections = Object.keys(LISTS);
      const [settings, ...firsts] = await Promise.all([
        api.getSettings().catch(() => null),
        ...sections.map((s) => api.listAlertsWindow(LISTS[s], 0, VIRTUAL_WINDOW)),
      ]);
      if (settings && Number.isFinite(Number(settings.expiry_danger_days))) dangerDays = Number(settings.expiry_danger_days);
      return Object.fromEntries(sections.map((s, k) => [s, firsts[k]]));
    },
    view,
    parts: PARTS,
    // "#/alerts/awaiting" (the dashboard's card) shows that section.
    drawn(page) {
      const wanted = (location.hash.split('/')[2] || '');
      const target = wanted && page.root.querySelector(`[data-section="${CSS.escape(wanted)}"]`);
      if (target && !page.state.scrolled) {
        page.state.scrolled = true;
        target.scrollIntoView({ block: 'start' });
      }
    },
    actions: { export: (control) => exportSection(control.dataset.kind) },
  });
}

// Stock in lots awaiting acceptance or rejected: on the shelf, not usable.
function heldPart(a) {
  if (!(Number(a.held_qty) > 0.0001)) return '';
  return html`<div class="held-part text-xs font-medium text-amber-700 mt-0.5">منها ${qty(a.held_qty)} ${a.unit} بانتظار القبول أو مرفوضة</div>`;
}

function lowRow(a) {
  const out = a.status === 'out';
  return html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 text-xs font-mono">${a.code}</td>
      <td class="px-4 py-3"><a href="#/items/${a.item_id}" class="text-brand hover:underline font-medium">${a.name}</a></td>
      <td class="px-4 py-3 font-semibold ${out ? 'text-rose-700' : 'text-amber-700'}">${qty(a.total_qty)} ${a.unit}${expiredPart(a.expired_qty, a.unit)}${heldPart(a)}</td>
      <td class="px-4 py-3">${qty(a.min_stock)} ${a.unit}${a.on_order_qty > 0 ? html`<div class="on-order text-xs text-sky-700 mt-0.5">قيد الطلب ${qty(a.on_order_qty)} ${a.unit}</div>` : ''}</td>
      <td class="px-4 py-3"><span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold ${out ? 'bg-rose-100 text-rose-700' : 'bg-amber-100 text-amber-700'}">${statusWord(a)}</span></td>
    </tr>`;
}

const effectiveDate = (b) => b.effective_expiry || b.expiry_date;

// The nearer of the two expiry thresholds of the settings, in days; read with the page.
let dangerDays = 14;

// Near expiry has two steps, as the settings have two thresholds: within the
// danger days in red, else amber.
function nearExpiryColour(b) {
  const left = Math.round((Date.parse(`${effectiveDate(b)}T00:00:00Z`) - Date.parse(`${todayIso()}T00:00:00Z`)) / 86400000);
  return left <= dangerDays ? 'expiry-danger text-red-700' : 'expiry-warn text-amber-700';
}

// The cells a listed lot's row opens with: its item's code and link, and its lot number.
function lotCells(b) {
  return html`<td class="px-4 py-3 text-xs font-mono">${b.item_code}</td>
      <td class="px-4 py-3"><a href="#/items/${b.item_id}" class="text-brand hover:underline font-medium">${b.item_name}</a></td>
      <td class="px-4 py-3 font-mono text-xs">${b.lot_number || '-'}</td>`;
}

// The lot's effective expiry; an opened lot whose in-use date comes first says so.
function batchRow(b, dateColor) {
  const inUse = b.effective_expiry_source === 'in_use'
    ? html`<span class="in-use-note block text-xs font-normal text-slate-500">${expirySourceWord('in_use')}</span>`
    : '';
  return html`
    <tr class="hover:bg-slate-50">
      ${lotCells(b)}
      <td class="px-4 py-3 font-semibold ${dateColor}">${toArabicDate(effectiveDate(b))}${inUse}</td>
      <td class="px-4 py-3">${qty(b.quantity)} ${b.item_unit}</td>
    </tr>`;
}

function awaitingRow(b) {
  return html`
    <tr class="awaiting-row hover:bg-slate-50" data-batch-id="${b.batch_id}">
      ${lotCells(b)}
      <td class="px-4 py-3">${toArabicDate(b.received_date)}</td>
      <td class="px-4 py-3">${b.expiry_date ? toArabicDate(b.expiry_date) : '-'}</td>
      <td class="px-4 py-3 font-semibold text-amber-700">${qty(b.quantity)} ${b.item_unit}</td>
    </tr>`;
}

function openedRow(b) {
  const colour = b.effective_expiry < todayIso() ? 'text-rose-700' : 'text-amber-700';
  return html`
    <tr class="opened-row hover:bg-slate-50" data-batch-id="${b.batch_id}">
      ${lotCells(b)}
      <td class="px-4 py-3">${toArabicDate(b.opened_at)}</td>
      <td class="px-4 py-3 font-semibold">${toArabicDate(b.in_use_expiry)}</td>
      <td class="px-4 py-3 font-semibold ${colour}">${toArabicDate(b.effective_expiry)}<span class="block text-xs font-normal text-slate-500">${expirySourceWord(b.effective_expiry_source)}</span></td>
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
    list.map((b) => [b.item_code, b.item_name, b.lot_number || '', effectiveDate(b), b.quantity]),
  );
}
