// The one date field of the interface: the person types and reads day/month/year
// in every front end, whatever the engine's own date control would show; the
// code and the back end get year-month-day, as the database keeps dates.
// A plain text field, so the desktop's WebKitGTK and Chromium behave the same.

export const DATE_INVALID = 'الرجاء إدخال تاريخ صحيح';
export const DATE_PLACEHOLDER = 'يوم/شهر/سنة';
const DATE_FORMAT_MESSAGE = `${DATE_INVALID} بالصيغة يوم/شهر/سنة، مثل 07/03/2026`;

const pad2 = (n) => String(n).padStart(2, '0');

// Arabic-Indic and Persian digits, as an Arabic keyboard types them, read as Western digits.
export function westernDigits(text) {
  return String(text ?? '').replace(/[\u0660-\u0669\u06f0-\u06f9]/g, (c) => {
    const code = c.charCodeAt(0);
    return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
  });
}

export function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// Year-month-day as the field shows it: day/month/year; '' for an empty value.
export function isoToField(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(iso ?? ''));
  return m ? `${m[3]}/${m[2]}/${m[1]}` : '';
}

// What a field's text means: { iso } ('' when empty) or { error } in Arabic.
// Takes day/month/year (one or two digits for day and month, "/", "." or "-"
// between), eight digits in a row, and a year-month-day date pasted whole.
export function readDate(text) {
  const t = westernDigits(text).trim();
  if (t === '') return { iso: '' };
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(t);
  let [y, mo, d] = m ? [m[1], m[2], m[3]] : [];
  if (!m) {
    m = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(t) || /^(\d{2})(\d{2})(\d{4})$/.exec(t);
    if (!m) return { error: DATE_FORMAT_MESSAGE };
    [d, mo, y] = [m[1], m[2], m[3]];
  }
  const [day, month, year] = [Number(d), Number(mo), Number(y)];
  if (year < 1000) return { error: `السنة ${y} غير صحيحة: تُكتب بأربعة أرقام، مثل 2026` };
  if (month < 1 || month > 12) return { error: `الشهر ${pad2(month)} غير صحيح: الأشهر من 01 إلى 12` };
  const last = daysInMonth(year, month);
  if (day < 1) return { error: `اليوم ${pad2(day)} غير صحيح: الأيام تبدأ من 01` };
  if (day > last) {
    return { error: `التاريخ ${pad2(day)}/${pad2(month)}/${y} غير موجود: الشهر ${pad2(month)} من سنة ${y} فيه ${last} يومًا` };
  }
  return { iso: `${y}-${pad2(month)}-${pad2(day)}` };
}

// The text as it is being typed at its end: digits only, "/" put in after a
// complete day and month, a one-digit day or month padded when "/" follows it;
// a whole year-month-day date becomes day/month/year.
export function typedDate(text) {
  const t = westernDigits(text);
  const iso = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})\s*$/.exec(t);
  if (iso) return `${pad2(iso[3])}/${pad2(iso[2])}/${iso[1]}`;
  const parts = ['', '', ''];
  const widths = [2, 2, 4];
  let at = 0;
  for (const c of t.replace(/[.-]/g, '/')) {
    if (c === '/') {
      if (at < 2 && parts[at] !== '') {
        parts[at] = parts[at].padStart(2, '0');
        at += 1;
      }
    } else if (/\d/.test(c)) {
      if (parts[at].length === widths[at] && at < 2) at += 1;
      if (parts[at].length < widths[at]) parts[at] += c;
    }
  }
  let out = parts[0];
  if (at >= 1 || parts[0].length === 2) out += `/${parts[1]}`;
  if (at >= 2 || parts[1].length === 2) out += `/${parts[2]}`;
  return out;
}

// The day `days` after year-month-day `iso`.
export function shiftIso(iso, days) {
  const [y, m, d] = iso.split('-').map(Number);
  const dt = new Date(Date.UTC(y, m - 1, d + days));
  return `${String(dt.getUTCFullYear()).padStart(4, '0')}-${pad2(dt.getUTCMonth() + 1)}-${pad2(dt.getUTCDate())}`;
}

// --- the field in the page -----------------------------------------------------------

export const DATE_FIELD_ATTRIBUTE = 'data-date-field';

export function isDateField(el) {
  return Boolean(el && el.tagName === 'INPUT' && el.hasAttribute(DATE_FIELD_ATTRIBUTE));
}

// The field's date as year-month-day: '' when it is empty or holds no real date.
export function dateValue(input) {
  return readDate(input.value).iso ?? '';
}

export function setDateValue(input, iso) {
  input.value = isoToField(iso);
  showProblem(input, '');
}

// The Arabic message of a field whose text is not a date ('' when it is one or is empty).
export function dateProblem(input) {
  return readDate(input.value).error ?? '';
}

function errorElement(input) {
  const next = input.nextElementSibling;
  return next && next.classList.contains('date-field-error') ? next : null;
}

// The field's own validity follows its text at once; the message under it is
// shown when the person leaves the field, and goes as soon as the text is right.
function showProblem(input, message, { visible = true } = {}) {
  input.setCustomValidity(message);
  let note = errorElement(input);
  if (!message) {
    input.removeAttribute('aria-invalid');
    if (note) note.remove();
    return;
  }
  if (!visible && !note) return;
  input.setAttribute('aria-invalid', 'true');
  if (!note) {
    note = input.ownerDocument.createElement('span');
    note.className = 'date-field-error block mt-1 text-xs text-rose-700';
    note.setAttribute('role', 'alert');
    input.insertAdjacentElement('afterend', note);
  }
  note.textContent = message;
}

function onInput(event) {
  const input = event.target;
  if (!isDateField(input)) return;
  const type = event.inputType || '';
  const atEnd = input.selectionStart === input.value.length;
  if (type.startsWith('insert') && (atEnd || /^\s*\d{4}-/.test(input.value))) {
    const shaped = typedDate(input.value);
    if (shaped !== input.value) {
      input.value = shaped;
      input.setSelectionRange(shaped.length, shaped.length);
    }
  }
  const { error } = readDate(input.value);
  // While typing, an unfinished date blocks sending but says nothing yet.
  showProblem(input, error ?? '', { visible: false });
}

function onLeave(event) {
  const input = event.target;
  if (!isDateField(input)) return;
  const { iso, error } = readDate(input.value);
  if (iso) input.value = isoToField(iso);
  showProblem(input, error ?? '');
}

// Arrow up and down move a complete date by one day, as the engines' date controls do.
function onKey(event) {
  const input = event.target;
  if (!isDateField(input) || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
  const { iso } = readDate(input.value);
  if (!iso) return;
  event.preventDefault();
  setDateValue(input, shiftIso(iso, event.key === 'ArrowUp' ? 1 : -1));
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

// Installed once, after the Arabic validation messages: their reset of a field's
// message on input and change runs first, and this sets the date's own again.
export function installDateFields(doc = document) {
  doc.addEventListener('input', onInput, true);
  doc.addEventListener('change', onLeave, true);
  doc.addEventListener('focusout', onLeave, true);
  doc.addEventListener('keydown', onKey, true);
}
