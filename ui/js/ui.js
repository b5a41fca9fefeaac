// The toolkit every page shares: escaping, formats, currency and brand colour,
// toasts, dialogs, confirmations, badges, CSV export, printable documents, and
// the page kit (form dialogs, data tables, confirm-then-call, the page cycle).
import { api, errorText, printToPdf, hasNativeBridge } from './api.js';
import {
  DATE_INVALID, DATE_PLACEHOLDER, DATE_FIELD_ATTRIBUTE, isoToField, isDateField, dateProblem, dateValue, setDateValue,
} from './dateField.js';

export { dateValue, setDateValue };

export const APP_NAME = 'Qalvex لإدارة المعامل';
export const DEFAULT_CURRENCY = 'ر.س';
export const DEFAULT_BRAND = '#0d9488';

// --- escaping ------------------------------------------------------------------

// Markup that is trusted as it is: the output of `html` and of `raw`.
export class SafeHtml {
  constructor(text) {
    this.text = String(text);
  }
  toString() {
    return this.text;
  }
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function raw(markup) {
  return new SafeHtml(markup ?? '');
}

function piece(value) {
  if (value === null || value === undefined || value === false) return '';
  if (value instanceof SafeHtml) return value.text;
  if (Array.isArray(value)) return value.map(piece).join('');
  return escapeHtml(value);
}

// Tagged template: every interpolated value is escaped, except markup made by
// `html` or `raw`; arrays are joined; null, undefined and false give nothing.
export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
  return new SafeHtml(out);
}

export { errorText as errorMessage };

// --- currency and brand colour ------------------------------------------------

let currentCurrency = DEFAULT_CURRENCY;

export function setCurrency(c) {
  currentCurrency = c ? String(c) : DEFAULT_CURRENCY;
}

export function currency() {
  return currentCurrency;
}

// A colour from the profile goes into style attributes and rules: only plain
// colour values are let through.
export function safeColor(color, fallback = DEFAULT_BRAND) {
  const c = typeof color === 'string' ? color.trim() : '';
  return /^#[0-9a-f]{3,8}$/i.test(c) || /^[a-z]{3,30}$/i.test(c) ? c : fallback;
}

export function setBrandColor(color) {
  if (!color) return;
  document.documentElement.style.setProperty('--brand', safeColor(color));
}

// The sidebar's two name lines, after the organisation name changed.
export function setSidebarOrgName(orgName) {
  const nameLine = document.getElementById('brand-name');
  const subLine = document.getElementById('brand-sub');
  if (nameLine) nameLine.textContent = orgName ? orgName : APP_NAME;
  if (subLine) subLine.textContent = orgName ? APP_NAME : 'نظام إدارة مخزون المعامل';
}

// --- numbers and dates -----------------------------------------------------------

const QTY_FORMAT = new Intl.NumberFormat('en-US', { minimumFractionDigits: 0, maximumFractionDigits: 2 });
const MONEY_FORMAT = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

function toNumber(n) {
  return n === undefined || n === null || n === '' ? 0 : Number(n);
}

export function qty(n) {
  return QTY_FORMAT.format(toNumber(n));
}

// A movement's quantity as the log shows it: receipts and issues by their size
// (the type says the direction), adjustments with their sign, kept left to
// right inside Arabic text.
export function movementQty(m) {
  const q = toNumber(m.quantity);
  if (m.type !== 'adjust') return html`${qty(Math.abs(q))}`;
  const sign = q > 0 ? '+' : q < 0 ? '-' : '';
  return html`<bdi dir="ltr" class="movement-sign">${sign}${qty(Math.abs(q))}</bdi>`;
}

// The figure a movement's quantity takes in an exported file: signed for adjustments.
export function movementQtyValue(m) {
  const q = toNumber(m.quantity);
  return m.type === 'adjust' ? q : Math.abs(q);
}

export function money(n) {
  return MONEY_FORMAT.format(toNumber(n));
}

export function fmt(n) {
  return `${money(n)} ${currentCurrency}`;
}

export function toArabicDate(iso) {
  if (!iso) return '-';
  const [y, m, d] = String(iso).split('-');
  return `${d}/${m}/${y}`;
}

const pad2 = (n) => String(n).padStart(2, '0');

// A printed document's number: "W-" or "O-" and the id padded to six digits; longer ids are kept whole.
export function documentNumber(prefix, id) {
  return `${prefix}${String(id ?? 0).padStart(6, '0')}`;
}

export function todayIso() {
  const now = new Date();
  return `${String(now.getFullYear()).padStart(4, '0')}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

export function daysUntil(iso) {
  if (!iso) return null;
  const [y, m, d] = String(iso).split('-').map(Number);
  const target = new Date(y, m - 1, d);
  const now = new Date();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((target - today) / 86400000);
}

// --- icons ---------------------------------------------------------------------------

const ICONS = {
  flask: '<path d="M9 3h6"/><path d="M10 3v6l-5.6 9.6A1.6 1.6 0 0 0 5.8 21h12.4a1.6 1.6 0 0 0 1.4-2.4L14 9V3"/><path d="M7.2 15h9.6"/>',
  house: '<path d="M3 11l9-8 9 8"/><path d="M5 9.5V21h14V9.5"/><path d="M10 21v-6h4v6"/>',
  box: '<path d="M21 7.5l-9-4.5-9 4.5 9 4.5 9-4.5z"/><path d="M3 7.5v9l9 4.5 9-4.5v-9"/><path d="M12 12v9"/>',
  receive: '<path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M4 20h16"/>',
  consume: '<path d="M12 16V4"/><path d="M7 9l5-5 5 5"/><path d="M4 20h16"/>',
  list: '<path d="M9 6h11"/><path d="M9 12h11"/><path d="M9 18h11"/><path d="M4 6h.01"/><path d="M4 12h.01"/><path d="M4 18h.01"/>',
  warning: '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><path d="M12 9v4"/><path d="M12 17h.01"/>',
  clipboard: '<rect x="8" y="2" width="8" height="4" rx="1"/><path d="M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2"/><path d="M9 14l2 2 4-4"/>',
  truck: '<path d="M1 4h14v12H1z"/><path d="M15 9h4l3 3v4h-7"/><circle cx="5.5" cy="18.5" r="2"/><circle cx="18.5" cy="18.5" r="2"/>',
  tag: '<path d="M20.6 13.4l-7.2 7.2a2 2 0 0 1-2.8 0L2 12V2h10l8.6 8.6a2 2 0 0 1 0 2.8z"/><path d="M7 7h.01"/>',
  chart: '<path d="M3 3v18h18"/><path d="M7 15l4-4 3 3 6-7"/>',
  gear: '<path d="M19.1 9.3L21.8 10v4l-2.7.7-.2.4 1.4 2.4-2.8 2.8-2.4-1.4-.4.2-.7 2.7h-4l-.7-2.7-.4-.2-2.4 1.4-2.8-2.8 1.4-2.4-.2-.4-2.7-.7v-4l2.7-.7.2-.4-1.4-2.4 2.8-2.8 2.4 1.4.4-.2.7-2.7h4l.7 2.7.4.2 2.4-1.4 2.8 2.8-1.4 2.4z"/><circle cx="12" cy="12" r="3"/>',
  shield: '<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/><path d="M9 12l2 2 4-4"/>',
  bell: '<path d="M18 8a6 6 0 0 0-12 0c0 7-3 9-3 9h18s-3-2-3-9"/><path d="M13.7 21a2 2 0 0 1-3.4 0"/>',
  info: '<circle cx="12" cy="12" r="10"/><path d="M12 16v-4"/><path d="M12 8h.01"/>',
};

// An outline icon on the 24-unit grid, drawn in the current text colour.
export function icon(name, size = 20) {
  return raw(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${Number(size)}" height="${Number(size)}" viewBox="0 0 24 24" ` +
      `fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" ` +
      `aria-hidden="true">${ICONS[name] ?? ''}</svg>`,
  );
}

// --- toasts --------------------------------------------------------------------------

const TOAST_COLOURS = { success: 'bg-emerald-700', error: 'bg-rose-600', info: 'bg-slate-800' };

export function toast(message, type = 'success') {
  const root = document.getElementById('toast-root');
  if (!root) return;
  const el = document.createElement('div');
  el.className = `toast px-4 py-2.5 rounded-lg shadow-lg text-sm font-medium text-white ${
    TOAST_COLOURS[type] ?? TOAST_COLOURS.info
  }`;
  el.dataset.type = TOAST_COLOURS[type] ? type : 'info';
  el.textContent = errorText(message);
  root.appendChild(el);
  setTimeout(() => {
    el.classList.add('toast-leaving');
    setTimeout(() => el.remove(), 300);
  }, 2600);
}

// --- dialogs ---------------------------------------------------------------------------

let modalKeyListener = null;

function modalRoot() {
  return document.getElementById('modal-root');
}

// ---- form validation in Arabic -------------------------------------------------
// The browser's own bubbles speak the system's language; every field that fails
// its constraints says why in Arabic instead.

