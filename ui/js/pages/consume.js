// Issuing stock (first-expiring-first or from a chosen batch), and the issue slip.
import { api } from '../api.js';
import { takePresetItem } from '../state.js';
import { scanOrToast, scanField, watchScans } from '../scan.js';
import {
  html, qty, toArabicDate, todayIso, toast, confirmDialog, textOrNull, optionsMarkup, pageForm, formValues, mountPage, fieldMarkup,
  documentNumber, printDocument, printInfoGrid, printSignatureLine, printHtml, printTable, printCode, LOT_STATUS_WORDS, dateValue,
  OPENED_WORD, setDateValue,
} from '../ui.js';
import { lotExpiryText, EFFECTIVE_EXPIRY_NOTE } from '../lotExpiry.js';
import { itemPicker, itemPickerField, firstItemChoices } from '../itemPicker.js';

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
  const { item } = slip;
  const unit = item.unit || '';
  const lotOf = (m) => slip.batches.find((x) => x.id === m.batch_id) || {};
  const body = html`
    ${printInfoGrid([
      ['رقم السند', documentNumber('O-', first)],
      ['تاريخ الصرف', toArabicDate(slip.date)],
      ['الصنف', item.name],
      ['كود الصنف', item.code ? printCode(item.code) : '-'],
      ['الكمية المصروفة', `${issuedTotal(slip.movements, slip.quantity)} ${unit}`.trim()],
      ['الجهة الطالبة / المرجع', slip.reference || '-'],
      ['ملاحظات', slip.notes || '-'],
      ['القسم المستلم', slip.section ? slip.section.name : '-'],
      ['الجهاز', slip.analyser ? slip.analyser.name : '-'],
    ])}
    ${printTable(['التشغيلة', 'تاريخ الصلاحية', 'الكمية', 'الوحدة'], slip.movements.map((m) => {
      const b = lotOf(m);
      return [b.lot_number ? printCode(b.lot_number) : 'بدون رقم', lotExpiryText(b, todayIso()),
        qty(Math.abs(Number(m.quantity))), unit];
    }))}
    <p class="print-expiry-note" style="font-size:11px;color:#64748b;margin:4px 0 12px">${EFFECTIVE_EXPIRY_NOTE}</p>
    ${printSignatureLine('توقيع المستلم', 'توقيع أمين المخزن')}`;
  await printHtml(printDocument(org, 'سند صرف من المخزون', String(body)), 'سند_صرف');
}

// What of an item's balance can be issued today: all of it but the expired and the held-back stock.
export function issuable(it) {
  const withheld = (Number(it.expired_qty) || 0) + (Number(it.held_qty) || 0);
  return Math.max((Number(it.total_qty) || 0) - withheld, 0);
}

// An item's entry in the item list: name, code and balance; when part of the
// balance cannot be issued, what can out of the whole.
export function itemEntry(it) {
  const can = issuable(it);
  if (Math.abs(can - Number(it.total_qty)) <= 0.0001) return `${it.name} (${it.code}) - الرصيد: ${qty(it.total_qty)} ${it.unit}`;
  return `${it.name} (${it.code}) - يمكن صرف: ${qty(can)} من ${qty(it.total_qty)} ${it.unit}`;
}

// Under the lot list: how much can be issued and why the rest cannot, when some cannot.
export function withheldNote(it) {
  const expired = Number(it.expired_qty) || 0;
  const held = Number(it.held_qty) || 0;
  if (expired <= 0.0001 && held <= 0.0001) return '';
  const reasons = [];
  if (expired > 0.0001) reasons.push(`${qty(expired)} ${it.unit} منتهية الصلاحية`);
  if (held > 0.0001) reasons.push(`${qty(held)} ${it.unit} بانتظار القبول أو مرفوضة`);
  return `يمكن صرف ${qty(issuable(it))} ${it.unit} من رصيد ${qty(it.total_qty)} ${it.unit}؛ لا يُصرف ${reasons.join(' و')}.`;
}

