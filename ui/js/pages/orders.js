// Purchase orders: "ما يجب طلبه" (the items whose order-by date is near or
// whose usable stock is at or under the minimum, with the quantity to order),
// the orders themselves, and one order's page (sent, printed on the
// letterhead, received line by line at the receive form, the rest cancelled).
// Nothing is ordered by itself: an order is made when the user asks.
import { api } from '../api.js';
import { presetOrderLine } from '../state.js';
import {
  html, qty, fmt, todayIso, toArabicDate, exportCsv, printPages, printDocument, printInfoGrid, printTable,
  printSignatureLine, printHtml, printCode, dataTable, tableRows, windowRows, emptyRow, optionsMarkup, mountPage, toast,
  confirmDialog, openModal, closeModal, VIRTUAL_WINDOW,
} from '../ui.js';

const TITLE = 'طلبات الشراء';
const REORDER_TITLE = 'ما يجب طلبه';
const ORDERS_TITLE = 'أوامر الشراء';
const LEADS_TITLE = 'مدد التوريد';

// Which lead time a figure took: learned from the item's orders, entered for
// the item at its supplier, entered for the supplier, or the default.
export function leadSourceWords(plan) {
  if (plan.lead_source === 'learned') return 'من الطلبات السابقة';
  if (plan.lead_source === 'entered') return plan.lead_entered_for === 'supplier' ? 'مُدخلة للمورد' : 'مُدخلة';
  if (plan.lead_source === 'default') return 'افتراضية';
  return '';
}

export const ORDER_STATUS_WORDS = {
  draft: 'مسودة',
  sent: 'مُرسل',
  partly_received: 'مستلم جزئيًا',
  received: 'مستلم',
  cancelled: 'ملغى',
};
const STATUS_COLOURS = {
  draft: 'bg-slate-100 text-slate-700',
  sent: 'bg-sky-100 text-sky-800',
  partly_received: 'bg-amber-100 text-amber-800',
  received: 'bg-emerald-100 text-emerald-800',
  cancelled: 'bg-red-100 text-red-800',
};

export function orderStatusPill(status) {
  return html`<span class="order-status inline-flex items-center px-2 py-0.5 rounded-full text-xs font-semibold ${STATUS_COLOURS[status] || ''}" data-status="${status}">${ORDER_STATUS_WORDS[status] || status}</span>`;
}

const twoDecimals = (n) => Number(n || 0).toFixed(2);
const days = (n) => (n === null || n === undefined ? '-' : `${Math.floor(n)} يوم`);

// ---- the reorder list ------------------------------------------------------------

const REORDER_HEADERS = [
  ['', null], ['الصنف', 'name'], ['المورد', 'supplier'], ['الاستخدام اليومي', 'daily'], ['الرصيد الصالح', null],
  ['يكفي لمدة', 'cover'], ['ينفد في', null], ['اطلب قبل', 'order_by'], ['قيد الطلب', null], ['الكمية المقترحة', 'suggested'],
];

function sortHeader([label, key], state) {
  if (!key) return label;
  const mark = state.sort === key ? (state.descending ? ' ▼' : ' ▲') : '';
  return html`<button type="button" data-action="sort" data-sort="${key}" class="sort-btn font-semibold hover:text-brand">${label}${mark}</button>`;
}

// With a section chosen, the section's own daily use under the item's.
function sectionDaily(r, sectionId) {
  if (!sectionId) return '';
  const u = (r.section_use || []).find((x) => x.section_id === sectionId);
  return u ? html`<div class="section-daily text-xs text-slate-500">للقسم ${qty(Math.round(u.daily * 100) / 100)} ${r.unit}</div>` : '';
}

