// The landing page: eight figure cards, the two shortcuts and the latest movements.
import { api } from '../api.js';
import { html, qty, fmt, toArabicDate, movementTypeLabel, movementQty, mountPage, localDateTime, todayIso } from '../ui.js';
import { isAdmin } from '../state.js';
import { drawChart } from '../charts.js';
import { twelveMonthsBack, periodTotals } from './consumption.js';

const LATEST_COUNT = 8;

const VALUE_COLOURS = {
  slate: 'text-slate-800',
  amber: 'text-amber-700',
  red: 'text-rose-700',
  brand: 'text-brand',
};

function figureCards(stats) {
  const cards = [
    ['إجمالي الأصناف', qty(stats.total_items), 'slate', '#/items'],
    ['التشغيلات الفعّالة', qty(stats.total_batches), 'slate', '#/items'],
    ['أصناف ناقصة', qty(stats.low_stock_count), 'amber', '#/alerts'],
    ['أصناف نافدة', qty(stats.out_of_stock_count), 'red', '#/alerts'],
    ['قريبة من الانتهاء', qty(stats.near_expiry_count), 'amber', '#/alerts'],
    ['منتهية الصلاحية', qty(stats.expired_count), 'red', '#/alerts'],
    ['قيمة المخزون', fmt(stats.total_stock_value), 'brand', '#/reports'],
    ['حركات اليوم', qty(stats.movements_today), 'slate', '#/movements'],
  ];
  // The stock value counts expired lots too (they are on the shelf): say how much of it they are.
  const expiredValue = Number(stats.expired_stock_value) > 0
    ? html`<div class="stat-expired text-xs font-medium text-red-700 mt-0.5">منها ${fmt(stats.expired_stock_value)} منتهية الصلاحية</div>`
    : '';
  return cards.map(([label, value, colour, href]) => html`
    <a href="${href}" class="stat-card block bg-white rounded-xl p-4 shadow-sm ring-1 ring-slate-200 hover:ring-slate-400 transition">
      <div class="text-xs text-slate-500">${label}</div>
      <div class="stat-value mt-1 text-2xl font-bold ${VALUE_COLOURS[colour]}">${value}</div>
      ${label === 'قيمة المخزون' ? expiredValue : ''}
    </a>`);
}

// Lots received for items accepted before use that still await their decision.
function awaitingCard(stats) {
  const count = Number(stats.awaiting_acceptance_count) || 0;
  return html`
    <a id="awaiting-card" href="#/alerts/awaiting" class="stat-card flex items-center justify-between gap-4 mb-6 rounded-xl p-4 shadow-sm ring-1 transition ${count > 0 ? 'bg-amber-50 ring-amber-200 hover:ring-amber-400' : 'bg-white ring-slate-200 hover:ring-slate-400'}">
      <span>
        <span class="block text-xs text-slate-500">تشغيلات بانتظار القبول</span>
        <span class="block text-xs text-slate-500 mt-0.5">لا تُصرف حتى يُسجَّل قرار قبولها</span>
      </span>
      <span class="stat-value text-2xl font-bold ${count > 0 ? 'text-amber-700' : 'text-slate-800'}">${qty(count)}</span>
    </a>`;
}

function shortcuts() {
  return html`
    <div class="grid grid-cols-1 sm:grid-cols-2 gap-4 mb-6">
      <a href="#/receive" class="flex items-center gap-4 rounded-xl p-5 bg-emerald-50 ring-1 ring-emerald-100 hover:bg-emerald-100 transition">
        <span class="w-12 h-12 shrink-0 rounded-xl bg-emerald-700 text-white flex items-center justify-center text-2xl font-bold">+</span>
        <span>
          <span class="block font-bold text-emerald-900">تسجيل وارد جديد</span>
          <span class="block text-sm text-emerald-800 mt-1">إضافة كمية مشتريات لصنف موجود مع رقم التشغيلة وتاريخ الصلاحية</span>
        </span>
      </a>
      <a href="#/consume" class="flex items-center gap-4 rounded-xl p-5 bg-rose-50 ring-1 ring-rose-100 hover:bg-rose-100 transition">
        <span class="w-12 h-12 shrink-0 rounded-xl bg-rose-600 text-white flex items-center justify-center text-2xl font-bold">-</span>
        <span>
          <span class="block font-bold text-rose-900">صرف من المخزون</span>
          <span class="block text-sm text-rose-800 mt-1">سحب كمية لصنف وتحديث الرصيد تلقائيًا (الأقدم صلاحية أولًا)</span>
        </span>
      </a>
    </div>`;
}

