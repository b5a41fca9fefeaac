// Consumption and waste: what left stock over a period, by period and by item,
// category, section, analyser or reason, in quantity and value; use and waste
// are always apart. Below it, the lots in service on one analyser between two
// dates (a recall, a failed run). Both print and export from the answer shown.
import { api } from '../api.js';
import {
  html, fmt, todayIso, toArabicDate, exportCsv, exportXlsx, printPages, printHtml, printCode, dataTable, tableRows, emptyRow,
  optionsMarkup, dateInput, dateValue, mountPage, toast,
} from '../ui.js';
import { drawChart, chartImage } from '../charts.js';
import { reportHead } from './reports.js';

const TITLE = 'الاستهلاك والهدر';
const USE_COLOR = '#0d9488';
const WASTE_COLOR = '#e11d48';
const OTHER_COLOR = '#f59e0b';

const PERIODS = [['month', 'شهر'], ['week', 'أسبوع'], ['day', 'يوم']];
const GROUPS = [['none', 'بدون تجميع'], ['item', 'الصنف'], ['category', 'التصنيف'], ['section', 'القسم'],
  ['analyser', 'الجهاز'], ['reason', 'السبب']];
const GROUP_WORD = Object.fromEntries(GROUPS);

const twoDecimals = (n) => Number(n || 0).toFixed(2);
const percent = (share) => (share == null ? '-' : `${(share * 100).toFixed(1)}%`);

// The first day of the month eleven months back: the last twelve months with this one.
export function twelveMonthsBack(todayText) {
  const [y, m] = todayText.split('-').map(Number);
  const month = y * 12 + (m - 1) - 11;
  return `${Math.floor(month / 12)}-${String((month % 12) + 1).padStart(2, '0')}-01`;
}

// A period's label: a month as "01/2027", a week or day as its first day.
export function periodLabel(period, text) {
  if (period === 'month') return `${text.slice(5, 7)}/${text.slice(0, 4)}`;
  return toArabicDate(text);
}

// The report's periods in order, each with the sums of its rows (whatever the grouping).
export function periodTotals(rows) {
  const byPeriod = new Map();
  for (const r of rows) {
    const t = byPeriod.get(r.period) || { period: r.period, used: 0, waste: 0, other: 0 };
    t.used += r.used_value;
    t.waste += r.waste_value;
    t.other += r.other_out_value;
    byPeriod.set(r.period, t);
  }
  return [...byPeriod.values()];
}

function groupName(report, r) {
  if (report.group_by === 'none') return '';
  return r.group_name || (report.group_by === 'reason' ? 'بدون سبب' : 'غير محدد');
}

function filtersMarkup(state) {
  const f = state.filters;
  const select = (id, pairs, value, blank) => html`<select id="${id}" class="h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm">${blank ? html`<option value="">${blank}</option>` : ''}${optionsMarkup(pairs, value)}</select>`;
  return html`
    <form id="consumption-filters" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-6 flex flex-wrap items-end gap-3">
      <label class="text-sm"><span class="block mb-1 text-slate-600">من</span>${dateInput({ id: 'from-date', value: f.dateFrom, class: 'h-10 w-36 rounded-lg border border-slate-300 px-3' })}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">إلى</span>${dateInput({ id: 'to-date', value: f.dateTo, class: 'h-10 w-36 rounded-lg border border-slate-300 px-3' })}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">الفترة</span>${select('period', PERIODS, f.period)}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">التجميع حسب</span>${select('group-by', GROUPS, f.groupBy)}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">القسم</span>${select('section-filter', state.sections.map((s) => [s.id, s.name]), f.sectionId, 'كل الأقسام')}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">الجهاز</span>${select('analyser-filter', state.analysers.map((a) => [a.id, a.name]), f.analyserId, 'كل الأجهزة')}</label>
      <button type="submit" class="btn-brand h-10 px-5 rounded-lg text-sm font-medium">عرض</button>
    </form>`;
}

function summaryCard(id, label, value, tone) {
  return html`<div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4">
      <div class="text-xs text-slate-500">${label}</div>
      <div id="${id}" class="text-2xl font-bold mt-1 ${tone}">${value}</div>
    </div>`;
}

