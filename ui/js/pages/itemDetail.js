// One item: header with totals, actions, the batch table, the batch and adjustment dialogs, the item card.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, qty, fmt, toArabicDate, stockBadge, expiredPart, expiryBadge, toast, openModal, closeModal, confirmDialog,
  printDocument, printTable, printHtml, printCode,
} from '../ui.js';

const PRESET_KEY = 'vorkel.presetItem';
const EPSILON = 0.0001;

// Text for a number field's initial value, without binary residue such as 0.30000000000000004.
function numberValue(n) {
  return String(Number(Number(n || 0).toFixed(6)));
}

const fieldClass = 'w-full rounded-lg border border-slate-300 px-3 py-2 bg-white';
const inputClass = `${fieldClass} h-10`;
// Selection lists take no vertical padding, so their text is never cut by the fixed height.
const selectClass = 'w-full h-10 rounded-lg border border-slate-300 px-3 bg-white';

function field(label, control, wide = false) {
  return html`
    <label class="block text-sm${wide ? ' sm:col-span-2' : ''}">
      <span class="block mb-1 text-slate-600">${label}</span>
      ${control}
    </label>`;
}

function headerCard(item) {
  const inactive = item.is_active ? '' : html`<span class="inactive-tag px-1.5 py-0.5 rounded bg-slate-100 text-slate-500 text-xs">موقوف</span>`;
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
        <p class="mt-2 text-slate-500">كود: <span class="font-mono">${item.code}</span>${category}</p>
        ${notes}
      </div>
      <div class="text-left">
        <div class="text-xs text-slate-500">الرصيد الإجمالي</div>
        <div class="mt-1"><span id="item-total" class="text-3xl font-bold text-slate-800">${qty(item.total_qty)}</span> <span class="text-slate-500">${item.unit}</span></div>
        ${expiredPart(item.expired_qty, item.unit)}
        <div class="mt-1 text-sm text-slate-500">الحد الأدنى: ${qty(item.min_stock)} ${item.unit}</div>
      </div>
    </section>`;
}

function actionButtons(item, admin) {
  const adminButtons = admin ? html`
      <button type="button" id="toggle-active" data-action="toggle-active" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50">${item.is_active ? 'إيقاف الصنف' : 'تفعيل الصنف'}</button>
      <button type="button" id="delete-item" data-action="delete-item" class="px-4 py-2 rounded-lg border border-rose-300 text-rose-600 hover:bg-rose-50">حذف الصنف</button>` : '';
  return html`
    <div class="flex flex-wrap gap-2 mb-4">
      <button type="button" id="receive-link" data-action="receive" class="px-4 py-2 rounded-lg bg-emerald-600 hover:bg-emerald-700 text-white font-medium">+ تسجيل وارد</button>
      <button type="button" id="consume-link" data-action="consume" class="px-4 py-2 rounded-lg bg-rose-600 hover:bg-rose-700 text-white font-medium">- صرف من المخزون</button>
      <button type="button" id="print-btn" data-action="print" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50">طباعة بطاقة الصنف</button>
      ${adminButtons}
    </div>`;
}

function batchRow(b, item, settings, admin) {
  const untouched = Number(b.quantity) === Number(b.initial_quantity);
  const actions = admin ? html`
      <button type="button" class="edit-batch-btn text-slate-600 hover:text-slate-900" data-action="edit-batch" data-id="${b.id}">تعديل</button>
      <button type="button" class="adjust-btn mr-3 text-amber-700 hover:text-amber-900" data-action="adjust" data-id="${b.id}">تسوية</button>
      ${untouched ? html`<button type="button" class="delete-batch-btn mr-3 text-rose-600 hover:text-rose-800" data-action="delete-batch" data-id="${b.id}">حذف</button>` : ''}` : '';
  return html`
    <tr class="batch-row hover:bg-slate-50${Number(b.quantity) <= 0 ? ' opacity-50' : ''}" data-batch-id="${b.id}">
      <td class="px-4 py-3 font-mono text-xs text-slate-600">${b.lot_number || '-'}</td>
      <td class="px-4 py-3">${expiryBadge(b.expiry_date, settings.expiry_warning_days, settings.expiry_danger_days)}</td>
      <td class="px-4 py-3 font-semibold text-slate-800 whitespace-nowrap">${qty(b.quantity)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${qty(b.initial_quantity)} ${item.unit}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${fmt(b.unit_cost)}</td>
      <td class="px-4 py-3 text-slate-600">${b.supplier_name || '-'}</td>
      <td class="px-4 py-3 text-slate-600 whitespace-nowrap">${toArabicDate(b.received_date)}</td>
      <td class="px-4 py-3 text-left whitespace-nowrap">${actions}</td>
    </tr>`;
}

function batchCard(item, batches, settings, admin) {
  const rows = batches.length === 0
    ? html`<tr><td colspan="8" class="px-4 py-8 text-center text-slate-400">لا توجد تشغيلات مسجّلة بعد</td></tr>`
    : batches.map((b) => batchRow(b, item, settings, admin));
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200">
      <h2 id="batches-heading" class="px-5 py-4 font-bold text-slate-800 border-b border-slate-100">التشغيلات (LOT) - ${batches.length}</h2>
      <div class="overflow-x-auto">
        <table class="w-full text-sm">
          <thead class="bg-slate-50 text-slate-500 text-xs font-semibold">
            <tr>
              <th class="px-4 py-3 text-right whitespace-nowrap">رقم التشغيلة</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">تاريخ الصلاحية</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">الرصيد المتبقي</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">الكمية الأصلية</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">تكلفة الوحدة</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">المورد</th>
              <th class="px-4 py-3 text-right whitespace-nowrap">تاريخ الاستلام</th>
              <th class="px-4 py-3"></th>
            </tr>
          </thead>
          <tbody id="batches-tbody" class="divide-y divide-slate-100">${rows}</tbody>
        </table>
      </div>
    </section>`;
}

function supplierOptions(suppliers, selectedId) {
  return suppliers.map((s) => html`<option value="${s.id}" ${s.id === selectedId ? 'selected' : ''}>${s.name}</option>`);
}

function formButtons(submitLabel) {
  return html`
    <div class="flex justify-end gap-2 mt-6">
      <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
      <button type="submit" class="btn-brand px-5 py-2 rounded-lg font-medium">${submitLabel}</button>
    </div>`;
}

// Wires a dialog form: cancel closes; submit runs `save` and, on success, closes and redraws.
function mountForm(box, formId, save, redraw) {
  const form = box.querySelector(formId);
  box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      await save(form.elements);
    } catch (err) {
      toast(err, 'error');
      return;
    }
    closeModal();
    await redraw();
  });
}

