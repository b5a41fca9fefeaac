// The audit trail (administrators): every change, sign-in and sign-out, newest
// first, filtered, read a window at a time as the reader scrolls, with each row's before and after
// values as label/value pairs, exported and printed.
import { api } from '../api.js';
import { LISTINGS } from '../listings.js';
import { exportListing } from '../exports.js';
import {
  html, todayIso, localDateTime, optionsMarkup, dataTable, windowRows, emptyRow, mountPage, openModal,
  closeModal, printStreamedPages, printInfoGrid, toArabicDate, LOT_STATUS_WORDS, dateInput, dateValue,
  VIRTUAL_WINDOW, byId, progressDialog, toast,
} from '../ui.js';

export const KIND_WORDS = {
  login: 'تسجيل دخول',
  login_failed: 'محاولة دخول فاشلة',
  login_blocked: 'محاولة دخول أثناء الإيقاف المؤقت',
  logout: 'تسجيل خروج',
  register_employee: 'إضافة موظف',
  update_employee: 'تعديل موظف',
  end_sessions: 'إنهاء جلسات موظف',
  delete_employee: 'حذف موظف',
  update_settings: 'تعديل الإعدادات',
  update_session_settings: 'تعديل إعدادات الجلسات',
  update_label_settings: 'تعديل إعدادات الملصقات',
  update_organization: 'تعديل بيانات المؤسسة',
  update_category: 'تعديل تصنيف',
  delete_category: 'حذف تصنيف',
  update_supplier: 'تعديل مورد',
  delete_supplier: 'حذف مورد',
  update_item: 'تعديل صنف',
  set_item_active: 'إيقاف أو تفعيل صنف',
  delete_item: 'حذف صنف',
  update_batch: 'تعديل تشغيلة',
  delete_batch: 'حذف تشغيلة',
  adjust_stock: 'تسوية رصيد تشغيلة',
  decide_lot_acceptance: 'قرار قبول تشغيلة',
  withdraw_lot_acceptance: 'سحب قرار قبول تشغيلة',
  open_lot: 'فتح عبوة',
  update_movement: 'تعديل حركة',
  delete_movement: 'حذف حركة',
  update_stocktake_line: 'تسجيل عدّ في جرد',
  apply_stocktake: 'تطبيق جرد',
  delete_stocktake: 'حذف جرد',
  change_own_password: 'تغيير كلمة المرور الشخصية',
  create_purchase_order: 'إنشاء أمر شراء',
  set_purchase_order_status: 'تغيير حالة أمر شراء',
  update_reorder_settings: 'تعديل إعدادات الطلب',
  set_lead_time: 'تعديل مدة التوريد',
  set_supplier_lead_time: 'تعديل مدة توريد المورد',
  import_spreadsheet: 'استيراد من جدول بيانات',
  update_backup_settings: 'تعديل إعدادات النسخ الاحتياطي',
  restore_backup: 'استرجاع نسخة احتياطية',
  finish_lot: 'إنهاء تشغيلة',
  update_section: 'تعديل قسم',
  update_analyser: 'تعديل جهاز',
  update_stock_out_reason: 'تعديل سبب إخراج',
};

export const RECORD_WORDS = {
  session: 'جلسة دخول',
  employee: 'موظف',
  settings: 'الإعدادات',
  organization: 'بيانات المؤسسة',
  category: 'تصنيف',
  supplier: 'مورد',
  item: 'صنف',
  batch: 'تشغيلة',
  movement: 'حركة',
  stocktake: 'جرد',
  stocktake_line: 'بند جرد',
  backup: 'نسخة احتياطية',
  import: 'استيراد',
  purchase_order: 'أمر شراء',
  lead_time: 'مدة التوريد',
  supplier_lead_time: 'مدة توريد المورد',
  section: 'قسم',
  analyser: 'جهاز',
  stock_out_reason: 'سبب إخراج',
};