// A new laboratory's first steps, shown until it has items and stock: each
// step names where it is done, and a done step says so.
function firstSteps(stats) {
  const items = Number(stats.total_items) || 0;
  const lots = Number(stats.total_batches) || 0;
  if (items > 0 && lots > 0) return '';
  const admin = isAdmin();
  const steps = [
    ['استورد الأصناف أو أضفها', 'من ملف XLSX أو CSV بالأصناف وأرصدتها الافتتاحية، أو صنفًا صنفًا',
      admin ? '#/import' : '#/items', items > 0],
    ['سجّل أول وارد', 'كمية مستلمة لصنف مع رقم التشغيلة وتاريخ الصلاحية', '#/receive', lots > 0],
    ['أضف الموظفين', 'حساب لكل من يصرف من المخزون أو يستلم', admin ? '#/settings' : null, false],
  ];
  return html`
    <section id="first-steps" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 mb-6">
      <h2 class="font-bold text-slate-800 mb-3">الخطوات الأولى</h2>
      <ol class="grid gap-3 sm:grid-cols-3">${steps.map(([title, text, href, done], i) => html`
        <li class="first-step rounded-lg ring-1 ${done ? 'ring-emerald-200 bg-emerald-50' : 'ring-slate-200'} p-4">
          <div class="font-semibold text-slate-800">${i + 1}. ${href ? html`<a href="${href}" class="text-brand hover:underline">${title}</a>` : title}</div>
          <div class="text-sm text-slate-600 mt-1">${done ? 'تم' : text}</div>
        </li>`)}</ol>
    </section>`;
}

function movementRow(m) {
  const [label, colour] = movementTypeLabel(m.type);
  const lot = m.lot_number ? html` - تشغيلة ${m.lot_number}` : '';
  return html`
    <li class="movement-row flex items-center justify-between gap-4 py-3">
      <div class="min-w-0">
        <div class="font-medium text-slate-800">${m.item_name} <span class="text-xs text-slate-500">(${m.item_code})</span></div>
        <div class="text-xs text-slate-500 mt-0.5">${toArabicDate(m.date)}${lot}</div>
      </div>
      <div class="text-left shrink-0">
        <div class="movement-type text-sm font-semibold ${colour}">${label}</div>
        <div class="movement-qty text-sm text-slate-700">${movementQty(m)} ${m.item_unit}</div>
      </div>
    </li>`;
}

