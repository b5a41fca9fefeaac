// Receiving a delivery into a new batch, and the goods-received note.
import { api } from '../api.js';
import { takePresetItem, takePresetOrderLine } from '../state.js';
import { scanField, watchScans } from '../scan.js';
import { openLabelDialog } from '../labels.js';
import { onReceiveScan } from './receiveScan.js';
import {
  html, fmt, qty, toArabicDate, todayIso, toast, confirmDialog, batchInput, pageForm, formValues, mountPage, lotBadges,
  documentNumber, printDocument, printInfoGrid, printSignatureLine, printHtml, printCode, setDateValue, optionsMarkup,
} from '../ui.js';
import { lotExpiryText } from '../lotExpiry.js';
import { itemPicker, itemPickerField, firstItemChoices } from '../itemPicker.js';

export { documentNumber };

// The item as the list and the receipt name it.
const itemTitle = (it) => `${it.name} (${it.code})`;

// An open order line as the list of orders names it.
const lineTitle = (l) => `${l.order_number} - ${l.item_name} (${l.supplier_name}) - المتبقي ${qty(l.remaining_qty)} ${l.item_unit}`;

function fields({ suppliers, choices, lines = [], lineId = null }) {
  return [
    lines.length ? {
      name: 'order_line_id', label: 'أمر الشراء', type: 'select', wide: true, blank: 'بدون أمر شراء',
      options: lines.map((l) => [l.line_id, lineTitle(l)]), value: lineId,
    } : null,
    scanField({ mainAction: true, hint: 'رمز GS1 من المورد يملأ الصنف والتشغيلة والصلاحية' }),
    itemPickerField({ wide: true, choices, entry: itemTitle }),
    { name: 'lot_number', label: 'رقم التشغيلة (LOT)' },
    { name: 'expiry_date', label: 'تاريخ انتهاء الصلاحية', type: 'date' },
    {
      name: 'quantity', label: html`الكمية الواردة * <span id="unit-label" class="text-slate-500"></span>`, type: 'number',
      required: true, min: '0.01', step: '0.01',
    },
    { name: 'unit_cost', label: 'تكلفة الوحدة', type: 'number', min: '0', step: '0.01', value: '0' },
    { name: 'supplier_id', label: 'المورد', type: 'select', blank: 'بدون تحديد', options: suppliers.map((s) => [s.id, s.name]) },
    { name: 'received_date', label: 'تاريخ الاستلام *', type: 'date', required: true, value: todayIso() },
    { name: 'notes', label: 'ملاحظات', type: 'textarea', wide: true },
  ].filter(Boolean);
}

function shell(state) {
  return html`
      <div class="max-w-2xl mx-auto">
        <h1 class="text-2xl font-bold text-slate-800 mb-6">تسجيل وارد جديد (مشتريات)</h1>
        ${pageForm({ id: 'receive-form', fields: fields(state), submitLabel: 'تسجيل الوارد', submitClass: 'btn-brand' })}
        <div id="last-receipt" class="mt-4" aria-live="polite"></div>
      </div>`;
}

// The unit of the chosen item beside the quantity.
function unitLabel({ picker, choices, itemId }) {
  const item = picker ? picker.item(itemId) : [choices.preset, ...choices.rows].find((it) => it && it.id === itemId);
  return item ? `(${item.unit})` : '';
}

