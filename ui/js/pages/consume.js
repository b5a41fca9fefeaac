// Issuing stock (first-expiring-first or from a chosen batch), and the issue slip.
import { api } from '../api.js';
import {
  html, qty, toArabicDate, todayIso, toast, confirmDialog, printDocument, printInfoGrid, printSignatureLine, printHtml,
  printTable, printCode,
} from '../ui.js';
import { takePresetItem, documentNumber } from './receive.js';

const fieldClass = 'w-full rounded-lg border border-slate-300 px-3 py-2 bg-white';
const inputClass = `${fieldClass} h-10`;
// Selection lists take no vertical padding, so their text is never cut by the fixed height.
const selectClass = 'w-full h-10 rounded-lg border border-slate-300 px-3 bg-white';

// Decimal places of a number's shortest form once binary residue below 1e-6 is dropped.
function decimalsOf(n) {
  const text = String(Number(Math.abs(Number(n)).toFixed(6)));
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

// The amount issued: the sum of the movements' magnitudes, computed in whole units of the
// finest precision among the entered quantity and the movements, so 0.1 + 0.2 gives 0.3.
export function issuedTotal(movements, enteredQuantity) {
  const places = Math.max(
    decimalsOf(enteredQuantity ?? 0),
    ...movements.map((m) => decimalsOf(m.quantity)),
  );
  const scale = 10 ** places;
  const units = movements.reduce((sum, m) => sum + Math.round(Math.abs(Number(m.quantity)) * scale), 0);
  return Number((units / scale).toFixed(places));
}

// The item's name alone: the entry's text up to the first " (".
export function itemNameFromEntry(text) {
  const cut = text.indexOf(' (');
  return cut < 0 ? text : text.slice(0, cut);
}

// The slip names the item whole (as recorded) with its code, and lists every
// lot the issue drew from with its expiry, so the receiver can check each box.
async function printIssueSlip(slip) {
  const org = await api.getOrganization();
  const first = slip.movements.length > 0 ? slip.movements[0].id : 0;
  const item = slip.item || {};
  const unit = item.unit || '';
  const lotOf = (m) => slip.batches.find((x) => x.id === m.batch_id) || {};
  const body = html`
    ${printInfoGrid([
      ['رقم السند', documentNumber('O-', first)],
      ['تاريخ الصرف', toArabicDate(slip.date)],
      ['الصنف', item.name || slip.itemName],
      ['كود الصنف', item.code ? printCode(item.code) : '-'],
      ['الكمية المصروفة', `${issuedTotal(slip.movements, slip.quantity)} ${unit}`.trim()],
      ['الجهة الطالبة / المرجع', slip.reference || '-'],
      ['ملاحظات', slip.notes || '-'],
    ])}
    ${printTable(['التشغيلة', 'تاريخ الصلاحية', 'الكمية', 'الوحدة'], slip.movements.map((m) => {
      const b = lotOf(m);
      return [b.lot_number ? printCode(b.lot_number) : 'بدون رقم', b.expiry_date ? toArabicDate(b.expiry_date) : 'بدون صلاحية',
        qty(Math.abs(Number(m.quantity))), unit];
    }))}
    ${printSignatureLine('توقيع المستلم', 'توقيع أمين المخزن')}`;
  await printHtml(printDocument(org, 'سند صرف من المخزون', String(body)), 'سند_صرف');
}

// An item's entry in the item list: name, code and balance.
function itemEntry(it) {
  return `${it.name} (${it.code}) - الرصيد: ${qty(it.total_qty)} ${it.unit}`;
}

// True when the lot has expired by the given day (YYYY-MM-DD): its expiry date is earlier.
function expiredOn(b, day) {
  return Boolean(b.expiry_date && day && b.expiry_date < day);
}

function batchLabel(b, day) {
  const label = `${b.lot_number || 'بدون رقم'} - ${b.expiry_date ? toArabicDate(b.expiry_date) : 'بدون صلاحية'} - متاح: ${qty(b.quantity)}`;
  return expiredOn(b, day) ? `${label} - منتهية الصلاحية` : label;
}

export async function renderConsume(el) {
  const presetId = takePresetItem();
  el.innerHTML = String(html`<div class="p-8 text-slate-400">جارِ التحميل...</div>`);
  const itemList = (await api.listItems(null, null, null)) || [];

  el.innerHTML = String(html`
    <div class="p-8">
      <div class="max-w-2xl mx-auto">
        <h1 class="text-2xl font-bold text-slate-800 mb-6">صرف من المخزون</h1>
        <form id="consume-form" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
          <div class="grid grid-cols-1 gap-4">
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">الصنف *</span>
              <select name="item_id" required data-main-action class="${selectClass}">
                <option value="">اختر الصنف...</option>
                ${itemList.map((it) => html`<option value="${it.id}" ${it.id === presetId ? 'selected' : ''}>${itemEntry(it)}</option>`)}
              </select>
            </label>
            <div id="batch-picker"></div>
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">الكمية المصروفة * <span id="unit-label" class="text-slate-400"></span></span>
              <input name="quantity" type="number" required min="0.01" step="0.01" class="${inputClass}">
            </label>
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">تاريخ الصرف *</span>
              <input name="date" type="date" required value="${todayIso()}" class="${inputClass}">
            </label>
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">الجهة الطالبة / المرجع</span>
              <input name="reference" type="text" placeholder="مثال: قسم الكيمياء الحيوية" class="${inputClass}">
            </label>
            <label class="block text-sm">
              <span class="block mb-1 text-slate-600">ملاحظات</span>
              <textarea name="notes" rows="2" class="${fieldClass}"></textarea>
            </label>
          </div>
          <div class="flex justify-end mt-6">
            <button type="submit" class="px-6 py-2 rounded-lg font-medium bg-rose-600 hover:bg-rose-700 text-white">تسجيل الصرف</button>
          </div>
        </form>
      </div>
    </div>`);

  const form = el.querySelector('#consume-form');
  const f = form.elements;
  const unitLabel = el.querySelector('#unit-label');
  const picker = el.querySelector('#batch-picker');

  let shownBatches = [];

  // The balances in the item list follow every issue made here.
  async function refreshBalances() {
    let fresh;
    try {
      fresh = (await api.listItems(null, null, null)) || [];
    } catch (err) {
      return;
    }
    for (const it of fresh) {
      const option = f.item_id.querySelector(`option[value="${it.id}"]`);
      if (option) option.textContent = itemEntry(it);
    }
  }

  // The lots' labels follow the issue's date: a lot expired by then is marked.
  function markExpired() {
    const select = form.querySelector('select[name="batch_id"]');
    if (!select) return;
    for (const option of select.options) {
      const b = shownBatches.find((x) => String(x.id) === option.value);
      if (!b) continue;
      option.textContent = batchLabel(b, f.date.value);
      option.classList.toggle('text-rose-700', expiredOn(b, f.date.value));
    }
  }

  // Unit label and batch list follow the chosen item; the last answer to arrive is shown.
  async function followItem() {
    const itemId = Number(f.item_id.value);
    const item = itemList.find((it) => it.id === itemId);
    unitLabel.textContent = item ? `(${item.unit})` : '';
    if (!f.item_id.value) {
      shownBatches = [];
      picker.innerHTML = '';
      return;
    }
    let batches;
    try {
      batches = (await api.listItemBatches(itemId)) || [];
    } catch (err) {
      toast(err, 'error');
      return;
    }
    // The choice changed while the list was on its way: a later call draws the list.
    if (Number(f.item_id.value) !== itemId) return;
    shownBatches = batches.filter((b) => Number(b.quantity) > 0);
    picker.innerHTML = String(html`
      <label class="block text-sm">
        <span class="block mb-1 text-slate-600">التشغيلة</span>
        <select name="batch_id" class="${selectClass}">
          <option value="">تلقائي (الأقدم صلاحية أولًا - FEFO)</option>
          ${shownBatches.map((b) => html`<option value="${b.id}">${batchLabel(b, f.date.value)}</option>`)}
        </select>
      </label>`);
    markExpired();
  }
  f.item_id.addEventListener('change', followItem);
  f.date.addEventListener('change', markExpired);
  await followItem();

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!f.item_id.value) {
      toast('الرجاء اختيار الصنف', 'error');
      return;
    }
    const batchSelect = form.querySelector('select[name="batch_id"]');
    const input = {
      item_id: Number(f.item_id.value),
      batch_id: batchSelect && batchSelect.value ? Number(batchSelect.value) : null,
      quantity: Number(f.quantity.value),
      date: f.date.value,
      reference: f.reference.value.trim() || null,
      notes: f.notes.value.trim() || null,
    };
    const chosen = shownBatches.find((b) => b.id === input.batch_id);
    if (chosen && expiredOn(chosen, input.date)) {
      const go = await confirmDialog(
        `انتهت صلاحية التشغيلة ${chosen.lot_number || 'بدون رقم'} في ${toArabicDate(chosen.expiry_date)}. هل تريد صرفها رغم ذلك؟`,
        { title: 'تشغيلة منتهية الصلاحية', confirmLabel: 'صرف رغم ذلك', danger: true },
      );
      if (!go) return;
    }
    const itemName = itemNameFromEntry(f.item_id.selectedOptions[0].textContent);
    let movements;
    try {
      movements = (await api.consumeStock(input)) || [];
    } catch (err) {
      toast(err, 'error');
      return;
    }
    toast('تم تسجيل الصرف بنجاح');
    refreshBalances();
    const wantsPrint = await confirmDialog('تم تسجيل الصرف بنجاح من المخزون. هل تريد طباعة سند الصرف الآن؟', {
      title: 'صرف من المخزون', confirmLabel: 'طباعة السند', cancelLabel: 'تخطي',
    });
    if (wantsPrint) {
      try {
        const item = itemList.find((it) => it.id === input.item_id);
        await printIssueSlip({ ...input, itemName, item, movements, batches: shownBatches });
      } catch (err) {
        // The issue is recorded; the form keeps showing it.
        toast(err, 'error');
        return;
      }
    }
    form.reset();
    f.date.value = todayIso();
    await followItem();
    // Ready for the next entry.
    f.item_id.focus();
  });
}