function reorderRow(r, sectionId = null, unpicked = new Set()) {
  const late = r.order_by_date && r.order_by_date <= todayIso();
  return html`
    <tr class="hover:bg-slate-50" data-item="${r.item_id}">
      <td class="px-4 py-3"><input type="checkbox" class="pick h-4 w-4" data-item="${r.item_id}" aria-label="اختيار ${r.name}"${unpicked.has(r.item_id) ? '' : ' checked'}></td>
      <td class="px-4 py-3"><a href="#/items/${r.item_id}" class="text-brand hover:underline font-medium">${r.name}</a>
        <div class="text-xs text-slate-500 font-mono">${r.code}</div></td>
      <td class="px-4 py-3">${r.supplier_name || '-'}</td>
      <td class="px-4 py-3 whitespace-nowrap">${qty(r.daily_use)} ${r.unit}${sectionDaily(r, sectionId)}</td>
      <td class="px-4 py-3 whitespace-nowrap">${qty(r.usable_qty)} ${r.unit}${r.at_risk_qty > 0 ? html`<div class="text-xs text-red-700">منها ${qty(r.at_risk_qty)} قد تنتهي قبل استخدامها</div>` : ''}</td>
      <td class="px-4 py-3 whitespace-nowrap">${days(r.days_of_cover)}</td>
      <td class="px-4 py-3 whitespace-nowrap">${r.run_out_date ? toArabicDate(r.run_out_date) : '-'}</td>
      <td class="order-by px-4 py-3 whitespace-nowrap ${late ? 'text-red-700 font-semibold' : ''}">${r.order_by_date ? toArabicDate(r.order_by_date) : 'تحت الحد الأدنى'}
        <div class="lead text-xs font-normal text-slate-500">التوريد ${r.lead_days} يوم (${leadSourceWords(r)})</div></td>
      <td class="px-4 py-3 whitespace-nowrap">${r.on_order_qty + r.in_draft_qty > 0 ? `${qty(r.on_order_qty + r.in_draft_qty)} ${r.unit}` : '-'}</td>
      <td class="suggested px-4 py-3 whitespace-nowrap font-semibold">${qty(r.suggested_qty)} ${r.unit}${r.pack_size ? html`<div class="text-xs text-slate-500">${qty(r.suggested_qty / r.pack_size)} عبوة × ${qty(r.pack_size)}</div>` : ''}</td>
    </tr>`;
}

function reorderView(state) {
  const select = (id, pairs, value, blank) => html`<select id="${id}" class="h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm"><option value="">${blank}</option>${optionsMarkup(pairs, value)}</select>`;
  return html`
    <form id="reorder-filters" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-4 flex flex-wrap items-end gap-3">
      <label class="text-sm"><span class="block mb-1 text-slate-600">موعد الطلب خلال (يوم)</span>
        <input id="within-days" type="number" min="0" step="1" value="${state.withinDays}" class="w-28 h-10 rounded-lg border border-slate-300 px-3"></label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">المورد</span>${select('supplier-filter', state.suppliers.map((s) => [s.id, s.name]), state.supplierId, 'كل الموردين')}</label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">القسم</span>${select('section-filter', state.sections.map((s) => [s.id, s.name]), state.sectionId, 'كل الأقسام')}</label>
      <button type="submit" class="btn-brand px-4 h-10 rounded-lg text-sm font-medium">عرض</button>
      <div class="flex-1"></div>
      <button type="button" id="make-orders-btn" data-action="make-orders" class="btn-brand px-4 h-10 rounded-lg text-sm font-medium">إنشاء أوامر شراء للمحدد</button>
      <button type="button" id="reorder-export-btn" data-action="export" class="px-4 h-10 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
      <button type="button" id="reorder-print-btn" data-action="print" class="px-4 h-10 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة القائمة</button>
    </form>
    <p class="text-xs text-slate-500 mb-3">الاستخدام اليومي هو الوسيط على مدى ${state.settings.window_days} يومًا (أيام توفر الصنف فقط، دون الهدر)؛ موعد الطلب = تاريخ النفاد − مدة التوريد − ${state.settings.safety_days} أيام أمان؛ الكمية المقترحة تغطي ${state.settings.target_days} يومًا بعد وصول الطلب، مقرّبة إلى حجم العبوة.</p>
    ${dataTable({
    headers: REORDER_HEADERS.map((h) => sortHeader(h, state)), bodyId: 'reorder-tbody', nowrap: true,
    virtual: { height: 'fill', label: REORDER_TITLE },
  })}`;
}