export function validationMessage(field) {
  const v = field.validity;
  if (v.valueMissing) return field.tagName === 'SELECT' ? 'الرجاء اختيار قيمة من القائمة' : 'هذا الحقل مطلوب';
  if (v.badInput || v.typeMismatch) {
    if (field.type === 'number') return 'الرجاء إدخال رقم صحيح';
    if (field.type === 'email') return 'الرجاء إدخال بريد إلكتروني صحيح';
    if (field.type === 'date') return DATE_INVALID;
    return 'القيمة المدخلة غير صالحة';
  }
  if (v.rangeUnderflow) return `القيمة يجب ألا تقل عن ${field.min}`;
  if (v.rangeOverflow) return `القيمة يجب ألا تزيد عن ${field.max}`;
  if (v.stepMismatch) return 'الرجاء إدخال قيمة بعدد منازل عشرية أقل';
  if (v.tooShort) return `يجب ألا يقل النص عن ${field.minLength} أحرف`;
  if (v.tooLong) return `يجب ألا يزيد النص عن ${field.maxLength} حرفًا`;
  if (v.patternMismatch) return 'القيمة لا تطابق الصيغة المطلوبة';
  return '';
}

export function installArabicValidation(doc = document) {
  doc.addEventListener('invalid', (e) => {
    const field = e.target;
    if (!field || typeof field.setCustomValidity !== 'function') return;
    field.setCustomValidity('');
    // A date field's own message is the one thing its constraints cannot say: which date is wrong.
    const message = field.validity.valid ? (isDateField(field) ? dateProblem(field) : '') : validationMessage(field);
    if (message) field.setCustomValidity(message);
  }, true);
  // A changed value is judged again from scratch.
  const reset = (e) => {
    if (e.target && typeof e.target.setCustomValidity === 'function') e.target.setCustomValidity('');
  };
  doc.addEventListener('input', reset, true);
  doc.addEventListener('change', reset, true);
}

// ---- dialog focus ----------------------------------------------------------------
// While a dialog is open the page behind it is inert (no click or key reaches
// it), Tab cycles inside the dialog, and closing gives the focus back to what
// opened it.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), '
  + 'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The controls of `container` the keyboard can reach, in document order.
export function focusablesIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

// Keeps Tab and Shift+Tab inside `container`; returns the listener to remove.
function keepTabInside(container) {
  const onKey = (e) => {
    if (e.key !== 'Tab') return;
    const all = focusablesIn(container);
    if (all.length === 0) {
      e.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const inside = container.contains(document.activeElement);
    if (e.shiftKey && (document.activeElement === first || !inside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
      e.preventDefault();
      first.focus();
    }
  };
  document.addEventListener('keydown', onKey, true);
  return onKey;
}

function setPageInert(inert) {
  const app = document.getElementById('app');
  if (!app) return;
  if (inert) app.setAttribute('inert', '');
  else app.removeAttribute('inert');
}

let modalOpener = null;
let modalTabListener = null;
let modalOnClose = null;

export function closeModal() {
  const root = modalRoot();
  const wasOpen = Boolean(root && root.firstChild);
  if (root) root.innerHTML = '';
  const onClose = modalOnClose;
  modalOnClose = null;
  if (onClose) onClose();
  if (modalKeyListener) {
    document.removeEventListener('keydown', modalKeyListener);
    modalKeyListener = null;
  }
  if (modalTabListener) {
    document.removeEventListener('keydown', modalTabListener, true);
    modalTabListener = null;
  }
  if (wasOpen) {
    setPageInert(false);
    const opener = modalOpener;
    modalOpener = null;
    if (opener && opener.isConnected) opener.focus();
  }
}

// `onClose` runs once when the dialog closes, however it is closed.
export function openModal(contentHtml, { onMount, wide = false, onClose = null } = {}) {
  const root = modalRoot();
  if (!root) return null;
  const opener = root.firstChild ? modalOpener : document.activeElement;
  closeModal();
  modalOpener = opener;
  modalOnClose = onClose;
  root.innerHTML = String(html`<div class="modal-backdrop fixed inset-0 z-40 bg-slate-900/50 flex items-center justify-center p-4">
  <div class="modal-box bg-white rounded-2xl shadow-2xl w-full ${wide ? 'max-w-3xl' : 'max-w-lg'} max-h-[90vh] overflow-y-auto">${raw(contentHtml)}</div>
</div>`);
  const backdrop = root.querySelector('.modal-backdrop');
  const box = root.querySelector('.modal-box');
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeModal();
  });
  modalKeyListener = (e) => {
    if (e.key === 'Escape') closeModal();
  };
  document.addEventListener('keydown', modalKeyListener);
  setPageInert(true);
  modalTabListener = keepTabInside(box);
  if (typeof onMount === 'function') onMount(box);
  // The first field, or else the first control, takes the focus unless onMount placed it.
  if (!box.contains(document.activeElement)) {
    const field = box.querySelector('input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled])');
    const target = field && field.getClientRects().length > 0 ? field : focusablesIn(box)[0];
    if (target) target.focus();
  }
  return box;
}

export function confirmDialog(message, options = {}) {
  const { title = 'تأكيد العملية', confirmLabel = 'تأكيد', cancelLabel = 'إلغاء', danger = false } = options;
  return new Promise((resolve) => {
    const root = modalRoot();
    if (!root) {
      resolve(false);
      return;
    }
    const saved = root.innerHTML;
    const opener = document.activeElement;
    const iconBox = danger
      ? html`<div class="w-10 h-10 shrink-0 rounded-full bg-rose-100 text-rose-700 flex items-center justify-center">${icon('warning', 22)}</div>`
      : html`<div class="w-10 h-10 shrink-0 rounded-full bg-brand-soft text-brand flex items-center justify-center">${icon('info', 22)}</div>`;
    const okClass = danger ? 'bg-rose-600 hover:bg-rose-700 text-white' : 'btn-brand';
    root.innerHTML = String(html`<div id="confirm-overlay" class="fixed inset-0 z-50 bg-slate-900/50 flex items-center justify-center p-4">
  <div class="bg-white rounded-2xl shadow-2xl w-full max-w-sm p-6">
    <div class="flex items-center gap-3">${iconBox}<h3 class="font-bold text-lg text-slate-800">${title}</h3></div>
    <p class="mt-3 text-sm text-slate-600 leading-relaxed whitespace-pre-line">${message}</p>
    <div class="mt-6 flex justify-end gap-2">
      <button type="button" id="confirm-cancel" class="px-4 py-2 rounded-lg text-sm font-medium text-slate-600 hover:bg-slate-100">${cancelLabel}</button>
      <button type="button" id="confirm-ok" class="px-4 py-2 rounded-lg text-sm font-medium ${okClass}">${confirmLabel}</button>
    </div>
  </div>
</div>`);
    const overlay = root.querySelector('#confirm-overlay');
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('keydown', tabs, true);
      root.innerHTML = saved;
      // Back to the page only when no other dialog was open beneath.
      if (!root.firstChild) setPageInert(false);
      if (opener && opener.isConnected) opener.focus();
      resolve(answer);
    };
    // Captured on the window so that an open dialog's own Escape handler
    // does not see the key meant for the confirmation.
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    };
    window.addEventListener('keydown', onKey, true);
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) finish(false);
    });
    root.querySelector('#confirm-cancel').addEventListener('click', () => finish(false));
    root.querySelector('#confirm-ok').addEventListener('click', () => finish(true));
    setPageInert(true);
    const tabs = keepTabInside(overlay);
    // A confirmation that deletes or overrides a safeguard starts on the safe answer.
    root.querySelector(danger ? '#confirm-cancel' : '#confirm-ok').focus();
  });
}

// A long task's dialog: its title, a bar, a line of progress and a cancel button.
// Closing the dialog (the button, Escape) runs `onCancel`; `done()` closes it without.
export function progressDialog({ title, onCancel }) {
  let finished = false;
  const box = openModal(String(html`
    <div class="p-6" id="progress-dialog">
      <h2 class="text-lg font-bold text-slate-800">${title}</h2>
      <div class="mt-4 h-2 rounded-full bg-slate-100 overflow-hidden"><div class="progress-bar h-full w-1/3 bg-brand animate-pulse"></div></div>
      <p class="progress-text mt-3 text-sm text-slate-600" aria-live="polite"></p>
      <div class="flex justify-end mt-6">
        <button type="button" id="progress-cancel" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>
      </div>
    </div>`), {
    onMount(el) {
      el.querySelector('#progress-cancel').addEventListener('click', () => closeModal());
    },
    onClose() {
      if (!finished) onCancel();
    },
  });
  return {
    // The line's text, and the bar's share done when it is known (0 to 1).
    show(text, fraction = null) {
      const line = box && box.querySelector('.progress-text');
      if (line) line.textContent = text;
      const bar = box && box.querySelector('.progress-bar');
      if (bar && fraction !== null) {
        bar.classList.remove('w-1/3', 'animate-pulse');
        bar.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
      }
    },
    done() {
      finished = true;
      if (box && box.isConnected) closeModal();
    },
  };
}

// --- badges and labels ------------------------------------------------------------

const PILL = 'inline-flex items-center px-2 py-0.5 rounded-full text-xs font-semibold whitespace-nowrap';

const STOCK_BADGES = {
  ok: ['متوفر', 'bg-green-100 text-green-800'],
  low: ['ناقص', 'bg-amber-100 text-amber-800'],
  out: ['نفد', 'bg-red-100 text-red-800'],
};

// The part of an item's stock in lots that have expired: on the shelf and in
// the totals, but not usable. Nothing when there is none.
export function expiredPart(expiredQty, unit) {
  if (!(toNumber(expiredQty) > 0.0001)) return '';
  return html`<div class="expired-part text-xs font-medium text-red-700 mt-0.5">منها ${qty(expiredQty)} ${unit} منتهية الصلاحية</div>`;
}