// True when the lot has expired by the given day (YYYY-MM-DD): its expiry date is earlier.
// A lot handed out is judged by today, whatever date the slip records.
function expiredOn(b, day) {
  const expiry = b.effective_expiry || b.expiry_date;
  return Boolean(expiry && day && expiry < day);
}

// A lot awaiting acceptance or rejected is listed but cannot be chosen.
const heldBack = (b) => b.status === 'awaiting' || b.status === 'rejected';

function batchLabel(b, day) {
  const expiry = b.effective_expiry || b.expiry_date;
  const label = `${b.lot_number || 'بدون رقم'} - ${expiry ? toArabicDate(expiry) : 'بدون صلاحية'} - متاح: ${qty(b.quantity)}`;
  if (heldBack(b)) return `${label} - ${LOT_STATUS_WORDS[b.status]}`;
  const opened = b.opened_at ? ` - ${OPENED_WORD}` : '';
  return expiredOn(b, day) ? `${label}${opened} - منتهية الصلاحية` : `${label}${opened}`;
}

// The form's fields; the item's list starts with `choices` (the pre-selected item chosen, which a reset form goes back to).
const fields = (choices) => [
  itemPickerField({ mainAction: true, choices, entry: itemEntry }),
  { markup: html`<div id="batch-picker"></div>` },
  { markup: html`<div id="destination-picker" class="grid grid-cols-1 sm:grid-cols-2 gap-4"></div>` },
  {
    name: 'quantity', label: html`الكمية المصروفة * <span id="unit-label" class="text-slate-500"></span>`, type: 'number',
    required: true, min: '0.01', step: '0.01',
  },
  { name: 'date', label: 'تاريخ الصرف *', type: 'date', required: true, value: todayIso() },
  { name: 'reference', label: 'الجهة الطالبة / المرجع', placeholder: 'مثال: قسم الكيمياء الحيوية' },
  { name: 'notes', label: 'ملاحظات', type: 'textarea' },
];

function shell({ choices }) {
  return html`
      <div class="max-w-2xl mx-auto">
        <h1 class="text-2xl font-bold text-slate-800 mb-6">صرف من المخزون</h1>
        ${pageForm({
    id: 'consume-form', columns: 1, fields: fields(choices), submitLabel: 'تسجيل الصرف', submitClass: 'bg-rose-600 hover:bg-rose-700 text-white',
  })}
        ${scanCard()}
      </div>`;
}

// The chosen item's record as the list holds it.
function chosenItem({ picker, choices, itemId }) {
  if (picker) return picker.item(itemId);
  return [choices.preset, ...choices.rows].find((it) => it && it.id === itemId) ?? null;
}

function unitLabel(state) {
  const item = chosenItem(state);
  return item ? `(${item.unit})` : '';
}

// The lots of the chosen item that hold stock; a lot expired today is marked.
function batchPicker(state) {
  const { itemId, batches, batchId } = state;
  const date = todayIso();
  if (itemId === null) return '';
  const item = chosenItem(state);
  const note = item ? withheldNote(item) : '';
  return html`
      <label class="block text-sm">
        <span class="block mb-1 text-slate-600">التشغيلة</span>
        <select name="batch_id" class="w-full h-10 rounded-lg border border-slate-300 px-3 bg-white">
          <option value="">تلقائي (الأقدم صلاحية أولًا - FEFO)</option>
          ${batches.map((b) => html`<option value="${b.id}"${expiredOn(b, date) ? html` class="text-rose-700"` : ''}${heldBack(b) ? html` disabled data-held="${b.status}"` : ''}${b.id === batchId ? html` selected` : ''}>${batchLabel(b, date)}</option>`)}
        </select>
      </label>
      ${note ? html`<p id="withheld-note" class="mt-2 text-sm text-amber-800 bg-amber-50 rounded-lg px-3 py-2">${note}</p>` : ''}`;
}