function view(state) {
  const t = state.report ? state.report.totals : null;
  return html`
    ${reportHead('consumption', TITLE)}
    ${filtersMarkup(state)}
    <div class="grid grid-cols-2 lg:grid-cols-4 gap-4 mb-6">
      ${summaryCard('used-value', 'قيمة الاستهلاك', t ? fmt(t.used_value) : '-', 'text-brand')}
      ${summaryCard('waste-value', 'قيمة الهدر', t ? fmt(t.waste_value) : '-', 'text-rose-700')}
      ${summaryCard('waste-share', 'نسبة الهدر مما خرج من المخزون', t ? percent(t.waste_share) : '-', 'text-rose-700')}
      ${summaryCard('other-value', 'إخراج لغير الاستخدام (جودة، معايرة، إرجاع)', t ? fmt(t.other_out_value) : '-', 'text-amber-700')}
    </div>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-6">
      <h2 class="font-bold text-slate-800 mb-2">الاستهلاك والهدر حسب الفترة (القيمة)</h2>
      <div id="consumption-chart" class="w-full" dir="rtl"></div>
    </div>
    ${dataTable({
    headers: ['الفترة', state.report && state.report.group_by !== 'none' ? GROUP_WORD[state.report.group_by] : '',
      'الاستهلاك (كمية)', 'الاستهلاك (قيمة)', 'الهدر (كمية)', 'الهدر (قيمة)', 'إخراج آخر (قيمة)', 'فروقات الجرد (قيمة)', 'نسبة الهدر'],
    bodyId: 'consumption-tbody',
  })}
    ${lotsInUseMarkup(state)}`;
}

function reportRow(report) {
  return (r) => html`
      <tr class="hover:bg-slate-50">
        <td class="px-4 py-3 whitespace-nowrap">${periodLabel(report.period, r.period)}</td>
        <td class="px-4 py-3">${groupName(report, r)}</td>
        <td class="px-4 py-3">${fmt(r.used_qty)}</td>
        <td class="px-4 py-3 font-semibold">${fmt(r.used_value)}</td>
        <td class="px-4 py-3">${fmt(r.waste_qty)}</td>
        <td class="px-4 py-3 font-semibold text-rose-700">${fmt(r.waste_value)}</td>
        <td class="px-4 py-3">${fmt(r.other_out_value)}</td>
        <td class="px-4 py-3">${fmt(r.corrections_value)}</td>
        <td class="px-4 py-3">${percent(r.waste_share)}</td>
      </tr>`;
}

// ---- lots in service on an analyser ------------------------------------------------

function lotsInUseMarkup(state) {
  const q = state.inUse;
  return html`
    <section id="lots-in-use" class="mt-8">
      <div class="flex items-center justify-between mb-3">
        <h2 class="text-lg font-bold">التشغيلات المستخدمة على جهاز</h2>
        <button id="print-in-use" data-action="print-in-use" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة القائمة</button>
      </div>
      <form id="in-use-filters" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-4 flex flex-wrap items-end gap-3">
        <label class="text-sm"><span class="block mb-1 text-slate-600">الجهاز *</span><select id="in-use-analyser" class="h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm"><option value="">اختر الجهاز</option>${optionsMarkup(state.analysers.map((a) => [a.id, `${a.name}${a.section_name ? ` (${a.section_name})` : ''}`]), q.analyserId)}</select></label>
        <label class="text-sm"><span class="block mb-1 text-slate-600">من</span>${dateInput({ id: 'in-use-from', value: q.dateFrom, class: 'h-10 w-36 rounded-lg border border-slate-300 px-3' })}</label>
        <label class="text-sm"><span class="block mb-1 text-slate-600">إلى</span>${dateInput({ id: 'in-use-to', value: q.dateTo, class: 'h-10 w-36 rounded-lg border border-slate-300 px-3' })}</label>
        <button type="submit" class="btn-brand h-10 px-5 rounded-lg text-sm font-medium">عرض التشغيلات</button>
      </form>
      ${dataTable({
    headers: ['الصنف', 'التشغيلة', 'الصلاحية', 'الاستلام', 'القبول', 'الفتح', 'أول صرف للجهاز', 'آخر صرف للجهاز', 'الإنهاء', 'المصروف للجهاز'],
    bodyId: 'in-use-tbody',
  })}
    </section>`;
}

const dateOrDash = (d) => (d ? toArabicDate(d) : '-');

