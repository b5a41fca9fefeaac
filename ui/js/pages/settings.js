// Settings, for administrators: the laboratory profile (letterhead, logo, brand colour), currency and
// expiry thresholds, session limits, backup, and the employees with their roles.
import { api } from '../api.js';
import { isAdmin } from '../state.js';
import {
  html, toast, optionsMarkup, fieldsMarkup, formValues, formDialog, confirmThen, confirmDelete, mountPage, onRecord,
  setBrandColor, setCurrency, setSidebarOrgName, DEFAULT_BRAND,
} from '../ui.js';
import { labelCard, saveLabelSize } from './settingsLabels.js';
import { backupCard, backupActions, loadBackups, saveBackupSettings, uploadBackupFile } from './settingsBackups.js';

const CUSTOM = '__custom__';

export const ORG_FIELDS = [
  ['org_name', 'اسم المعمل / المؤسسة'],
  ['org_name_en', 'الاسم بالإنجليزي'],
  ['address', 'العنوان'],
  ['city', 'المدينة'],
  ['phone', 'رقم الهاتف'],
  ['email', 'البريد الإلكتروني'],
  ['commercial_register', 'السجل التجاري'],
  ['license_number', 'رقم ترخيص المعمل'],
  ['manager_name', 'اسم مدير المخزون / المسؤول'],
];

import { CURRENCY_PRESETS } from '../currencies.js';

export { CURRENCY_PRESETS };

const fieldClass = 'w-full h-10 border border-slate-300 rounded-lg px-3 bg-white';
const labelClass = 'block text-sm font-medium text-slate-700 mb-1';
const LEDGER_CHECK_LABEL = 'فحص سلامة البيانات';

// The profile's text fields as declared form fields, holding the saved values.
function orgFields(org) {
  return ORG_FIELDS.map(([name, label]) => ({
    name, label, type: name === 'phone' ? 'tel' : 'text', ltr: name === 'phone', value: org[name] == null ? '' : String(org[name]),
  }));
}

function logoPreviewMarkup(logo) {
  return logo
    ? html`<img src="${logo}" alt="" class="w-full h-full object-contain">`
    : html`<span class="text-xs text-slate-500">لا يوجد شعار</span>`;
}

function view({ settings, sessions, employees, org, labels, backupStatus, copies, reorder }) {
  return html`
    <h1 class="text-2xl font-bold mb-6">الإعدادات</h1>
    <div class="space-y-6">
      ${profileCard(org)}
      ${currencyCard(settings)}
      ${sessionsCard(sessions)}
      ${reorderCard(reorder)}
      ${labelCard(labels)}
      ${destinationsCard()}
      ${backupCard({ status: backupStatus, copies })}
      ${ledgerCheckCard()}
      ${employeesCard(employees)}
    </div>`;
}

// The lists of where stock goes are kept on a page of their own.
function destinationsCard() {
  return html`
    <section id="destinations-card" class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6 flex items-center justify-between gap-4">
      <div>
        <h2 class="font-bold text-slate-800">الأقسام والأجهزة وأسباب الإخراج</h2>
        <p class="text-sm text-slate-500 mt-1">الجهات التي يُصرف إليها المخزون، والأجهزة في كل قسم، وأسباب إخراج المخزون لغير الاستخدام</p>
      </div>
      <a href="#/destinations" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium shrink-0">إدارة القوائم</a>
    </section>`;
}