// The lot just received: its item, lot and quantity, its status (a lot of an
// item accepted before use awaits its decision), and its labels to print.
function lastReceipt({ received }) {
  if (!received) return '';
  const { batch, item } = received;
  const awaiting = batch.status === 'awaiting';
  return html`
    <div class="flex items-center justify-between gap-4 rounded-xl p-4 text-sm ${awaiting ? 'bg-amber-50 ring-1 ring-amber-200 text-amber-900' : 'bg-emerald-50 ring-1 ring-emerald-200 text-emerald-900'}">
      <div class="min-w-0">
        <div class="flex flex-wrap items-center gap-2">
          <span>آخر وارد: ${itemTitle(item)} - التشغيلة <bdi class="font-mono">${batch.lot_number || 'بدون رقم'}</bdi> - ${qty(batch.quantity)} ${item.unit}</span>
          ${lotBadges(batch, item.requires_acceptance)}
        </div>
        ${awaiting ? html`<p class="mt-1">هذه التشغيلة بانتظار القبول ولا يمكن صرفها حتى يُسجَّل قرار قبولها من صفحة الصنف.
          <a href="#/items/${item.id}" class="font-medium underline">فتح صفحة الصنف</a></p>` : ''}
      </div>
      <button type="button" id="receipt-labels-btn" data-action="labels" class="shrink-0 px-4 py-2 rounded-lg border border-slate-300 bg-white text-slate-700 hover:bg-slate-50">طباعة ملصقات التشغيلة</button>
    </div>`;
}

async function printReceipt(receipt) {
  const org = await api.getOrganization();
  const row = (label, value, labelStyle, valueStyle) => html`
    <tr>
      <td style="width:170px;padding:8px 0;font-size:12.5px;color:#64748b;${labelStyle}">${label}</td>
      <td style="padding:8px 0;${valueStyle}">${value}</td>
    </tr>`;
  const line = 'border-top:1px solid #e2e8f0;';
  const body = html`
    ${printInfoGrid([
      ['رقم السند', documentNumber('W-', receipt.batchId)],
      ['تاريخ الاستلام', toArabicDate(receipt.received_date)],
      ['الصنف', receipt.itemText],
      ['رقم التشغيلة (LOT)', receipt.lot_number ? printCode(receipt.lot_number) : '-'],
      ['تاريخ انتهاء الصلاحية', lotExpiryText({ expiry_date: receipt.expiry_date }, todayIso(), '-')],
      ['الكمية الواردة', String(receipt.quantity)],
    ])}
    <table style="width:100%;border-collapse:collapse;margin-bottom:8px">
      ${row('تكلفة الوحدة', fmt(receipt.unit_cost), '', 'font-size:13px;font-weight:600;')}
      ${row('إجمالي التكلفة', fmt(receipt.unit_cost * receipt.quantity), line, `font-size:14px;font-weight:700;${line}`)}
      ${receipt.notes ? row('ملاحظات', receipt.notes, '', 'font-size:13px;') : ''}
    </table>
    ${printSignatureLine('توقيع المسؤول', 'توقيع المستلم')}`;
  await printHtml(printDocument(org, 'سند استلام وارد', String(body)), 'سند_استلام_وارد');
}

