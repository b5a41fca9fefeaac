// The count sheet of one stocktake. While it is a draft every line takes a counted quantity and a
// note, saved in the background; the sheet is never redrawn while the user types, so the focus stays
// in the field being typed in.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import { scanOrToast, watchScans } from '../scan.js';
import {
  html, qty, toArabicDate, toast, exportCsv, printPages, printSignatureLine, printHtml, printCode,
  statusPill, textOrNull, confirmThen, dataTable, tableRows, emptyRow, mountPage,
} from '../ui.js';

const COUNT_SAVE_DELAY = 400;
const NOTES_SAVE_DELAY = 500;

// Counted minus system quantity to three decimals, halves upwards; null while not counted.
export function lineDiff(counted, system) {
  if (counted === null || counted === undefined) return null;
  return Math.round((counted - system) * 1000) / 1000;
}

export function countDiffering(lines) {
  return lines.filter((l) => l.diff !== null && l.diff !== undefined && Math.abs(l.diff) > 0.0001).length;
}

function diffClass(diff) {
  if (diff === null || diff === undefined) return 'text-slate-500';
  if (diff > 0) return 'text-emerald-700';
  if (diff < 0) return 'text-rose-700';
  return 'text-slate-500';
}

// The line a row of the sheet stands for.
const byLine = (lines, row) => lines.find((l) => String(l.id) === row.dataset.line);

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

const isCount = (el) => Boolean(el.classList && el.classList.contains('counted-input'));

const actions = {
  export: (_, page) => exportSheet(page.state.st),
  print: (_, page) => printSheet(page.state.st),
  apply: (_, page) => confirmThen({
    message: 'سيتم تسوية أرصدة كل الأصناف التي بها فروقات لتطابق الكميات المعدودة فعليًا. هل تريد المتابعة؟',
    title: 'تطبيق تسويات الجرد', confirmLabel: 'تطبيق التسويات',
    run: () => api.applyStocktake(page.state.st.id),
    done: 'تم تطبيق تسويات الجرد بنجاح',
    after: page.refresh,
  }),
};

export async function renderStocktakeDetail(el, id) {
  // Pending delayed saves, per line id.
  const countTimers = new Map();
  const notesTimers = new Map();

  function schedule(timers, line, delay) {
    clearTimeout(timers.get(line.id));
    timers.set(line.id, setTimeout(() => {
      timers.delete(line.id);
      saveLine(line);
    }, delay));
  }

  const page = await mountPage(el, {
    className: 'p-8',
    state: { st: null },
    load: async () => ({ st: await api.getStocktake(id) }),
    view: ({ st }) => sheetMarkup(st, isAdmin()),
    parts: { '#sheet-tbody': sheetRows },
    actions,
    on: {
      input(event, page) {
        const field = event.target;
        const row = field.closest('tr[data-line]');
        if (!row) return;
        const { st } = page.state;
        const line = byLine(st.lines, row);
        if (!line) return;
        if (isCount(field)) {
          const text = field.value.trim();
          line.counted_qty = text === '' ? null : Number(text);
          line.diff = lineDiff(line.counted_qty, line.system_qty);
          const cell = row.querySelector('.diff-cell');
          cell.textContent = line.diff === null ? '-' : qty(line.diff);
          cell.className = `diff-cell px-4 py-3 text-right font-semibold ${diffClass(line.diff)}`;
          page.root.querySelector('#diff-counter').textContent = String(countDiffering(st.lines));
          schedule(countTimers, line, COUNT_SAVE_DELAY);
        } else if (field.classList.contains('notes-input')) {
          line.notes = field.value;
          schedule(notesTimers, line, NOTES_SAVE_DELAY);
        }
      },
      // Counting down the sheet: Enter moves to the next line's count (Shift+Enter
      // to the one before); the arrow keys and the wheel never change a count.
      keydown(event, page) {
        const field = event.target;
        if (!isCount(field)) return;
        if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
          event.preventDefault();
          return;
        }
        if (event.key !== 'Enter') return;
        event.preventDefault();
        const { lines } = page.state.st;
        const at = lines.indexOf(byLine(lines, field.closest('tr[data-line]')));
        const to = at + (event.shiftKey ? -1 : 1);
        const next = to >= 0 && to < lines.length
          ? page.table('#sheet-tbody').reveal(to)?.querySelector('.counted-input') : null;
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
        if (!isCount(event.target)) return;
        const line = byLine(page.state.st.lines, event.target.closest('tr[data-line]') || { dataset: {} });
        if (!line) return;
        clearTimeout(countTimers.get(line.id));
        countTimers.delete(line.id);
        saveLine(line);
      },
    },
  });
  watchScans(page.root, (text) => onCountScan(text, page));
}

