// A lot's life cycle on the item page: the acceptance decision, its history and
// withdrawal, the opening of a container, and the printed acceptance record.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, qty, fmt, toArabicDate, todayIso, toast, textOrNull, formDialog, openModal, closeModal, confirmThen,
  dataTable, emptyRow, printDocument, printInfoGrid, printTable, printSignatureLine, printHtml, printCode,
  LOT_STATUS_WORDS, OPENED_WORD, expirySourceWord, documentNumber,
} from '../ui.js';
import { lotExpiry, EXPIRED_WORD } from '../lotExpiry.js';

// The lot's effective expiry, which date it is, and whether it has passed.
function effectiveExpiryWords(batch) {
  const e = lotExpiry(batch, todayIso());
  if (!e.date) return 'بدون صلاحية';
  return `${toArabicDate(e.date)} (${expirySourceWord(e.source)})${e.expired ? ` - ${EXPIRED_WORD}` : ''}`;
}

export const DECISION_WORDS = { accepted: 'قبول', rejected: 'رفض' };

const lotName = (b) => b?.lot_number || 'بدون رقم';

// The item's other lots, as the lot a decision was compared with.
function comparedPairs(batch, batches) {
  return batches.filter((b) => b.id !== batch.id).map((b) => [b.id, `${lotName(b)} - ${toArabicDate(b.received_date)}`]);
}

export function openDecisionDialog(batch, item, batches, after) {
  formDialog({
    id: 'decision-form',
    title: 'قرار قبول التشغيلة',
    note: `التشغيلة ${lotName(batch)} من ${item.name} - الكمية ${qty(batch.quantity)} ${item.unit}. الرفض يُخرج رصيدها من المخزون بحركة تسوية.`,
    noteId: 'decision-form-note',
    layout: 'grid',
    fields: [
      {
        name: 'decision', label: 'القرار *', type: 'select', required: true, mainAction: true,
        options: [['accepted', 'قبول التشغيلة'], ['rejected', 'رفض التشغيلة']], value: 'accepted',
      },
      { name: 'date', label: 'تاريخ القرار *', type: 'date', required: true, value: todayIso() },
      {
        name: 'compared_batch_id', label: 'مقارنة بالتشغيلة', type: 'select', blank: 'بدون مقارنة',
        options: comparedPairs(batch, batches), wide: true, hint: 'تشغيلة سابقة من نفس الصنف فُحصت هذه التشغيلة بالمقارنة معها',
      },
      { name: 'notes', label: 'ملاحظات', type: 'textarea', wide: true, placeholder: 'نتيجة الفحص أو سبب الرفض' },
    ],
    submitLabel: 'تسجيل القرار',
    async save(f) {
      await api.decideLotAcceptance({
        batch_id: batch.id,
        decision: f.decision,
        date: f.date,
        compared_batch_id: f.compared_batch_id ? Number(f.compared_batch_id) : null,
        notes: textOrNull(f.notes),
      });
      toast(f.decision === 'rejected' ? 'تم تسجيل رفض التشغيلة' : 'تم قبول التشغيلة');
    },
    after,
  });
}

export function openOpenLotDialog(batch, item, after) {
  const days = item.stability_days;
  formDialog({
    id: 'open-lot-form',
    title: 'فتح عبوة',
    note: days
      ? `التشغيلة ${lotName(batch)}: تبقى صالحة ${days} يومًا من تاريخ الفتح، أو حتى تاريخ صلاحيتها المطبوع إن كان أقرب.`
      : `التشغيلة ${lotName(batch)}: لا توجد مدة ثبات بعد الفتح لهذا الصنف، فتبقى صلاحيتها كما هي.`,
    noteId: 'open-lot-note',
    layout: 'grid',
    columns: 1,
    fields: [{ name: 'date', label: 'تاريخ الفتح *', type: 'date', required: true, mainAction: true, value: todayIso() }],
    submitLabel: 'تسجيل الفتح',
    async save(f) {
      await api.openLot({ batch_id: batch.id, date: f.date });
      toast('تم تسجيل فتح العبوة');
    },
    after,
  });
}

function decisionRow(d, batches, canWithdraw) {
  const compared = batches.find((b) => b.id === d.compared_batch_id);
  const withdrawn = d.withdrawn_at
    ? html`<span class="block text-xs text-slate-500">سُحب في ${toArabicDate(d.withdrawn_at)} بواسطة ${d.withdrawn_by || '-'}</span>`
    : '';
  return html`
    <tr class="decision-row${d.withdrawn_at ? ' text-slate-500' : ''}" data-decision-id="${d.id}">
      <td class="px-4 py-3 font-semibold ${d.decision === 'rejected' ? 'text-rose-700' : 'text-emerald-700'}">${DECISION_WORDS[d.decision] || d.decision}${withdrawn}</td>
      <td class="px-4 py-3 whitespace-nowrap">${toArabicDate(d.decided_on)}</td>
      <td class="px-4 py-3">${d.employee_name}</td>
      <td class="px-4 py-3 font-mono text-xs">${d.compared_batch_id ? lotName(compared) : '-'}</td>
      <td class="px-4 py-3">${d.notes || '-'}</td>
      <td class="px-4 py-3 text-left whitespace-nowrap">${canWithdraw
        ? html`<button type="button" id="withdraw-btn" class="text-rose-700 hover:text-rose-800" data-id="${d.id}">سحب القرار</button>`
        : ''}</td>
    </tr>`;
}

