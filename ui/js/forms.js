// Forms: fields declared as data (a dialog's, a page's), their values, the date
// field's markup, and the browser's validation messages in Arabic.
import {
  DATE_INVALID, DATE_PLACEHOLDER, DATE_FIELD_ATTRIBUTE, isoToField, isDateField, dateProblem, dateValue,
} from './dateField.js';
import { html, attributes } from './markup.js';
import { toast, openModal, closeModal } from './dialogs.js';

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


// Trimmed text, or null when nothing is left of it.
export function textOrNull(value) {
  const text = String(value ?? '').trim();
  return text === '' ? null : text;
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
