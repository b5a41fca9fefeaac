// The count sheet of one stocktake, read a window of lines at a time. While it is a draft every line
// takes a counted quantity and a note, saved in the background; the sheet is never redrawn while the
// user types, so the focus stays in the field being typed in.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { scanOrToast, watchScans } from '../scan.js';
import {
  html, qty, money, toArabicDate, toast, exportCsv, printPages, printSignatureLine, printHtml, printCode,
  statusPill, textOrNull, confirmThen, dataTable, windowRows, emptyRow, mountPage, formDialog, openModal,
  closeModal, optionsMarkup,
} from '../ui.js';
import { VIRTUAL_WINDOW } from '../virtualTable.js';

const COUNT_SAVE_DELAY = 400;
const NOTES_SAVE_DELAY = 500;

// Counted minus system quantity to three decimals, halves upwards; null while not counted.
export function lineDiff(counted, system) {
  if (counted === null || counted === undefined) return null;
  return Math.round((counted - system) * 1000) / 1000;
}

// A line counted off its system quantity.
const differs = (l) => l.diff !== null && l.diff !== undefined && Math.abs(l.diff) > 0.0001;

function diffClass(diff) {
  if (diff === null || diff === undefined) return 'text-slate-500';
  if (diff > 0) return 'text-emerald-700';
  if (diff < 0) return 'text-rose-700';
  return 'text-slate-500';
}


const plain = (n) => (n === null || n === undefined ? '' : String(n));
// A number laid out left to right, so that a negative difference reads -2 inside Arabic text.
const ltr = (text) => html`<span dir="ltr">${text}</span>`;

// Stores a line's count and note as the sheet holds them now. The sheet keeps what
// is typed in its lines, so a row scrolled out of view and drawn again shows it.
async function saveLine(line) {
  try {
    await api.updateStocktakeLine(line.id, line.counted_qty, textOrNull(line.notes));
  } catch (err) {
    toast(err, 'error');
  }
}

async function saveLot(lot) {
  try {
    await api.updateStocktakeLot(lot.id, lot.counted_qty);
  } catch (err) {
    toast(err, 'error');
  }
}

const isCount = (el) => Boolean(el.classList && el.classList.contains('counted-input'));
const isLotCount = (el) => Boolean(el.classList && el.classList.contains('lot-input'));
const numberOrNull = (text) => (text.trim() === '' ? null : Number(text.trim()));

// A line counted lot by lot holds the sum of its lots, a lot left blank as it stood on the sheet.
export function lotsTotal(lots) {
  return Math.round(lots.reduce((sum, l) => sum + (l.counted_qty ?? l.system_qty), 0) * 10000) / 10000;
}

// What the counter may choose for a line whose stock moved since the sheet was made.
export const MOVED_CHOICES = [
  ['recount', 'إعادة العد'],
  ['keep_sheet', 'الإبقاء على العد كما في الورقة'],
  ['shelf_now', 'العد هو رصيد الرف الآن'],
];
const LOT_STATUS = { released: '', awaiting: 'بانتظار القبول', rejected: 'مرفوضة', new: 'جديدة' };
const lotName = (lot) => lot.lot_number || 'بدون رقم';

function applyPlain(page) {
  return confirmThen({
    message: 'سيتم تسوية أرصدة كل الأصناف التي بها فروقات لتطابق الكميات المعدودة فعليًا. هل تريد المتابعة؟',
    title: 'تطبيق تسويات الجرد', confirmLabel: 'تطبيق التسويات',
    run: () => api.applyStocktake(page.state.st.id),
    done: 'تم تطبيق تسويات الجرد بنجاح',
    after: page.refresh,
  });
}

// Old → now of what moved under a counted line: its lots that moved, or its total.
function movedMarkup(l) {
  const lots = l.lots.filter((lot) => lot.moved && (!l.counted_by_lot || lot.counted_qty !== null));
  if (!lots.length) return html`<li>الإجمالي: ${ltr(qty(l.system_qty))} ← ${ltr(qty(l.current_qty))}</li>`;
  return lots.map((lot) => html`<li>${ltr(lotName(lot))}: ${ltr(qty(lot.system_qty))} ← ${ltr(qty(lot.current_qty))}</li>`);
}