function lotInUseRow(l) {
  return html`
      <tr class="hover:bg-slate-50">
        <td class="px-4 py-3"><a href="#/items/${l.item_id}" class="text-brand hover:underline">${l.item_name}</a> <span class="text-xs font-mono text-slate-500">${l.item_code}</span></td>
        <td class="px-4 py-3 font-mono whitespace-nowrap">${l.lot_number || '-'}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.effective_expiry)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.received_date)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.accepted_on)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.opened_at)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.first_issue)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.last_issue)}</td>
        <td class="px-4 py-3 whitespace-nowrap">${dateOrDash(l.finished_at)}</td>
        <td class="px-4 py-3">${fmt(l.issued_qty)}</td>
      </tr>`;
}

// ---- reading, drawing, printing ----------------------------------------------------

async function loadReport(state) {
  const report = await api.reportConsumption(state.filters);
  return { report };
}

function drawReportChart(page) {
  const { report } = page.state;
  const host = page.root.querySelector('#consumption-chart');
  if (!host || !report) return;
  const totals = periodTotals(report.rows);
  if (totals.length === 0) {
    host.innerHTML = String(html`<p class="p-6 text-center text-slate-500">لا توجد حركات خروج في هذه الفترة</p>`);
    page.plot = null;
    return;
  }
  page.plot = drawChart(host, {
    labels: totals.map((t) => periodLabel(report.period, t.period)),
    series: [
      { label: 'الاستهلاك', values: totals.map((t) => t.used), color: USE_COLOR },
      { label: 'الهدر', values: totals.map((t) => t.waste), color: WASTE_COLOR },
      { label: 'إخراج آخر', values: totals.map((t) => t.other), color: OTHER_COLOR },
    ],
  });
}

function readFilters(root) {
  const value = (id) => root.querySelector(`#${id}`).value;
  return {
    dateFrom: dateValue(root.querySelector('#from-date')),
    dateTo: dateValue(root.querySelector('#to-date')),
    period: value('period'),
    groupBy: value('group-by'),
    sectionId: value('section-filter') ? Number(value('section-filter')) : null,
    analyserId: value('analyser-filter') ? Number(value('analyser-filter')) : null,
  };
}

function reportCsvRows(report) {
  return report.rows.map((r) => [
    r.period, groupName(report, r), r.used_qty, r.used_value, r.waste_qty, r.waste_value, r.other_out_qty,
    r.other_out_value, r.corrections_qty, r.corrections_value, r.waste_share == null ? '' : r.waste_share,
  ]);
}

function reportHeaders(report) {
  return ['الفترة', report.group_by === 'none' ? '' : GROUP_WORD[report.group_by], 'الاستهلاك (كمية)', 'الاستهلاك (قيمة)',
    'الهدر (كمية)', 'الهدر (قيمة)', 'إخراج آخر (كمية)', 'إخراج آخر (قيمة)', 'فروقات الجرد (كمية)',
    'فروقات الجرد (قيمة)', 'نسبة الهدر'];
}

function exportReport(report) {
  return exportCsv(`الاستهلاك_والهدر_${report.date_from}_${report.date_to}.csv`, reportHeaders(report), reportCsvRows(report));
}

// The same table as a workbook, its numbers as numbers.
function exportReportXlsx(report) {
  return exportXlsx(`الاستهلاك_والهدر_${report.date_from}_${report.date_to}.xlsx`,
    [{ name: 'الاستهلاك والهدر', rows: [reportHeaders(report), ...reportCsvRows(report)] }]);
}

async function printReport(page) {
  const { report } = page.state;
  const org = await api.getOrganization();
  const t = report.totals;
  const picture = page.plot ? html`<img src="${chartImage(page.plot)}" alt="" style="width:100%;margin:8px 0 4px">
      <div style="font-size:10px;color:#475569;margin-bottom:10px"><span style="color:${USE_COLOR}">■</span> الاستهلاك &nbsp; <span style="color:${WASTE_COLOR}">■</span> الهدر &nbsp; <span style="color:${OTHER_COLOR}">■</span> إخراج آخر</div>` : '';
  const before = html`<div style="font-size:12px;margin-bottom:8px">الفترة: ${toArabicDate(report.date_from)} - ${toArabicDate(report.date_to)}
      · قيمة الاستهلاك ${twoDecimals(t.used_value)} · قيمة الهدر ${twoDecimals(t.waste_value)} · نسبة الهدر ${percent(t.waste_share)}</div>${picture}`;
  const pages = printPages(org, TITLE, {
    before: String(before),
    headers: ['الفترة', report.group_by === 'none' ? '' : GROUP_WORD[report.group_by], 'الاستهلاك', 'قيمة الاستهلاك', 'الهدر', 'قيمة الهدر', 'نسبة الهدر'],
    rows: report.rows.map((r) => [periodLabel(report.period, r.period), groupName(report, r), twoDecimals(r.used_qty),
      twoDecimals(r.used_value), twoDecimals(r.waste_qty), twoDecimals(r.waste_value), percent(r.waste_share)]),
    footerRow: ['الإجمالي', '', twoDecimals(t.used_qty), twoDecimals(t.used_value), twoDecimals(t.waste_qty),
      twoDecimals(t.waste_value), percent(t.waste_share)],
  });
  await printHtml(pages, 'الاستهلاك_والهدر');
}