// The list as the page shows it: its filters and the column it sorts by.
const reorderQuery = (s) => ({
  withinDays: s.withinDays, supplierId: s.supplierId, sectionId: s.sectionId, sort: s.sort, descending: s.descending,
});

// The table reads the list a window at a time, sorted and filtered by the server;
// the top window the page's load read serves while the list is asked as it was then.
function reorderRows(s) {
  const query = reorderQuery(s);
  return windowRows({
    read: (offset, limit) => api.listReorderWindow(query, offset, limit),
    first: s.first?.query === JSON.stringify(query) ? s.first.answer : null,
    row: (r) => reorderRow(r, s.sectionId, s.unpicked),
    empty: emptyRow(10, 'لا يوجد ما يجب طلبه الآن'),
    query,
  });
}

// Every row of the list still picked (a row is picked until its box is cleared),
// in the page's order: read whole, for orders, the export and printing.
async function pickedRows(page) {
  const rows = (await api.listReorder(reorderQuery(page.state))) || [];
  return rows.filter((r) => !page.state.unpicked.has(r.item_id));
}

// One draft order per supplier for the rows picked; rows without a supplier
// take the supplier chosen in the filter, or are named and left out.
async function makeOrders(page) {
  const rows = await pickedRows(page);
  if (!rows.length) {
    toast('اختر صنفًا واحدًا على الأقل', 'error');
    return;
  }
  const bySupplier = new Map();
  const without = [];
  for (const r of rows) {
    const supplier = r.supplier_id ?? page.state.supplierId;
    if (!supplier) {
      without.push(r.name);
      continue;
    }
    if (!bySupplier.has(supplier)) bySupplier.set(supplier, []);
    bySupplier.get(supplier).push({ item_id: r.item_id, quantity: r.suggested_qty, expected_price: r.last_unit_cost ?? null });
  }
  if (without.length) {
    toast(`لا مورد معروف لهذه الأصناف، اختر المورد من القائمة أولًا: ${without.join('، ')}`, 'error');
    if (!bySupplier.size) return;
  }
  const made = [];
  for (const [supplierId, lines] of bySupplier) {
    made.push(await api.createPurchaseOrder({ supplier_id: Number(supplierId), notes: null }, lines));
  }
  toast(`تم إنشاء ${made.length === 1 ? 'أمر الشراء' : `${made.length} أوامر شراء`}: ${made.map((o) => o.number).join('، ')}`);
  if (made.length === 1) location.hash = `#/orders/${made[0].id}`;
  else await page.update();
}

function exportReorder(rows) {
  return exportCsv(
    `ما_يجب_طلبه_${todayIso()}.csv`,
    ['الكود', 'الصنف', 'المورد', 'الوحدة', 'الاستخدام اليومي (الوسيط)', 'المتوسط', 'الرصيد الصالح', 'يكفي لمدة (يوم)',
      'ينفد في', 'اطلب قبل', 'مدة التوريد', 'قيد الطلب', 'حجم العبوة', 'الكمية المقترحة', 'قد تنتهي قبل الاستخدام'],
    rows.map((r) => [r.code, r.name, r.supplier_name || '', r.unit, r.use_median, r.use_mean, r.usable_qty,
      r.days_of_cover === null ? '' : Math.floor(r.days_of_cover), r.run_out_date || '', r.order_by_date || '',
      r.lead_days, r.on_order_qty + r.in_draft_qty, r.pack_size ?? '', r.suggested_qty, r.at_risk_qty]),
  );
}

async function printReorder(rows) {
  const org = await api.getOrganization();
  const pages = printPages(org, REORDER_TITLE, {
    headers: ['الكود', 'الصنف', 'المورد', 'الاستخدام اليومي', 'الرصيد الصالح', 'اطلب قبل', 'الكمية المقترحة'],
    rows: rows.map((r) => [printCode(r.code), r.name, r.supplier_name || '-', `${qty(r.daily_use)} ${r.unit}`,
      `${qty(r.usable_qty)} ${r.unit}`, r.order_by_date ? toArabicDate(r.order_by_date) : 'تحت الحد الأدنى',
      `${qty(r.suggested_qty)} ${r.unit}`]),
  });
  await printHtml(pages, 'ما_يجب_طلبه');
}