// Where the issue goes: the section and one of that section's analysers, both
// optional; they start on the item's last issue.
function destinationPicker({ sections, analysers, sectionId, analyserId }) {
  if (!sections || sections.length === 0) return '';
  const own = analysers.filter((a) => a.section_id === sectionId);
  return html`
      <label class="block text-sm">
        <span class="block mb-1 text-slate-600">القسم المستلم</span>
        <select name="section_id" class="w-full h-10 rounded-lg border border-slate-300 px-3 bg-white">
          <option value="">بدون تحديد</option>
          ${optionsMarkup(sections.map((x) => [x.id, x.name]), sectionId)}
        </select>
      </label>
      <label class="block text-sm">
        <span class="block mb-1 text-slate-600">الجهاز</span>
        <select name="analyser_id" class="w-full h-10 rounded-lg border border-slate-300 px-3 bg-white"${own.length === 0 ? html` disabled` : ''}>
          <option value="">${own.length === 0 ? 'لا أجهزة لهذا القسم' : 'بدون جهاز محدد'}</option>
          ${optionsMarkup(own.map((a) => [a.id, a.name]), analyserId)}
        </select>
      </label>`;
}

const PARTS = {
  '#unit-label': unitLabel,
  '#batch-picker': batchPicker,
  '#destination-picker': destinationPicker,
};

// The item's remembered section and analyser, when they are still in the lists.
function followDestination(page, itemId) {
  const { state } = page;
  const item = chosenItem(state);
  const section = item && state.sections.some((x) => x.id === item.default_section_id) ? item.default_section_id : null;
  const analyser = section && state.analysers.some((a) => a.id === item.default_analyser_id && a.section_id === section)
    ? item.default_analyser_id : null;
  if (item && section) Object.assign(state, { sectionId: section, analyserId: analyser });
  page.drawPart('#destination-picker');
}