// A scanned lot label or supplier code moves the focus to its item's count.
async function onCountScan(text, page) {
  const scan = await scanOrToast(text);
  if (!scan) return;
  const { lines } = page.state.st;
  const at = scan.item ? lines.findIndex((l) => l.item_id === scan.item.id) : -1;
  const field = at >= 0 ? page.table('#sheet-tbody').reveal(at)?.querySelector('.counted-input') : null;
  if (!field) {
    toast(at >= 0 ? 'هذا الجرد مطبّق ولا يقبل العد' : 'الصنف الممسوح ليس في هذا الجرد', 'error');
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
        <p class="text-sm text-slate-600 mt-2">عدد الأصناف ذات الفروقات: <span id="diff-counter" class="font-semibold">${countDiffering(st.lines)}</span></p>
      </div>
      <div class="flex items-center gap-2">
        ${draft ? html`<input name="scan" type="text" dir="ltr" autocomplete="off" aria-label="مسح الباركود" placeholder="امسح ملصق التشغيلة أو رمز العبوة" class="w-64 h-10 rounded-lg border border-slate-300 px-3 bg-white text-sm">` : ''}
        <button id="export-btn" data-action="export" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">تصدير CSV</button>
        <button id="print-btn" data-action="print" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium">طباعة</button>
        ${admin && draft ? html`<button id="apply-btn" data-action="apply" class="btn-brand px-4 py-2 rounded-lg text-sm font-medium">تطبيق التسويات</button>` : ''}
      </div>
    </div>
    ${dataTable({
    headers: ['الكود', 'الصنف', 'الرصيد بالنظام', 'الرصيد الفعلي', 'الفرق', 'ملاحظات'], bodyId: 'sheet-tbody',
    virtual: { height: 'fill', label: 'بنود الجرد' },
  })}`;
}

// The sheet's lines drawn as they come into view; Enter walks down every count field.
function sheetRows({ st }) {
  const draft = st.status !== 'applied';
  return tableRows(st.lines, (l) => lineMarkup(l, draft), emptyRow(6, 'لا توجد أصناف'));
}

function lineMarkup(l, draft) {
  const counted = draft
    ? html`<input type="number" min="0" step="0.01" aria-label="الرصيد الفعلي - ${l.item_name}" class="counted-input w-28 border border-slate-300 rounded-lg px-2 py-1" value="${plain(l.counted_qty)}">`
    : (l.counted_qty === null ? '-' : html`${qty(l.counted_qty)} ${l.item_unit}`);
  const notes = draft
    ? html`<input type="text" aria-label="ملاحظات - ${l.item_name}" class="notes-input w-full border border-slate-300 rounded-lg px-2 py-1" value="${l.notes || ''}">`
    : (l.notes || '-');
  return html`
    <tr class="hover:bg-slate-50" data-line="${l.id}">
      <td class="px-4 py-3 text-xs font-mono">${l.item_code}</td>
      <td class="px-4 py-3 font-medium">${l.item_name}</td>
      <td class="px-4 py-3 whitespace-nowrap">${qty(l.system_qty)} ${l.item_unit}</td>
      <td class="px-4 py-3 whitespace-nowrap">${counted}</td>
      <td dir="ltr" class="diff-cell px-4 py-3 text-right font-semibold ${diffClass(l.diff)}">${l.diff === null ? '-' : qty(l.diff)}</td>
      <td class="px-4 py-3 min-w-[12rem]">${notes}</td>
    </tr>`;
}

function exportSheet(st) {
  return exportCsv(
    `جرد_${st.date}.csv`,
    ['الكود', 'الصنف', 'الرصيد بالنظام', 'الرصيد الفعلي', 'الفرق', 'ملاحظات'],
    st.lines.map((l) => [l.item_code, l.item_name, l.system_qty, l.counted_qty, l.diff, l.notes || '']),
  );
}

async function printSheet(st) {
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