async function submit(event, page) {
  event.preventDefault();
  const form = event.target;
  const { state } = page;
  const v = formValues(form, fields(state));
  if (!v.item_id) {
    toast('الرجاء اختيار الصنف', 'error');
    return;
  }
  const input = { item_id: Number(v.item_id), ...batchInput(v) };
  if (v.order_line_id) input.order_line_id = Number(v.order_line_id);
  // A lot already past its expiry (today or on its receiving day) is saved only when confirmed.
  if (input.expiry_date && (input.expiry_date < todayIso() || input.expiry_date < input.received_date)) {
    const go = await confirmDialog(
      `تاريخ انتهاء صلاحية هذه التشغيلة (${toArabicDate(input.expiry_date)}) قد مضى. هل تريد تسجيلها رغم ذلك؟`,
      { title: 'تشغيلة منتهية الصلاحية', confirmLabel: 'تسجيل رغم ذلك', danger: true },
    );
    if (!go) return;
  }
  const item = state.picker.item(input.item_id) || await api.getItem(input.item_id);
  const line = input.order_line_id ? state.lines.find((l) => l.line_id === input.order_line_id) : null;
  // More than the order line still awaits is received only when confirmed.
  if (line && input.quantity > line.remaining_qty + 0.0001) {
    const go = await confirmDialog(
      `الكمية (${qty(input.quantity)}) أكبر من المتبقي من أمر الشراء ${line.order_number} (${qty(line.remaining_qty)} ${line.item_unit}). هل تريد استلامها كلها؟`,
      { title: 'استلام أكثر من المطلوب', confirmLabel: 'استلام الكمية كلها' },
    );
    if (!go) return;
    input.over_receipt_confirmed = true;
  }
  const batch = await api.receiveStock(input);
  toast('تم تسجيل الوارد بنجاح');
  state.received = { batch, item };
  state.lastScan = null;
  page.drawPart('#last-receipt');
  const wantsPrint = await confirmDialog('تم تسجيل الوارد بنجاح في المخزون. هل تريد طباعة سند الاستلام الآن؟', {
    title: 'تسجيل وارد', confirmLabel: 'طباعة السند', cancelLabel: 'تخطي',
  });
  // A failed print leaves the recorded receipt showing in the form.
  if (wantsPrint) await printReceipt({ ...input, itemText: itemTitle(item), batchId: batch.id });
  form.reset();
  if (line) {
    // The order's lines as they stand now, none chosen.
    state.lines = (await api.listOpenOrderLines()) || [];
    state.lineId = null;
    form.elements.order_line_id.innerHTML = String(html`<option value="">بدون أمر شراء</option>${optionsMarkup(state.lines.map((l) => [l.line_id, lineTitle(l)]), null)}`);
  }
  setDateValue(form.elements.received_date, todayIso());
  await state.picker.reset();
  // Ready for the next entry, which starts with a scan.
  form.elements.scan.focus();
}

// The form filled from an open order line: its item, what it still awaits, its price and supplier.
async function fillFromLine(form, line, picker) {
  if (!line) return;
  await picker.chooseId(line.item_id);
  form.elements.quantity.value = String(line.remaining_qty);
  if (line.expected_price !== null && line.expected_price !== undefined) form.elements.unit_cost.value = String(line.expected_price);
  form.elements.supplier_id.value = String(line.supplier_id);
}

export async function renderReceive(el) {
  const presetId = takePresetItem();
  const presetLine = takePresetOrderLine();
  const page = await mountPage(el, {
    className: 'p-8',
    state: { presetId, itemId: presetId, lineId: presetLine },
    async load() {
      const [suppliers, lines, choices] = await Promise.all([
        api.listSuppliers(null), api.listOpenOrderLines(), firstItemChoices(presetId),
      ]);
      return { suppliers: suppliers || [], lines: lines || [], choices };
    },
    shell,
    parts: { '#unit-label': unitLabel, '#last-receipt': lastReceipt },
    actions: { labels: (_, page) => openLabelDialog([page.state.received.batch]) },
    on: {
      change(event, page) {
        if (event.target.name === 'order_line_id') {
          page.state.lineId = event.target.value ? Number(event.target.value) : null;
          return fillFromLine(event.target.form, page.state.lines.find((l) => l.line_id === page.state.lineId), page.state.picker);
        }
        if (event.target.name !== 'item_id') return null;
        page.state.itemId = event.target.value ? Number(event.target.value) : null;
        page.drawPart('#unit-label');
        return null;
      },
      submit,
    },
  });
  const form = page.root.querySelector('#receive-form');
  page.state.picker = itemPicker(form, {
    entry: itemTitle,
    choices: page.state.choices,
    onChoose(id) {
      page.state.itemId = id;
      page.drawPart('#unit-label');
    },
  });
  page.state.itemId = page.state.picker.chosenId();
  page.drawPart('#unit-label');
  if (presetLine) await fillFromLine(form, page.state.lines.find((l) => l.line_id === presetLine), page.state.picker);
  watchScans(page.root, (text) => onReceiveScan(text, page));
  // The scanner types into the focused field: the page opens on the scan field.
  page.root.querySelector('#receive-form [name="scan"]')?.focus();
}