// ---- the orders ----------------------------------------------------------------------

function orderRow(o) {
  return html`
    <tr class="hover:bg-slate-50">
      <td class="px-4 py-3 font-mono"><a href="#/orders/${o.id}" class="text-brand hover:underline font-medium">${o.number}</a></td>
      <td class="px-4 py-3">${o.supplier_name}</td>
      <td class="px-4 py-3">${orderStatusPill(o.status)}</td>
      <td class="px-4 py-3">${o.line_count}</td>
      <td class="px-4 py-3 whitespace-nowrap">${fmt(o.expected_total)}</td>
      <td class="px-4 py-3 whitespace-nowrap">${o.sent_on ? toArabicDate(o.sent_on) : '-'}</td>
    </tr>`;
}

function ordersView() {
  return dataTable({ headers: ['الرقم', 'المورد', 'الحالة', 'الأسطر', 'القيمة المتوقعة', 'تاريخ الإرسال'], bodyId: 'orders-tbody' });
}

// ---- lead times ------------------------------------------------------------------------

const learnedDays = (n) => (n === null || n === undefined ? '-' : `${qty(Math.round(n * 10) / 10)} يوم`);

function supplierLeadRow(s) {
  return html`
    <tr class="hover:bg-slate-50" data-supplier="${s.supplier_id}">
      <td class="px-4 py-3 font-medium">${s.name}</td>
      <td class="px-4 py-3"><input type="number" min="0" max="365" step="1" value="${s.days ?? ''}" placeholder="-"
        class="supplier-lead w-24 h-9 rounded-lg border border-slate-300 px-2" data-supplier="${s.supplier_id}" aria-label="مدة توريد ${s.name}"></td>
      <td class="px-4 py-3 whitespace-nowrap">${learnedDays(s.learned_days)}${s.learned_lines ? html` <span class="text-xs text-slate-500">(${s.learned_lines} سطر)</span>` : ''}</td>
      <td class="px-4 py-3"><button type="button" data-action="save-supplier-lead" data-supplier="${s.supplier_id}" class="px-3 py-1.5 rounded-lg border border-slate-300 text-xs font-medium hover:bg-slate-50">حفظ</button></td>
    </tr>`;
}

function itemLeadRow(l) {
  return html`
    <tr class="hover:bg-slate-50" data-item="${l.item_id}" data-supplier="${l.supplier_id}">
      <td class="px-4 py-3"><a href="#/items/${l.item_id}" class="text-brand hover:underline">${l.name}</a> <span class="text-xs text-slate-500 font-mono">${l.code}</span></td>
      <td class="px-4 py-3">${l.supplier_name}</td>
      <td class="entered px-4 py-3 whitespace-nowrap">${l.days === null ? '-' : `${l.days} يوم`}</td>
      <td class="px-4 py-3 whitespace-nowrap">${learnedDays(l.learned_days)}</td>
      <td class="px-4 py-3">${l.days === null ? '' : html`<button type="button" data-action="remove-item-lead" data-item="${l.item_id}" data-supplier="${l.supplier_id}" class="px-3 py-1.5 rounded-lg border border-red-300 text-red-700 text-xs font-medium hover:bg-red-50">حذف</button>`}</td>
    </tr>`;
}

