// Scans on the receiving page: a supplier's GS1 code or a lot label fills the
// item, lot and expiry; an unknown GTIN can be attached to an item first.
import { api } from '../api.js';
import { toast, formDialog, setDateValue } from '../ui.js';
import { scanOrToast } from '../scan.js';

// The item, lot and expiry a scan names, or null when its item is not known here.
function scanned(scan) {
  if (!scan.item) return null;
  if (scan.kind === 'label') return { item: scan.item, lot: scan.batch.lot_number, expiry: scan.batch.expiry_date };
  return { item: scan.item, lot: scan.lot, expiry: scan.expiry_date };
}

// Fills the form from the scan and leaves the focus on the quantity: 1 for a
// new lot, one more when the same lot is scanned again.
function fill(found, page) {
  const form = page.root.querySelector('#receive-form');
  const el = form.elements;
  const key = JSON.stringify([found.item.id, found.lot ?? null, found.expiry ?? null]);
  const again = page.state.lastScan === key && el.item_id.value === String(found.item.id)
    && el.lot_number.value === (found.lot ?? '') && Number(el.quantity.value) > 0;
  if (!Array.from(el.item_id.options).some((o) => o.value === String(found.item.id))) {
    el.item_id.add(new Option(`${found.item.name} (${found.item.code})`, String(found.item.id)));
    page.state.items.push(found.item);
  }
  el.item_id.value = String(found.item.id);
  page.state.itemId = found.item.id;
  page.drawPart('#unit-label');
  el.lot_number.value = found.lot ?? '';
  setDateValue(el.expiry_date, found.expiry ?? '');
  el.quantity.value = again ? String(Number(el.quantity.value) + 1) : '1';
  page.state.lastScan = key;
  el.quantity.focus();
  el.quantity.select();
}

// Asks which item the unknown GTIN belongs to, saves it on that item, and reads the scan again.
function offerAttach(scan, text, page) {
  const free = page.state.items.filter((it) => !it.gtin);
  formDialog({
    id: 'gtin-attach-form',
    title: 'رقم GTIN غير معروف',
    note: `الرمز الممسوح يحمل رقم GTIN ${scan.gtin} غير المسجّل لأي صنف. اختر الصنف الذي يخصه ليُعرف في المرات القادمة.`,
    noteId: 'gtin-attach-note',
    layout: 'grid',
    columns: 1,
    submitLabel: 'ربط الرقم بالصنف',
    fields: [
      {
        name: 'item_id', label: 'الصنف *', type: 'select', required: true, blank: 'اختر الصنف...',
        options: free.map((it) => [it.id, `${it.name} (${it.code})`]),
      },
    ],
    async save(f) {
      const item = page.state.items.find((it) => it.id === Number(f.item_id));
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
}

export async function onReceiveScan(text, page) {
  const scan = await scanOrToast(text);
  if (!scan) return;
  const found = scanned(scan);
  if (found) fill(found, page);
  else if (scan.gtin) offerAttach(scan, text, page);
  else toast('الرمز الممسوح لا يحمل رقم GTIN يدل على الصنف', 'error');
}