function latestMovements(movements) {
  const latest = movements.slice(0, LATEST_COUNT);
  const body = latest.length === 0
    ? html`<p class="py-6 text-center text-slate-500">لا توجد حركات بعد</p>`
    : html`<ul id="latest-movements" class="divide-y divide-slate-100">${latest.map(movementRow)}</ul>`;
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5">
      <div class="flex items-center justify-between mb-2">
        <h2 class="font-bold text-slate-800">آخر الحركات</h2>
        <a href="#/movements" class="text-sm text-brand hover:underline">عرض الكل</a>
      </div>
      ${body}
    </section>`;
}

// When the last good copy of the data was made; a warning when it failed or is old.
function backupLine(status) {
  if (!status) return '';
  const last = status.last_ok_at ? `آخر نسخة احتياطية سليمة: ${localDateTime(status.last_ok_at)}` : '';
  const link = isAdmin() ? html` — <a href="#/settings" class="underline">الإعدادات</a>` : '';
  if (status.warning) {
    return html`<p id="dashboard-backup" role="status" class="mb-6 rounded-lg bg-amber-50 text-amber-900 ring-1 ring-amber-200 px-4 py-2.5 text-sm"><span class="font-medium">${status.warning}</span>${last ? html` — ${last}` : ''}${link}</p>`;
  }
  return html`<p id="dashboard-backup" class="mb-6 text-sm text-slate-600">${last}</p>`;
}

function view({ stats, movements, backup }) {
  return html`
    <div class="p-8">
      <h1 class="text-2xl font-bold text-slate-800 mb-6">نظرة عامة</h1>
      ${backupLine(backup)}
      ${firstSteps(stats)}
      <div id="stat-cards" class="grid grid-cols-2 sm:grid-cols-3 lg:grid-cols-4 gap-4 mb-6">${figureCards(stats)}</div>
      ${awaitingCard(stats)}
      ${shortcuts()}
      ${chartCards()}
      ${latestMovements(movements || [])}
    </div>`;
}

function chartCards() {
  return html`
      <div class="grid gap-4 lg:grid-cols-2 mb-6">
        <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4">
          <div class="flex items-center justify-between mb-2">
            <h2 class="font-bold text-slate-800">الاستهلاك والهدر - آخر 12 شهراً (القيمة)</h2>
            <a href="#/consumption" class="text-sm text-brand hover:underline">التفاصيل</a>
          </div>
          <div id="dashboard-consumption-chart" class="w-full min-h-[220px]" dir="rtl"></div>
        </section>
        <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4">
          <div class="flex items-center justify-between mb-2">
            <h2 class="font-bold text-slate-800">قيمة ما تنتهي صلاحيته - الأشهر الستة القادمة</h2>
            <a href="#/alerts" class="text-sm text-brand hover:underline">التنبيهات</a>
          </div>
          <div id="dashboard-expiry-chart" class="w-full min-h-[220px]" dir="rtl"></div>
        </section>
      </div>`;
}

const monthLabel = (ym) => `${ym.slice(5, 7)}/${ym.slice(0, 4)}`;

// The charts follow the figures: they are read once the page shows its cards.
async function drawCharts(page) {
  const today = todayIso();
  const [report, expiring] = await Promise.all([
    api.reportConsumption({ dateFrom: twelveMonthsBack(today), dateTo: today, period: 'month', groupBy: 'none' }),
    api.reportExpiringByMonth(6),
  ]);
  const use = page.root.querySelector('#dashboard-consumption-chart');
  const expiry = page.root.querySelector('#dashboard-expiry-chart');
  if (!use || !expiry) return;
  // Every one of the twelve months, those without movements as zero.
  const byMonth = new Map(periodTotals(report.rows).map((t) => [t.period.slice(0, 7), t]));
  const months = [];
  for (let d = new Date(`${twelveMonthsBack(today)}T00:00:00`); months.length < 12; d.setMonth(d.getMonth() + 1)) {
    months.push(`${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`);
  }
  drawChart(use, {
    height: 220,
    labels: months.map(monthLabel),
    series: [
      { label: 'الاستهلاك', values: months.map((m) => (byMonth.get(m) || {}).used || 0), color: '#0d9488' },
      { label: 'الهدر', values: months.map((m) => (byMonth.get(m) || {}).waste || 0), color: '#e11d48' },
    ],
  });
  drawChart(expiry, {
    height: 220,
    labels: expiring.map((m) => monthLabel(m.month)),
    series: [{ label: 'القيمة', values: expiring.map((m) => m.value), color: '#f59e0b' }],
  });
}

export async function renderDashboard(el) {
  const page = await mountPage(el, {
    async load() {
      const [stats, movements, backup] = await Promise.all([
        api.getDashboardStats(),
        // A window of the log, not the log itself: on a lab server it is read beside exports and backups.
        api.listMovementsWindow({}, 0, LATEST_COUNT).then((w) => w.rows),
        api.getBackupStatus().catch(() => null),
      ]);
      return { stats, movements, backup };
    },
    view,
    drawn: (p) => {
      drawCharts(p).catch(() => {
        for (const box of p.root.querySelectorAll('#dashboard-consumption-chart, #dashboard-expiry-chart')) {
          box.innerHTML = String(html`<p class="p-6 text-center text-rose-700">تعذّر تحميل الرسم البياني؛ أعد فتح الصفحة</p>`);
        }
      });
    },
  });
  return page;
}