function profileCard(org) {
  const color = /^#[0-9a-fA-F]{6}$/.test(org.brand_color || '') ? org.brand_color.toLowerCase() : DEFAULT_BRAND;
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">بيانات المعمل</h2>
      <p class="text-sm text-slate-500 mb-5">تُحفظ مرة واحدة وتُستخدم في سندات الاستلام والصرف والتقارير</p>
      <form id="org-form" class="space-y-4">
        <div class="flex items-center gap-4">
          <div id="logo-preview" class="w-20 h-20 border-2 border-dashed border-slate-300 bg-slate-50 rounded-lg flex items-center justify-center overflow-hidden">${logoPreviewMarkup(org.logo || null)}</div>
          <div class="flex flex-col gap-2">
            <button type="button" data-action="pick-logo" class="px-3 py-1.5 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-xs font-medium">اختيار صورة الشعار</button>
            <button type="button" id="logo-remove" data-action="remove-logo" class="px-3 py-1.5 rounded-lg border border-rose-300 text-rose-700 hover:bg-rose-50 text-xs font-medium">إزالة الشعار</button>
            <input id="logo-input" type="file" accept="image/*" class="hidden">
          </div>
        </div>
        <div class="grid grid-cols-1 sm:grid-cols-2 gap-4">${fieldsMarkup(orgFields(org), 'stack')}</div>
        <label class="block">
          <span class="${labelClass}">لون الهوية (البراند)</span>
          <input name="brand_color" id="brand_color" type="color" value="${color}" class="h-10 w-20 border border-slate-300 rounded-lg bg-white cursor-pointer">
        </label>
        <button type="submit" class="btn-brand w-full py-2.5 rounded-lg font-medium">حفظ بيانات المعمل</button>
      </form>
    </section>`;
}

function currencyCard(settings) {
  const current = settings.currency || '';
  const isPreset = CURRENCY_PRESETS.includes(current);
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg mb-5">العملة وتنبيهات الصلاحية</h2>
      <form id="currency-form" class="grid grid-cols-1 sm:grid-cols-3 gap-4">
        <div>
          <label class="${labelClass}" for="currency-select">العملة</label>
          <select id="currency-select" name="currency" class="${fieldClass}">
            ${optionsMarkup(CURRENCY_PRESETS.map((c) => [c, c]), current)}
            ${optionsMarkup([[CUSTOM, 'عملة أخرى...']], isPreset ? null : CUSTOM)}
          </select>
          <input id="custom-currency-input" type="text" placeholder="رمز العملة" value="${isPreset ? '' : current}" class="${fieldClass} mt-2 ${isPreset ? 'hidden' : ''}">
        </div>
        ${fieldsMarkup([
    { name: 'expiry_warning_days', label: 'تنبيه قبل الانتهاء بـ (أيام)', type: 'number', min: '1', value: settings.expiry_warning_days },
    { name: 'expiry_danger_days', label: 'تنبيه عاجل قبل الانتهاء بـ (أيام)', type: 'number', min: '0', value: settings.expiry_danger_days },
  ], 'stack')}
        <button type="submit" class="btn-brand sm:col-span-3 py-2.5 rounded-lg font-medium">حفظ</button>
      </form>
    </section>`;
}

// How the reorder figures are computed: the window daily use is measured
// over, the safety margin before an order must arrive, the lead time taken
// when none is entered or learned, and the cover an order brings.
function reorderCard(r) {
  if (!r) return '';
  return numberSettingsCard('طلبات الشراء',
    'موعد الطلب = تاريخ النفاد − مدة التوريد − هامش الأمان. الكمية المقترحة تغطي مدة التغطية بعد وصول الطلب.',
    'reorder-settings-form', [
      { name: 'window_days', label: 'مدة قياس الاستخدام اليومي (أيام)', min: '7', max: '730', value: r.window_days },
      { name: 'safety_days', label: 'هامش الأمان (أيام)', min: '0', max: '365', value: r.safety_days },
      { name: 'default_lead_days', label: 'مدة التوريد الافتراضية (أيام)', min: '0', max: '365', value: r.default_lead_days },
      { name: 'target_days', label: 'مدة التغطية بعد وصول الطلب (أيام)', min: '1', max: '730', value: r.target_days },
    ]);
}

async function saveReorder(form, page) {
  const number = (name) => Number(form.elements[name].value || 0);
  await api.updateReorderSettings({
    windowDays: number('window_days'), safetyDays: number('safety_days'),
    defaultLeadDays: number('default_lead_days'), targetDays: number('target_days'),
  });
  toast('تم حفظ الإعدادات');
  await page.refresh();
}

function sessionsCard(sessions) {
  return numberSettingsCard('الجلسات على الأجهزة المشتركة',
    'تنتهي جلسة المستخدم إذا لم يُستخدم النظام طوال مدة الخمول، وفي كل الأحوال بعد أقصى مدة من تسجيل الدخول، فيعود إلى شاشة الدخول.',
    'sessions-form', [
      { name: 'idle_minutes', label: 'مدة الخمول قبل إنهاء الجلسة (دقائق)', min: '1', max: '1440', value: sessions.idle_minutes },
      { name: 'max_hours', label: 'أقصى مدة للجلسة (ساعات)', min: '1', max: '720', value: sessions.max_hours },
    ]);
}

