// Receiving a delivery into a new batch, and the goods-received note.
import { api } from '../api.js';
import {
  html, fmt, toArabicDate, todayIso, toast, confirmDialog, printDocument, printInfoGrid, printSignatureLine, printHtml, printCode,
} from '../ui.js';

const PRESET_KEY = 'vorkel.presetItem';

const fieldClass = 'w-full rounded-lg border border-slate-300 px-3 py-2 bg-white';
const inputClass = `${fieldClass} h-10`;
// Selection lists take no vertical padding, so their text is never cut by the fixed height.
const selectClass = 'w-full h-10 rounded-lg border border-slate-300 px-3 bg-white';

// Reads the item pre-selected by the item page once, and forgets it at once.
export function takePresetItem() {
  let value = null;
  try {
    value = sessionStorage.getItem(PRESET_KEY);
    sessionStorage.removeItem(PRESET_KEY);
  } catch (_) { /* storage unavailable: no pre-selection */ }
  const id = Number(value);
  return value && Number.isInteger(id) ? id : null;
}

// "W-" or "O-" and the id padded to six digits; longer ids are kept whole.
export function documentNumber(prefix, id) {
  return `${prefix}${String(id ?? 0).padStart(6, '0')}`;
}

function field(label, control, wide = false) {
  return html`
    <label class="block text-sm${wide ? ' sm:col-span-2' : ''}">
      <span class="block mb-1 text-slate-600">${label}</span>
      ${control}
    </label>`;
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
      ['تاريخ انتهاء الصلاحية', receipt.expiry_date ? toArabicDate(receipt.expiry_date) : '-'],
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

export async function renderReceive(el) {
  const presetId = takePresetItem();
  el.innerHTML = String(html`<div class="p-8 text-slate-400">جارِ التحميل...</div>`);
  const [items, suppliers] = await Promise.all([api.listItems(null, null, null), api.listSuppliers(null)]);
  const itemList = items || [];

  el.innerHTML = String(html`
    <div class="p-8">
      <div class="max-w-2xl mx-auto">
        <h1 class="text-2xl font-bold text-slate-800 mb-6">تسجيل وارد جديد (مشتريات)</h1>
        <form id="receive-form" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
          <div class="grid grid-cols-1 sm:grid-cols-2 gap-4">
            ${field('الصنف *', html`
              <select name="item_id" required data-main-action class="${selectClass}">
                <option value="">اختر الصنف...</option>
                ${itemList.map((it) => html`<option value="${it.id}" ${it.id === presetId ? 'selected' : ''}>${it.name} (${it.code})</option>`)}
              </select>`, true)}
            ${field('رقم التشغيلة (LOT)', html`<input name="lot_number" type="text" class="${inputClass}">`)}
            ${field('تاريخ انتهاء الصلاحية', html`<input name="expiry_date" type="date" class="${inputClass}">`)}
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">الكمية الواردة * <span id="unit-label" class="text-slate-400"></span></span>
              <input name="quantity" type="number" required min="0.01" step="0.01" class="${inputClass}">
            </label>
            ${field('تكلفة الوحدة', html`<input name="unit_cost" type="number" min="0" step="0.01" value="0" class="${inputClass}">`)}
            ${field('المورد', html`
              <select name="supplier_id" class="${selectClass}">
                <option value="">بدون تحديد</option>
                ${(suppliers || []).map((s) => html`<option value="${s.id}">${s.name}</option>`)}
              </select>`)}
            ${field('تاريخ الاستلام *', html`<input name="received_date" type="date" required value="${todayIso()}" class="${inputClass}">`)}
            ${field('ملاحظات', html`<textarea name="notes" rows="2" class="${fieldClass}"></textarea>`, true)}
          </div>
          <div class="flex justify-end mt-6">
            <button type="submit" class="btn-brand px-6 py-2 rounded-lg font-medium">تسجيل الوارد</button>
          </div>
        </form>
      </div>
    </div>`);

  const form = el.querySelector('#receive-form');
  const f = form.elements;
  const unitLabel = el.querySelector('#unit-label');

  function followItem() {
    const item = itemList.find((it) => it.id === Number(f.item_id.value));
    unitLabel.textContent = item ? `(${item.unit})` : '';
  }
  f.item_id.addEventListener('change', followItem);
  followItem();

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!f.item_id.value) {
      toast('الرجاء اختيار الصنف', 'error');
      return;
    }
    const input = {
      item_id: Number(f.item_id.value),
      lot_number: f.lot_number.value.trim() || null,
      expiry_date: f.expiry_date.value || null,
      quantity: Number(f.quantity.value),
      unit_cost: f.unit_cost.value === '' ? 0 : Number(f.unit_cost.value),
      supplier_id: f.supplier_id.value ? Number(f.supplier_id.value) : null,
      received_date: f.received_date.value,
      notes: f.notes.value.trim() || null,
    };
    // A lot already past its expiry (today or on its receiving day) is saved only when confirmed.
    if (input.expiry_date && (input.expiry_date < todayIso() || input.expiry_date < input.received_date)) {
      const go = await confirmDialog(
        `تاريخ انتهاء صلاحية هذه التشغيلة (${toArabicDate(input.expiry_date)}) قد مضى. هل تريد تسجيلها رغم ذلك؟`,
        { title: 'تشغيلة منتهية الصلاحية', confirmLabel: 'تسجيل رغم ذلك', danger: true },
      );
      if (!go) return;
    }
    const itemText = f.item_id.selectedOptions[0].textContent;
    let batch;
    try {
      batch = await api.receiveStock(input);
    } catch (err) {
      toast(err, 'error');
      return;
    }
    toast('تم تسجيل الوارد بنجاح');
    const wantsPrint = await confirmDialog('تم تسجيل الوارد بنجاح في المخزون. هل تريد طباعة سند الاستلام الآن؟', {
      title: 'تسجيل وارد', confirmLabel: 'طباعة السند', cancelLabel: 'تخطي',
    });
    if (wantsPrint) {
      try {
        await printReceipt({ ...input, itemText, batchId: batch.id });
      } catch (err) {
        // The receipt is recorded; the form keeps showing it.
        toast(err, 'error');
        return;
      }
    }
    form.reset();
    f.received_date.value = todayIso();
    followItem();
    // Ready for the next entry.
    f.item_id.focus();
  });
}
