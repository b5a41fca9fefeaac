// Scans on an item's page: a lot label, or a supplier's code of a lot known
// here, shows that lot in its item's table, opening the item's page if needed.
import { toast, html } from '../ui.js';
import { scanOrToast, watchScans } from '../scan.js';
import { openLabelDialog } from '../labels.js';

// The lot to show once its item's page is drawn (kept across the move to another item).
let pendingLot = null;

// The labels dialog of the item's lots: those holding stock (all when none
// does), starting on the lot last scanned here.
export function openLotLabels(page) {
  const { batches, scannedLot } = page.state;
  if (batches.length === 0) {
    toast('لا توجد تشغيلات لهذا الصنف', 'error');
    return;
  }
  const stocked = batches.filter((b) => Number(b.quantity) > 0 || b.id === scannedLot);
  openLabelDialog(stocked.length > 0 ? stocked : batches, scannedLot);
}

export function itemScanField() {
  return html`<input name="scan" type="text" dir="ltr" autocomplete="off" aria-label="مسح الباركود" placeholder="امسح ملصق التشغيلة أو رمز العبوة" class="w-64 h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm">`;
}

// Marks the scanned lot's row, if it is on this page, and takes the focus to the labels button.
export function markScannedLot(page) {
  if (pendingLot === null || !page.state.item) return;
  const row = page.root.querySelector(`tr[data-batch-id="${pendingLot}"]`);
  if (!row) return;
  page.state.scannedLot = pendingLot;
  pendingLot = null;
  for (const other of page.root.querySelectorAll('tr.scanned-lot')) other.classList.remove('scanned-lot', 'bg-amber-50');
  row.classList.add('scanned-lot', 'bg-amber-50');
  row.scrollIntoView({ block: 'center' });
  page.root.querySelector('#labels-btn')?.focus();
}

async function onItemScan(text, page) {
  const scan = await scanOrToast(text, { knownItem: true });
  if (!scan) return;
  if (!scan.batch) {
    toast(scan.lot ? `التشغيلة ${scan.lot} غير مسجّلة لهذا الصنف` : 'الرمز الممسوح لا يحدد تشغيلة', 'error');
    if (scan.item.id !== page.state.item.id) location.hash = `#/items/${scan.item.id}`;
    return;
  }
  pendingLot = scan.batch.id;
  if (scan.item.id === page.state.item.id) markScannedLot(page);
  else location.hash = `#/items/${scan.item.id}`;
}

export function watchItemScans(page) {
  watchScans(page.root, (text) => onItemScan(text, page));
}
