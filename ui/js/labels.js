// Lot labels: the lot's facts, a Code 128 barcode of the label's text
// ("QLV:<installation>-<lot id>-<check>") and, for an item with a GTIN, a GS1
// DataMatrix any laboratory's scanner reads (GTIN, expiry, lot); one label a
// page on the label stock chosen in the settings, printed through the same
// print path as the other documents.
import { api } from './api.js';
import { html, toArabicDate, todayIso, formDialog, printHtml, PRINT_FONT, APP_NAME } from './ui.js';
import { lotExpiry } from './lotExpiry.js';

// The label stocks the printer may hold, by their settings value.
export const LABEL_SIZES = {
  '50x25': { width: 50, height: 25, font: 2.2, matrix: 11.5, title: '50 × 25 مم' },
  '70x35': { width: 70, height: 35, font: 3.0, matrix: 13, title: '70 × 35 مم' },
};
export const DEFAULT_LABEL_SIZE = '50x25';

export const MAX_LABELS = 200;

export function labelStock(sizeKey) {
  return LABEL_SIZES[sizeKey] || LABEL_SIZES[DEFAULT_LABEL_SIZE];
}

// The page rules of a label document: pages of the label's size without margins.
// WebKitGTK cuts a document into pages of whole CSS pixels, so a label exactly
// as tall as its sheet would leave a sliver, and a blank page, after it: each
// label is a pixel shorter than the sheet.
export function labelPageRules(sizeKey) {
  const { width, height } = labelStock(sizeKey);
  return `@media print {
  @page { size: ${width}mm ${height}mm !important; margin: 0 !important; }
  html body #print-area { padding: 0 !important; }
  html body #print-area .lot-label { height: calc(${height}mm - 1px) !important; }
}`;
}

const svgSource = (svg) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

// One label: item name and code, the in-use expiry once opened (first and
// boldest: it is the date that decides at the bench), lot, expiry, received
// and opening dates, the DataMatrix beside them when there is one, the Code 128
// barcode, the laboratory's name and the barcode's text. Sizes in millimetres
// follow the stock. A long name keeps its start, whatever its direction.
function labelMarkup(label, orgName, stock, last) {
  const { item, batch } = label;
  const f = stock.font;
  const line = `font-size:${f}mm;line-height:1.25;white-space:nowrap;overflow:hidden`;
  const matrix = label.datamatrix_svg;
  // Beside a DataMatrix the facts stand one a line in a narrower column, a size smaller.
  const factSize = matrix ? f * 0.8 : f * 0.9;
  // The effective expiry: once opened, the in-use date when it comes first, said so; marked once passed.
  const expiry = lotExpiry(batch, todayIso());
  const facts = [];
  if (batch.opened_at && batch.in_use_expiry) {
    facts.push(html`<span class="lot-label-in-use" style="font-weight:700;font-size:${factSize * 1.12}mm">صالحة بعد الفتح حتى: ${toArabicDate(batch.in_use_expiry)}</span>`);
  }
  facts.push(
    html`<span>التشغيلة: <bdi dir="ltr">${batch.lot_number || '-'}</bdi></span>`,
    html`<span class="lot-label-expiry">الصلاحية: ${expiry.date ? toArabicDate(expiry.date) : '-'}${expiry.source === 'in_use' ? ' (بعد الفتح)' : ''}${expiry.expired ? ' - منتهية' : ''}</span>`,
    html`<span>الاستلام: ${toArabicDate(batch.received_date)}</span>`,
  );
  if (batch.opened_at) {
    facts.push(html`<span>فُتحت: ${toArabicDate(batch.opened_at)}</span>`);
    // The date that does not rule, for the record: the printed one once the in-use date comes first.
    if (expiry.source === 'in_use' && batch.expiry_date) facts.push(html`<span>المطبوعة: ${toArabicDate(batch.expiry_date)}</span>`);
  }
  const factList = matrix
    ? html`<div class="lot-label-facts" style="flex:1;min-width:0;display:flex;flex-direction:column;justify-content:center;font-size:${factSize}mm;line-height:1.28;white-space:nowrap;overflow:hidden">${facts}</div>`
    : html`<div class="lot-label-facts" style="display:flex;flex-wrap:wrap;column-gap:2mm;font-size:${factSize}mm;line-height:1.3">${facts.map((x) => html`<span style="white-space:nowrap">${x}</span>`)}</div>`;
  const middle = matrix
    ? html`<div style="display:flex;gap:1.5mm;align-items:center;margin-top:0.3mm">${factList}<img class="lot-label-matrix" alt="" src="${svgSource(matrix)}" style="width:${stock.matrix}mm;height:${stock.matrix}mm;flex-shrink:0;image-rendering:pixelated"></div>`
    : factList;
  return html`<div class="lot-label" dir="rtl" style="width:${stock.width}mm;height:${stock.height}mm;box-sizing:border-box;padding:1.2mm 2mm;display:flex;flex-direction:column;overflow:hidden;font-family:${PRINT_FONT};color:#000;background:#fff;${last ? '' : 'break-after:page;'}">
  <div style="display:flex;justify-content:space-between;gap:1.5mm;${line};font-weight:700;font-size:${f * 1.15}mm">
    <span class="lot-label-item" dir="auto" style="flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;text-align:right">${item.name}</span><bdi dir="ltr" style="flex-shrink:0">${item.code}</bdi>
  </div>
  ${middle}
  <div style="flex:1;min-height:0;display:flex;align-items:stretch;margin-top:0.6mm"><img class="lot-label-barcode" alt="" src="${svgSource(label.svg)}" style="width:100%;height:100%;min-height:${matrix ? 3.5 : 5}mm;object-fit:fill;image-rendering:pixelated"></div>
  <div style="display:flex;justify-content:space-between;gap:1.5mm;${line};font-size:${f * 0.8}mm;margin-top:0.3mm">
    <span style="min-width:0;overflow:hidden;text-overflow:ellipsis">${orgName}</span><bdi dir="ltr" class="lot-label-code" style="flex-shrink:0">${label.code}</bdi>
  </div>
</div>`;
}

