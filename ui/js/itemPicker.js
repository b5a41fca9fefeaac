// The item field of the receiving and issuing forms (and the movement log's item
// filter): the list of items and a search box beside it. The list holds the first ITEM_MATCHES items the search
// matches by name or code (in the catalogue's order), the item whose GTIN it is
// when it is one, the item chosen and the pre-selected one; it is read again as
// the user types, so the page never carries the whole catalogue.
import { api } from './api.js';
import { html, optionsMarkup, toast } from './ui.js';

export const ITEM_MATCHES = 50;
// The wait after the last keystroke before the list is read again.
const SEARCH_DELAY_MS = 250;

const FIELD_LOOK = 'h-10 rounded-lg border border-slate-300 px-3 bg-white';

// A GTIN as a barcode carries it: 8, 12, 13 or 14 digits whose last is the check digit.
export function looksLikeGtin(text) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t) || ![8, 12, 13, 14].includes(t.length)) return false;
  let sum = 0;
  for (let i = 0; i < t.length - 1; i += 1) sum += Number(t[i]) * ((t.length - 1 - i) % 2 === 1 ? 3 : 1);
  return (10 - (sum % 10)) % 10 === Number(t[t.length - 1]);
}

// What the field starts with: the pre-selected item (when it still exists) and the
// first matches of an empty search, `{ preset, rows, total }`.
export async function firstItemChoices(presetId = null) {
  const [preset, window] = await Promise.all([
    presetId === null || presetId === undefined ? null : api.getItem(presetId).catch(() => null),
    api.listItemsWindow({ search: null }, 0, ITEM_MATCHES),
  ]);
  return { preset, rows: window?.rows || [], total: window?.total ?? 0 };
}

// The list's entries: the items not among the matches first, then the matches.
function listed(matches, extra) {
  const shown = new Set(matches.map((it) => it.id));
  const out = [];
  for (const it of extra) {
    if (it && !shown.has(it.id) && !out.some((x) => x.id === it.id)) out.push(it);
  }
  return [...out, ...matches];
}

const NO_CHOICE = 'اختر الصنف...';

function optionsOf(list, entry, presetId, blank = NO_CHOICE) {
  return html`<option value="">${blank}</option>${optionsMarkup(list.map((it) => [it.id, entry(it)]), presetId)}`;
}

// The field, as a declared form field (`name` item_id, so formValues reads it),
// drawn with `choices` (firstItemChoices) and each item's text by `entry`.
export function itemPickerField({
  label = 'الصنف *', wide = false, mainAction = false, choices, entry, keep = () => true,
}) {
  const rows = choices.rows.filter(keep);
  const preset = choices.preset ?? null;
  return {
    name: 'item_id',
    markup: html`
      <div class="item-picker block text-sm${wide ? ' sm:col-span-2' : ''}">
        <label class="block">
          <span class="block mb-1 text-slate-600">${label}</span>
          <span class="flex gap-2">
            <select name="item_id" required${mainAction ? html` data-main-action="true"` : ''} class="min-w-0 flex-1 ${FIELD_LOOK}">${optionsOf(listed(rows, [preset]), entry, preset?.id)}</select>
            <input type="search" name="item_search" autocomplete="off" aria-label="بحث عن صنف" placeholder="ابحث بالاسم أو الكود أو GTIN..." class="w-52 ${FIELD_LOOK}">
          </span>
        </label>
        <span class="item-matches block mt-1 text-xs text-slate-500" aria-live="polite">${matchesNote(choices.total, rows.length, '')}</span>
      </div>`,
  };
}

// Under the list: how many items the search matches when the list shows only the first of them.
export function matchesNote(total, shown, text) {
  if (total === 0) return text ? 'لا توجد أصناف مطابقة للبحث' : 'لا توجد أصناف مسجّلة';
  if (total > shown) return `تُعرض أول ${shown} من ${total} صنفًا مطابقًا؛ اكتب في البحث لتضييق القائمة`;
  return '';
}