// Stock moved under some counted lines since the sheet: the counter chooses, per line or for all.
function applyWithChoice(page, st, moved) {
  const choices = optionsMarkup(MOVED_CHOICES, null);
  openModal(String(html`
    <form id="moved-form" class="p-6 space-y-4">
      <h2 class="text-lg font-bold">مخزون تحرك أثناء الجرد</h2>
      <p class="text-sm text-slate-600">تغيّر رصيد هذه البنود منذ إعداد ورقة الجرد. اختر لكل بند، أو للكل، ما يعنيه عدّك.</p>
      <label class="block text-sm font-medium">للكل
        <select name="all" class="mt-1 w-full border border-slate-300 rounded-lg px-2 py-1"><option value="">اختر لكل بند</option>${choices}</select>
      </label>
      <ul class="divide-y divide-slate-200">
        ${moved.map((l) => html`
          <li class="py-2" data-moved-line="${l.id}">
            <div class="font-medium">${l.item_name} <span class="text-xs font-mono text-slate-500">${l.item_code}</span></div>
            <ul class="text-xs text-amber-800 my-1">${movedMarkup(l)}</ul>
            <select name="line-${l.id}" aria-label="الاختيار - ${l.item_name}" class="w-full border border-slate-300 rounded-lg px-2 py-1 text-sm">
              <option value="">كما اخترت للكل</option>${optionsMarkup(MOVED_CHOICES, l.moved_choice)}
            </select>
          </li>`)}
      </ul>
      <div class="flex justify-end gap-2">
        <button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg border border-slate-300">إلغاء</button>
        <button type="submit" id="moved-apply" class="btn-brand px-4 py-2 rounded-lg font-medium">تطبيق التسويات</button>
      </div>
    </form>`), {
    wide: true,
    onMount(box) {
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      box.querySelector('form').addEventListener('submit', async (event) => {
        event.preventDefault();
        const form = event.target;
        const all = form.elements.namedItem('all').value || null;
        try {
          for (const l of moved) {
            const own = form.elements.namedItem(`line-${l.id}`).value || null;
            if (own !== (l.moved_choice ?? null)) await api.chooseStocktakeLine(l.id, own);
          }
          const answer = await api.applyStocktake(st.id, all);
          closeModal();
          toast(answer.status === 'applied' ? 'تم تطبيق تسويات الجرد بنجاح'
            : 'أُعيد أخذ أرصدة البنود المتحركة؛ عُدّها مرة أخرى ثم طبّق الجرد');
        } catch (err) {
          toast(err, 'error');
          return;
        }
        await page.refresh();
      });
    },
  });
}

// Stock on the shelf the sheet does not list: another lot of the item, or a new one.
async function foundLot(page, line) {
  const listed = new Set(line.lots.map((l) => l.batch_id).filter((b) => b !== null));
  const batches = (await api.listItemBatches(line.item_id)).filter((b) => !listed.has(b.id));
  formDialog({
    id: 'found-form',
    title: `تشغيلة غير مدرجة - ${line.item_name}`,
    fields: [
      {
        name: 'batch', label: 'التشغيلة', type: 'select', blank: 'تشغيلة جديدة',
        options: batches.map((b) => [b.id, `${b.lot_number || 'بدون رقم'}${b.expiry_date ? ` - ${toArabicDate(b.expiry_date)}` : ''}`]),
      },
      { name: 'lot_number', label: 'رقم التشغيلة الجديدة', ltr: true },
      { name: 'expiry_date', label: 'تاريخ انتهاء الصلاحية', type: 'date' },
      { name: 'counted_qty', label: 'الكمية المعدودة *', type: 'number', min: 0, step: 'any', required: true },
    ],
    submitLabel: 'إضافة',
    save: (v) => api.addStocktakeLot({
      line_id: line.id,
      batch_id: v.batch ? Number(v.batch) : null,
      lot_number: v.batch ? null : textOrNull(v.lot_number),
      expiry_date: v.batch ? null : (v.expiry_date || null),
      counted_qty: Number(v.counted_qty),
    }),
    after: page.refresh,
  });
}

