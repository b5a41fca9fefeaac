// One item: header with totals, actions, the batch table, the batch and adjustment dialogs, the item card.
import { api } from '../api.js';
import { isAdmin, presetItem } from '../state.js';
import {
  todayIso,
  html, qty, fmt, toArabicDate, stockBadge, expiredPart, expiryBadge, toast, textOrNull, batchInput, formDialog, confirmThen,
  confirmDelete, onRecord, dataTable, tableRows, emptyRow, mountPage, printDocument, printTable, printHtml, printCode, lotBadges, expirySourceWord,
} from '../ui.js';
import { lotExpiryText, EFFECTIVE_EXPIRY_NOTE } from '../lotExpiry.js';
import { openDecisionDialog, openOpenLotDialog, openLotHistory } from './lotCycle.js';
import { itemScanField, watchItemScans, markScannedLot, openLotLabels } from './itemScan.js';
import { drawChart } from '../charts.js';
import { leadSourceWords } from './orders.js';

const EPSILON = 0.0001;

// Text for a number field's initial value, without binary residue such as 0.30000000000000004.
function numberValue(n) {
  return String(Number(Number(n || 0).toFixed(6)));
}

function headerCard(item) {
  const inactive = item.is_active ? '' : html`<span class="inactive-tag px-1.5 py-0.5 rounded bg-slate-100 text-slate-600 text-xs">موقوف</span>`;
  const category = item.category_name ? html` - ${item.category_name}` : '';
  const notes = item.notes ? html`<p class="item-notes mt-2 text-sm text-slate-500">${item.notes}</p>` : '';
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6 mb-4 flex flex-wrap items-start justify-between gap-6">
      <div class="min-w-0">
        <div class="flex flex-wrap items-center gap-3">
          <h1 id="item-name" class="text-2xl font-bold text-slate-800">${item.name}</h1>
          ${stockBadge(item.stock_status)}
          ${inactive}
        </div>
        <p class="mt-2 text-slate-500">كود: <span class="font-mono">${item.code}</span>${category}${item.gtin ? html` - GTIN: <span id="item-gtin" class="font-mono">${item.gtin}</span>` : ''}</p>
        ${lotRules(item)}
        ${notes}
      </div>
      <div class="text-left">
        <div class="text-xs text-slate-500">الرصيد الإجمالي</div>
        <div class="mt-1"><span id="item-total" class="text-3xl font-bold text-slate-800">${qty(item.total_qty)}</span> <span class="text-slate-500">${item.unit}</span></div>
        ${expiredPart(item.expired_qty, item.unit)}
        ${heldPart(item.held_qty, item.unit)}
        <div class="mt-1 text-sm text-slate-500">الحد الأدنى: ${qty(item.min_stock)} ${item.unit}</div>
      </div>
    </section>`;
}

// Beside the expired part: stock awaiting acceptance or rejected, which cannot be issued either.
function heldPart(heldQty, unit) {
  if (!(Number(heldQty) > 0.0001)) return '';
  return html`<div class="held-part text-xs font-medium text-amber-700 mt-0.5">منها ${qty(heldQty)} ${unit} بانتظار القبول أو مرفوضة</div>`;
}

const acceptanceWord = (item) => (item.requires_acceptance ? 'نعم' : 'لا');
const stabilityWord = (item) => (item.stability_days ? `${item.stability_days} يوم` : 'غير محددة');

// How the item's lots are handled: acceptance before use, and days kept once opened.
function lotRules(item) {
  return html`<p id="item-lot-rules" class="mt-1 text-sm text-slate-500">يتطلب قبول التشغيلة قبل الاستخدام: <span class="font-medium text-slate-700">${acceptanceWord(item)}</span> · مدة الثبات بعد الفتح: <span class="font-medium text-slate-700">${stabilityWord(item)}</span></p>`;
}

function actionButtons(item, admin) {
  const adminButtons = admin ? html`
      <button type="button" id="toggle-active" data-action="toggle-active" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50">${item.is_active ? 'إيقاف الصنف' : 'تفعيل الصنف'}</button>
      <button type="button" id="delete-item" data-action="delete-item" class="px-4 py-2 rounded-lg border border-rose-300 text-rose-700 hover:bg-rose-50">حذف الصنف</button>` : '';
  return html`
    <div class="flex flex-wrap gap-2 mb-4">
      <button type="button" id="receive-link" data-action="receive" class="px-4 py-2 rounded-lg bg-emerald-700 hover:bg-emerald-800 text-white font-medium">+ تسجيل وارد</button>
      <button type="button" id="consume-link" data-action="consume" class="px-4 py-2 rounded-lg bg-rose-600 hover:bg-rose-700 text-white font-medium">- صرف من المخزون</button>
      <button type="button" id="print-btn" data-action="print" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50">طباعة بطاقة الصنف</button>
      <button type="button" id="labels-btn" data-action="labels" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50">طباعة ملصقات التشغيلات</button>
      ${adminButtons}
      ${itemScanField()}
    </div>`;
}

// The lot's expiry: its effective date as a badge; once opened, the printed
// date, the opening and the in-use date beneath it, and which one rules.
function expiryCell(b, settings) {
  const badge = expiryBadge(b.effective_expiry, settings.expiry_warning_days, settings.expiry_danger_days);
  if (!b.opened_at) return badge;
  return html`${badge}
        <div class="lot-opening mt-1 text-xs text-slate-500 leading-5">
          <div>فُتحت في ${toArabicDate(b.opened_at)}${b.in_use_expiry ? html` - صالحة بعد الفتح حتى ${toArabicDate(b.in_use_expiry)}` : ''}</div>
          <div>المطبوع: ${b.expiry_date ? toArabicDate(b.expiry_date) : 'بدون'} - <span class="effective-source">${expirySourceWord(b.effective_expiry_source)}</span></div>
        </div>`;
}

// The lot's time in service: received, accepted, opened and finished, as far as it has come.
export function lotLifeSteps(b) {
  return [
    ['استلام', b.received_date], ['قبول', b.accepted_on], ['فتح', b.opened_at], ['إنهاء', b.finished_at],
  ].filter(([, date]) => date).map(([word, date]) => `${word} ${toArabicDate(date)}`);
}

function lotLife(b) {
  return html`<div class="lot-life mt-1 font-sans text-[11px] text-slate-500 whitespace-nowrap">${lotLifeSteps(b).join(' ← ')}</div>`;
}

function lotActions(b, item, admin) {
  const stocked = Number(b.quantity) > EPSILON;
  const out = [];
  if (b.status === 'awaiting') {
    out.push(html`<button type="button" class="decide-btn text-emerald-700 hover:text-emerald-900" data-action="decide" data-id="${b.id}">قرار القبول</button>`);
  }
  // Opening counts only for an item kept a number of days once opened.
  if (item.stability_days && b.status === 'released' && stocked && !b.opened_at) {
    out.push(html`<button type="button" class="open-lot-btn text-sky-700 hover:text-sky-900" data-action="open-lot" data-id="${b.id}">فتح عبوة</button>`);
  }
  if (admin && !b.finished_at) {
    out.push(html`<button type="button" class="finish-lot-btn text-slate-700 hover:text-slate-900" data-action="finish-lot" data-id="${b.id}">إنهاء التشغيلة</button>`);
  }
  if (item.requires_acceptance || b.status !== 'released') out.push(html`<button type="button" class="history-btn text-slate-600 hover:text-slate-900" data-action="history" data-id="${b.id}">سجل القبول</button>`);
  if (admin) {
    const untouched = Number(b.quantity) === Number(b.initial_quantity);
    out.push(html`<button type="button" class="edit-batch-btn text-slate-600 hover:text-slate-900" data-action="edit-batch" data-id="${b.id}">تعديل</button>`);
    out.push(html`<button type="button" class="adjust-btn text-amber-700 hover:text-amber-900" data-action="adjust" data-id="${b.id}">تسوية</button>`);
    if (untouched) out.push(html`<button type="button" class="delete-batch-btn text-rose-700 hover:text-rose-800" data-action="delete-batch" data-id="${b.id}">حذف</button>`);
  }
  return html`<div class="flex flex-wrap justify-end gap-x-3 gap-y-1">${out}</div>`;
}

function batchRow(b, item, settings, admin) {
  return html`
    <tr class="batch-row hover:bg-slate-50${Number(b.quantity) <= 0 ? ' opacity-50' : ''}" data-batch-id="${b.id}" data-status="${b.status}">
      <td class="px-4 py-3 font-mono text-xs text-slate-600">${b.lot_number || '-'}<div class="mt-1 font-sans">${lotBadges(b, item.requires_acceptance)}${b.finished_at ? html` <span class="finished-tag px-1.5 py-0.5 rounded bg-slate-100 text-slate-600">أُنهيت</span>` : ''}</div>${lotLife(b)}</td>
      <td class="px-4 py-3">${expiryCell(b, settings)}</td>
      <td class="px-4 py-3 font-semibold text-slate-800 whitespace-nowrap">${qty(b.quantity)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${qty(b.initial_quantity)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${fmt(b.unit_cost)}</td>
      <td class="px-4 py-3 text-slate-600">${b.supplier_name || '-'}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${toArabicDate(b.received_date)}</td>
      <td class="px-4 py-3 text-left">${lotActions(b, item, admin)}</td>
    </tr>`;
}

function batchCard({ batches }) {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200">
      <h2 id="batches-heading" class="px-5 py-4 font-bold text-slate-800 border-b border-slate-100">التشغيلات (LOT) - ${batches.length}</h2>
      <div class="overflow-x-auto">
        ${dataTable({
    headers: ['رقم التشغيلة', 'تاريخ الصلاحية', 'الرصيد المتبقي', 'الكمية الأصلية', 'تكلفة الوحدة', 'المورد', 'تاريخ الاستلام', ''],
    bodyId: 'batches-tbody',
    card: false,
    nowrap: true,
  })}
      </div>
    </section>`;
}

function batchRows({ item, batches, settings }) {
  const admin = isAdmin();
  return tableRows(batches, (b) => batchRow(b, item, settings, admin), emptyRow(8, 'لا توجد تشغيلات مسجّلة بعد'));
}

function usageCard() {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 mt-4">
      <h2 class="font-bold text-slate-800 mb-2">الاستهلاك الشهري والرصيد (آخر 12 شهراً)</h2>
      <div id="item-usage-chart" class="w-full" dir="rtl"></div>
    </section>`;
}

// Before it runs out: daily use, cover, run-out and order-by dates, on order,
// and the lots that will expire before they can be used at this rate.
// The item's use by the sections its issues named, each over its days in stock.
function sectionUse({ item, plan, sections }) {
  const use = Array.isArray(plan.section_use) ? plan.section_use : [];
  if (!use.length) return '';
  const names = new Map((sections || []).map((s) => [s.id, s.name]));
  return html`<p id="item-section-use" class="mt-3 text-sm text-slate-700 flex flex-wrap items-baseline gap-x-5 gap-y-1"><span class="text-xs text-slate-500">الاستخدام اليومي حسب القسم:</span>
    ${use.map((u) => html`<span class="section-use" data-section="${u.section_id}">${names.get(u.section_id) || '-'}: <b>${qty(Math.round(u.daily * 100) / 100)}</b> ${item.unit}/يوم <span class="text-xs text-slate-500">(${qty(u.total)} في المدة)</span></span>`)}</p>`;
}

function reorderCard({ item, plan, sections }) {
  if (!plan) return '';
  const cell = (label, value, id) => html`<div><div class="text-xs text-slate-500">${label}</div><div${id ? html` id="${id}"` : ''} class="font-semibold text-slate-800">${value}</div></div>`;
  const days = plan.days_of_cover === null ? '-' : `${Math.floor(plan.days_of_cover)} يوم`;
  const lead = leadSourceWords(plan);
  return html`
    <section id="item-reorder" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 mt-4">
      <h2 class="font-bold text-slate-800 mb-3">قبل أن ينفد</h2>
      <div class="grid grid-cols-2 md:grid-cols-4 gap-4 text-sm">
        ${cell('الاستخدام اليومي (الوسيط / المتوسط)', `${qty(plan.use_median)} / ${qty(plan.use_mean)} ${item.unit}`, 'item-daily-use')}
        ${cell('الرصيد الصالح', `${qty(plan.usable_qty)} ${item.unit}`)}
        ${cell('يكفي لمدة', days, 'item-cover')}
        ${cell('ينفد في', plan.run_out_date ? toArabicDate(plan.run_out_date) : '-')}
        ${cell('اطلب قبل', plan.order_by_date ? toArabicDate(plan.order_by_date) : '-', 'item-order-by')}
        ${cell('مدة التوريد', `${plan.lead_days} يوم (${lead})`, 'item-lead')}
        ${cell('قيد الطلب', `${qty(plan.on_order_qty + plan.in_draft_qty)} ${item.unit}`, 'item-on-order')}
        ${cell('الكمية المقترحة', `${qty(plan.suggested_qty)} ${item.unit}`)}
      </div>
      ${sectionUse({ item, plan, sections })}
      ${plan.lots_at_risk.length ? html`<p class="mt-3 text-sm text-red-700">قد تنتهي صلاحيته قبل استخدامه: ${plan.lots_at_risk.map((r) => html`<span class="inline-block ms-2">التشغيلة <bdi class="font-mono">${r.lot_number || '-'}</bdi> ${qty(r.quantity)} ${item.unit} (${fmt(r.value)}) في ${toArabicDate(r.expiry)}</span>`)}</p>` : ''}
    </section>`;
}

function view(state) {
  return html`
      <div class="p-8">
        <a href="#/items" class="inline-block mb-4 text-sm text-slate-600 hover:text-slate-800">→ الرجوع لقائمة الأصناف</a>
        ${headerCard(state.item)}
        ${actionButtons(state.item, isAdmin())}
        ${batchCard(state)}
        ${reorderCard(state)}
        ${usageCard()}
      </div>`;
}

// The item's use and waste per month as bars, its stock at each month's end as a line.
function drawUsage(page) {
  const host = page.root.querySelector('#item-usage-chart');
  const months = page.state.months || [];
  if (!host || months.length === 0) return;
  drawChart(host, {
    height: 220,
    labels: months.map((m) => `${m.month.slice(5, 7)}/${m.month.slice(0, 4)}`),
    series: [
      { label: `الاستهلاك (${page.state.item.unit})`, values: months.map((m) => m.used_qty), color: '#0d9488' },
      { label: 'الهدر', values: months.map((m) => m.waste_qty), color: '#e11d48' },
      { label: 'الرصيد آخر الشهر', values: months.map((m) => m.closing_qty), color: '#475569', kind: 'line' },
    ],
  });
}

const reasonPairs = (reasons) => reasons.map((r) => [r.id, r.name]);

// A lot leaves service: what is left of it goes out with a reason (expired, damaged …).
function openFinishLotForm(batch, item, reasons, after) {
  const left = Number(batch.quantity);
  const expired = batch.effective_expiry && batch.effective_expiry < todayIso();
  const expiredReason = reasons.find((r) => r.code === 'expired');
  formDialog({
    id: 'finish-lot-form',
    title: `إنهاء التشغيلة ${batch.lot_number || 'بدون رقم'}`,
    note: left > EPSILON
      ? `بقي في التشغيلة ${qty(left)} ${item.unit}: سيُخرج من المخزون بالسبب المختار.`
      : 'التشغيلة فارغة: يُسجَّل تاريخ انتهاء استخدامها فقط.',
    noteId: 'finish-lot-note',
    layout: 'grid',
    columns: 1,
    submitLabel: 'إنهاء التشغيلة',
    fields: [
      { name: 'date', label: 'تاريخ الإنهاء *', type: 'date', required: true, value: todayIso() },
      left > EPSILON ? {
        name: 'reason_id', label: 'سبب إخراج المتبقي *', type: 'select', required: true, blank: 'اختر السبب',
        options: reasonPairs(reasons), value: expired && expiredReason ? expiredReason.id : '',
      } : null,
      { name: 'notes', label: 'ملاحظات', type: 'textarea' },
    ],
    async save(f) {
      await api.finishLot({
        batch_id: batch.id, date: f.date, reason_id: f.reason_id ? Number(f.reason_id) : null, notes: textOrNull(f.notes),
      });
      toast('تم إنهاء التشغيلة');
    },
    after,
  });
}

const supplierPairs = (suppliers) => suppliers.map((s) => [s.id, s.name]);

function openEditBatchForm(batch, item, suppliers, after) {
  const taken = Number(batch.initial_quantity) - Number(batch.quantity);
  const note = taken > EPSILON
    ? `تم الصرف من هذه التشغيلة بالفعل بمقدار ${qty(taken)} ${item.unit} — لا يمكن تقليل الكمية الأصلية عن هذا الرقم.`
    : 'لم يُصرف من هذه التشغيلة شيء بعد، يمكنك تعديل كل بياناتها بحرية.';
  // The minimum is kept on the 0.01 grid of the field's steps, so that it never rejects a valid quantity.
  const minimum = Math.floor(taken * 100 + 1e-6) / 100;
  formDialog({
    id: 'batch-form',
    title: 'تعديل بيانات التشغيلة',
    note,
    noteId: 'batch-form-note',
    layout: 'grid',
    submitLabel: 'حفظ التعديل',
    fields: [
      { name: 'lot_number', label: 'رقم التشغيلة (LOT)', value: batch.lot_number || '' },
      { name: 'expiry_date', label: 'تاريخ انتهاء الصلاحية', type: 'date', value: batch.expiry_date || '' },
      {
        name: 'quantity', label: 'الكمية الأصلية الواردة *', type: 'number', required: true, step: '0.01',
        min: numberValue(minimum), value: numberValue(batch.initial_quantity),
      },
      { name: 'unit_cost', label: 'تكلفة الوحدة', type: 'number', min: '0', step: '0.01', value: numberValue(batch.unit_cost) },
      { name: 'supplier_id', label: 'المورد', type: 'select', blank: 'بدون تحديد', options: supplierPairs(suppliers), value: batch.supplier_id },
      { name: 'received_date', label: 'تاريخ الاستلام *', type: 'date', required: true, value: batch.received_date },
      { name: 'notes', label: 'ملاحظات', type: 'textarea', value: batch.notes || '', wide: true },
    ],
    async save(f) {
      await api.updateBatch(batch.id, batchInput(f));
      toast('تم حفظ تعديلات التشغيلة');
    },
    after,
  });
}

function openAdjustForm(batch, item, reasons, after) {
  formDialog({
    id: 'adjust-form',
    title: 'تسوية رصيد التشغيلة',
    note: `الرصيد الحالي: ${qty(batch.quantity)} ${item.unit}. أدخل الرصيد الفعلي بعد الجرد وسيتم تسجيل الفرق كحركة تسوية.`,
    noteId: 'adjust-form-note',
    layout: 'grid',
    columns: 1,
    submitLabel: 'حفظ التسوية',
    fields: [
      { name: 'new_quantity', label: 'الرصيد الفعلي الجديد *', type: 'number', required: true, min: '0', step: '0.01', value: numberValue(batch.quantity) },
      {
        name: 'reason_id', label: 'سبب الإخراج (عند تخفيض الرصيد)', type: 'select', blank: 'فرق جرد بدون سبب محدد',
        options: reasonPairs(reasons),
      },
      { name: 'notes', label: 'ملاحظات', type: 'textarea', placeholder: 'سبب التسوية' },
    ],
    async save(f) {
      const lowering = Number(f.new_quantity) < Number(batch.quantity);
      await api.adjustStock({
        item_id: item.id,
        batch_id: batch.id,
        new_quantity: Number(f.new_quantity),
        notes: textOrNull(f.notes),
        reason_id: lowering && f.reason_id ? Number(f.reason_id) : null,
      });
      toast('تم حفظ التسوية');
    },
    after,
  });
}

function cardTable(rows) {
  return html`
    <table style="width:100%;border-collapse:collapse;margin-bottom:16px">
      ${rows.map(([label, value, valueStyle], i) => html`
        <tr>
          <td style="width:170px;padding:6px 0;font-size:12.5px;color:#64748b;${i > 0 ? 'border-top:1px solid #e2e8f0;' : ''}">${label}</td>
          <td style="padding:6px 0;font-size:13px;font-weight:600;${i > 0 ? 'border-top:1px solid #e2e8f0;' : ''}${valueStyle || ''}">${value}</td>
        </tr>`)}
    </table>`;
}

async function printItemCard(item, batches) {
  const org = await api.getOrganization();
  const stocked = batches.filter((b) => Number(b.quantity) > 0);
  const body = html`
    <div style="font-size:16px;color:#0f172a;margin-bottom:14px;font-weight:700">بطاقة صنف: ${item.name} <span style="font-weight:400;color:#94a3b8">(${printCode(item.code)})</span></div>
    ${cardTable([
      ['التصنيف', item.category_name || '-'],
      ['وحدة القياس', item.unit],
      ['الرصيد الإجمالي', `${qty(item.total_qty)} ${item.unit}`, 'font-size:14px;font-weight:700;'],
      ...(Number(item.expired_qty) > 0.0001 ? [['منها منتهية الصلاحية', `${qty(item.expired_qty)} ${item.unit}`, 'color:#b91c1c;']] : []),
      ...(Number(item.held_qty) > 0.0001 ? [['منها بانتظار القبول أو مرفوضة', `${qty(item.held_qty)} ${item.unit}`, 'color:#b45309;']] : []),
      ['الحد الأدنى للمخزون', `${qty(item.min_stock)} ${item.unit}`],
      ['يتطلب قبول التشغيلة قبل الاستخدام', acceptanceWord(item)],
      ['مدة الثبات بعد الفتح', stabilityWord(item)],
      ...(item.gtin ? [['رقم GTIN', printCode(item.gtin)]] : []),
    ])}
    ${printTable(
      ['رقم التشغيلة', 'تاريخ الصلاحية', 'الرصيد المتبقي'],
      stocked.map((b) => [b.lot_number ? printCode(b.lot_number) : '-', lotExpiryText(b, todayIso(), '-'), `${qty(b.quantity)} ${item.unit}`]),
    )}
    <p class="print-expiry-note" style="font-size:11px;color:#64748b;margin:4px 0 12px">${EFFECTIVE_EXPIRY_NOTE}</p>`;
  await printHtml(printDocument(org, 'بطاقة صنف', body), `بطاقة_صنف_${item.code}`);
}

// Receiving and issuing open on their own pages with this item chosen.
function openWithItem(hash) {
  return (_, page) => {
    presetItem(page.state.item.id);
    location.hash = hash;
  };
}

const withBatch = (open) => onRecord((state) => state.batches, open);

const actions = {
  receive: openWithItem('#/receive'),
  consume: openWithItem('#/consume'),
  print: (_, page) => printItemCard(page.state.item, page.state.batches),
  async 'toggle-active'(_, page) {
    const wasActive = Boolean(page.state.item.is_active);
    await api.setItemActive(page.state.item.id, !wasActive);
    toast(wasActive ? 'تم إيقاف الصنف' : 'تم تفعيل الصنف');
    await page.refresh();
  },
  'delete-item': (_, page) => confirmThen({
    message: 'هل تريد حذف هذا الصنف نهائيًا؟ لا يمكن التراجع عن هذا الإجراء.',
    title: 'حذف صنف', confirmLabel: 'حذف نهائيًا', danger: true,
    run: () => api.deleteItem(page.state.item.id),
    done: 'تم حذف الصنف',
    after: () => { location.hash = '#/items'; },
  }),
  decide: withBatch((batch, page) => openDecisionDialog(batch, page.state.item, page.state.batches, page.refresh)),
  'open-lot': withBatch((batch, page) => openOpenLotDialog(batch, page.state.item, page.refresh)),
  history: withBatch((batch, page) => openLotHistory(batch, page.state.item, page.state.batches, page.refresh)),
  'edit-batch': withBatch((batch, page) => openEditBatchForm(batch, page.state.item, page.state.suppliers || [], page.refresh)),
  adjust: withBatch((batch, page) => openAdjustForm(batch, page.state.item, page.state.reasons || [], page.refresh)),
  'finish-lot': withBatch((batch, page) => openFinishLotForm(batch, page.state.item, page.state.reasons || [], page.refresh)),
  'finish-lot': withBatch((batch, page) => openFinishLotForm(batch, page.state.item, page.state.reasons || [], page.refresh)),
  labels: (_, page) => openLotLabels(page),
  'delete-batch': withBatch((batch, page) => confirmDelete(page, {
    message: 'هل تريد حذف هذه التشغيلة؟', title: 'حذف تشغيلة', run: () => api.deleteBatch(batch.id), done: 'تم حذف التشغيلة',
  })),
};

export async function renderItemDetail(el, id) {
  const page = await mountPage(el, {
    async load() {
      const [item, batches, settings, suppliers, reasons, months, plan, sections] = await Promise.all([
        api.getItem(id),
        api.listItemBatches(id),
        api.getSettings(),
        api.listSuppliers(null),
        api.listStockOutReasons(),
        api.reportItemMonths(id, 12),
        // An inactive item has no plan: the card is left out.
        api.getItemReorder(id).catch(() => null),
        api.listSections(),
      ]);
      return {
        item, batches: batches || [], settings, suppliers, reasons: reasons || [], months: months || [], plan,
        sections: sections || [],
      };
    },
    view,
    parts: { '#batches-tbody': batchRows },
    drawn(p) {
      markScannedLot(p);
      drawUsage(p);
    },
    actions,
  });
  watchItemScans(page);
}