// A stocktake's state: applied, or still a draft.
export function statusPill(status) {
  return status === 'applied'
    ? html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-emerald-100 text-emerald-700">مُطبّق</span>`
    : html`<span class="inline-block px-2 py-0.5 rounded-full text-xs font-semibold bg-amber-100 text-amber-700">مسودة</span>`;
}

export function stockBadge(status) {
  const [text, colours] = STOCK_BADGES[status] ?? [status ?? '', 'bg-slate-100 text-slate-600'];
  return html`<span class="${PILL} ${colours}">${text}</span>`;
}

// A lot's place in its life cycle, as a badge.
const LOT_STATUS_BADGES = {
  awaiting: ['بانتظار القبول', 'bg-amber-100 text-amber-800'],
  released: ['مقبولة', 'bg-emerald-100 text-emerald-800'],
  rejected: ['مرفوضة', 'bg-red-100 text-red-800'],
};
export const LOT_STATUS_WORDS = Object.fromEntries(Object.entries(LOT_STATUS_BADGES).map(([k, [word]]) => [k, word]));
export const OPENED_WORD = 'مفتوحة';

// The lot's badges: its status where it means something (an item whose lots are
// accepted before use, or a lot not released), and "opened" once opened.
export function lotBadges(b, requiresAcceptance) {
  const parts = [];
  if (requiresAcceptance || b.status !== 'released') {
    const [text, colours] = LOT_STATUS_BADGES[b.status] ?? [b.status ?? '', 'bg-slate-100 text-slate-600'];
    parts.push(html`<span class="lot-status ${PILL} ${colours}" data-status="${b.status}">${text}</span>`);
  }
  if (b.opened_at) parts.push(html`<span class="lot-opened ${PILL} bg-sky-100 text-sky-800">${OPENED_WORD}</span>`);
  return parts.length ? html`<span class="inline-flex flex-wrap gap-1">${parts}</span>` : '';
}

// Which date a lot's effective expiry is, in words.
export function expirySourceWord(source) {
  if (source === 'in_use') return 'حسب مدة الثبات بعد الفتح';
  if (source === 'printed') return 'حسب تاريخ الصلاحية المطبوع';
  return '';
}

// "DD/MM/YYYY - HH:MM" in the computer's own time zone, for a UTC moment "YYYY-MM-DDTHH:MM:SSZ".
export function localDateTime(utc) {
  const d = new Date(utc);
  if (Number.isNaN(d.getTime())) return String(utc ?? '');
  return printStamp(d);
}

// Which row of the expiry badge applies: none, expired, danger, warn or ok.
export function expiryLevel(expiryDate, warnDays = 60, dangerDays = 14) {
  if (!expiryDate) return 'none';
  const d = daysUntil(expiryDate);
  if (d < 0) return 'expired';
  if (d <= (dangerDays ?? 14)) return 'danger';
  if (d <= (warnDays ?? 60)) return 'warn';
  return 'ok';
}

export function expiryBadge(expiryDate, warnDays = 60, dangerDays = 14) {
  const level = expiryLevel(expiryDate, warnDays, dangerDays);
  if (level === 'none') return html`<span class="text-xs text-slate-500">بدون صلاحية</span>`;
  const date = toArabicDate(expiryDate);
  const d = daysUntil(expiryDate);
  switch (level) {
    case 'expired':
      return html`<span class="${PILL} bg-red-100 text-red-800">منتهية (${date})</span>`;
    case 'danger':
      return html`<span class="${PILL} bg-red-100 text-red-800">${date} - باقي ${d} يوم</span>`;
    case 'warn':
      return html`<span class="${PILL} bg-amber-100 text-amber-800">${date} - باقي ${d} يوم</span>`;
    default:
      return html`<span class="${PILL} bg-slate-100 text-slate-600">${date}</span>`;
  }
}

// [label, text-colour class] of a movement type.
export function movementTypeLabel(type) {
  switch (type) {
    case 'in':
      return ['وارد', 'text-green-700'];
    case 'out':
      return ['منصرف', 'text-red-600'];
    case 'adjust':
      return ['تسوية', 'text-amber-700'];
    default:
      return [type, 'text-slate-600'];
  }
}

// --- long tables -------------------------------------------------------------------

export const ROWS_AT_ONCE = 200;
const ROWS_PER_STEP = 200;
const ROWS_DRAWN_UNASKED = 2000;

const fillers = new WeakMap();

// Draws `rows` into `tbody` a slice at a time, so a long answer costs only what
// the reader can see: the first slice at once, further slices in idle moments
// up to ROWS_DRAWN_UNASKED rows, and beyond that whenever the end of the drawn
// rows comes near the view. `rowMarkup(row)` gives one row's markup; `emptyMarkup`
// is drawn when there are no rows. A later call on the same body replaces the
// earlier one.
export function fillRows(tbody, rows, rowMarkup, emptyMarkup) {
  fillers.get(tbody)?.stop();
  if (rows.length === 0) {
    tbody.innerHTML = String(emptyMarkup);
    fillers.delete(tbody);
    return;
  }
  let drawn = 0;
  let stopped = false;
  let idleHandle = null;
  const sentinel = document.createElement('tr');
  sentinel.className = 'rows-pending';
  sentinel.setAttribute('aria-hidden', 'true');
  sentinel.innerHTML = '<td colspan="99" class="h-px p-0"></td>';
  // Observing afresh after each slice brings a new report, so a reader already at
  // the end keeps getting rows until the end moves out of reach.
  const observer = new IntersectionObserver((entries) => {
    if (!entries.some((e) => e.isIntersecting)) return;
    drawMore();
    if (!stopped) {
      observer.unobserve(sentinel);
      observer.observe(sentinel);
    }
  }, { rootMargin: '1200px 0px' });

  const later = window.requestIdleCallback
    ? (fn) => window.requestIdleCallback(fn, { timeout: 200 })
    : (fn) => window.setTimeout(fn, 16);
  const cancelLater = window.cancelIdleCallback || window.clearTimeout;

  function stop() {
    stopped = true;
    observer.disconnect();
    if (idleHandle !== null) cancelLater(idleHandle);
    idleHandle = null;
    sentinel.remove();
    if (fillers.get(tbody) === filler) fillers.delete(tbody);
  }

  function drawSlice(count) {
    const end = Math.min(rows.length, drawn + count);
    let markup = '';
    for (let i = drawn; i < end; i++) markup += String(rowMarkup(rows[i]));
    sentinel.insertAdjacentHTML('beforebegin', markup);
    drawn = end;
    if (drawn >= rows.length) stop();
  }

  function drawMore() {
    if (stopped) return;
    if (!tbody.isConnected) { stop(); return; }
    drawSlice(ROWS_PER_STEP);
  }

  function idleStep() {
    idleHandle = null;
    if (stopped) return;
    drawMore();
    if (!stopped && drawn < ROWS_DRAWN_UNASKED) idleHandle = later(idleStep);
  }

  const filler = { stop };
  fillers.set(tbody, filler);
  tbody.replaceChildren(sentinel);
  drawSlice(ROWS_AT_ONCE);
  if (!stopped) {
    observer.observe(sentinel);
    idleHandle = later(idleStep);
  }
}

// ---- virtual tables ----------------------------------------------------------------
// A long table keeps only the rows in view, and a margin around them, in the page.
// Its card is a scroll box; a spacer row under the header and one in the foot stand
// for the rows not drawn, so the scrollbar stands for the whole count. For the
// scrollbar every row is as tall as one estimate (measured from drawn rows); the
// rows drawn are placed so that the row the scroll position names sits under the
// header. Past VIRTUAL_MAX_HEIGHT the scrollbar is scaled: a drag or a jump goes
// to the proportional row, while wheel and key steps still move the rows pixel
// for pixel. Rows come from an array held by the page, or a window at a time from
// a command (`read(offset, limit, afterRow)` answering `{ total, rows }`), with a
// bounded number of windows kept.

export const VIRTUAL_WINDOW = 100;
const VIRTUAL_MAX_HEIGHT = 12000000;
const VIRTUAL_WINDOWS_KEPT = 30;
const VIRTUAL_READS_AT_ONCE = 3;
const VIRTUAL_MARGIN = 0.75; // of the view's height, drawn above and below it
const VIRTUAL_ROW_GUESS = 48;
const VIRTUAL_FILL_MIN = 320;
const VIRTUAL_JUMP_WAIT = 50; // ms between the reads of a dragged scrollbar

// Rows from the page or from a command, as a page part (drawn by mountPage).
class WindowRows {
  constructor(options) {
    Object.assign(this, options);
  }
}

// A part whose rows a command reads a window at a time: `read(offset, limit, afterRow)`
// answers `{ total, rows }`; `first` is an answer for offset 0 already in hand;
// `row(r)` gives a row's markup, `empty` the markup of an empty table. A change of
// `query` (any value that JSON can write) goes back to the top; the same query
// reads the rows again where the reader is.
export function windowRows({ read, first = null, row, empty, query = null }) {
  return new WindowRows({ read, first, row, empty, query: JSON.stringify(query) });
}

const virtualTables = new WeakMap();
// The tables on the page, fitted again when the window changes size (a page left behind is dropped).
const liveTables = new Set();
let resizeWatched = false;

// The virtual table drawing into `tbody`, if it has one.
export function virtualTableOf(tbody) {
  return tbody ? virtualTables.get(tbody) ?? null : null;
}