// Column names of the stored records, in words.
const FIELD_WORDS = {
  id: 'الرقم', name: 'الاسم', code: 'الكود', role: 'الصلاحية', username: 'اسم المستخدم', unit: 'الوحدة',
  min_stock: 'الحد الأدنى', notes: 'ملاحظات', is_active: 'فعّال', created_at: 'وقت الإنشاء', created_by: 'أنشأه',
  category_id: 'رقم التصنيف', item_id: 'رقم الصنف', batch_id: 'رقم التشغيلة', lot_number: 'رقم التشغيلة (LOT)',
  expiry_date: 'تاريخ الصلاحية', quantity: 'الكمية', initial_quantity: 'الكمية الأصلية', unit_cost: 'تكلفة الوحدة',
  supplier_id: 'رقم المورد', received_date: 'تاريخ الاستلام', status: 'الحالة', opened_at: 'تاريخ الفتح',
  opened_by: 'فتحها', requires_acceptance: 'يتطلب قبول التشغيلة', stability_days: 'مدة الثبات بعد الفتح',
  type: 'النوع', reason: 'السبب', reference: 'المرجع', date: 'التاريخ', phone: 'الهاتف', email: 'البريد',
  address: 'العنوان', contact_person: 'المسؤول', system_qty: 'رصيد النظام', counted_qty: 'الكمية المعدودة',
  stocktake_id: 'رقم الجرد', decision: 'القرار', decided_on: 'تاريخ القرار', employee_id: 'رقم الموظف',
  employee_name: 'الموظف', compared_batch_id: 'مقارنة بالتشغيلة', withdrawn_at: 'تاريخ السحب', withdrawn_by: 'سحبه',
  movement_id: 'رقم الحركة', acceptances: 'قرارات القبول', movements: 'الحركات', lines: 'البنود', corrections: 'التسويات',
  currency: 'العملة', expiry_warning_days: 'فترة تنبيه الصلاحية', expiry_danger_days: 'فترة الخطر',
  org_name: 'اسم المؤسسة', city: 'المدينة', brand_color: 'لون الهوية', logo: 'الشعار',
  pass_changed: 'تغيير كلمة المرور', sessions_ended: 'الجلسات المنتهية (وقت الدخول)', items: 'الأصناف',
  batches: 'التشغيلات', batch: 'التشغيلة', session_idle_minutes: 'مدة الخمول قبل إنهاء الجلسة (دقائق)',
  session_max_hours: 'أقصى مدة للجلسة (ساعات)', label_size: 'مقاس الملصق',
};

// Stored codes shown in words where the details name them.
const VALUE_WORDS = {
  status: { ...LOT_STATUS_WORDS, draft: 'مسودة', applied: 'مُطبّق' },
  decision: { accepted: 'قبول', rejected: 'رفض' },
  pass_changed: { true: 'نعم' },
  role: { admin: 'مدير', employee: 'موظف' },
  type: { in: 'وارد', out: 'منصرف', adjust: 'تسوية' },
};

const kindWord = (kind) => KIND_WORDS[kind] || kind;
const recordWord = (type) => RECORD_WORDS[type] || type;
const fieldWord = (key) => FIELD_WORDS[key] || key;

// A snapshot's values as [label, text] pairs, nested members as "parent / index / member".
export function flattenSnapshot(value, prefix = []) {
  if (value === null || value === undefined) return prefix.length ? [[prefix, '']] : [];
  if (Array.isArray(value)) {
    if (value.length === 0) return [[prefix, '-']];
    return value.flatMap((v, i) => flattenSnapshot(v, [...prefix, String(i + 1)]));
  }
  if (typeof value === 'object') {
    const entries = Object.entries(value);
    if (entries.length === 0) return [[prefix, '-']];
    return entries.flatMap(([k, v]) => flattenSnapshot(v, [...prefix, k]));
  }
  const words = VALUE_WORDS[prefix[prefix.length - 1]];
  return [[prefix, words?.[value] ?? String(value)]];
}