// The whole sheet as the back end holds it (applying, printing, exporting).
const wholeSheet = (id) => api.getStocktake(id);

// The sheet's header and figures, with its first window of lines; a draft made
// before counts had lots gets them at its first opening since.
async function openSheet(id) {
  const [st, first] = await Promise.all([api.getStocktakeSummary(id), api.listStocktakeLinesWindow(id, 0, VIRTUAL_WINDOW)]);
  if (st.status === 'applied' || st.lots_taken) return { st, first };
  const taken = await api.prepareStocktakeSheet(id);
  return { st: taken, first: await api.listStocktakeLinesWindow(id, 0, VIRTUAL_WINDOW) };
}

export async function renderStocktakeDetail(el, id) {
  // Pending delayed saves, by what they save ("count:<line id>", "notes:…", "lot:<lot id>"),
  // and the saves sent and not yet answered.
  const pending = new Map();
  const sending = new Set();
  function send(save) {
    const p = save();
    sending.add(p);
    p.finally(() => sending.delete(p));
    return p;
  }
  function later(key, delay, run) {
    clearTimeout(pending.get(key)?.timer);
    pending.set(key, {
      run,
      timer: setTimeout(() => {
        pending.delete(key);
        send(run);
      }, delay),
    });
  }
  function saveNow(key) {
    const p = pending.get(key);
    if (!p) return null;
    clearTimeout(p.timer);
    pending.delete(key);
    return send(p.run);
  }
  // Every save still waiting made now, and every save answered: what is read
  // back then holds all that was typed.
  const flush = () => Promise.all([...[...pending.keys()].map(saveNow), ...sending]);

  // The lines typed in since the sheet was read, by id: a row scrolled out of view
  // and read again is drawn as the counter left it. With each, whether it differed
  // as read, so that the count of differing lines follows the typing.
  const edited = new Map();
  const differedAsRead = new Map();
  const differing = () => page.state.st.differing
    + [...edited.values()].reduce((n, l) => n + (differs(l) ? 1 : 0) - (differedAsRead.get(l.id) ? 1 : 0), 0);
  function touch(line) {
    if (edited.has(line.id)) return;
    edited.set(line.id, line);
    differedAsRead.set(line.id, differs(line));
  }
  // The line a row of the sheet stands for.
  function lineOf(row) {
    if (!row) return null;
    const id = Number(row.dataset.line);
    if (edited.has(id)) return edited.get(id);
    const line = page.table('#sheet-tbody')?.rowAt(Number(row.dataset.vtIndex));
    return line && line.id === id ? line : null;
  }
  function showDiff(row, line) {
    const cell = row.querySelector('.diff-cell');
    cell.textContent = line.diff === null ? '-' : qty(line.diff);
    cell.className = `diff-cell px-4 py-3 text-right font-semibold ${diffClass(line.diff)}`;
    page.root.querySelector('#diff-counter').textContent = String(differing());
  }

  const actions = {
    export: async () => {
      await flush();
      exportSheet(await wholeSheet(id));
    },
    print: async () => {
      await flush();
      await printSheet(await wholeSheet(id));
    },
    'print-blank': async () => {
      await flush();
      await printBlankSheet(await wholeSheet(id));
    },
    found: (button) => {
      const line = lineOf(button.closest('tr[data-line]'));
      if (line) foundLot(page, line);
    },
    // Applying compares the stock now with the sheet: what moved needs the counter's choice.
    apply: async () => {
      let st;
      try {
        await flush();
        st = await wholeSheet(id);
      } catch (err) {
        toast(err, 'error');
        return;
      }
      const moved = st.lines.filter((l) => l.counted_qty !== null && l.moved);
      if (!moved.length) return applyPlain(page);
      return applyWithChoice(page, st, moved);
    },
  };

  const sheetRows = ({ st, first }) => {
    const draft = st.status !== 'applied';
    return windowRows({
      read: (offset, limit, at) => api.listStocktakeLinesWindow(st.id, offset, limit, at),
      first,
      row: (l) => lineMarkup(edited.get(l.id) ?? l, draft),
      empty: emptyRow(6, 'لا توجد أصناف'),
      query: { id: st.id },
    });
  };

  const page = await mountPage(el, {
    className: 'p-8',
    state: { st: null, first: null },
    load: async () => {
      const read = await openSheet(id);
      edited.clear();
      differedAsRead.clear();
      return read;
    },
    view: ({ st }) => sheetMarkup(st, isAdmin()),
    parts: { '#sheet-tbody': sheetRows },
    actions,
    on: {
      input(event) {
        const field = event.target;
        const row = field.closest('tr[data-line]');
        const line = lineOf(row);
        if (!line) return;
        if (isCount(field)) {
          touch(line);
          const text = field.value.trim();
          line.counted_qty = text === '' ? null : Number(text);
          line.counted_by_lot = false;
          line.diff = lineDiff(line.counted_qty, line.system_qty);
          showDiff(row, line);
          later(`count:${line.id}`, COUNT_SAVE_DELAY, () => saveLine(line));
        } else if (isLotCount(field)) {
          const lot = line.lots.find((x) => String(x.id) === field.dataset.lot);
          if (!lot) return;
          touch(line);
          lot.counted_qty = numberOrNull(field.value);
          line.counted_by_lot = true;
          line.counted_qty = lotsTotal(line.lots);
          line.diff = lineDiff(line.counted_qty, line.system_qty);
          row.querySelector('.counted-input').value = plain(line.counted_qty);
          showDiff(row, line);
          later(`lot:${lot.id}`, COUNT_SAVE_DELAY, () => saveLot(lot));
        } else if (field.classList.contains('notes-input')) {
          touch(line);
          line.notes = field.value;
          later(`notes:${line.id}`, NOTES_SAVE_DELAY, () => saveLine(line));
        }
      },
      // Counting down the sheet: Enter moves to the next line's count (Shift+Enter
      // to the one before); the arrow keys and the wheel never change a count.
      async keydown(event) {
        const field = event.target;
        if (!isCount(field)) return;
        if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
          event.preventDefault();
          return;
        }
        if (event.key !== 'Enter') return;
        event.preventDefault();
        const table = page.table('#sheet-tbody');
        const to = Number(field.closest('tr[data-line]').dataset.vtIndex) + (event.shiftKey ? -1 : 1);
        const row = to >= 0 && to < table.total ? await table.revealRead(to) : null;
        const next = row?.querySelector('.counted-input');
        if (next) {
          next.focus();
          next.select();
        } else {
          field.blur();
        }
      },
      wheel(event) {
        if (isCount(event.target) && document.activeElement === event.target) event.target.blur();
      },
      focusout(event) {
        const line = lineOf(event.target.closest('tr[data-line]'));
        if (!line) return;
        if (isLotCount(event.target)) {
          saveNow(`lot:${event.target.dataset.lot}`);
          return;
        }
        if (!isCount(event.target)) return;
        clearTimeout(pending.get(`count:${line.id}`)?.timer);
        pending.delete(`count:${line.id}`);
        send(() => saveLine(line));
      },
    },
  });
  watchScans(page.root, (text) => onCountScan(text, page));
}