export function openEditBatchForm(batch, item, suppliers, redraw) {
  const taken = Number(batch.initial_quantity) - Number(batch.quantity);
  const note = taken > EPSILON
    ? `تم الصرف من هذه التشغيلة بالفعل بمقدار ${qty(taken)} ${item.unit} — لا يمكن تقليل الكمية الأصلية عن هذا الرقم.`
    : 'لم يُصرف من هذه التشغيلة شيء بعد، يمكنك تعديل كل بياناتها بحرية.';
  // The minimum is kept on the 0.01 grid of the field's steps, so that it never rejects a valid quantity.
  const minimum = Math.floor(taken * 100 + 1e-6) / 100;
  openModal(String(html`
    <form id="batch-form" class="p-6">
      <h2 class="text-lg font-bold text-slate-800">تعديل بيانات التشغيلة</h2>
      <p id="batch-form-note" class="mt-1 mb-4 text-xs text-slate-500">${note}</p>
      <div class="grid grid-cols-1 sm:grid-cols-2 gap-4">
        ${field('رقم التشغيلة (LOT)', html`<input name="lot_number" type="text" value="${batch.lot_number || ''}" class="${inputClass}">`)}
        ${field('تاريخ انتهاء الصلاحية', html`<input name="expiry_date" type="date" value="${batch.expiry_date || ''}" class="${inputClass}">`)}
        ${field('الكمية الأصلية الواردة *', html`<input name="quantity" type="number" required step="0.01" min="${numberValue(minimum)}" value="${numberValue(batch.initial_quantity)}" class="${inputClass}">`)}
        ${field('تكلفة الوحدة', html`<input name="unit_cost" type="number" min="0" step="0.01" value="${numberValue(batch.unit_cost)}" class="${inputClass}">`)}
        ${field('المورد', html`<select name="supplier_id" class="${selectClass}"><option value="">بدون تحديد</option>${supplierOptions(suppliers, batch.supplier_id)}</select>`)}
        ${field('تاريخ الاستلام *', html`<input name="received_date" type="date" required value="${batch.received_date}" class="${inputClass}">`)}
        ${field('ملاحظات', html`<textarea name="notes" rows="2" class="${fieldClass}">${batch.notes || ''}</textarea>`, true)}
      </div>
      ${formButtons('حفظ التعديل')}
    </form>`), {
    onMount(box) {
      mountForm(box, '#batch-form', async (f) => {
        const input = {
          lot_number: f.lot_number.value.trim() || null,
          expiry_date: f.expiry_date.value || null,
          quantity: Number(f.quantity.value),
          unit_cost: f.unit_cost.value === '' ? 0 : Number(f.unit_cost.value),
          supplier_id: f.supplier_id.value ? Number(f.supplier_id.value) : null,
          received_date: f.received_date.value,
          notes: f.notes.value.trim() || null,
        };
        await api.updateBatch(batch.id, input);
        toast('تم حفظ تعديلات التشغيلة');
      }, redraw);
    },
  });
}