const pathLabel = (path) => path.map((p) => (/^\d+$/.test(p) ? p : fieldWord(p))).join(' / ');

// Every label of the before or after value, with both texts and whether they differ.
export function changePairs(before, after) {
  const rows = new Map();
  for (const [path, text] of flattenSnapshot(before)) rows.set(path.join('\u0000'), { path, before: text, after: '' });
  for (const [path, text] of flattenSnapshot(after)) {
    const key = path.join('\u0000');
    const row = rows.get(key) || { path, before: '', after: '' };
    row.after = text;
    rows.set(key, row);
  }
  return [...rows.values()].map((r) => ({
    label: pathLabel(r.path) || 'القيمة', before: r.before, after: r.after, changed: r.before !== r.after,
  }));
}

// What the record was: its type, number, and the name it carried.
function recordText(e) {
  const snap = (e.after && typeof e.after === 'object' ? e.after : null) || (e.before && typeof e.before === 'object' ? e.before : null) || {};
  const name = snap.name || snap.lot_number || snap.code || snap.username || '';
  return `${recordWord(e.record_type)}${e.record_id !== null && e.record_id !== undefined ? ` #${e.record_id}` : ''}${name ? ` - ${name}` : ''}`;
}

function changedCount(e) {
  return changePairs(e.before, e.after).filter((p) => p.changed).length;
}

function filterFields({ employees }) {
  const input = 'w-full h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm';
  const label = 'block text-sm';
  const caption = 'block mb-1 text-slate-600';
  return html`
    <form id="audit-filters" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-4">
      <div class="grid grid-cols-2 lg:grid-cols-3 gap-3">
        <label class="${label}"><span class="${caption}">من تاريخ</span>${dateInput({ name: 'dateFrom', class: input })}</label>
        <label class="${label}"><span class="${caption}">إلى تاريخ</span>${dateInput({ name: 'dateTo', class: input })}</label>
        <label class="${label}"><span class="${caption}">الموظف</span><select name="employeeId" class="${input}"><option value="">الكل</option>${optionsMarkup(employees.map((m) => [m.id, m.name]))}</select></label>
        <label class="${label}"><span class="${caption}">العملية</span><select name="kind" class="${input}"><option value="">الكل</option>${optionsMarkup(Object.entries(KIND_WORDS))}</select></label>
        <label class="${label}"><span class="${caption}">نوع السجل</span><select name="recordType" class="${input}"><option value="">الكل</option>${optionsMarkup(Object.entries(RECORD_WORDS))}</select></label>
        <label class="${label}"><span class="${caption}">رقم السجل</span><input type="number" name="recordId" min="1" step="1" class="${input}"></label>
      </div>
      <div class="flex justify-end gap-2 mt-4">
        <button type="reset" id="audit-clear" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100 text-sm">مسح التصفية</button>
        <button type="submit" id="audit-apply" class="btn-brand px-5 py-2 rounded-lg text-sm font-medium">عرض</button>
      </div>
    </form>`;
}

function shell(state) {
  return html`
    <div class="flex items-center justify-between mb-6">
      <h1 class="text-2xl font-bold">سجل التدقيق</h1>
      <div class="flex items-center gap-2">
        <button type="button" id="audit-export" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
        <button type="button" id="audit-print" data-action="print" class="btn-brand px-4 py-2 rounded-lg text-sm font-medium">طباعة</button>
      </div>
    </div>
    ${filterFields(state)}
    ${dataTable({
    headers: ['الوقت', 'الموظف', 'العملية', 'السجل', 'التغييرات', ''], bodyId: 'audit-tbody', nowrap: true,
    virtual: { height: 'fill', reserve: 40, label: 'سجل التدقيق' },
  })}
    <div id="audit-more-wrap" class="mt-4 text-center"></div>`;
}