function leadsView(state) {
  const leads = state.leads || { default_lead_days: state.settings.default_lead_days, suppliers: [], items: [] };
  const field = 'h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm';
  return html`
    <p id="lead-rule" class="text-sm text-slate-600 mb-4">تأخذ الأرقام مدة التوريد المتعلَّمة من أوامر الشراء المستلمة لهذا الصنف من مورده، وإلا المدة المُدخلة للصنف لدى المورد، وإلا المدة المُدخلة للمورد، وإلا المدة الافتراضية (${leads.default_lead_days} يومًا).</p>
    <h2 class="font-bold text-slate-800 mb-2">لكل مورد</h2>
    ${dataTable({ headers: ['المورد', 'المدة المُدخلة (يوم)', 'المتعلَّمة من الطلبات', ''], bodyId: 'supplier-leads-tbody' })}
    <h2 class="font-bold text-slate-800 mt-6 mb-2">لكل صنف لدى مورد</h2>
    <form id="item-lead-form" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-4 flex flex-wrap items-end gap-3">
      <label class="text-sm"><span class="block mb-1 text-slate-600">الصنف</span>
        <select name="lead_item" required class="${field} w-72"><option value="">اختر الصنف...</option>${optionsMarkup((state.itemNames || []).map((i) => [i.id, i.name]), null)}</select></label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">المورد</span>
        <select name="lead_supplier" required class="${field}"><option value="">اختر المورد...</option>${optionsMarkup(state.suppliers.map((s) => [s.id, s.name]), null)}</select></label>
      <label class="text-sm"><span class="block mb-1 text-slate-600">المدة (يوم)</span>
        <input name="lead_days" type="number" min="0" max="365" step="1" required class="${field} w-24"></label>
      <button type="submit" class="btn-brand px-4 h-10 rounded-lg text-sm font-medium">إضافة</button>
    </form>
    ${dataTable({ headers: ['الصنف', 'المورد', 'المدة المُدخلة', 'المتعلَّمة من الطلبات', ''], bodyId: 'item-leads-tbody' })}`;
}

const daysOrNull = (text) => (String(text).trim() === '' ? null : Number(text));

// ---- the page ----------------------------------------------------------------------------

function view(state) {
  const tab = (key, label) => html`<button type="button" role="tab" data-action="tab" data-tab="${key}" aria-selected="${state.tab === key ? 'true' : 'false'}"
    class="px-4 py-2 text-sm font-medium border-b-2 ${state.tab === key ? 'border-brand text-brand' : 'border-transparent text-slate-600 hover:text-slate-800'}">${label}</button>`;
  return html`
    <div class="flex items-center justify-between mb-4">
      <h1 class="text-2xl font-bold">${TITLE}</h1>
      <button type="button" id="new-order-btn" data-action="new-order" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">أمر شراء جديد</button>
    </div>
    <div role="tablist" class="flex gap-2 border-b border-slate-200 mb-4">${tab('reorder', REORDER_TITLE)}${tab('orders', ORDERS_TITLE)}${tab('leads', LEADS_TITLE)}</div>
    ${{ reorder: reorderView, orders: ordersView, leads: leadsView }[state.tab](state)}`;
}