// A card of required whole-number settings in two columns, saved by one button.
function numberSettingsCard(title, note, formId, fields) {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">${title}</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">${note}</p>
      <form id="${formId}" class="grid grid-cols-1 sm:grid-cols-2 gap-4">
        ${fieldsMarkup(fields.map((f) => ({ type: 'number', required: true, ...f })), 'stack')}
        <button type="submit" class="btn-brand sm:col-span-2 py-2.5 rounded-lg font-medium">حفظ</button>
      </form>
    </section>`;
}

function ledgerCheckCard() {
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <h2 class="font-bold text-lg">سلامة البيانات</h2>
      <p class="text-sm text-slate-500 mt-1 mb-4">يتحقق من سلامة ملف قاعدة البيانات، ومن أن كمية كل تشغيلة تساوي مجموع حركاتها، ومن أن تصحيحات كل جرد مطبّق ما زالت كما سُجّلت. الفحص يقرأ فقط ولا يغيّر شيئًا.</p>
      <button id="ledger-check-btn" data-action="check-ledger" class="px-4 py-2 rounded-lg border border-slate-300 text-slate-700 hover:bg-slate-50 text-sm font-medium disabled:opacity-60">${LEDGER_CHECK_LABEL}</button>
      <div id="ledger-check-result" class="mt-4" aria-live="polite"></div>
    </section>`;
}

function ledgerCheckMarkup(result) {
  if (result.ok) {
    return html`
      <p id="ledger-check-ok" class="rounded-lg bg-emerald-50 text-emerald-800 ring-1 ring-emerald-200 px-4 py-3 text-sm">البيانات سليمة: فُحصت ${String(result.lots_checked)} تشغيلة، وكمية كل منها تطابق سجل حركاتها.</p>`;
  }
  return html`
    <div id="ledger-check-problems" class="rounded-lg bg-rose-50 text-rose-800 ring-1 ring-rose-200 px-4 py-3 text-sm">
      <p class="font-medium mb-2">وُجدت ${String(result.problems.length)} مشكلة في البيانات:</p>
      <ul class="list-disc ps-5 space-y-1">${result.problems.map((p) => html`<li>${p}</li>`)}</ul>
    </div>`;
}

function rolePill(role) {
  return role === 'admin'
    ? html`<span class="px-2 py-0.5 rounded-full text-xs font-semibold bg-indigo-100 text-indigo-700">مدير</span>`
    : html`<span class="px-2 py-0.5 rounded-full text-xs font-semibold bg-slate-100 text-slate-600">موظف</span>`;
}

function employeesCard(employees) {
  const rows = employees.map((emp) => html`
    <div class="flex items-center gap-3 py-3" data-employee="${emp.id}">
      <span class="w-9 h-9 rounded-full bg-brand-soft text-brand-soft flex items-center justify-center font-bold">${Array.from(emp.name)[0] || ''}</span>
      <span class="font-medium text-slate-800">${emp.name}</span>
      ${rolePill(emp.role)}
      <span class="flex-1"></span>
      <button class="end-emp-sessions text-sm text-slate-600 hover:text-slate-900" data-action="end-emp-sessions" data-id="${emp.id}">إنهاء الجلسات</button>
      <button class="edit-emp text-sm text-slate-600 hover:text-slate-900" data-action="edit-emp" data-id="${emp.id}">تعديل</button>
      <button class="del-emp text-sm text-rose-700 hover:text-rose-800" data-action="del-emp" data-id="${emp.id}">حذف</button>
    </div>`);
  return html`
    <section class="bg-white rounded-xl shadow-sm ring-1 ring-slate-200 p-6">
      <div class="flex items-center justify-between">
        <h2 class="font-bold text-lg">المستخدمون والصلاحيات</h2>
        <button id="add-emp" data-action="add-emp" class="btn-brand px-3 py-1.5 rounded-lg text-xs font-medium">+ مستخدم جديد</button>
      </div>
      <p class="text-sm text-slate-500 mt-1 mb-3">الموظف يمكنه تسجيل الوارد والمنصرف ومتابعة التنبيهات، لكن لا يمكنه الحذف أو التعديل أو الوصول للإعدادات — هذه الصلاحية مطبّقة من داخل السيرفر وليس فقط من الواجهة.</p>
      <div class="divide-y divide-slate-100">${rows}</div>
    </section>`;
}