function entryRow(e) {
  const changes = changedCount(e);
  return html`
    <tr class="audit-row hover:bg-slate-50" data-audit-id="${e.id}" data-kind="${e.kind}">
      <td class="px-4 py-3 whitespace-nowrap text-slate-600"><bdi dir="ltr">${localDateTime(e.at)}</bdi></td>
      <td class="px-4 py-3">${e.employee_name || '-'}</td>
      <td class="audit-kind px-4 py-3 font-medium ${e.kind === 'login_failed' || e.kind === 'login_blocked' ? 'text-rose-700' : 'text-slate-800'}">${kindWord(e.kind)}</td>
      <td class="audit-record px-4 py-3 text-slate-600">${recordText(e)}</td>
      <td class="px-4 py-3 text-slate-500 text-xs">${changes ? `${changes} حقل` : '-'}</td>
      <td class="px-4 py-3 text-left"><button type="button" class="audit-details-btn text-brand hover:underline text-sm" data-action="details" data-id="${e.id}">التفاصيل</button></td>
    </tr>`;
}

// Under the table: how many rows the filters hold.
function trailEnd({ first }) {
  return first.total ? html`<span class="text-xs text-slate-500">نهاية السجل (${first.total} صف)</span>` : '';
}

function entries({ filters, first }) {
  const asked = { ...filters };
  return windowRows({
    read: (offset, limit, at) => api.listAuditWindow(asked, offset, limit, at),
    first,
    row: entryRow,
    empty: emptyRow(6, 'لا توجد عمليات مطابقة'),
    query: asked,
    // Entries written elsewhere meanwhile: the count under the table follows the trail.
    onTotal: (total) => {
      first.total = total;
      const wrap = document.getElementById('audit-more-wrap');
      if (wrap) wrap.innerHTML = String(trailEnd({ first }));
    },
  });
}

const PARTS = {
  '#audit-tbody': entries,
  '#audit-more-wrap': trailEnd,
};

function readFilters(form) {
  const v = (name) => form.elements.namedItem(name).value;
  return {
    dateFrom: dateValue(form.elements.namedItem('dateFrom')) || null,
    dateTo: dateValue(form.elements.namedItem('dateTo')) || null,
    employeeId: v('employeeId') ? Number(v('employeeId')) : null,
    kind: v('kind') || null,
    recordType: v('recordType') || null,
    recordId: v('recordId') ? Number(v('recordId')) : null,
  };
}

function openDetails(e) {
  const pairs = changePairs(e.before, e.after);
  const rows = pairs.length
    ? pairs.map((p) => html`<tr class="detail-row${p.changed ? ' bg-amber-50' : ''}">
        <td class="px-4 py-2 text-slate-600">${p.label}</td>
        <td class="detail-before px-4 py-2">${p.before || '-'}</td>
        <td class="detail-after px-4 py-2 ${p.changed ? 'font-semibold text-slate-900' : ''}">${p.after || '-'}</td>
      </tr>`)
    : emptyRow(3, 'لا توجد قيم محفوظة');
  openModal(String(html`
    <div class="p-6" id="audit-details">
      <h2 class="text-lg font-bold text-slate-800">${kindWord(e.kind)}</h2>
      <p class="mt-1 mb-4 text-xs text-slate-500"><bdi dir="ltr">${localDateTime(e.at)}</bdi> - ${e.employee_name || '-'} - ${recordText(e)}</p>
      ${dataTable({ headers: ['الحقل', 'قبل', 'بعد'], body: rows })}
      <div class="flex justify-end mt-6">
        <button type="button" id="close-details" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إغلاق</button>
      </div>
    </div>`), {
    wide: true,
    onMount(box) {
      box.querySelector('#close-details').addEventListener('click', () => closeModal());
    },
  });
}