// A scanned lot label or supplier code moves the focus to its lot's count on
// the item's line, or to the item's count when the lot is not listed.
async function onCountScan(text, page) {
  const scan = await scanOrToast(text);
  if (!scan) return;
  let row = null;
  let listed = false;
  try {
    const at = scan.item ? await api.findStocktakeLine(page.state.st.id, scan.item.id) : null;
    listed = Boolean(at);
    row = at ? await page.table('#sheet-tbody').revealRead(at.index) : null;
  } catch (err) {
    toast(err, 'error');
    return;
  }
  // The line was listed but scrolled away (or the sheet read again) before its window came.
  if (listed && !row) return;
  const batchId = scan.batch?.id;
  const field = (batchId !== undefined && batchId !== null && row?.querySelector(`.lot-input[data-batch="${batchId}"]`))
    || row?.querySelector('.counted-input');
  if (!field) {
    toast(listed ? 'هذا الجرد مطبّق ولا يقبل العد' : 'الصنف الممسوح ليس في هذا الجرد', 'error');
    return;
  }
  field.focus();
  field.select();
}

function sheetMarkup(st, admin) {
  const draft = st.status !== 'applied';
  return html`
    <a href="#/stocktakes" class="inline-block text-sm text-slate-600 hover:text-slate-700 mb-4">→ الرجوع لقائمة الجرد</a>
    <div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-5 mb-6 flex flex-wrap items-start justify-between gap-4">
      <div>
        <div class="flex items-center gap-3">
          <h1 class="text-xl font-bold">جرد بتاريخ ${toArabicDate(st.date)}</h1>
          ${statusPill(st.status)}
        </div>
        ${st.notes ? html`<p class="text-sm text-slate-500 mt-1">${st.notes}</p>` : ''}
        <p class="text-sm text-slate-600 mt-2">عدد الأصناف ذات الفروقات: <span id="diff-counter" class="font-semibold">${st.differing}</span></p>
      </div>
      <div class="flex items-center gap-2">
        ${draft ? html`<input name="scan" type="text" dir="ltr" autocomplete="off" aria-label="مسح الباركود" placeholder="امسح ملصق التشغيلة أو رمز العبوة" class="w-64 h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm">` : ''}
        <button id="export-btn" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
        <button id="print-blank-btn" data-action="print-blank" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة ورقة العد</button>
        <button id="print-btn" data-action="print" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة</button>
        ${admin && draft ? html`<button id="apply-btn" data-action="apply" class="btn-brand px-4 py-2 rounded-lg text-sm font-medium">تطبيق التسويات</button>` : ''}
      </div>
    </div>
    ${dataTable({
    headers: ['الكود', 'الصنف', 'الرصيد بالنظام', 'الرصيد الفعلي', 'الفرق', 'ملاحظات'], bodyId: 'sheet-tbody',
    virtual: { height: 'fill', label: 'بنود الجرد' },
  })}`;
}