function spacerRow(columns) {
  const tr = document.createElement('tr');
  tr.className = 'vt-spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = columns;
  tr.appendChild(td);
  return tr;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The row (a fraction: 12.5 is half of row 12 scrolled past) under a virtual table's
// header at scroll position `top`, the last being `lastTop` with row `anchor` there.
//   range      the scroll position's greatest value
//   maxAnchor  the row at the top when the last row shows at the bottom
//   scaled     the scrollbar is shorter than the rows would be: a step smaller than
//              `view` px moves the rows by as many px (`est` px a row), anything
//              else goes to the row in proportion
// The top and the end of the scrollbar are always the first and the last rows.
export function scrollAnchor({ top, lastTop, anchor, range, maxAnchor, scaled, view, est }) {
  if (top <= 0) return 0;
  if (top >= range - 1) return maxAnchor;
  const step = top - lastTop;
  if (scaled && Math.abs(step) < view) return clamp(anchor + step / est, 0, maxAnchor);
  return range > 0 ? (top / range) * maxAnchor : 0;
}

class VirtualTable {
  constructor(tbody) {
    this.tbody = tbody;
    this.viewport = tbody.closest('.vt-viewport');
    this.table = tbody.closest('table');
    this.head = this.table.tHead;
    this.columns = this.head?.rows[0]?.cells.length || 1;
    this.topSpacer = spacerRow(this.columns);
    this.head.appendChild(this.topSpacer);
    this.bottomSpacer = spacerRow(this.columns);
    this.table.createTFoot().appendChild(this.bottomSpacer);
    this.est = VIRTUAL_ROW_GUESS;
    this.total = 0;
    this.anchor = 0;
    this.lastTop = 0;
    this.start = 0;
    this.drawn = []; // { el, pending } for rows start, start + 1, ...
    this.source = null;
    this.known = false;
    this.windows = new Map(); // window number → rows, in the order last used
    this.reading = new Set();
    this.generation = 0;
    this.jumpTimer = null;
    this.fill = this.viewport.dataset.height === 'fill';
    this.reserve = Number(this.viewport.dataset.reserve || 0);
    this.viewport.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.viewport.addEventListener('keydown', (e) => this.onKey(e));
    for (const t of liveTables) if (!t.viewport.isConnected) liveTables.delete(t);
    liveTables.add(this);
    if (!resizeWatched) {
      resizeWatched = true;
      window.addEventListener('resize', () => {
        for (const t of liveTables) {
          if (!t.viewport.isConnected) {
            liveTables.delete(t);
          } else {
            t.fitHeight();
            t.render();
          }
        }
      });
    }
  }

  // A box filling the window's height down to the page's bottom padding.
  fitHeight() {
    if (!this.fill) return;
    const scroller = this.viewport.closest('#page') || document.documentElement;
    const box = scroller.getBoundingClientRect();
    const top = this.viewport.getBoundingClientRect().top - box.top + scroller.scrollTop;
    const room = Math.floor(scroller.clientHeight - top - 32 - this.reserve);
    this.viewport.style.maxHeight = `${Math.max(VIRTUAL_FILL_MIN, room)}px`;
  }

  // New rows from the page: an array (`rows`) or a command (`read`).
  setSource(part) {
    const local = part instanceof TableRows;
    const query = local ? JSON.stringify(part.query ?? null) : part.query;
    const same = this.source !== null && this.source.query === query;
    const keepTop = same ? this.viewport.scrollTop : 0;
    // The box keeps its length while its rows are replaced, so the browser does not pull the scroll position back.
    this.bottomSpacer.firstChild.style.height = `${VIRTUAL_MAX_HEIGHT}px`;
    this.bottomSpacer.hidden = false;
    this.generation += 1;
    this.windows.clear();
    this.reading.clear();
    clearTimeout(this.jumpTimer);
    this.source = local
      ? { query, rows: part.rows, row: part.row, empty: part.empty }
      : { query, read: part.read, row: part.row, empty: part.empty };
    if (local) {
      this.total = part.rows.length;
    } else if (part.first) {
      this.total = part.first.total;
      this.keep(0, part.first.rows);
    } else if (!same) {
      this.total = 0;
      this.known = false;
    }
    if (local || part.first) this.known = true;
    this.clearRows();
    this.viewport.scrollTop = keepTop;
    this.lastTop = this.viewport.scrollTop;
    if (!same) this.anchor = 0;
    this.fitHeight();
    this.render();
    if (!local && !part.first) this.readMissing(true);
  }

  // Rows held now, in order (every row of an array; the windows read so far).
  rows() {
    if (this.source?.rows) return this.source.rows;
    return [...this.windows.values()].flat();
  }

  rowAt(i) {
    if (this.source?.rows) return this.source.rows[i];
    return this.windows.get(Math.floor(i / VIRTUAL_WINDOW))?.[i % VIRTUAL_WINDOW];
  }

  keep(n, rows) {
    this.windows.delete(n);
    this.windows.set(n, rows);
    const first = Math.floor(this.start / VIRTUAL_WINDOW);
    const last = Math.floor((this.start + this.drawn.length) / VIRTUAL_WINDOW);
    for (const old of this.windows.keys()) {
      if (this.windows.size <= VIRTUAL_WINDOWS_KEPT) break;
      if (old < first || old > last) this.windows.delete(old);
    }
  }

  clearRows() {
    for (const d of this.drawn) d.el.remove();
    this.drawn = [];
    this.start = 0;
  }

  // The box's height when full: it shrinks to a short table, so its cap is the measure.
  boxHeight() {
    const cap = parseFloat(getComputedStyle(this.viewport).maxHeight);
    return Number.isFinite(cap) ? cap : this.viewport.clientHeight;
  }

  geometry() {
    const view = Math.max(this.est, this.boxHeight() - (this.head.rows[0]?.offsetHeight || 0));
    const height = Math.min(this.total * this.est, VIRTUAL_MAX_HEIGHT);
    const range = Math.max(0, this.viewport.scrollHeight - this.viewport.clientHeight);
    const maxAnchor = Math.max(0, this.total - view / this.est);
    return { view, height, range, maxAnchor, scaled: this.total * this.est > VIRTUAL_MAX_HEIGHT };
  }

  onScroll() {
    const top = this.viewport.scrollTop;
    const g = this.geometry();
    this.anchor = scrollAnchor({ ...g, top, lastTop: this.lastTop, anchor: this.anchor, est: this.est });
    const jumped = Math.abs(top - this.lastTop) >= g.view;
    this.lastTop = top;
    this.render(jumped);
  }

  // Page Up/Down, Home/End and the arrows on the focused box move its rows.
  onKey(e) {
    if (e.target !== this.viewport || e.altKey || e.ctrlKey || e.metaKey) return;
    const g = this.geometry();
    const steps = {
      PageDown: g.view - this.est, PageUp: -(g.view - this.est), ArrowDown: this.est, ArrowUp: -this.est,
    };
    const v = this.viewport;
    if (e.key === 'Home') v.scrollTop = 0;
    else if (e.key === 'End') v.scrollTop = v.scrollHeight;
    else if (steps[e.key] !== undefined) v.scrollTop += steps[e.key];
    else return;
    e.preventDefault();
  }

  // Scrolls so that row `index` is in view (to the middle when it was not) and
  // answers its drawn row.
  reveal(index) {
    const i = clamp(index, 0, this.total - 1);
    const shown = this.elementAt(i);
    if (shown) {
      const r = shown.getBoundingClientRect();
      const v = this.viewport.getBoundingClientRect();
      const headBottom = this.head.rows[0].cells[0].getBoundingClientRect().bottom;
      if (r.top >= headBottom && r.bottom <= v.bottom) return shown;
    }
    const g = this.geometry();
    this.anchor = clamp(i - (g.view / this.est - 1) / 2, 0, g.maxAnchor);
    const top = g.maxAnchor > 0 ? Math.round((this.anchor / g.maxAnchor) * g.range) : 0;
    this.viewport.scrollTop = top;
    this.lastTop = this.viewport.scrollTop;
    this.render(true);
    return this.elementAt(i);
  }

  elementAt(i) {
    const d = this.drawn[i - this.start];
    return d ? d.el : null;
  }

  rowElement(i) {
    const data = this.rowAt(i);
    const tpl = document.createElement('template');
    if (data === undefined) {
      tpl.innerHTML = `<tr class="vt-pending" aria-busy="true"><td colspan="${this.columns}" style="height:${this.est}px"></td></tr>`;
    } else {
      tpl.innerHTML = String(this.source.row(data, i)).trim();
    }
    const el = tpl.content.firstElementChild;
    el.dataset.vtIndex = String(i);
    return { el, pending: data === undefined };
  }

  render(jumped = false) {
    const { tbody } = this;
    if (!this.source || !tbody.isConnected) return;
    if (!this.known) {
      tbody.removeAttribute('data-complete');
      this.readMissing(true);
      return;
    }
    if (this.start + this.drawn.length > this.total) this.clearRows();
    if (this.total === 0) {
      this.clearRows();
      this.setSpacers(0, 0);
      if (tbody.dataset.vtEmpty !== '1') {
        tbody.innerHTML = String(this.source.empty);
        tbody.dataset.vtEmpty = '1';
      }
      tbody.setAttribute('data-complete', '');
      return;
    }
    if (tbody.dataset.vtEmpty === '1') {
      tbody.replaceChildren();
      delete tbody.dataset.vtEmpty;
    }
    const g = this.geometry();
    this.anchor = clamp(this.anchor, 0, g.maxAnchor);
    const a = Math.min(this.total - 1, Math.floor(this.anchor));
    const inView = Math.ceil(g.view / this.est) + 1;
    const margin = Math.ceil((g.view * VIRTUAL_MARGIN) / this.est);
    const end = this.start + this.drawn.length;
    const covered = this.drawn.length > 0 && this.start <= Math.max(0, a - 1)
      && end >= Math.min(this.total, a + inView + 1);
    const scrollTop = this.viewport.scrollTop;
    // While rows are swapped the box must not get shorter, or the browser would pull the scroll position back.
    this.bottomSpacer.firstChild.style.height = `${g.height}px`;
    this.bottomSpacer.hidden = false;
    if (!covered) this.drawRange(Math.max(0, a - margin), Math.min(this.total, a + inView + margin));
    else this.fillPending();
    this.place(a, this.anchor - a, g, scrollTop);
    if (this.viewport.scrollTop !== scrollTop) this.viewport.scrollTop = scrollTop;
    this.lastTop = this.viewport.scrollTop;
    const pending = this.drawn.some((d) => d.pending);
    if (pending) {
      tbody.removeAttribute('data-complete');
      this.readMissing(!jumped);
    } else {
      tbody.setAttribute('data-complete', '');
    }
  }

  // Draws rows [from, to), keeping the drawn rows both ranges share.
  drawRange(from, to) {
    const oldStart = this.start;
    const oldEnd = oldStart + this.drawn.length;
    const keepFrom = Math.max(from, oldStart);
    const keepTo = Math.min(to, oldEnd);
    const next = [];
    if (keepFrom >= keepTo) {
      this.clearRows();
      const frag = document.createDocumentFragment();
      for (let i = from; i < to; i++) {
        const d = this.rowElement(i);
        frag.appendChild(d.el);
        next.push(d);
      }
      this.tbody.appendChild(frag);
    } else {
      for (let i = oldStart; i < keepFrom; i++) this.drawn[i - oldStart].el.remove();
      for (let i = keepTo; i < oldEnd; i++) this.drawn[i - oldStart].el.remove();
      const kept = this.drawn.slice(keepFrom - oldStart, keepTo - oldStart);
      const before = document.createDocumentFragment();
      for (let i = from; i < keepFrom; i++) {
        const d = this.rowElement(i);
        before.appendChild(d.el);
        next.push(d);
      }
      this.tbody.insertBefore(before, kept[0].el);
      next.push(...kept);
      const after = document.createDocumentFragment();
      for (let i = keepTo; i < to; i++) {
        const d = this.rowElement(i);
        after.appendChild(d.el);
        next.push(d);
      }
      this.tbody.appendChild(after);
    }
    this.start = from;
    this.drawn = next;
    this.fillPending();
  }

  // Rows drawn while their window was being read, drawn again now that it is here.
  fillPending() {
    this.drawn.forEach((d, k) => {
      if (!d.pending || this.rowAt(this.start + k) === undefined) return;
      const fresh = this.rowElement(this.start + k);
      d.el.replaceWith(fresh.el);
      this.drawn[k] = fresh;
    });
  }

  setSpacers(top, bottom) {
    this.topSpacer.firstChild.style.height = `${top}px`;
    this.bottomSpacer.firstChild.style.height = `${bottom}px`;
    this.topSpacer.hidden = top <= 0;
    this.bottomSpacer.hidden = bottom <= 0;
  }

  // Puts row `a` under the header, `frac` of its height scrolled past.
  place(a, frac, g, scrollTop) {
    const first = this.drawn[0].el;
    const last = this.drawn[this.drawn.length - 1].el;
    const row = this.elementAt(a) || first;
    const block = last.offsetTop + last.offsetHeight - first.offsetTop;
    if (!this.measured && this.drawn.some((d) => !d.pending)) {
      // The estimate comes from the rows themselves, once per table.
      const real = this.drawn.filter((d) => !d.pending);
      const sum = real.reduce((s, d) => s + d.el.offsetHeight, 0);
      this.measured = true;
      if (sum > 0) {
        this.est = Math.max(16, sum / real.length);
        this.render();
        return;
      }
    }
    const height = Math.max(g.height, 0);
    let top = scrollTop - frac * row.offsetHeight - (row.offsetTop - first.offsetTop);
    if (this.start + this.drawn.length >= this.total) top = Math.min(top, height - block);
    if (this.start === 0) top = Math.min(top, 0);
    top = Math.max(0, Math.round(top));
    this.setSpacers(top, Math.max(0, Math.round(height - top - block)));
  }

  // Reads the windows of the drawn rows that are not here yet. Jumps read at once,
  // but while the scrollbar is being dragged at most once a VIRTUAL_JUMP_WAIT, and
  // once more where the drag stops.
  readMissing(now) {
    if (!this.source?.read) return;
    clearTimeout(this.jumpTimer);
    if (!now) {
      const since = performance.now() - (this.jumpRead || 0);
      if (since < VIRTUAL_JUMP_WAIT) {
        this.jumpTimer = setTimeout(() => this.readMissing(true), VIRTUAL_JUMP_WAIT - since);
        return;
      }
      this.jumpRead = performance.now();
    }
    const wanted = new Set();
    if (this.drawn.length === 0) wanted.add(0);
    this.drawn.forEach((d, k) => {
      if (d.pending) wanted.add(Math.floor((this.start + k) / VIRTUAL_WINDOW));
    });
    // The windows of the rows in view first; the margin's once those are here,
    // so that after a jump the reads of the rows off screen do not delay the others.
    const a = Math.floor(this.anchor || 0);
    const lastInView = Math.max(a, Math.min(this.total - 1, a + Math.ceil(this.viewport.clientHeight / this.est)));
    const inView = [];
    for (let n = Math.floor(a / VIRTUAL_WINDOW); n <= Math.floor(lastInView / VIRTUAL_WINDOW); n++) {
      if (wanted.has(n)) inView.push(n);
    }
    for (const n of inView.length > 0 ? inView : wanted) {
      if (this.reading.size >= VIRTUAL_READS_AT_ONCE) break;
      if (!this.windows.has(n) && !this.reading.has(n)) this.readWindow(n);
    }
  }

  async readWindow(n) {
    const generation = this.generation;
    const { read } = this.source;
    this.reading.add(n);
    const before = this.windows.get(n - 1);
    try {
      const answer = await read(n * VIRTUAL_WINDOW, VIRTUAL_WINDOW, before ? before[before.length - 1] : null);
      if (generation !== this.generation) return;
      this.keep(n, answer.rows || []);
      this.total = answer.total;
      this.known = true;
    } catch (err) {
      if (generation === this.generation) toast(err, 'error');
      return;
    } finally {
      if (generation === this.generation) this.reading.delete(n);
    }
    this.render();
  }
}

// Gives `tbody` (inside a virtual table's box) the rows of `part`.
function drawVirtual(tbody, part) {
  let table = virtualTables.get(tbody);
  if (!table) {
    table = new VirtualTable(tbody);
    virtualTables.set(tbody, table);
  }
  table.setSource(part);
  return table;
}

// --- CSV -------------------------------------------------------------------------------

// A text a spreadsheet would take for a formula when the file is opened: it
// gets an apostrophe in front, as spreadsheet programs expect, and stays text.
// Numbers, and texts that are plain numbers ("-12"), are left as they are.
function formulaLike(text) {
  return /^[=@\t\r]/.test(text) || (/^[+-]./s.test(text) && !/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text));
}