// Every row within the filters, not only the windows read so far, as a CSV file the
// back end writes a piece at a time.
function exportAudit(filters) {
  return exportListing({
    title: 'تصدير سجل التدقيق',
    noun: 'عملية',
    kind: 'audit',
    name: `سجل_التدقيق_${todayIso()}.csv`,
    listing: LISTINGS.audit,
    route: '/api/export/audit.csv',
    run: api.exportAuditCsv,
    filters,
  });
}

function filterSummary(filters, employees) {
  const employee = employees.find((m) => m.id === filters.employeeId);
  return [
    ['من تاريخ', filters.dateFrom ? toArabicDate(filters.dateFrom) : '-'],
    ['إلى تاريخ', filters.dateTo ? toArabicDate(filters.dateTo) : '-'],
    ['الموظف', employee ? employee.name : 'الكل'],
    ['العملية', filters.kind ? kindWord(filters.kind) : 'الكل'],
    ['نوع السجل', filters.recordType ? recordWord(filters.recordType) : 'الكل'],
    ['رقم السجل', filters.recordId ?? '-'],
  ];
}

// Rows read for the print a window at a time, each after the last row of the one before.
const PRINT_WINDOW = 250;

async function* printWindows(filters, toCells) {
  let last = null;
  for (;;) {
    const answer = await api.listAuditWindow(filters, 0, PRINT_WINDOW, last ? { after: last } : null);
    const rows = answer?.rows || [];
    if (rows.length) yield rows.map(toCells);
    if (rows.length < PRINT_WINDOW) return;
    last = rows[rows.length - 1];
  }
}

async function printAudit(filters, employees) {
  const org = await api.getOrganization();
  const changes = (e) => changePairs(e.before, e.after).filter((p) => p.changed)
    .map((p) => `${p.label}: ${p.before || '-'} ← ${p.after || '-'}`).join('؛ ');
  const cells = (e) => [localDateTime(e.at), e.employee_name || '-', kindWord(e.kind), recordText(e), changes(e) || '-'];
  const stop = new AbortController();
  const progress = progressDialog({ title: 'طباعة سجل التدقيق', onCancel: () => stop.abort() });
  progress.show('جارِ تجهيز الصفحات...');
  let printed;
  try {
    // A long trail is dealt out to A4 pages as it is read, each with the letterhead, the table's header and its number.
    printed = await printStreamedPages(org, 'سجل التدقيق', {
      before: String(printInfoGrid(filterSummary(filters, employees))),
      headers: ['الوقت', 'الموظف', 'العملية', 'السجل', 'التغييرات'],
      windows: () => printWindows(filters, cells),
    }, 'سجل_التدقيق', {
      signal: stop.signal,
      onBuilt: () => progress.done(),
      onProgress: (rows, pages) => progress.show(`تم تجهيز ${rows} عملية في ${pages} صفحة`),
    });
  } finally {
    progress.done();
  }
  if (printed === false) toast('تم إلغاء الطباعة', 'info');
}

export async function renderAudit(el) {
  await mountPage(el, {
    className: 'p-8',
    state: { filters: {}, first: null, employees: [] },
    async load(state) {
      const [employees, first] = await Promise.all([
        state.employees.length ? state.employees : api.listEmployees(),
        api.listAuditWindow(state.filters, 0, VIRTUAL_WINDOW),
      ]);
      return { employees: employees || [], first };
    },
    shell,
    parts: PARTS,
    actions: {
      details(control, page) {
        const entry = byId(page.table('#audit-tbody')?.rows(), control);
        if (entry) openDetails(entry);
      },
      export: (_, page) => exportAudit(page.state.filters),
      print: (_, page) => printAudit(page.state.filters, page.state.employees),
    },
    on: {
      submit(event, page) {
        event.preventDefault();
        page.state.filters = readFilters(event.target);
        return page.refresh();
      },
      reset(event, page) {
        page.state.filters = {};
        return page.refresh();
      },
    },
  });
}