// A hand-made order: a supplier, then items and quantities one line each.
async function newOrder(page) {
  const { suppliers } = page.state;
  const items = (await api.listItems(null, null, null)) || [];
  const line = () => html`<div class="order-line grid grid-cols-3 gap-2">
      <select name="item" class="h-10 rounded-lg border border-slate-300 px-3 bg-white" aria-label="الصنف"><option value="">اختر الصنف...</option>${optionsMarkup(items.map((i) => [i.id, `${i.name} (${i.code})`]), null)}</select>
      <input name="quantity" type="number" min="0.01" step="0.01" placeholder="الكمية" aria-label="الكمية" class="h-10 rounded-lg border border-slate-300 px-3">
      <input name="price" type="number" min="0" step="0.01" placeholder="السعر المتوقع" aria-label="السعر المتوقع" class="h-10 rounded-lg border border-slate-300 px-3"></div>`;
  openModal(String(html`
    <form id="new-order-form" class="p-6 space-y-3">
      <h2 class="text-lg font-bold">أمر شراء جديد</h2>
      <label class="block text-sm"><span class="block mb-1 text-slate-600">المورد *</span>
        <select name="supplier" required class="w-full h-10 rounded-lg border border-slate-300 px-3 bg-white"><option value="">اختر المورد...</option>${optionsMarkup(suppliers.map((s) => [s.id, s.name]), null)}</select></label>
      <div id="order-lines" class="space-y-2">${line()}</div>
      <button type="button" id="add-line-btn" class="text-sm text-brand hover:underline">+ سطر آخر</button>
      <label class="block text-sm"><span class="block mb-1 text-slate-600">ملاحظات</span><textarea name="notes" rows="2" class="w-full rounded-lg border border-slate-300 px-3 py-2"></textarea></label>
      <div class="flex gap-2 justify-end"><button type="button" id="cancel-order-btn" class="px-4 py-2 rounded-lg border border-slate-300">إلغاء</button>
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg">حفظ كمسودة</button></div>
    </form>`), {
    wide: true,
    onMount(modal) {
      const form = modal.querySelector('#new-order-form');
      modal.querySelector('#add-line-btn').addEventListener('click', () => form.querySelector('#order-lines').insertAdjacentHTML('beforeend', String(line())));
      modal.querySelector('#cancel-order-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        const lines = [...form.querySelectorAll('.order-line')]
          .map((l) => ({ item: l.querySelector('[name=item]').value, q: l.querySelector('[name=quantity]').value, p: l.querySelector('[name=price]').value }))
          .filter((l) => l.item)
          .map((l) => ({ item_id: Number(l.item), quantity: Number(l.q), expected_price: l.p === '' ? null : Number(l.p) }));
        try {
          const order = await api.createPurchaseOrder({ supplier_id: Number(form.elements.supplier.value), notes: form.elements.notes.value || null }, lines);
          closeModal();
          toast(`تم إنشاء أمر الشراء ${order.number}`);
          location.hash = `#/orders/${order.id}`;
        } catch (err) {
          toast(err, 'error');
        }
      });
    },
  });
}

export async function renderOrders(el) {
  await mountPage(el, {
    className: 'p-8',
    state: {
      tab: 'reorder', withinDays: 14, supplierId: null, sectionId: null, sort: 'order_by', descending: false, unpicked: new Set(),
    },
    async load(state) {
      const leadsShown = state.tab === 'leads';
      const asked = reorderQuery(state);
      const [suppliers, sections, settings, first, orders, leads, itemNames] = await Promise.all([
        state.suppliers ? state.suppliers : api.listSuppliers(null),
        state.sections ? state.sections : api.listSections(),
        state.settings ? state.settings : api.getReorderSettings(),
        api.listReorderWindow(asked, 0, VIRTUAL_WINDOW).then((answer) => ({ query: JSON.stringify(asked), answer })),
        api.listPurchaseOrders(),
        leadsShown ? api.listLeadTimes() : null,
        leadsShown && !state.itemNames ? api.listItemNames() : state.itemNames,
      ]);
      return {
        suppliers: suppliers || [], sections: sections || [], settings, first, orders: orders || [],
        leads, itemNames,
      };
    },
    view,
    parts: {
      '#reorder-tbody': reorderRows,
      '#orders-tbody': (s) => tableRows(s.orders, orderRow, emptyRow(6, 'لا توجد أوامر شراء')),
      '#supplier-leads-tbody': (s) => tableRows(s.leads?.suppliers || [], supplierLeadRow, emptyRow(4, 'لا يوجد موردون')),
      '#item-leads-tbody': (s) => tableRows(s.leads?.items || [], itemLeadRow, emptyRow(5, 'لا توجد مدد توريد لأصناف')),
    },
    actions: {
      tab: (control, page) => {
        page.state.tab = control.dataset.tab;
        if (page.state.tab === 'leads') return page.update();
        page.draw();
      },
      'save-supplier-lead': async (control, page) => {
        const supplier = Number(control.dataset.supplier);
        const input = page.root.querySelector(`.supplier-lead[data-supplier="${supplier}"]`);
        await api.setSupplierLeadTime(supplier, daysOrNull(input.value));
        toast('تم حفظ مدة التوريد');
        await page.update();
      },
      'remove-item-lead': async (control, page) => {
        await api.setLeadTime(Number(control.dataset.item), Number(control.dataset.supplier), null);
        toast('تم حذف مدة التوريد');
        await page.update();
      },
      sort: (control, page) => {
        const key = control.dataset.sort;
        page.state.descending = page.state.sort === key ? !page.state.descending : false;
        page.state.sort = key;
        page.draw();
      },
      'make-orders': (_, page) => makeOrders(page),
      'new-order': (_, page) => newOrder(page),
      export: async (_, page) => exportReorder(await pickedRows(page)),
      print: async (_, page) => printReorder(await pickedRows(page)),
    },
    on: {
      change(event, page) {
        const box = event.target.closest('.pick');
        if (!box) return;
        const id = Number(box.dataset.item);
        if (box.checked) page.state.unpicked.delete(id);
        else page.state.unpicked.add(id);
      },
      submit(event, page) {
        if (event.target.id === 'item-lead-form') {
          event.preventDefault();
          const f = event.target.elements;
          return api.setLeadTime(Number(f.lead_item.value), Number(f.lead_supplier.value), daysOrNull(f.lead_days.value))
            .then(() => { toast('تم حفظ مدة التوريد'); return page.update(); });
        }
        if (event.target.id !== 'reorder-filters') return;
        event.preventDefault();
        const root = page.root;
        const within = Number(root.querySelector('#within-days').value);
        page.state.withinDays = Number.isFinite(within) && within >= 0 ? Math.floor(within) : 14;
        page.state.supplierId = Number(root.querySelector('#supplier-filter').value) || null;
        page.state.sectionId = Number(root.querySelector('#section-filter').value) || null;
        page.state.unpicked = new Set();
        return page.update();
      },
    },
  });
}