export function openAdjustForm(batch, item, redraw) {
  openModal(String(html`
    <form id="adjust-form" class="p-6">
      <h2 class="text-lg font-bold text-slate-800">تسوية رصيد التشغيلة</h2>
      <p id="adjust-form-note" class="mt-1 mb-4 text-xs text-slate-500">الرصيد الحالي: ${qty(batch.quantity)} ${item.unit}. أدخل الرصيد الفعلي بعد الجرد وسيتم تسجيل الفرق كحركة تسوية.</p>
      <div class="grid grid-cols-1 gap-4">
        ${field('الرصيد الفعلي الجديد *', html`<input name="new_quantity" type="number" required min="0" step="0.01" value="${numberValue(batch.quantity)}" class="${inputClass}">`)}
        ${field('ملاحظات', html`<textarea name="notes" rows="2" placeholder="سبب التسوية" class="${fieldClass}"></textarea>`)}
      </div>
      ${formButtons('حفظ التسوية')}
    </form>`), {
    onMount(box) {
      mountForm(box, '#adjust-form', async (f) => {
        await api.adjustStock({
          item_id: item.id,
          batch_id: batch.id,
          new_quantity: Number(f.new_quantity.value),
          notes: f.notes.value.trim() || null,
        });
        toast('تم حفظ التسوية');
      }, redraw);
    },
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

export async function printItemCard(item, batches) {
  const org = await api.getOrganization();
  const stocked = batches.filter((b) => Number(b.quantity) > 0);
  const body = html`
    <div style="font-size:16px;color:#0f172a;margin-bottom:14px;font-weight:700">بطاقة صنف: ${item.name} <span style="font-weight:400;color:#94a3b8">(${printCode(item.code)})</span></div>
    ${cardTable([
      ['التصنيف', item.category_name || '-'],
      ['وحدة القياس', item.unit],
      ['الرصيد الإجمالي', `${qty(item.total_qty)} ${item.unit}`, 'font-size:14px;font-weight:700;'],
      ['الحد الأدنى للمخزون', `${qty(item.min_stock)} ${item.unit}`],
    ])}
    ${printTable(
      ['رقم التشغيلة', 'تاريخ الصلاحية', 'الرصيد المتبقي'],
      stocked.map((b) => [b.lot_number ? printCode(b.lot_number) : '-', b.expiry_date ? toArabicDate(b.expiry_date) : '-', `${qty(b.quantity)} ${item.unit}`]),
    )}`;
  await printHtml(printDocument(org, 'بطاقة صنف', body), `بطاقة_صنف_${item.code}`);
}

export async function renderItemDetail(el, id) {
  el.innerHTML = String(html`<div class="p-8 text-slate-400">جارِ التحميل...</div>`);
  let item;
  let batches;
  let settings;
  let suppliers;
  let root = null;

  async function draw() {
    [item, batches, settings, suppliers] = await Promise.all([
      api.getItem(id),
      api.listItemBatches(id),
      api.getSettings(),
      api.listSuppliers(null),
    ]);
    batches = batches || [];
    const admin = isAdmin();
    el.innerHTML = String(html`
      <div class="p-8">
        <a href="#/items" class="inline-block mb-4 text-sm text-slate-500 hover:text-slate-800">→ الرجوع لقائمة الأصناف</a>
        ${headerCard(item)}
        ${actionButtons(item, admin)}
        ${batchCard(item, batches, settings, admin)}
      </div>`);
    root = el.firstElementChild;
    root.addEventListener('click', onClick);
  }

  // Redraws after a change; a failure to read back is reported rather than lost.
  const redraw = () => draw().catch((err) => toast(err, 'error'));

  const findBatch = (target) => batches.find((b) => b.id === Number(target.dataset.id));

  async function onClick(event) {
    const target = event.target.closest('[data-action]');
    if (!target) return;
    switch (target.dataset.action) {
      case 'receive':
      case 'consume':
        try { sessionStorage.setItem(PRESET_KEY, String(item.id)); } catch (_) { /* storage unavailable */ }
        location.hash = target.dataset.action === 'receive' ? '#/receive' : '#/consume';
        break;
      case 'print':
        try {
          await printItemCard(item, batches);
        } catch (err) {
          toast(err, 'error');
        }
        break;
      case 'toggle-active': {
        const wasActive = Boolean(item.is_active);
        try {
          await api.setItemActive(item.id, !wasActive);
        } catch (err) {
          toast(err, 'error');
          return;
        }
        toast(wasActive ? 'تم إيقاف الصنف' : 'تم تفعيل الصنف');
        await redraw();
        break;
      }
      case 'delete-item': {
        const ok = await confirmDialog('هل تريد حذف هذا الصنف نهائيًا؟ لا يمكن التراجع عن هذا الإجراء.', {
          title: 'حذف صنف', confirmLabel: 'حذف نهائيًا', danger: true,
        });
        if (!ok) return;
        try {
          await api.deleteItem(item.id);
        } catch (err) {
          toast(err, 'error');
          return;
        }
        toast('تم حذف الصنف');
        location.hash = '#/items';
        break;
      }
      case 'edit-batch': {
        const batch = findBatch(target);
        if (batch) openEditBatchForm(batch, item, suppliers || [], redraw);
        break;
      }
      case 'adjust': {
        const batch = findBatch(target);
        if (batch) openAdjustForm(batch, item, redraw);
        break;
      }
      case 'delete-batch': {
        const batch = findBatch(target);
        if (!batch) return;
        const ok = await confirmDialog('هل تريد حذف هذه التشغيلة؟', { title: 'حذف تشغيلة', confirmLabel: 'حذف', danger: true });
        if (!ok) return;
        try {
          await api.deleteBatch(batch.id);
        } catch (err) {
          toast(err, 'error');
          return;
        }
        toast('تم حذف التشغيلة');
        await redraw();
        break;
      }
      default:
        break;
    }
  }

  await draw();
}