export function csvEscape(value) {
  if (value === null || value === undefined) return '';
  const text = (typeof value === 'string' && formulaLike(value) ? "'" : '') + String(value);
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// The whole file: byte-order mark, header line, one line per row, CR LF between.
export function csvText(headers, rows) {
  const lines = [headers, ...rows].map((cells) => cells.map(csvEscape).join(','));
  return `\uFEFF${lines.join('\r\n')}`;
}

export async function exportCsv(defaultName, headers, rows) {
  const saved = await api.saveTextFile(defaultName, csvText(headers, rows));
  if (saved) toast('تم تصدير الملف بنجاح');
  return saved;
}

// --- printable documents -----------------------------------------------------

// Single quotes: the list goes inside a double-quoted style attribute.
export const PRINT_FONT = `'Segoe UI', Tahoma, Arial, 'Noto Sans Arabic', sans-serif`;

function firstChar(text) {
  return Array.from(String(text))[0] ?? '';
}

function logoSource(logo) {
  return typeof logo === 'string' && /^data:image\//i.test(logo) ? logo : '';
}

export function printStamp(now = new Date()) {
  const date = `${pad2(now.getDate())}/${pad2(now.getMonth() + 1)}/${String(now.getFullYear()).padStart(4, '0')}`;
  return `${date} - ${pad2(now.getHours())}:${pad2(now.getMinutes())}`;
}

// The parts every printed page shares: the brand colour, the name, and the
// colour bar with the letterhead, as markup.
function letterhead(org, docTitle) {
  const o = org || {};
  const brand = safeColor(o.brand_color || DEFAULT_BRAND);
  const name = o.org_name || APP_NAME;
  // The phone number is kept left to right, so its groups print in the order they were typed.
  const contactParts = [o.address, o.city].filter((v) => v).map((v) => String(html`${v}`));
  if (o.phone) contactParts.push(String(html`هاتف: <bdi dir="ltr" class="org-phone">${o.phone}</bdi>`));
  const contact = contactParts.length ? raw(contactParts.join(' | ')) : '';
  const logo = logoSource(o.logo);
  const mark = logo
    ? html`<img src="${logo}" alt="" style="width:56px;height:56px;object-fit:contain;border-radius:10px;flex-shrink:0">`
    : html`<div style="width:56px;height:56px;border-radius:12px;background:${brand};color:#ffffff;font-weight:bold;font-size:22px;display:flex;align-items:center;justify-content:center;flex-shrink:0">${firstChar(name)}</div>`;
  const head = html`
  <div style="height:6px;background:linear-gradient(to right, ${brand}, color-mix(in srgb, ${brand} 55%, #0f172a))"></div>
  <div style="display:flex;justify-content:space-between;align-items:center;gap:16px;padding:16px 2px 14px;border-bottom:2px solid #e2e8f0">
    <div style="display:flex;align-items:center;gap:12px">
      ${mark}
      <div>
        <div style="font-size:19px;font-weight:800;color:#0f172a">${name}</div>
        ${contact ? html`<div style="font-size:11px;color:#64748b;margin-top:2px">${contact}</div>` : ''}
      </div>
    </div>
    <div style="text-align:left">
      <div style="font-size:16px;font-weight:bold;color:${brand}">${docTitle}</div>
      <div style="font-size:10.5px;color:#94a3b8;margin-top:2px">تاريخ الطباعة: ${printStamp()}</div>
    </div>
  </div>`;
  return { name, head };
}

const PRINT_DOC_STYLE = `font-family:${PRINT_FONT};font-size:13px;line-height:1.6;color:#1e293b`;

export function printDocument(org, docTitle, bodyHtml) {
  const { name, head } = letterhead(org, docTitle);
  return html`<div class="print-doc" dir="rtl" style="${raw(PRINT_DOC_STYLE)}">${head}
  <div style="padding:18px 2px 8px">${raw(bodyHtml)}</div>
  <div style="margin-top:34px;border-top:1px solid #e2e8f0;padding-top:10px;font-size:10px;color:#94a3b8;text-align:right">${name} - نظام إدارة مخزون المعامل</div>
</div>`;
}

// pairs: [label, value] arrays (or {label, value} objects), filled row by row.
// A code or lot number in a printed document, kept left to right as typed.
export function printCode(text) {
  return html`<bdi dir="ltr" class="print-code">${text}</bdi>`;
}

export function printInfoGrid(pairs) {
  const cells = (pairs || []).map((p) => {
    const [label, value] = Array.isArray(p) ? p : [p.label, p.value];
    return html`<div><div style="font-size:10.5px;color:#94a3b8;margin-bottom:2px">${label}</div><div style="font-size:13.5px;font-weight:600;color:#0f172a">${value}</div></div>`;
  });
  return html`<div style="display:grid;grid-template-columns:1fr 1fr;row-gap:10px;column-gap:24px;background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:16px 18px;margin-bottom:18px">${cells}</div>`;
}

const TD = 'padding:7px 10px;font-size:12px;color:#1e293b;border-bottom:1px solid #e2e8f0';

export function printTable(headers, rows, { footerRow = null } = {}) {
  const head = (headers || []).map(
    (h) => html`<th style="text-align:right;font-size:11px;font-weight:bold;color:#475569;padding:8px 10px;border-bottom:2px solid #cbd5e1">${h}</th>`,
  );
  const body = (rows || []).map((r) => html`<tr>${r.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`);
  const foot = footerRow
    ? html`<tr style="font-weight:bold;background:#f8fafc">${footerRow.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`
    : '';
  return html`<table style="width:100%;border-collapse:collapse;margin-bottom:10px"><thead><tr style="background:#f1f5f9">${head}</tr></thead><tbody>${body}${foot}</tbody></table>`;
}

export function printSignatureLine(leftLabel, rightLabel) {
  const place = (label) =>
    html`<div style="display:flex;align-items:flex-end"><span>${label}:</span><span style="display:inline-block;min-width:160px;border-bottom:1px solid #94a3b8;margin-right:6px">&nbsp;</span></div>`;
  return html`<div class="print-signature" style="display:flex;justify-content:space-between;margin-top:56px;font-size:12px;color:#334155">${place(rightLabel)}${place(leftLabel)}</div>`;
}

// --- documents of several pages ----------------------------------------------------
// A long document is split into pages in script before it is printed, because
// neither engine can be asked to repeat a letterhead or to count pages: the
// desktop's WebKitGTK has no @page margin boxes, and browser mode prints with
// zero page margins so the browser adds no header or footer of its own. Each
// page is its own block (letterhead, the table's header, its rows, "صفحة N من M")
// ending in a forced page break, which both engines honour.

// Which rows go on which page: [start, end) ranges, at least one. Heights in CSS px:
//   rows       each body row, in order
//   page       the height a page's block may take
//   chrome     the letterhead, the page footer and the spacing around the body on every page
//   head       the table's header row on every page
//   intro      what stands above the table on the first page only
//   tail       space under the table on a page that is not the last
//   lastTail   what follows the table on the last page (the signatures)
//   foot       the table's closing row, on the last page
// The closing row and the signatures always share the last page with at least one row, and with
// WIDOWS rows when the page holds them.
export function paginate({ rows, page, chrome = 0, head = 0, intro = 0, tail = 0, lastTail = 0, foot = 0 }) {
  const n = rows.length;
  const pages = [];
  let i = 0;
  for (;;) {
    const start = i;
    const room = page - chrome - head - (pages.length === 0 ? intro : 0);
    let used = 0;
    while (i < n && used + rows[i] + tail <= room) used += rows[i++];
    if (i === n) {
      // The end does not fit under these rows: the last row goes on with it to a page of their own.
      if (used + foot + lastTail <= room || n - start < 2) pages.push([start, n]);
      else pages.push([start, n - 1], [n - 1, n]);
      return keepWidows(pages, rows, page - chrome - head - foot - lastTail);
    }
    if (i === start) i += 1; // a row taller than a page goes alone
    pages.push([start, i]);
  }
}

// The last page carries at least WIDOWS rows with the signatures when they fit
// there: rows move to it from the end of the page before.
const WIDOWS = 3;
function keepWidows(pages, rows, lastRoom) {
  if (pages.length < 2) return pages;
  const prev = pages[pages.length - 2];
  const last = pages[pages.length - 1];
  let used = rows.slice(last[0], last[1]).reduce((sum, h) => sum + h, 0);
  while (last[1] - last[0] < WIDOWS && prev[1] - prev[0] > 1 && used + rows[last[0] - 1] <= lastRoom) {
    last[0] -= 1;
    prev[1] -= 1;
    used += rows[last[0]];
  }
  return pages;
}

// The printed page in CSS px, as the print rules and the front end lay it out:
// browser mode prints A4 without page margins and pads the print area by 12 mm
// + 4 px and 14 mm + 4 px; the desktop prints through GTK with 0.3 inch margins,
// no @page margins (api.js), and a print area padded by 4 px.
const MM = 96 / 25.4;
// WebKitGTK lays a page out at 1.25 CSS px per point of the printable area
// (A4 less 0.3 inch margins: 552 × 799 pt), as measured in its PDF.
const DESKTOP_PAGE = { width: 552 * 1.25 - 8, height: 799 * 1.25 - 8 };
function printedPage() {
  return hasNativeBridge()
    ? { width: DESKTOP_PAGE.width, height: DESKTOP_PAGE.height }
    : { width: 182 * MM - 8, height: 273 * MM - 8 };
}

const PAGE_SLACK = 12;
const PAGE_FOOTER_STYLE = 'margin-top:auto;padding-top:24px';

function pageBlock({ style, head, body, footer, last, height }) {
  const breakAfter = last ? '' : 'break-after:page;page-break-after:always;';
  return html`<div class="print-doc print-page" dir="rtl" style="${raw(style)};display:flex;flex-direction:column;min-height:${height}px;box-sizing:border-box;${raw(breakAfter)}">${head}
  <div class="print-page-body" style="padding:18px 2px 8px">${body}</div>
  <div style="${raw(PAGE_FOOTER_STYLE)}">${footer}</div>
</div>`;
}

function pageFooter(name, n, count) {
  return html`<div style="border-top:1px solid #e2e8f0;padding-top:10px;font-size:10px;color:#64748b;display:flex;justify-content:space-between"><span>${name} - نظام إدارة مخزون المعامل</span><span class="print-page-number">صفحة ${n} من ${count}</span></div>`;
}

function pagedTable(headers, rows, { widths = null, footerRow = null } = {}) {
  const cols = widths ? html`<colgroup>${widths.map((w) => html`<col style="width:${w}%">`)}</colgroup>` : '';
  const head = (headers || []).map(
    (h) => html`<th style="text-align:right;font-size:11px;font-weight:bold;color:#475569;padding:8px 10px;border-bottom:2px solid #cbd5e1">${h}</th>`,
  );
  const body = rows.map((r) => html`<tr>${r.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`);
  const foot = footerRow
    ? html`<tr style="font-weight:bold;background:#f8fafc">${footerRow.map((c) => html`<td style="${TD}">${c}</td>`)}</tr>`
    : '';
  const layout = widths ? 'table-layout:fixed;' : '';
  return html`<table style="width:100%;${raw(layout)}border-collapse:collapse;margin-bottom:10px">${cols}<thead><tr style="background:#f1f5f9">${head}</tr></thead><tbody>${body}${foot}</tbody></table>`;
}

// A document whose body is one long table: `before` above it on the first page,
// `after` under it on the last (signatures), `footerRow` its closing row. The
// rows are measured at the printed page's width in a hidden copy, then dealt
// out to pages; every page repeats the letterhead and the table's header and
// is numbered "صفحة N من M".
export function printPages(org, docTitle, { before = '', headers, rows, footerRow = null, after = '' }) {
  const { name, head } = letterhead(org, docTitle);
  const { width, height } = printedPage();
  const pageHeight = Math.floor(height) - PAGE_SLACK;
  // One page's block: `first` carries `before`, `last` the closing row and `after`.
  const pageMarkup = (pageRows, { first, last, n, count, widths, minHeight }) => pageBlock({
    style: PRINT_DOC_STYLE,
    head,
    body: html`${first ? raw(before) : ''}${pagedTable(headers, pageRows, { widths, footerRow: last ? footerRow : null })}${last ? raw(after) : ''}`,
    footer: pageFooter(name, n, count),
    last,
    height: minHeight,
  });
  const probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = `position:absolute;top:0;left:-20000px;width:${width}px;visibility:hidden`;
  document.body.appendChild(probe);
  let widths = null;
  let measures;
  try {
    const whole = { first: true, last: true, n: 1, count: 1, minHeight: 0 };
    // The column widths of the whole table, then fixed, so that the columns of every page line up.
    probe.innerHTML = String(pageMarkup(rows, { ...whole, widths }));
    const ths = [...probe.querySelectorAll('th')].map((th) => th.getBoundingClientRect().width);
    const total = ths.reduce((sum, w) => sum + w, 0) || 1;
    widths = ths.map((w) => Math.round((w / total) * 10000) / 100);
    probe.innerHTML = String(pageMarkup(rows, { ...whole, widths }));
    const top = (el) => el.getBoundingClientRect().top;
    const bottom = (el) => el.getBoundingClientRect().bottom;
    const page = probe.querySelector('.print-page');
    const bodyEl = page.querySelector('.print-page-body');
    const table = bodyEl.querySelector('table');
    const trs = [...table.tBodies[0].rows];
    const closing = footerRow ? trs[trs.length - 1] : null;
    measures = {
      rows: trs.slice(0, rows.length).map((tr) => bottom(tr) - top(tr)),
      page: pageHeight,
      chrome: (top(bodyEl) - top(page)) + 18 + (bottom(page) - bottom(bodyEl)) + 8,
      head: bottom(table.tHead) - top(table),
      intro: top(table) - top(bodyEl) - 18,
      tail: 10,
      lastTail: bottom(bodyEl) - 8 - bottom(table),
      foot: closing ? bottom(closing) - top(closing) : 0,
    };
  } finally {
    probe.remove();
  }
  const ranges = paginate(measures);
  const count = ranges.length;
  return raw(ranges.map(([start, end], p) => String(pageMarkup(rows.slice(start, end), {
    first: p === 0, last: p === count - 1, n: p + 1, count, widths, minHeight: pageHeight,
  }))).join(''));
}

function imageReady(img) {
  const decode = () => (typeof img.decode === 'function' ? img.decode().catch(() => {}) : Promise.resolve());
  if (img.complete) return decode();
  return new Promise((resolve) => {
    img.addEventListener('load', () => decode().then(resolve), { once: true });
    img.addEventListener('error', () => resolve(), { once: true });
  });
}

// Print rules of the document in the print area (`pageRules`: CSS text, such as a
// label stock's page size); a document without its own takes the A4 rules.
function setPageRules(pageRules) {
  let style = document.getElementById('document-page-rules');
  if (!style) {
    style = document.createElement('style');
    style.id = 'document-page-rules';
    document.head.appendChild(style);
  }
  style.textContent = pageRules;
}

// Prints the markup as the document of the print area; `paper` ({ width, height }
// in millimetres) asks the desktop for sheets of that size instead of A4.
export async function printHtml(innerHtml, fileName = 'مستند', { pageRules = '', paper = null } = {}) {
  let area = document.getElementById('print-area');
  if (!area) {
    area = document.createElement('div');
    area.id = 'print-area';
    document.body.appendChild(area);
  }
  setPageRules(pageRules);
  area.innerHTML = String(innerHtml);
  await Promise.all(Array.from(area.querySelectorAll('img')).map(imageReady));
  return printToPdf(`${fileName}_${todayIso()}`, paper);
}

// --- page kit -------------------------------------------------------------------------
// A page is template functions that only make markup, an actions table for the
// clicks on its `data-action` controls, and its data kept in its own state; the
// kit owns form dialogs, data tables, confirmations and the load → draw → act →
// redraw cycle.

export const LOADING = html`<div class="p-8 text-slate-600">جارِ التحميل...</div>`;

// The entry of `list` whose id the control carries in data-id.
export function byId(list, control) {
  const id = control?.dataset?.id;
  return (list || []).find((x) => String(x.id) === id);
}

// Trimmed text, or null when nothing is left of it.
export function textOrNull(value) {
  const text = String(value ?? '').trim();
  return text === '' ? null : text;
}

// Attributes from a record: true gives the bare name; null, undefined and false give nothing.
function attributes(record) {
  return raw(Object.entries(record).map(([name, v]) => {
    if (v === null || v === undefined || v === false) return '';
    return v === true ? ` ${name}` : ` ${name}="${escapeHtml(v)}"`;
  }).join(''));
}

// Class sets of the two form layouts: `stack` puts one field under the other
// (the short dialogs), `grid` sets them in two columns on a wide window.
const FORM_LAYOUTS = {
  stack: {
    label: 'block',
    caption: 'block text-sm font-medium text-slate-700 mb-1',
    input: 'w-full h-10 border border-slate-300 rounded-lg px-3 bg-white',
    area: 'w-full border border-slate-300 rounded-lg px-3 py-2',
    select: 'w-full h-10 border border-slate-300 rounded-lg px-3 bg-white',
  },
  grid: {
    label: 'block text-sm',
    caption: 'block mb-1 text-slate-600',
    input: 'w-full h-10 rounded-lg border border-slate-300 px-3 py-2 bg-white',
    area: 'w-full rounded-lg border border-slate-300 px-3 py-2 bg-white',
    // Selection lists take no vertical padding, so their text is never cut by the fixed height.
    select: 'w-full h-10 rounded-lg border border-slate-300 px-3 bg-white',
  },
};

// Options of a selection list: [value, label] pairs, the one equal to `selected` chosen.
export function optionsMarkup(pairs, selected) {
  const chosen = selected === null || selected === undefined ? null : String(selected);
  return pairs.map(([value, label]) => html`<option value="${value}"${attributes({ selected: String(value) === chosen })}>${label}</option>`);
}

function controlMarkup(f, look) {
  const common = { name: f.name, required: Boolean(f.required), 'data-main-action': Boolean(f.mainAction) };
  if (f.type === 'textarea') {
    return html`<textarea${attributes({ ...common, rows: 2, placeholder: f.placeholder })} class="${look.area}">${f.value ?? ''}</textarea>`;
  }
  if (f.type === 'select') {
    const blank = f.blank === undefined ? '' : html`<option value="">${f.blank}</option>`;
    return html`<select${attributes(common)} class="${look.select}">${blank}${optionsMarkup(f.options || [], f.value)}</select>`;
  }
  if (f.type === 'date') {
    return dateInput({ ...common, value: f.value, class: look.input });
  }
  const list = f.list ? html`<datalist id="${f.list.id}">${f.list.values.map((v) => html`<option value="${v}"></option>`)}</datalist>` : '';
  return html`<input${attributes({
    ...common,
    type: f.type || 'text',
    min: f.min,
    step: f.step,
    value: f.value,
    placeholder: f.placeholder,
    autocomplete: f.autocomplete,
    list: f.list ? f.list.id : null,
    dir: f.ltr ? 'ltr' : null,
    style: f.ltr ? 'text-align:right' : null,
  })} class="${look.input}">${list}`;
}

// The date field (dateField.js): day/month/year in a text field, `value` given as year-month-day.
// Other attributes (id, name, required, aria-label, class) are passed through.
export function dateInput({ value = '', ...rest } = {}) {
  return html`<input${attributes({
    type: 'text',
    [DATE_FIELD_ATTRIBUTE]: true,
    inputmode: 'numeric',
    autocomplete: 'off',
    placeholder: DATE_PLACEHOLDER,
    dir: 'ltr',
    style: 'text-align:right',
    ...rest,
    value: isoToField(value),
  })}>`;
}

// One field declared as data: name, label, type (text, number, date, tel, password,
// textarea, select), required, value, options and blank (select), min, step,
// placeholder, autocomplete, list ({id, values}), ltr, wide, hint, mainAction.
// A field with `markup` is drawn as that markup.
export function fieldMarkup(f, layout = 'stack') {
  if (f.markup !== undefined) return f.markup;
  const look = FORM_LAYOUTS[layout];
  return html`
    <label class="${look.label}${f.wide ? ' sm:col-span-2' : ''}">
      <span class="${look.caption}">${f.label}</span>
      ${controlMarkup(f, look)}
      ${f.hint ? html`<span class="block mt-1 text-xs text-slate-500">${f.hint}</span>` : ''}
    </label>`;
}

export function fieldsMarkup(fields, layout = 'stack') {
  return fields.filter(Boolean).map((f) => fieldMarkup(f, layout));
}

// The values of the declared fields as the form holds them now, by name.
export function formValues(form, fields) {
  const values = {};
  for (const f of fields.filter(Boolean)) {
    const control = f.name ? form.elements.namedItem(f.name) : null;
    if (control) values[f.name] = isDateField(control) ? dateValue(control) : control.value;
  }
  return values;
}

// A batch's record as the receiving form and the batch dialog send it, from their field values.
export function batchInput(v) {
  return {
    lot_number: textOrNull(v.lot_number),
    expiry_date: v.expiry_date || null,
    quantity: Number(v.quantity),
    unit_cost: v.unit_cost === '' ? 0 : Number(v.unit_cost),
    supplier_id: v.supplier_id ? Number(v.supplier_id) : null,
    received_date: v.received_date,
    notes: textOrNull(v.notes),
  };
}

// A form standing on a page (not in a dialog): a card of declared fields in one
// or two columns, and its submit button.
export function pageForm({ id, columns = 2, fields, submitLabel, submitClass }) {
  return html`
        <form id="${id}" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
          <div class="grid grid-cols-1${columns === 2 ? ' sm:grid-cols-2' : ''} gap-4">${fieldsMarkup(fields, 'grid')}</div>
          <div class="flex justify-end mt-6">
            <button type="submit" class="${submitClass} px-6 py-2 rounded-lg font-medium">${submitLabel}</button>
          </div>
        </form>`;
}

function formDialogMarkup({ id, title, note, noteId, layout, columns, fields, submitLabel }) {
  const cancel = html`<button type="button" id="cancel-btn" class="px-4 py-2 rounded-lg text-slate-600 hover:bg-slate-100">إلغاء</button>`;
  if (layout === 'grid') {
    return html`
    <form${attributes({ id })} class="p-6">
      <h2 class="text-lg font-bold text-slate-800${note ? '' : ' mb-4'}">${title}</h2>
      ${note ? html`<p${attributes({ id: noteId })} class="mt-1 mb-4 text-xs text-slate-500">${note}</p>` : ''}
      <div class="grid grid-cols-1${columns === 2 ? ' sm:grid-cols-2' : ''} gap-4">${fieldsMarkup(fields, 'grid')}</div>
      <div class="flex justify-end gap-2 mt-6">
        ${cancel}
        <button type="submit" class="btn-brand px-5 py-2 rounded-lg font-medium">${submitLabel}</button>
      </div>
    </form>`;
  }
  const heading = note
    ? html`<div><h2 class="text-lg font-bold">${title}</h2><p class="text-xs text-slate-500 mt-1">${note}</p></div>`
    : html`<h2 class="text-lg font-bold">${title}</h2>`;
  return html`
    <form${attributes({ id })} class="p-6 space-y-4">
      ${heading}
      ${fieldsMarkup(fields, 'stack')}
      <div class="flex justify-end gap-2 pt-2">
        ${cancel}
        <button type="submit" class="btn-brand px-4 py-2 rounded-lg font-medium">${submitLabel}</button>
      </div>
    </form>`;
}

// A dialog holding a form of declared fields. Submitting runs `save(values)`: a
// failure is an error toast and the dialog stays open with what was typed; on
// success the dialog closes and `after()` runs (a redraw, a move to another page).
export function formDialog({
  id = null, title, note = null, noteId = null, layout = 'stack', columns = 2, fields, submitLabel = 'حفظ', save, after = null,
}) {
  const markup = formDialogMarkup({ id, title, note, noteId, layout, columns, fields, submitLabel });
  return openModal(String(markup), {
    onMount(box) {
      const form = box.querySelector('form');
      box.querySelector('#cancel-btn').addEventListener('click', () => closeModal());
      form.addEventListener('submit', async (event) => {
        event.preventDefault();
        try {
          await save(formValues(form, fields));
        } catch (err) {
          toast(err, 'error');
          return;
        }
        closeModal();
        if (after) await after();
      });
    },
  });
}

// Asks first (a danger confirmation starts on cancel); on yes runs the command,
// shows `done` and runs `after()`. A refusal is an error toast. True when it ran.
export async function confirmThen({ message, title, confirmLabel, danger = false, run, done = null, after = null }) {
  if (!(await confirmDialog(message, { title, confirmLabel, danger }))) return false;
  try {
    await run();
  } catch (err) {
    toast(err, 'error');
    return false;
  }
  if (done) toast(done);
  if (after) await after();
  return true;
}

// ---- data tables ---------------------------------------------------------------

// The row standing for an empty table.
export function emptyRow(columns, text) {
  return html`<tr><td colspan="${columns}" class="px-4 py-8 text-center text-slate-500">${text}</td></tr>`;
}

// A table's rows as a page part: drawn into its body a slice at a time (fillRows).
class TableRows {
  constructor(rows, row, empty, query) {
    this.rows = rows || [];
    this.row = row;
    this.empty = empty;
    this.query = query;
  }
}

// In a virtual table a change of `query` (any value JSON can write) goes back to
// the top; the same query keeps the reader's place.
export function tableRows(rows, row, empty, query = null) {
  return new TableRows(rows, row, empty, query);
}

// A table under its column headers ('' for a column without one), in a card
// unless `card` is false; the body is `body`, or filled by the page's parts.
// With `virtual` ({ height: 'fill' or a CSS length, reserve, label }) the card is
// a scroll box that draws only the rows in view (tableRows or windowRows parts):
// 'fill' reaches down to the bottom of the window, less `reserve` px for what
// stands under the table.
export function dataTable({ headers, bodyId = null, body = '', card = true, nowrap = false, virtual = null }) {
  const th = `text-right px-4 py-3 font-semibold text-xs${nowrap ? ' whitespace-nowrap' : ''}`;
  if (virtual) {
    const fill = virtual.height === 'fill';
    return html`
      <div class="vt bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-hidden">
        <div class="vt-viewport"${attributes({
    tabindex: '0', role: virtual.label ? 'region' : null, 'aria-label': virtual.label || null,
    'data-height': fill ? 'fill' : null, 'data-reserve': virtual.reserve || null,
    style: fill ? null : `max-height:${virtual.height}`,
  })}>
          <table class="w-full text-sm">
            <thead class="text-slate-500">
              <tr>${headers.map((h) => (h === '' ? html`<th class="px-4 py-3"></th>` : html`<th class="${th}">${h}</th>`))}</tr>
            </thead>
            <tbody${attributes({ id: bodyId })} class="divide-y divide-slate-100">${body}</tbody>
          </table>
        </div>
      </div>`;
  }
  const table = html`
      <table class="w-full text-sm">
        <thead class="bg-slate-50 text-slate-500">
          <tr>${headers.map((h) => (h === '' ? html`<th class="px-4 py-3"></th>` : html`<th class="${th}">${h}</th>`))}</tr>
        </thead>
        <tbody${attributes({ id: bodyId })} class="divide-y divide-slate-100">${body}</tbody>
      </table>`;
  return card ? html`<div class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 overflow-x-auto">${table}</div>` : table;
}

// ---- the page cycle ------------------------------------------------------------

function drawPart(el, content) {
  if (!el) return;
  if ((content instanceof TableRows || content instanceof WindowRows) && el.closest('.vt-viewport')) drawVirtual(el, content);
  else if (content instanceof TableRows) fillRows(el, content.rows, content.row, content.empty);
  else el.innerHTML = String(html`${content}`);
}

// Mounts a page on `host` and owns its cycle: `load(state, page)` answers what
// changed in the state (only the latest load is drawn), then the root is drawn:
// `shell` once, `view` on every draw, each of `parts` (selector → markup or
// tableRows) into its element, and `drawn(page)` last. One listener on the root
// runs `actions[name]` for a click on a [data-action] control, with (control,
// page, event); `on` holds other delegated events by type, with (event, page).
// A failing action or redraw is an error toast; the first load's failure is
// thrown to the router.
export async function mountPage(host, options) {
  const {
    className = '', state = {}, load = null, shell = null, view = null, parts = {}, drawn = null, actions = {}, on = {},
  } = options;
  const root = document.createElement('div');
  if (className) root.className = className;
  let loads = 0;
  let shellDrawn = false;
  const report = (err) => toast(err, 'error');
  const run = (fn, ...args) => {
    try {
      const result = fn(...args);
      if (result && typeof result.catch === 'function') result.catch(report);
    } catch (err) {
      report(err);
    }
  };

  const page = {
    root,
    state,
    draw() {
      if (shell && !shellDrawn) {
        root.innerHTML = String(html`${shell(state)}`);
        shellDrawn = true;
      }
      if (view) root.innerHTML = String(html`${view(state)}`);
      // In the page before its parts, so that a virtual table can measure its box.
      if (root.parentNode !== host) host.replaceChildren(root);
      for (const [selector, part] of Object.entries(parts)) drawPart(root.querySelector(selector), part(state));
      if (drawn) drawn(page);
    },
    drawPart(selector) {
      drawPart(root.querySelector(selector), parts[selector](state));
    },
    // The virtual table of the part `selector` (its rows, reveal, …), or null.
    table(selector) {
      return virtualTableOf(root.querySelector(selector));
    },
    // Loads and draws; false when a later load overtook this one.
    async update() {
      const current = ++loads;
      const changes = load ? await load(state, page) : null;
      if (current !== loads) return false;
      if (changes) Object.assign(state, changes);
      page.draw();
      return true;
    },
    // The redraw after a change: a failure to read back is reported, not lost.
    refresh() {
      return page.update().catch(report);
    },
  };

  root.addEventListener('click', (event) => {
    const control = event.target.closest('[data-action]');
    if (!control || !root.contains(control)) return;
    const action = actions[control.dataset.action];
    if (action) run(action, control, page, event);
  });
  for (const [type, handler] of Object.entries(on)) {
    root.addEventListener(type, (event) => run(handler, event, page), type === 'wheel' ? { passive: true } : undefined);
  }

  host.innerHTML = String(LOADING);
  await page.update();
  return page;
}
