// The stock-value report: total and per-item value, exported and printed from the one answer.
import { api } from '../api.js';
import {
  html, qty, fmt, todayIso, exportCsv, exportXlsx, printPages, printHtml, printCode, dataTable, tableRows, emptyRow,
  mountPage,
} from '../ui.js';

const TITLE = 'تقرير قيمة المخزون الحالي';

// Two decimals, no grouping, no currency: 1234.5 gives 1234.50.
export const twoDecimals = (n) => Number(n || 0).toFixed(2);

// The two reports of the page, the stock value and where stock went.
export function reportTabs(active) {
  const tab = (hash, label, on) => html`<a href="${hash}" class="px-4 py-2 text-sm font-medium rounded-lg ${on ? 'bg-brand text-white' : 'text-slate-600 hover:bg-slate-100'}"${on ? html` aria-current="page"` : ''}>${label}</a>`;
  return html`<nav id="report-tabs" aria-label="التقارير" class="flex gap-2 mb-4">${tab('#/reports', 'قيمة المخزون', active === 'value')}${tab('#/consumption', 'الاستهلاك والهدر', active === 'consumption')}</nav>`;
}

// A report's tabs, its title and its export and print buttons.
export function reportHead(active, title) {
  return html`
    ${reportTabs(active)}
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">${title}</h1>
      <div class="flex items-center gap-2">
        <button id="export-btn" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
        <button id="export-xlsx-btn" data-action="exportXlsx" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير XLSX</button>
        <button id="print-btn" data-action="print" class="btn-brand px-4 py-2 rounded-lg text-sm font-medium">طباعة التقرير</button>
      </div>
    </div>
  `;
}

function view({ report }) {
  return html`
    ${reportHead('value', TITLE)}
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6 mb-6">
      <div class="text-sm text-slate-500">إجمالي قيمة المخزون الحالي</div>
      <div id="total-value" class="text-3xl font-bold text-brand mt-1">${fmt(report.total_value)}</div>
    </div>
    ${dataTable({
    headers: ['الكود', 'الصنف', 'التصنيف', 'الرصيد', 'القيمة'], bodyId: 'report-tbody', virtual: { height: 'fill', label: TITLE },
  })}`;
}

function reportRow(r) {
  return html`
      <tr class="hover:bg-slate-50">
        <td class="px-4 py-3 text-xs font-mono">${r.code}</td>
        <td class="px-4 py-3"><a href="#/items/${r.item_id}" class="text-brand hover:underline font-medium">${r.name}</a></td>
        <td class="px-4 py-3">${r.category || '-'}</td>
        <td class="px-4 py-3 whitespace-nowrap">${qty(r.total_qty)} ${r.unit}</td>
        <td class="px-4 py-3 font-semibold whitespace-nowrap">${fmt(r.total_value)}</td>
      </tr>`;
}

export async function renderReports(el) {
  await mountPage(el, {
    className: 'p-8',
    load: async () => ({ report: await api.reportStockValue() }),
    view,
    parts: { '#report-tbody': ({ report }) => tableRows(report.items || [], reportRow, emptyRow(5, 'لا توجد أصناف')) },
    actions: {
      export: (_, page) => exportReport(page.state.report),
      exportXlsx: (_, page) => exportReportXlsx(page.state.report),
      print: (_, page) => printReport(page.state.report),
    },
  });
}

const REPORT_HEADERS = ['الكود', 'الصنف', 'التصنيف', 'الرصيد', 'الوحدة', 'القيمة'];
const reportCells = (report) =>
  (report.items || []).map((r) => [r.code, r.name, r.category || '', r.total_qty, r.unit, r.total_value]);

function exportReport(report) {
  return exportCsv(`تقرير_قيمة_المخزون_${todayIso()}.csv`, REPORT_HEADERS, reportCells(report));
}

// The same table as a workbook, its numbers as numbers.
function exportReportXlsx(report) {
  return exportXlsx(`تقرير_قيمة_المخزون_${todayIso()}.xlsx`,
    [{ name: 'قيمة المخزون', rows: [REPORT_HEADERS, ...reportCells(report)] }]);
}

async function printReport(report) {
  const org = await api.getOrganization();
  const pages = printPages(org, TITLE, {
    headers: ['الكود', 'الصنف', 'الرصيد', 'القيمة'],
    rows: (report.items || []).map((r) => [printCode(r.code), r.name, `${r.total_qty} ${r.unit}`, twoDecimals(r.total_value)]),
    footerRow: ['الإجمالي', '', '', twoDecimals(report.total_value)],
  });
  await printHtml(pages, 'تقرير_قيمة_المخزون');
}