// ---- one order ------------------------------------------------------------------------------

function lineRow(order) {
  return (l) => html`
    <tr class="hover:bg-slate-50" data-line="${l.id}">
      <td class="px-4 py-3"><a href="#/items/${l.item_id}" class="text-brand hover:underline">${l.item_name}</a> <span class="text-xs text-slate-500 font-mono">${l.item_code}</span></td>
      <td class="px-4 py-3 whitespace-nowrap">${qty(l.quantity)} ${l.item_unit}</td>
      <td class="px-4 py-3 whitespace-nowrap">${l.expected_price === null ? '-' : fmt(l.expected_price)}</td>
      <td class="received px-4 py-3 whitespace-nowrap">${qty(l.received_qty)} ${l.item_unit}</td>
      <td class="remaining px-4 py-3 whitespace-nowrap">${qty(l.remaining_qty)} ${l.item_unit}${order.status === 'cancelled' && l.remaining_qty > 0 ? ' (أُلغي)' : ''}</td>
      <td class="px-4 py-3">${(order.status === 'sent' || order.status === 'partly_received') && l.remaining_qty > 0
    ? html`<button type="button" data-action="receive" data-line="${l.id}" class="receive-line-btn btn-brand px-3 py-1.5 rounded-lg text-xs font-medium">استلام</button>` : ''}</td>
    </tr>`;
}