function openEmployeeForm(emp, after) {
  formDialog({
    title: emp ? 'تعديل المستخدم' : 'مستخدم جديد',
    fields: [
      { name: 'name', label: 'اسم المستخدم', required: true, value: emp ? emp.name : '' },
      {
        name: 'password', label: emp ? 'كلمة مرور جديدة (اتركها فارغة لعدم التغيير)' : 'كلمة المرور', type: 'password',
        required: !emp, autocomplete: 'new-password',
      },
      {
        name: 'role', label: 'الصلاحية', type: 'select', value: emp ? emp.role : 'employee',
        options: [['employee', 'موظف (بدون حذف أو تعديل أو إعدادات)'], ['admin', 'مدير (صلاحية كاملة)']],
      },
    ],
    async save(v) {
      const name = v.name.trim();
      if (emp) {
        await api.updateEmployee(emp.id, name, v.password === '' ? null : v.password, v.role);
        toast('تم تحديث بيانات المستخدم');
      } else {
        await api.registerEmployee(name, v.password, v.role);
        toast('تمت إضافة المستخدم');
      }
    },
    after,
  });
}

// The values being edited in every form of the page but `saved`, by form and field.
function editsOutside(page, saved) {
  const edits = [];
  for (const form of page.root.querySelectorAll('form[id]')) {
    if (form === saved) continue;
    for (const field of form.elements) {
      if (!field.name || field.type === 'file' || field.type === 'submit') continue;
      edits.push([form.id, field.name, field.type === 'checkbox' ? field.checked : field.value]);
    }
  }
  return edits;
}