function lineMarkup(l, draft) {
  const counted = draft
    ? html`<input type="number" min="0" step="0.01" aria-label="الرصيد الفعلي - ${l.item_name}" class="counted-input w-28 border border-slate-300 rounded-lg px-2 py-1" value="${plain(l.counted_qty)}">`
    : (l.counted_qty === null ? '-' : html`${qty(l.counted_qty)} ${l.item_unit}`);
  const lots = draft || l.counted_by_lot ? lotsMarkup(l, draft) : '';
  const notes = draft
    ? html`<input type="text" aria-label="ملاحظات - ${l.item_name}" class="notes-input w-full border border-slate-300 rounded-lg px-2 py-1" value="${l.notes || ''}">`
    : (l.notes || '-');
  return html`
    <tr class="hover:bg-slate-50" data-line="${l.id}">
      <td class="px-4 py-3 text-xs font-mono">${l.item_code}</td>
      <td class="px-4 py-3 font-medium">${l.item_name}${l.last_counted_at ? html`<div class="last-counted text-xs font-normal text-slate-500">آخر عدّ: ${toArabicDate(l.last_counted_at)}${l.last_counted_by ? ` - ${l.last_counted_by}` : ''}</div>` : ''}</td>
      <td class="px-4 py-3 whitespace-nowrap">${qty(l.system_qty)} ${l.item_unit}</td>
      <td class="px-4 py-3 whitespace-nowrap">${lots}${counted}</td>
      <td dir="ltr" class="diff-cell px-4 py-3 text-right font-semibold ${diffClass(l.diff)}">${l.diff === null ? '-' : qty(l.diff)}</td>
      <td class="px-4 py-3 min-w-[12rem]">${notes}</td>
    </tr>`;
}

