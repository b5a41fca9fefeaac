// Scans on the receiving page: a supplier's GS1 code or a lot label fills the
// item, lot and expiry; an unknown GTIN can be attached to an item first.
import { api } from '../api.js';
import { toast, formDialog, setDateValue, toArabicDate, qty } from '../ui.js';
import { scanOrToast } from '../scan.js';
import { isAdmin } from '../state.js';
import { itemPicker, itemPickerField, firstItemChoices } from '../itemPicker.js';

// The item, lot and expiry a scan names, or null when its item is not known
// here; `batch` is the lot of that number already received, if any.
function scanned(scan) {
  if (!scan.item) return null;
  if (scan.kind === 'label') {
    return { item: scan.item, lot: scan.batch.lot_number, expiry: scan.batch.expiry_date, batch: scan.batch };
  }
  return {
    item: scan.item, lot: scan.lot, expiry: scan.expiry_date, bestBefore: scan.best_before_date, batch: scan.batch,
  };
}

// What the person should know about the lot just scanned: it is already in
// stock (saving adds another receipt of the same lot number), or its code
// gives only a best-before date, which is not put in the expiry.
function tellAbout(found) {
  const { batch } = found;
  if (batch && batch.quantity > 0) {
    toast(`التشغيلة ${batch.lot_number || ''} مستلمة من قبل وفي المخزون منها ${qty(batch.quantity)} ${found.item.unit}؛ `
      + 'تسجيل الوارد يضيف استلامًا جديدًا بالرقم نفسه', 'info');
  } else if (batch) {
    toast(`التشغيلة ${batch.lot_number || ''} استُلمت من قبل ونفد رصيدها؛ تسجيل الوارد يضيف استلامًا جديدًا بالرقم نفسه`, 'info');
  }
  if (!found.expiry && found.bestBefore) {
    toast(`الرمز لا يحمل تاريخ انتهاء صلاحية (17)، بل تاريخ أفضل استخدام (15) فقط: ${toArabicDate(found.bestBefore)}. `
      + 'أدخل تاريخ الصلاحية بنفسك', 'info');
  }
}

// Fills the form from the scan and leaves the focus on the quantity: 1 for a
// new lot, one more when the same lot is scanned again.
function fill(found, page) {
  const form = page.root.querySelector('#receive-form');
  const el = form.elements;
  const key = JSON.stringify([found.item.id, found.lot ?? null, found.expiry ?? null]);
  const again = page.state.lastScan === key && el.item_id.value === String(found.item.id)
    && el.lot_number.value === (found.lot ?? '') && Number(el.quantity.value) > 0;
  page.state.picker.choose(found.item);
  el.lot_number.value = found.lot ?? '';
  setDateValue(el.expiry_date, found.expiry ?? '');
  el.quantity.value = again ? String(Number(el.quantity.value) + 1) : '1';
  page.state.lastScan = key;
  el.quantity.focus();
  el.quantity.select();
  tellAbout(found);
}

// Asks which item the unknown GTIN belongs to, saves it on that item, and reads the scan again.
async function offerAttach(scan, text, page) {
  const entry = (it) => `${it.name} (${it.code})`;
  const free = (it) => !it.gtin;
  const choices = await firstItemChoices();
  let picker = null;
  const box = formDialog({
    id: 'gtin-attach-form',
    title: 'رقم GTIN غير معروف',
    note: `الرمز الممسوح يحمل رقم GTIN ${scan.gtin} غير المسجّل لأي صنف. اختر الصنف الذي يخصه ليُعرف في المرات القادمة.`,
    noteId: 'gtin-attach-note',
    layout: 'grid',
    columns: 1,
    submitLabel: 'ربط الرقم بالصنف',
    fields: [itemPickerField({ choices, entry, keep: free })],
    async save(f) {
      const item = picker && picker.item(Number(f.item_id));
      if (!item) throw new Error('الرجاء اختيار الصنف');
      const saved = await api.updateItem(item.id, {
        code: item.code, name: item.name, category_id: item.category_id, unit: item.unit,
        min_stock: item.min_stock, notes: item.notes, gtin: scan.gtin,
      });
      Object.assign(item, saved);
      toast('تم ربط رقم GTIN بالصنف');
    },
    after: () => onReceiveScan(text, page),
  });
  const form = box && box.querySelector('form');
  if (form) picker = itemPicker(form, { entry, choices, keep: free });
}

export async function onReceiveScan(text, page) {
  const scan = await scanOrToast(text);
  if (!scan) return;
  const found = scanned(scan);
  if (found) fill(found, page);
  else if (scan.gtin && isAdmin()) await offerAttach(scan, text, page);
  else if (scan.gtin) {
    toast(`رقم GTIN ${scan.gtin} غير مربوط بأي صنف، وربطه بصنف من صلاحيات المدير وحده. `
      + 'اطلب من المدير ربطه، أو اختر الصنف وأدخل التشغيلة بنفسك', 'error');
  }
  else toast('الرمز الممسوح لا يحمل رقم GTIN يدل على الصنف', 'error');
}