// Redraws the page after one card was saved, keeping what the other cards hold
// unsaved: a save reloads the settings, not the person's edits elsewhere.
async function refreshKeepingEdits(page, saved) {
  const edits = editsOutside(page, saved);
  await page.refresh();
  for (const [formId, name, value] of edits) {
    const field = page.root.querySelector(`form#${formId}`)?.elements.namedItem(name);
    if (!field || field instanceof RadioNodeList) continue;
    if (field.type === 'checkbox') field.checked = value;
    else if (field.value !== value) {
      field.value = value;
      field.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }
}

async function saveProfile(form, page) {
  const values = formValues(form, orgFields({}));
  const data = { logo: page.state.pendingLogo || null };
  for (const [key] of ORG_FIELDS) data[key] = String(values[key] || '').trim();
  data.brand_color = String(form.elements.brand_color.value || DEFAULT_BRAND).toLowerCase();
  await api.updateOrganization(data);
  setBrandColor(data.brand_color);
  toast('تم حفظ بيانات المعمل');
  page.state.logoEdited = false;
  setSidebarOrgName(data.org_name);
}

async function saveCurrency(form, page) {
  const select = form.elements.currency;
  const currency = select.value === CUSTOM ? form.querySelector('#custom-currency-input').value.trim() : select.value;
  if (!currency) {
    toast('الرجاء إدخال رمز العملة', 'error');
    return;
  }
  const days = (name) => Number(form.elements[name].value || 0);
  const saved = await api.updateSettings(currency, days('expiry_warning_days'), days('expiry_danger_days'));
  setCurrency(saved.currency);
  toast('تم حفظ الإعدادات');
  await refreshKeepingEdits(page, form);
}

async function saveSessions(form, page) {
  const number = (name) => Number(form.elements[name].value || 0);
  await api.updateSessionSettings(number('idle_minutes'), number('max_hours'));
  toast('تم حفظ الإعدادات');
  await refreshKeepingEdits(page, form);
}

async function checkLedger(button, page) {
  button.disabled = true;
  button.textContent = 'جارٍ الفحص…';
  page.state.ledger = null;
  page.drawPart('#ledger-check-result');
  try {
    page.state.ledger = await api.checkLedger();
    page.drawPart('#ledger-check-result');
  } finally {
    button.disabled = false;
    button.textContent = LEDGER_CHECK_LABEL;
  }
}

const employees = (state) => state.employees;
const actions = {
  'pick-logo': (_, page) => page.root.querySelector('#logo-input').click(),
  'remove-logo'(_, page) {
    page.state.pendingLogo = null;
    page.state.logoEdited = true;
    page.drawPart('#logo-preview');
  },
  async backup() {
    // In the browser the answer is 'download' once the server has agreed to give
    // this session its copy, which the browser then saves as its own download.
    const saved = await api.backupDatabase();
    if (saved) toast('تم حفظ النسخة الاحتياطية بنجاح');
  },
  ...backupActions,
  'check-ledger': checkLedger,
  'add-emp': (_, page) => openEmployeeForm(null, () => refreshKeepingEdits(page, null)),
  'end-emp-sessions': onRecord(employees, (emp, page) => confirmThen({
    message: `سيتم إنهاء كل جلسات «${emp.name}» على كل الأجهزة، وعليه تسجيل الدخول من جديد. هل تريد المتابعة؟`,
    title: 'إنهاء الجلسات', confirmLabel: 'إنهاء الجلسات',
    run: () => api.endSessions(emp.id),
    done: 'تم إنهاء الجلسات',
    after: () => refreshKeepingEdits(page, null),
  })),
  'edit-emp': onRecord(employees, (emp, page) => openEmployeeForm(emp, () => refreshKeepingEdits(page, null))),
  'del-emp': onRecord(employees, (emp, page) => confirmThen({
    message: 'هل تريد حذف هذا المستخدم؟', title: 'حذف مستخدم', confirmLabel: 'حذف', danger: true,
    run: () => api.deleteEmployee(emp.id),
    done: 'تم حذف المستخدم',
    after: () => refreshKeepingEdits(page, null),
  })),
};

// A chosen picture becomes the pending logo, shown at once and saved with the profile.
function readLogo(input, page) {
  const file = input.files && input.files[0];
  if (!file) return;
  const reader = new FileReader();
  reader.onload = () => {
    page.state.pendingLogo = String(reader.result);
    page.state.logoEdited = true;
    page.drawPart('#logo-preview');
  };
  reader.onerror = () => toast(reader.error, 'error');
  reader.readAsDataURL(file);
  input.value = '';
}

export async function renderSettings(el) {
  if (!isAdmin()) {
    el.innerHTML = '<div class="p-8 text-center text-slate-600">هذه الصفحة متاحة للمدير فقط</div>';
    return;
  }
  await mountPage(el, {
    className: 'p-8 max-w-3xl mx-auto',
    async load(state) {
      const [settings, sessions, employees, org, labels, backups, reorder] = await Promise.all([
        api.getSettings(), api.getSessionSettings(), api.listEmployees(), api.getOrganization(), api.getLabelSettings(),
        loadBackups(), api.getReorderSettings(),
      ]);
      const profile = org && typeof org === 'object' && !Array.isArray(org) ? org : {};
      // A logo chosen but not saved yet stays chosen through a redraw.
      const pendingLogo = state.logoEdited ? state.pendingLogo : profile.logo || null;
      return { settings, sessions, employees, org: profile, pendingLogo, ledger: null, labels, reorder, ...backups };
    },
    view,
    parts: {
      '#logo-preview': ({ pendingLogo }) => logoPreviewMarkup(pendingLogo),
      '#ledger-check-result': ({ ledger }) => (ledger ? ledgerCheckMarkup(ledger) : ''),
    },
    actions,
    on: {
      change(event, page) {
        const t = event.target;
        if (t.id === 'currency-select') page.root.querySelector('#custom-currency-input').classList.toggle('hidden', t.value !== CUSTOM);
        else if (t.id === 'logo-input') readLogo(t, page);
        else if (t.id === 'restore-file-input') uploadBackupFile(t, page).catch((err) => toast(err, 'error'));
      },
      submit(event, page) {
        event.preventDefault();
        if (event.target.id === 'org-form') return saveProfile(event.target, page);
        if (event.target.id === 'currency-form') return saveCurrency(event.target, page);
        if (event.target.id === 'sessions-form') return saveSessions(event.target, page);
        if (event.target.id === 'reorder-settings-form') return saveReorder(event.target, page);
        if (event.target.id === 'label-form') return saveLabelSize(event.target, page);
        if (event.target.id === 'backup-form') return saveBackupSettings(event.target, page);
        return null;
      },
    },
  });
}