// A line's lots under its count: each lot with its expiry, what it held on the
// sheet (and now, when it moved) and its own count; found stock is added here.
function lotsMarkup(l, draft) {
  const rows = l.lots.map((lot) => {
    const status = LOT_STATUS[lot.status] ? html`<span class="text-amber-700">${LOT_STATUS[lot.status]}</span>` : '';
    const count = draft
      ? html`<input type="number" min="0" step="0.01" data-lot="${lot.id}" data-batch="${lot.batch_id ?? ''}" aria-label="عدد التشغيلة ${lotName(lot)} - ${l.item_name}" class="lot-input w-20 border border-slate-300 rounded px-1 py-0.5" value="${plain(lot.counted_qty)}">`
      : html`<span class="font-semibold">${lot.counted_qty === null ? '-' : qty(lot.counted_qty)}</span>`;
    const moved = draft && lot.moved && lot.batch_id !== null
      ? html`<span class="lot-moved text-amber-800">تحرك: ${ltr(qty(lot.system_qty))} ← ${ltr(qty(lot.current_qty))}</span>` : '';
    return html`
      <div class="lot-row flex items-center gap-2" data-lot-row="${lot.id}">
        <span class="font-mono" dir="ltr">${lotName(lot)}</span>
        <span class="text-slate-500">${lot.expiry_date ? toArabicDate(lot.expiry_date) : 'بدون تاريخ'}</span>
        ${status}${lot.found ? html`<span class="text-emerald-700">وُجدت بالعد</span>` : ''}
        <span class="text-slate-500">بالنظام ${ltr(qty(lot.system_qty))}</span>
        ${moved}${count}
      </div>`;
  });
  const scope = l.lots_only
    ? html`<div class="lots-only text-slate-500">التشغيلات القريبة الانتهاء فقط</div>` : '';
  const found = draft
    ? html`<button type="button" data-action="found" data-line="${l.id}" class="found-btn text-brand hover:underline">+ تشغيلة غير مدرجة</button>`
    : '';
  // Before the item's count, so that Tab from the count goes on to the line's note.
  return html`<div class="lots mb-2 space-y-1 text-xs">${scope}${rows}${found}</div>`;
}

// The sheet to count on paper: each lot with its expiry and an empty column for the count.
async function printBlankSheet(st) {
  const org = await api.getOrganization();
  const rows = [];
  for (const l of st.lines) {
    const lots = l.lots.length ? l.lots : [null];
    for (const lot of lots) {
      rows.push([
        printCode(l.item_code),
        l.item_name,
        lot ? ltr(lotName(lot)) : '-',
        lot?.expiry_date ? ltr(toArabicDate(lot.expiry_date)) : '-',
        ltr(plain(lot ? lot.system_qty : l.system_qty)),
        '',
      ]);
    }
  }
  const pages = printPages(org, `ورقة عد - جرد بتاريخ ${toArabicDate(st.date)}`, {
    headers: ['الكود', 'الصنف', 'التشغيلة', 'انتهاء الصلاحية', 'رصيد النظام', 'العدد الفعلي'],
    rows,
    after: printSignatureLine('توقيع القائم بالعد', 'توقيع المراجع'),
  });
  await printHtml(pages, 'ورقة_عد');
}

function exportSheet(st) {
  return exportCsv(
    `جرد_${st.date}.csv`,
    ['الكود', 'الصنف', 'الرصيد بالنظام', 'الرصيد الفعلي', 'الفرق', 'ملاحظات'],
    st.lines.map((l) => [l.item_code, l.item_name, l.system_qty, l.counted_qty, l.diff, l.notes || '']),
  );
}