// Drives the field inside `form`. `entry(item)`: an item's text in the list
// (`blank` the text of its empty choice);
// `choices`: what the field was drawn with (its pre-selected item is the one a
// reset form goes back to); `onChoose(id)` after the choice
// changes by a search or `choose`; `keep(item)`: whether a match is listed at all.
export function itemPicker(form, {
  entry, choices, onChoose = () => {}, keep = () => true, blank = NO_CHOICE,
}) {
  const select = form.querySelector('select[name="item_id"]');
  const search = form.querySelector('input[name="item_search"]');
  const note = form.querySelector('.item-picker .item-matches');
  const known = new Map();
  let matches = choices.rows.filter(keep);
  let preset = choices.preset ?? null;
  const presetId = preset ? preset.id : null;
  let asked = 0;
  let timer = null;

  const remember = (list) => {
    for (const it of list) if (it) known.set(it.id, it);
  };
  const chosenId = () => (select.value ? Number(select.value) : null);

  function draw() {
    const chosen = chosenId();
    const list = listed(matches, [preset, chosen !== null ? known.get(chosen) : null]);
    select.innerHTML = String(optionsOf(list, entry, presetId, blank));
    select.value = chosen !== null && list.some((it) => it.id === chosen) ? String(chosen) : '';
  }
  remember([preset, ...matches]);

  // Reads the matches of the search box's text; a later read wins over an earlier one.
  async function read() {
    const text = search.value;
    const mine = ++asked;
    const gtin = looksLikeGtin(text) ? api.findItemByGtin(text.trim()).catch(() => null) : Promise.resolve(null);
    let window;
    let byGtin;
    try {
      [window, byGtin] = await Promise.all([api.listItemsWindow({ search: text || null }, 0, ITEM_MATCHES), gtin]);
    } catch (err) {
      if (mine === asked) toast(err, 'error');
      return;
    }
    if (mine !== asked) return;
    const rows = (window?.rows || []).filter(keep);
    matches = byGtin ? [byGtin, ...rows.filter((it) => it.id !== byGtin.id)] : rows;
    remember(matches);
    const before = chosenId();
    draw();
    // A GTIN typed or scanned into the search names its item: it is chosen.
    if (byGtin) select.value = String(byGtin.id);
    note.textContent = matchesNote((window?.total ?? 0) + (byGtin && !rows.some((it) => it.id === byGtin.id) ? 1 : 0), matches.length, text);
    if (chosenId() !== before) onChoose(chosenId());
  }

  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(read, SEARCH_DELAY_MS);
  });
  // Enter in the search box reads at once and never sends the form.
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    clearTimeout(timer);
    read();
  });

  const picker = {
    // The item record the list knows by id (read by a search, a scan or `choose`).
    item: (id) => (id === null || id === undefined ? null : known.get(Number(id)) ?? null),
    chosen: () => picker.item(chosenId()),
    chosenId,
    // Puts `item` on the list and chooses it.
    choose(item) {
      if (!item) return;
      remember([item]);
      if (!Array.from(select.options).some((o) => o.value === String(item.id))) {
        select.add(new Option(entry(item), String(item.id)), 1);
      }
      select.value = String(item.id);
      onChoose(item.id);
    },
    // Chooses the item by id, reading it when the list does not know it.
    async chooseId(id) {
      if (id === null || id === undefined) return;
      let item = picker.item(id);
      if (!item) item = await api.getItem(id);
      picker.choose(item);
    },
    // The list as it stands now (balances after an issue), the choice kept.
    async refresh() {
      const id = chosenId();
      if (id !== null) {
        try {
          remember([await api.getItem(id)]);
        } catch {
          /* gone meanwhile: the search below drops it */
        }
      }
      if (preset) preset = known.get(preset.id) || preset;
      await read();
    },
    // After the form's reset: an empty search, the pre-selected item chosen.
    async reset() {
      search.value = '';
      select.value = preset ? String(preset.id) : '';
      await read();
      onChoose(chosenId());
    },
  };
  return picker;
}