async function printLotsInUse(page) {
  const { inUse, analysers } = page.state;
  if (!inUse.rows) {
    toast('اختر الجهاز والفترة ثم اعرض التشغيلات أولاً', 'error');
    return;
  }
  const analyser = analysers.find((a) => a.id === Number(inUse.analyserId));
  const org = await api.getOrganization();
  const before = html`<div style="font-size:12px;margin-bottom:8px">الجهاز: ${analyser ? analyser.name : ''}${analyser && analyser.section_name ? ` (${analyser.section_name})` : ''}
      · الفترة: ${toArabicDate(inUse.dateFrom)} - ${toArabicDate(inUse.dateTo)}</div>`;
  const pages = printPages(org, 'التشغيلات المستخدمة على جهاز', {
    before: String(before),
    headers: ['الصنف', 'التشغيلة', 'الصلاحية', 'الاستلام', 'القبول', 'الفتح', 'أول صرف', 'آخر صرف', 'الإنهاء'],
    rows: inUse.rows.map((l) => [html`${l.item_name} ${printCode(l.item_code)}`, l.lot_number || '-',
      dateOrDash(l.effective_expiry), dateOrDash(l.received_date), dateOrDash(l.accepted_on), dateOrDash(l.opened_at),
      dateOrDash(l.first_issue), dateOrDash(l.last_issue), dateOrDash(l.finished_at)]),
  });
  await printHtml(pages, 'التشغيلات_المستخدمة_على_جهاز');
}

export async function renderConsumption(el) {
  const today = todayIso();
  const page = await mountPage(el, {
    className: 'p-8',
    state: {
      filters: { dateFrom: twelveMonthsBack(today), dateTo: today, period: 'month', groupBy: 'none', sectionId: null, analyserId: null },
      inUse: { analyserId: null, dateFrom: twelveMonthsBack(today), dateTo: today, rows: null },
      sections: [],
      analysers: [],
      report: null,
    },
    load: async (state) => {
      const [sections, analysers, changes] = await Promise.all([
        api.listSections(), api.listAnalysers(), loadReport(state),
      ]);
      return { sections, analysers, ...changes };
    },
    view,
    parts: {
      '#consumption-tbody': (s) => tableRows(s.report ? s.report.rows : [], reportRow(s.report || {}), emptyRow(9, 'لا توجد حركات خروج في هذه الفترة')),
      '#in-use-tbody': (s) => tableRows(s.inUse.rows || [], lotInUseRow, emptyRow(10, s.inUse.rows ? 'لم تُستخدم تشغيلات على هذا الجهاز في هذه الفترة' : 'اختر الجهاز والفترة')),
    },
    drawn: drawReportChart,
    actions: {
      export: (_, p) => exportReport(p.state.report),
      exportXlsx: (_, p) => exportReportXlsx(p.state.report),
      print: (_, p) => printReport(p),
      'print-in-use': (_, p) => printLotsInUse(p),
    },
    on: {
      async submit(event, p) {
        event.preventDefault();
        if (event.target.id === 'consumption-filters') {
          p.state.filters = readFilters(p.root);
          await p.refresh();
        } else if (event.target.id === 'in-use-filters') {
          const analyserId = p.root.querySelector('#in-use-analyser').value;
          const dateFrom = dateValue(p.root.querySelector('#in-use-from'));
          const dateTo = dateValue(p.root.querySelector('#in-use-to'));
          if (!analyserId) {
            toast('الرجاء اختيار الجهاز', 'error');
            return;
          }
          const rows = await api.reportLotsInUse(Number(analyserId), dateFrom, dateTo);
          p.state.inUse = { analyserId: Number(analyserId), dateFrom, dateTo, rows };
          p.draw();
        }
      },
    },
  });
  return page;
}