function orderView({ order }) {
  const open = order.status === 'sent' || order.status === 'partly_received';
  return html`
    <a href="#/orders" class="text-sm text-brand hover:underline">← ${TITLE}</a>
    <div class="flex items-center justify-between mt-2 mb-4">
      <h1 class="text-2xl font-bold">أمر شراء <bdi class="font-mono" id="order-number">${order.number}</bdi> ${orderStatusPill(order.status)}</h1>
      <div class="flex gap-2">
        ${order.status === 'draft' ? html`<button type="button" id="send-order-btn" data-action="send" class="btn-brand px-4 py-2 rounded-lg text-sm font-medium">تعليم كمُرسل</button>` : ''}
        <button type="button" id="print-order-btn" data-action="print" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة أمر الشراء</button>
        ${order.status === 'draft' || open ? html`<button type="button" id="cancel-order-btn" data-action="cancel" class="px-4 py-2 rounded-lg border border-red-300 text-red-700 hover:bg-red-50 text-sm font-medium">${order.status === 'partly_received' ? 'إلغاء المتبقي' : 'إلغاء الأمر'}</button>` : ''}
      </div>
    </div>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-4 mb-4 grid grid-cols-2 md:grid-cols-4 gap-4 text-sm">
      <div><div class="text-slate-500">المورد</div><div class="font-semibold">${order.supplier_name}</div></div>
      <div><div class="text-slate-500">تاريخ الإنشاء</div><div class="font-semibold">${toArabicDate(order.created_at.slice(0, 10))}</div></div>
      <div><div class="text-slate-500">تاريخ الإرسال</div><div class="font-semibold">${order.sent_on ? toArabicDate(order.sent_on) : '-'}</div></div>
      <div><div class="text-slate-500">القيمة المتوقعة</div><div class="font-semibold">${fmt(order.expected_total)}</div></div>
      ${order.notes ? html`<div class="col-span-full"><div class="text-slate-500">ملاحظات</div><div>${order.notes}</div></div>` : ''}
    </div>
    ${dataTable({ headers: ['الصنف', 'الكمية المطلوبة', 'السعر المتوقع', 'المستلم', 'المتبقي', ''], bodyId: 'lines-tbody' })}`;
}

async function printOrder(order) {
  const org = await api.getOrganization();
  const body = html`
    ${printInfoGrid([
    ['رقم أمر الشراء', printCode(order.number)],
    ['التاريخ', toArabicDate((order.sent_on || order.created_at).slice(0, 10))],
    ['المورد', order.supplier_name],
    ['هاتف المورد', order.supplier_phone ? printCode(order.supplier_phone) : '-'],
  ])}
    ${printTable(['#', 'الكود', 'الصنف', 'الكمية', 'السعر المتوقع', 'الإجمالي'],
    order.lines.map((l, i) => [String(i + 1), printCode(l.item_code), l.item_name, `${qty(l.quantity)} ${l.item_unit}`,
      l.expected_price === null ? '-' : twoDecimals(l.expected_price),
      l.expected_price === null ? '-' : twoDecimals(l.expected_price * l.quantity)]),
    { footerRow: ['', '', 'الإجمالي المتوقع', '', '', twoDecimals(order.expected_total)] })}
    ${order.notes ? html`<div style="margin-top:10px;font-size:12.5px"><b>ملاحظات:</b> ${order.notes}</div>` : ''}
    ${printSignatureLine('الاعتماد', 'أعدّه')}`;
  await printHtml(printDocument(org, 'أمر شراء', String(body)), `أمر_شراء_${order.number}`);
}

export async function renderOrder(el, id) {
  await mountPage(el, {
    className: 'p-8',
    load: async () => ({ order: await api.getPurchaseOrder(id) }),
    view: orderView,
    parts: { '#lines-tbody': ({ order }) => tableRows(order.lines, lineRow(order), emptyRow(6, 'لا توجد أسطر')) },
    actions: {
      send: async (_, page) => {
        await api.setPurchaseOrderStatus(id, 'sent');
        toast('تم تعليم أمر الشراء كمُرسل');
        await page.update();
      },
      cancel: async (_, page) => {
        const partly = page.state.order.status === 'partly_received';
        const go = await confirmDialog(partly
          ? 'سيُلغى ما لم يُستلم بعد من هذا الأمر، ويبقى ما استُلم في المخزون. هل تريد المتابعة؟'
          : 'هل تريد إلغاء أمر الشراء هذا؟', { title: 'إلغاء أمر الشراء', confirmLabel: partly ? 'إلغاء المتبقي' : 'إلغاء الأمر', danger: true });
        if (!go) return;
        await api.setPurchaseOrderStatus(id, 'cancelled');
        toast('تم إلغاء أمر الشراء');
        await page.update();
      },
      print: (_, page) => printOrder(page.state.order),
      receive: (control) => {
        presetOrderLine(Number(control.dataset.line));
        location.hash = '#/receive';
      },
    },
  });
}