// `count` copies of the lot's label, one a page.
export function labelsDocument(label, org, count) {
  const stock = labelStock(label.label_size);
  const orgName = (org && org.org_name) || APP_NAME;
  const n = Math.max(1, Math.min(MAX_LABELS, Math.floor(Number(count) || 1)));
  return html`<div class="lot-labels">${Array.from({ length: n }, (_, i) => labelMarkup(label, orgName, stock, i === n - 1))}</div>`;
}

export async function printLotLabels(batchId, count) {
  const [label, org] = await Promise.all([api.lotLabel(batchId), api.getOrganization()]);
  const name = `ملصق_تشغيلة_${label.batch.lot_number || label.batch.id}`;
  const { width, height } = labelStock(label.label_size);
  return printHtml(labelsDocument(label, org, count), name, {
    pageRules: labelPageRules(label.label_size),
    paper: { width, height },
  });
}

const lotName = (b) => `${b.lot_number || 'بدون رقم'}${b.expiry_date ? ` - ${toArabicDate(b.expiry_date)}` : ''}`;

// Asks which of the lots (when there are several) and how many labels, then
// prints them once the dialog is closed. `chosenId` starts the choice.
export function openLabelDialog(lots, chosenId = null) {
  const only = lots.length === 1 ? lots[0] : null;
  let count = 1;
  let lotId = only ? only.id : null;
  formDialog({
    id: 'label-form',
    title: 'طباعة ملصقات التشغيلة',
    note: only ? `التشغيلة: ${only.lot_number || 'بدون رقم'}` : null,
    noteId: only ? 'label-form-note' : null,
    layout: 'grid',
    columns: 1,
    submitLabel: 'طباعة',
    fields: [
      only ? null : {
        name: 'batch_id', label: 'التشغيلة *', type: 'select', required: true,
        options: lots.map((b) => [b.id, lotName(b)]), value: chosenId ?? lots[0]?.id,
      },
      { name: 'count', label: 'عدد الملصقات *', type: 'number', required: true, min: '1', step: '1', value: '1' },
    ],
    async save(f) {
      count = Number(f.count);
      if (!Number.isInteger(count) || count < 1 || count > MAX_LABELS) {
        throw new Error(`عدد الملصقات يجب أن يكون بين 1 و${MAX_LABELS}`);
      }
      if (!only) lotId = Number(f.batch_id);
    },
    after: () => printLotLabels(lotId, count),
  });
}