// What a lot of an applied count shows in its report: the difference is what
// applying booked on it (a count named by lot, or its share of a quick count),
// its value that at the lot's unit cost.
export function reportLot(lot) {
  const diff = lot.booked ?? (lot.counted_qty === null ? null : lineDiff(lot.counted_qty, lot.system_qty));
  const value = diff === null || lot.unit_cost === null || lot.unit_cost === undefined
    ? null : Math.round(diff * lot.unit_cost * 100) / 100;
  return { diff, value };
}

// An item's row of the report: its totals over its lots, or the line's own figures
// for a count applied before lots were counted.
export function reportItem(line) {
  const lots = line.lots.map(reportLot);
  const withDiff = lots.filter((r) => r.diff !== null);
  const diff = withDiff.length ? Math.round(withDiff.reduce((s, r) => s + r.diff, 0) * 1000) / 1000 : line.diff;
  const valued = lots.filter((r) => r.value !== null);
  const value = valued.length ? Math.round(valued.reduce((s, r) => s + r.value, 0) * 100) / 100 : null;
  return { diff, value, lots };
}

const cell = (n) => (n === null || n === undefined ? '-' : ltr(plain(n)));

// The report of an applied count: each item's row with its totals, and under it
// one row per lot with its number, expiry, quantities, difference and value.
async function printAppliedReport(st) {
  const org = await api.getOrganization();
  const rows = [];
  let total = 0;
  for (const l of st.lines) {
    const item = reportItem(l);
    total += item.value ?? 0;
    // Stock that moved under the count and was counted as the shelf stood at applying.
    const againstNow = item.diff !== null && l.diff !== null && Math.abs(item.diff - l.diff) > 0.0001;
    rows.push({
      group: true,
      cells: [printCode(l.item_code), againstNow ? `${l.item_name} - الفرق محسوب على الرصيد وقت التطبيق` : l.item_name, '', cell(l.system_qty), cell(l.counted_qty), cell(item.diff),
        item.value === null ? '-' : ltr(money(item.value))],
    });
    l.lots.forEach((lot, i) => {
      const { diff, value } = item.lots[i];
      rows.push([
        '',
        html`<span style="padding-right:14px">${printCode(lotName(lot))}${lot.found ? ' - وُجدت بالعد' : ''}</span>`,
        lot.expiry_date ? ltr(toArabicDate(lot.expiry_date)) : '-',
        cell(lot.system_qty),
        cell(lot.counted_qty),
        cell(diff),
        value === null ? '-' : ltr(money(value)),
      ]);
    });
  }
  const pages = printPages(org, `محضر جرد بتاريخ ${toArabicDate(st.date)}`, {
    headers: ['الكود', 'الصنف / التشغيلة', 'انتهاء الصلاحية', 'رصيد النظام', 'الرصيد الفعلي', 'الفرق', 'القيمة'],
    rows,
    footerRow: ['', 'إجمالي قيمة الفروقات', '', '', '', '', ltr(money(Math.round(total * 100) / 100))],
    after: printSignatureLine('توقيع المسؤول', 'توقيع لجنة الجرد'),
  });
  await printHtml(pages, 'محضر_جرد');
}

async function printSheet(st) {
  if (st.status === 'applied') return printAppliedReport(st);
  const org = await api.getOrganization();
  const pages = printPages(org, `محضر جرد بتاريخ ${toArabicDate(st.date)}`, {
    headers: ['الكود', 'الصنف', 'رصيد النظام', 'الرصيد الفعلي', 'الفرق'],
    rows: st.lines.map((l) => [
      printCode(l.item_code),
      l.item_name,
      ltr(plain(l.system_qty)),
      l.counted_qty === null ? '-' : ltr(plain(l.counted_qty)),
      l.diff === null ? '-' : ltr(plain(l.diff)),
    ]),
    after: printSignatureLine('توقيع المسؤول', 'توقيع لجنة الجرد'),
  });
  await printHtml(pages, 'محضر_جرد');
}