// The lot's decisions, newest first, with the withdrawal of the newest one
// (administrators) and the printed record.
export async function openLotHistory(batch, item, batches, after) {
  const decisions = (await api.listLotAcceptances(batch.id)) || [];
  const admin = isAdmin();
  const rows = decisions.length
    ? decisions.map((d, i) => decisionRow(d, batches, admin && i === 0 && !d.withdrawn_at))
    : emptyRow(6, 'لم يُسجَّل أي قرار لهذه التشغيلة بعد');
  const markup = html`
    <div class="p-6" id="lot-history">
      <h2 class="text-lg font-bold text-slate-800">سجل قبول التشغيلة ${lotName(batch)}</h2>
      <p class="mt-1 mb-4 text-xs text-slate-500">${item.name} - الحالة الحالية: ${LOT_STATUS_WORDS[batch.status] || batch.status}</p>
      <div class="overflow-x-auto">${dataTable({ headers: ['القرار', 'التاريخ', 'الموظف', 'مقارنة بالتشغيلة', 'ملاحظات', ''], body: rows, card: true })}</div>
      <div class="flex justify-end gap-2 mt-6">
        <button type="button" id="close-history" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إغلاق</button>
        <button type="button" id="print-acceptance" class="btn-brand px-4 py-2 rounded-lg font-medium">طباعة سجل القبول</button>
      </div>
    </div>`;
  openModal(String(markup), {
    wide: true,
    onMount(box) {
      box.querySelector('#close-history').addEventListener('click', () => closeModal());
      box.querySelector('#print-acceptance').addEventListener('click', () => {
        printAcceptanceRecord(batch, item, decisions, batches).catch((err) => toast(err, 'error'));
      });
      box.querySelector('#withdraw-btn')?.addEventListener('click', async (event) => {
        const id = Number(event.currentTarget.dataset.id);
        closeModal();
        await confirmThen({
          message: 'هل تريد سحب هذا القرار؟ تعود التشغيلة بانتظار القبول، ويُعاد رصيد التشغيلة المرفوضة بحركة تسوية.',
          title: 'سحب القرار', confirmLabel: 'سحب القرار', danger: true,
          run: () => api.withdrawLotAcceptance(id),
          done: 'تم سحب القرار',
          after,
        });
      });
    },
  });
}

// The lot's acceptance record: the lot and its receipt, each decision with its
// date, employee, compared lot and notes, withdrawals, and signature lines.
export async function printAcceptanceRecord(batch, item, decisions, batches) {
  const org = await api.getOrganization();
  const compared = (d) => {
    if (!d.compared_batch_id) return '-';
    const b = batches.find((x) => x.id === d.compared_batch_id);
    return b?.lot_number ? printCode(b.lot_number) : lotName(b);
  };
  const oldestFirst = [...decisions].reverse();
  const withdrawals = oldestFirst.filter((d) => d.withdrawn_at);
  const body = html`
    ${printInfoGrid([
      ['رقم السجل', documentNumber('A-', batch.id)],
      ['الحالة الحالية', `${LOT_STATUS_WORDS[batch.status] || batch.status}${batch.opened_at ? ` - ${OPENED_WORD}` : ''}`],
      ['الصنف', item.name],
      ['كود الصنف', printCode(item.code)],
      ['رقم التشغيلة (LOT)', batch.lot_number ? printCode(batch.lot_number) : '-'],
      ['تاريخ الصلاحية', batch.expiry_date ? toArabicDate(batch.expiry_date) : 'بدون صلاحية'],
      ['الصلاحية الفعلية', effectiveExpiryWords(batch)],
      ['تاريخ الاستلام', toArabicDate(batch.received_date)],
      ['الكمية المستلمة', `${qty(batch.initial_quantity)} ${item.unit}`],
      ['المورد', batch.supplier_name || '-'],
      ['تكلفة الوحدة', fmt(batch.unit_cost)],
    ])}
    <div style="font-size:13.5px;font-weight:700;color:#0f172a;margin:6px 0 8px">قرارات القبول</div>
    ${oldestFirst.length
      ? printTable(['القرار', 'تاريخ القرار', 'الموظف', 'مقارنة بالتشغيلة', 'ملاحظات', 'الحالة'], oldestFirst.map((d) => [
        DECISION_WORDS[d.decision] || d.decision, toArabicDate(d.decided_on), d.employee_name, compared(d), d.notes || '-',
        d.withdrawn_at ? 'مسحوب' : 'نافذ',
      ]))
      : html`<p style="font-size:12px;color:#64748b">لم يُسجَّل أي قرار لهذه التشغيلة بعد.</p>`}
    ${withdrawals.length ? html`
      <div style="font-size:13.5px;font-weight:700;color:#0f172a;margin:14px 0 8px">القرارات المسحوبة</div>
      ${printTable(['القرار', 'تاريخ القرار', 'تاريخ السحب', 'سحبه'], withdrawals.map((d) => [
        DECISION_WORDS[d.decision] || d.decision, toArabicDate(d.decided_on), toArabicDate(d.withdrawn_at), d.withdrawn_by || '-',
      ]))}` : ''}
    ${batch.opened_at ? html`
      <div style="font-size:12.5px;color:#334155;margin-top:10px">فُتحت في ${toArabicDate(batch.opened_at)}${batch.in_use_expiry ? ` - صالحة بعد الفتح حتى ${toArabicDate(batch.in_use_expiry)}` : ''} - الصلاحية الفعلية: ${batch.effective_expiry ? toArabicDate(batch.effective_expiry) : '-'} (${expirySourceWord(batch.effective_expiry_source)})</div>` : ''}
    ${printSignatureLine('اعتماد مدير المعمل', 'توقيع القائم بالفحص')}`;
  await printHtml(printDocument(org, 'سجل قبول تشغيلة', String(body)), `سجل_قبول_تشغيلة_${batch.lot_number || batch.id}`);
}
