// Markup and formats every part of the kit shares: the application's name,
// escaping, currency and brand colour, numbers and dates, icons.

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

export function toNumber(n) {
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

export const pad2 = (n) => String(n).padStart(2, '0');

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

// Attributes from a record: true gives the bare name; null, undefined and false give nothing.
export function attributes(record) {
  return raw(Object.entries(record).map(([name, v]) => {
    if (v === null || v === undefined || v === false) return '';
    return v === true ? ` ${name}` : ` ${name}="${escapeHtml(v)}"`;
  }).join(''));
}