// Unit label and batch list follow the chosen item; only the latest choice's lots are drawn.
async function followItem(page, itemId) {
  const { state } = page;
  Object.assign(state, { itemId, batches: [], batchId: null });
  page.drawPart('#unit-label');
  followDestination(page, itemId);
  if (itemId === null) {
    page.drawPart('#batch-picker');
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
  if (state.itemId !== itemId) return;
  state.batches = batches.filter((b) => Number(b.quantity) > 0);
  page.drawPart('#batch-picker');
}

// The balances in the item list follow every issue made here.
async function refreshBalances(page) {
  try {
    await page.state.picker.refresh();
  } catch {
    /* the list stays as it was */
  }
}

const chosenId = (value) => (value ? Number(value) : null);

// The scan field, after the form: a scan made anywhere on the page is read as well.
function scanCard() {
  return html`
        <div id="issue-scan" class="mt-4 bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
          ${fieldMarkup(scanField({ hint: 'ملصق التشغيلة، أو رمز GS1 من المورد لتشغيلة مسجّلة، يختار الصنف والتشغيلة' }), 'grid')}
        </div>`;
}

// A lot label, or a supplier's code of a lot known here, chooses the item and that lot.
async function onIssueScan(text, page) {
  const scan = await scanOrToast(text, { knownItem: true });
  if (!scan) return;
  const form = page.root.querySelector('#consume-form');
  page.state.picker.choose(scan.item);
  await followItem(page, scan.item.id);
  if (page.state.itemId !== scan.item.id) return;
  const lot = scan.batch && page.state.batches.find((b) => b.id === scan.batch.id);
  if (lot) {
    page.state.batchId = lot.id;
    form.querySelector('select[name="batch_id"]').value = String(lot.id);
  } else if (scan.batch) {
    toast(`لا رصيد في التشغيلة ${scan.batch.lot_number || 'بدون رقم'}`, 'error');
  } else if (scan.lot) {
    toast(`التشغيلة ${scan.lot} غير مسجّلة لهذا الصنف`, 'error');
  }
  form.elements.quantity.focus();
}

async function submit(event, page) {
  event.preventDefault();
  const form = event.target;
  const { state } = page;
  const v = formValues(form, fields(state.choices));
  if (!v.item_id) {
    toast('الرجاء اختيار الصنف', 'error');
    return;
  }
  const input = {
    item_id: Number(v.item_id),
    batch_id: state.batchId,
    quantity: Number(v.quantity),
    date: v.date,
    reference: textOrNull(v.reference),
    notes: textOrNull(v.notes),
    section_id: state.sectionId,
    analyser_id: state.analyserId,
  };
  const chosen = state.batches.find((b) => b.id === input.batch_id);
  if (chosen && expiredOn(chosen, todayIso())) {
    const go = await confirmDialog(
      `انتهت صلاحية التشغيلة ${chosen.lot_number || 'بدون رقم'} في ${toArabicDate(chosen.effective_expiry || chosen.expiry_date)}. هل تريد صرفها رغم ذلك؟`,
      { title: 'تشغيلة منتهية الصلاحية', confirmLabel: 'صرف رغم ذلك', danger: true },
    );
    if (!go) return;
  }
  const item = chosenItem(state) || await api.getItem(input.item_id);
  const batches = state.batches;
  const movements = (await api.consumeStock(input)) || [];
  toast('تم تسجيل الصرف بنجاح');
  refreshBalances(page);
  const wantsPrint = await confirmDialog('تم تسجيل الصرف بنجاح من المخزون. هل تريد طباعة سند الصرف الآن؟', {
    title: 'صرف من المخزون', confirmLabel: 'طباعة السند', cancelLabel: 'تخطي',
  });
  // A failed print leaves the recorded issue showing in the form.
  const destination = {
    section: state.sections.find((x) => x.id === input.section_id),
    analyser: state.analysers.find((a) => a.id === input.analyser_id),
  };
  if (wantsPrint) await printIssueSlip({ ...input, item, movements, batches, ...destination });
  form.reset();
  setDateValue(form.elements.date, todayIso());
  state.date = dateValue(form.elements.date);
  await state.picker.reset();
  await followItem(page, state.picker.chosenId());
  // Ready for the next entry.
  form.elements.item_id.focus();
}

export async function renderConsume(el) {
  const presetId = takePresetItem();
  const page = await mountPage(el, {
    className: 'p-8',
    state: {
      presetId, itemId: null, batches: [], batchId: null, date: todayIso(), sections: [], analysers: [], sectionId: null,
      analyserId: null,
    },
    load: async () => {
      const [choices, sections, analysers] = await Promise.all([
        firstItemChoices(presetId), api.listSections(), api.listAnalysers(),
      ]);
      return { choices, sections: sections || [], analysers: analysers || [] };
    },
    shell,
    parts: PARTS,
    on: {
      change(event, p) {
        const t = event.target;
        if (t.name === 'item_id') return followItem(p, chosenId(t.value));
        if (t.name === 'batch_id') p.state.batchId = chosenId(t.value);
        else if (t.name === 'section_id') {
          Object.assign(p.state, { sectionId: chosenId(t.value), analyserId: null });
          p.drawPart('#destination-picker');
        } else if (t.name === 'analyser_id') p.state.analyserId = chosenId(t.value);
        else if (t.name === 'date') {
          p.state.date = dateValue(t);
          p.drawPart('#batch-picker');
        }
        return null;
      },
      submit,
    },
  });
  page.state.picker = itemPicker(page.root.querySelector('#consume-form'), {
    entry: itemEntry,
    choices: page.state.choices,
    onChoose: (id) => followItem(page, id),
  });
  watchScans(page.root, (text) => onIssueScan(text, page));
  await followItem(page, page.state.picker.chosenId());
}
